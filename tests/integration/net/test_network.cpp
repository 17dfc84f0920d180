#include "test_network.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace orvem::net::testing {

namespace {

std::string run_ip(std::vector<std::string> args) {
  std::vector<char*> argv;
  std::string prog = "ip";
  argv.push_back(prog.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execvp("ip", argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string cmd = "ip";
    for (auto& a : args) cmd += " " + a;
    return "failed: " + cmd;
  }
  return "";
}

}  // namespace

std::string enter_test_network() {
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    return std::string("unshare (the provider tests need root or user namespaces): ") + strerror(errno);
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return std::string("mount private: ") + strerror(errno);
  for (auto args : std::vector<std::vector<std::string>>{
           {"link", "set", "lo", "up"},
           {"addr", "add", std::string(kPublicA) + "/32", "dev", "lo"},
           {"addr", "add", std::string(kPublicB) + "/32", "dev", "lo"},
           {"addr", "add", std::string(kPrivate) + "/32", "dev", "lo"},
           {"addr", "add", std::string(kMetadata) + "/32", "dev", "lo"},
           {"-6", "addr", "add", std::string(kPublicV6) + "/128", "dev", "lo", "nodad"},
       }) {
    if (auto e = run_ip(args); !e.empty()) return e;
  }
  char dir[] = "/tmp/orvem-net-hosts-XXXXXX";
  if (!mkdtemp(dir)) return std::string("mkdtemp: ") + strerror(errno);
  const std::string hosts = std::string(dir) + "/hosts";
  {
    std::ofstream f(hosts);
    f << "127.0.0.1 localhost\n"
      << "::1 localhost\n"
      << kPublicA << " provider.test\n"
      << kPublicB << " other.test\n"
      << kPublicV6 << " v6.test\n"
      << kPublicA << " twofold.test\n"
      << kPrivate << " twofold.test\n"
      << kPublicA << " mixed.test\n"
      << kMetadata << " mixed.test\n"
      << kMetadata << " meta-alias.test\n";
  }
  if (mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) return std::string("bind hosts: ") + strerror(errno);
  // The mount keeps the file alive; nothing is left behind in /tmp. Proxies named by the
  // environment must be ignored by the client.
  unlink(hosts.c_str());
  rmdir(dir);
  const std::string proxy = "http://" + std::string(kProxyDecoy) + ":" + std::to_string(kProxyDecoyPort);
  for (const char* var : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    setenv(var, proxy.c_str(), 1);
  }
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  return "";
}

}  // namespace orvem::net::testing
