// Certificates are checked against the system's trust store, and a name stays pinned to the
// addresses vetted for it even when the resolver answers differently later.
#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/process.h"
#include "fixture.h"
#include "support/temp_dir.h"

namespace orvem::net::testing {
namespace {

class Tls : public NetFixture {};

bool can_connect(const char* ip, uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

TEST_F(Tls, ASelfSignedCertificateIsRefused) {
  orvem::testing::TempDir dir;
  proc::SpawnOptions gen;
  gen.program = "openssl";
  gen.args = {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=provider.test",
              "-addext", "subjectAltName=DNS:provider.test", "-keyout", dir / "key.pem", "-out", dir / "cert.pem"};
  auto g = proc::spawn(gen);
  ASSERT_TRUE(g) << g.error();
  ASSERT_TRUE((*g)->wait().success());

  uint16_t port;
  { TestServer probe(kPublicA, [](const SeenRequest&, Connection&) {}); port = probe.port(); }
  proc::SpawnOptions srv;
  srv.program = "openssl";
  srv.args = {"s_server", "-quiet", "-accept", std::string(kPublicA) + ":" + std::to_string(port), "-cert", dir / "cert.pem",
              "-key", dir / "key.pem", "-www"};
  auto s = proc::spawn(srv);
  ASSERT_TRUE(s) << s.error();
  for (int i = 0; i < 200 && !can_connect(kPublicA, port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(can_connect(kPublicA, port));

  const std::string url = "https://provider.test:" + std::to_string(port) + "/";
  const std::string e = error("ai_http_request", request(url));
  EXPECT_TRUE(e.starts_with("error sending request for url (" + url + "): ")) << e;
  EXPECT_NE(e.find("certificate"), std::string::npos) << e;
  (*s)->kill(SIGKILL);
  (*s)->wait();
}

class Pinning : public NetFixture {
 protected:
  ~Pinning() override { write_hosts(saved_); }
  static std::string read_hosts() {
    std::ifstream f("/etc/hosts");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  static void write_hosts(const std::string& text) {
    std::ofstream f("/etc/hosts", std::ios::trunc);
    f << text;
  }
  std::string saved_ = read_hosts();
};

TEST_F(Pinning, ANameStaysOnItsVettedAddressesAcrossRedirects) {
  // The second hop keeps the name; by then the resolver would send it to loopback.
  TestServer target(kPublicA, [](const SeenRequest&, Connection& c) { c.write(response(200, "pinned")); });
  TestServer decoy("127.0.0.1", [](const SeenRequest&, Connection& c) { c.write(response(200, "rebound")); },
                   target.port());
  const std::string saved = saved_;
  TestServer start(kPublicA, [&](const SeenRequest&, Connection& c) {
    write_hosts("127.0.0.1 provider.test\n" + saved);
    c.write(response(302, "", {{"Location", target.url_as("provider.test", "/next")}}));
  });
  const Json reply = ok("ai_http_request", request(start.url_as("provider.test")));
  EXPECT_EQ(body_of(reply), "pinned");
  EXPECT_EQ(decoy.connections(), 0);
  EXPECT_EQ(target.connections(), 1);
}

TEST_F(Pinning, ATrailingDotNameIsPinnedToo) {
  write_hosts(std::string(kPublicA) + " dotted.test.\n" + saved_);
  TestServer pub(kPublicA, [](const SeenRequest&, Connection& c) { c.write(response(200, "dot")); });
  EXPECT_EQ(body_of(ok("ai_http_request", request(pub.url_as("dotted.test.")))), "dot");
}

}  // namespace
}  // namespace orvem::net::testing
