// A small HTTP/1.1 server on a chosen local address for provider-request tests: one request per
// connection, a handler per test that writes whatever bytes it likes (slow, streamed, huge, broken),
// and a count of every connection it accepted, so a test can show that nothing reached it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvem::net::testing {

struct SeenRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names; repeated names joined by ", "
  std::vector<std::string> header_names;       // as sent, in order
  std::string body;
};

class Connection {
 public:
  Connection(int fd, std::atomic<bool>& stopping, std::mutex& mu, std::condition_variable& cv)
      : fd_(fd), stopping_(stopping), mu_(mu), cv_(cv) {}
  // False once the peer is gone.
  bool write(std::string_view bytes);
  // Blocks until the server is stopped or the peer has closed the connection.
  void hold_until_closed();
  int fd() const { return fd_; }

 private:
  int fd_;
  std::atomic<bool>& stopping_;
  std::mutex& mu_;
  std::condition_variable& cv_;
};

class TestServer {
 public:
  using Handler = std::function<void(const SeenRequest&, Connection&)>;

  // `address` is an IPv4 or IPv6 address text; port 0 picks a free port.
  TestServer(std::string address, Handler handler, uint16_t port = 0);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://203.0.113.5:PORT" ("[...]" for IPv6), or with another host name in front of the port.
  std::string url(const std::string& path = "/") const;
  std::string url_as(const std::string& host, const std::string& path = "/") const;
  int connections() const { return connections_.load(); }
  std::vector<SeenRequest> requests() const;

 private:
  void accept_loop();
  void serve(int fd);

  std::string address_;
  bool v6_ = false;
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  Handler handler_;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SeenRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// "HTTP/1.1 <status> X\r\n" + headers + content-length + "connection: close" + body.
std::string response(int status, const std::string& body = "",
                     const std::vector<std::pair<std::string, std::string>>& headers = {});

}  // namespace orvem::net::testing
