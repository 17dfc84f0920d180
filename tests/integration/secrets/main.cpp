// The keychain tests talk to a real gnome-keyring. Run directly, the program starts itself again
// under dbus-run-session with a fresh HOME and runtime folder, after gnome-keyring-daemon has created
// and unlocked a login keyring from a password given on its standard input; the folder is removed
// when the run ends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr const char* kInside = "ORVEM_TEST_KEYRING_SESSION";

// Starts the keyring, then this program with the same arguments, on a session bus of its own.
const char* kScript =
    "printf %s orvem-test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 97\n"
    "exec \"$0\" \"$@\"\n";

int run_inside_session(int argc, char** argv) {
  char tmpl[] = "/tmp/orvem-keyring-XXXXXX";
  if (!mkdtemp(tmpl)) return perror("mkdtemp"), 1;
  const std::string home = tmpl;
  const std::string runtime = home + "/run";
  mkdir(runtime.c_str(), 0700);
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("GNOME_KEYRING_CONTROL");
    setenv(kInside, "1", 1);
    std::vector<const char*> args = {"dbus-run-session", "--", "sh", "-c", kScript, argv[0]};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("dbus-run-session", const_cast<char* const*>(args.data()));
    perror("dbus-run-session");
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 97) fprintf(stderr, "gnome-keyring-daemon did not start\n");
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing = listing || strcmp(argv[i], "--gtest_list_tests") == 0;
  if (!listing && !getenv(kInside)) return run_inside_session(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  // The no-bus tests run only in the child that KeychainAccess.NoSessionBus starts.
  std::string filter = GTEST_FLAG_GET(filter);
  if (getenv("ORVEM_TEST_NO_BUS")) {
    filter = "NoBusChild.*";
  } else if (!listing) {
    filter += (filter.find('-') == std::string::npos ? "-" : ":") + std::string("NoBusChild.*");
  }
  GTEST_FLAG_SET(filter, filter);
  return RUN_ALL_TESTS();
}
