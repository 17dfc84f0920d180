// The launch directory, the start-up directory and the default working directory.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "app/launch_dir.h"
#include "app/startup.h"
#include "core/paths.h"
#include "support/fake_webview.h"
#include "support/temp_dir.h"

namespace orvem::app {
namespace {

using orvem::testing::TempDir;

// Runs the body in `dir` as the current directory, then goes back.
class ScopedCwd {
 public:
  // The current directory is saved before chdir. A failed chdir is recorded as a test failure, and
  // the destructor still goes back to old_.
  explicit ScopedCwd(const std::string& dir) : old_(*paths::current_dir()) { EXPECT_EQ(::chdir(dir.c_str()), 0); }
  ~ScopedCwd() { (void)::chdir(old_.c_str()); }

 private:
  std::string old_;
};

// Sets a variable for the scope, or unsets it when value is null. On destruction it restores the
// earlier value, or removes the variable if it had none.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* v = ::getenv(name)) old_ = v;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  // Only the pointer is stored, so the name must outlive the object; the string literals used here
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

// No directory at all gives nullopt. A symlink comes back as its target. A file before a directory
// is skipped, and so are an empty or missing path. Among several directories the first one wins.
TEST(LaunchDirRule, TakesTheFirstArgumentThatIsADirectory) {
  TempDir t;
  t.mkdir("one/two");
  t.mkdir("other");
  t.write("file", "");
  t.symlink(t / "one", "link");
  struct Case {
    std::vector<std::string> argv;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"orvem"}, std::nullopt},
      {{"orvem", "-x", "--flag"}, std::nullopt},
      {{"orvem", "-x", t / "link"}, t / "one"},
      {{"orvem", t / "file", t / "one/two", t / "other"}, t / "one/two"},
      {{"orvem", "", t / "missing", t / "other"}, t / "other"},
      {{"orvem", "-" + t / "one", t / "other"}, t / "other"},  // a leading "-" is never a path
  };
  for (const auto& c : cases) {
    EXPECT_EQ(launch_dir_from_args(c.argv), c.expected) << ::testing::PrintToString(c.argv);
  }
  // A relative argument is taken against the current directory: ".." from one/two gives one.
  ScopedCwd cwd(t / "one/two");
  EXPECT_EQ(launch_dir_from_args({"orvem", ".."}), t / "one");
}

// The lone byte 0xE9 is not valid UTF-8, so the returned text holds U+FFFD (bytes EF BF BD) in its
// place, while the directory on disk keeps the byte.
TEST(LaunchDirRule, InvalidUtf8IsReplacedInTheText) {
  TempDir t;
  t.mkdir("caf\xE9");
  EXPECT_EQ(launch_dir_from_args({"orvem", t / "caf\xE9"}), t / "caf\xEF\xBF\xBD");
}

// An ordinary temporary directory is usable. Refused are: the root in four spellings, the MacOS
// folder inside a .app bundle, a file, a missing path, and the folder holding the running test
// binary.
TEST(UsableDefaultDir, RefusesRootBundlesAndTheProgramFolder) {
  TempDir t;
  t.mkdir("Orvem.app/Contents/MacOS");
  t.write("file", "");
  EXPECT_TRUE(is_usable_default_dir(t.path()));
  for (const char* root : {"/", "//", "/.", "/./"}) EXPECT_FALSE(is_usable_default_dir(root)) << root;
  EXPECT_FALSE(is_usable_default_dir(t / "Orvem.app/Contents/MacOS"));
  EXPECT_FALSE(is_usable_default_dir(t / "file"));
  EXPECT_FALSE(is_usable_default_dir(t / "missing"));
  EXPECT_FALSE(is_usable_default_dir(paths::parent(*paths::current_exe())));
}

// The start-up directory is process-wide and set only once, so it is reset around each test to
// keep the tests independent.
class StartupDirTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_startup_dir_for_tests(); }
  void TearDown() override { reset_startup_dir_for_tests(); }
};

// The second init is ignored, and the default working directory follows the start-up directory.
TEST_F(StartupDirTest, LaunchDirectoryWinsAndIsSetOnce) {
  TempDir t;
  t.mkdir("a");
  t.mkdir("b");
  init_startup_dir(t / "a");
  init_startup_dir(t / "b");
  EXPECT_EQ(startup_dir(), t / "a");
  EXPECT_EQ(default_working_dir(), t / "a");
}

TEST_F(StartupDirTest, FromUsableCurrentDirectory) {
  TempDir t;
  ScopedCwd cwd(t.path());
  init_startup_dir(std::nullopt);
  EXPECT_EQ(startup_dir(), t.path());
}

// With "/" as the current directory and no launch directory, no start-up directory is kept, and
// the default comes from HOME instead.
TEST_F(StartupDirTest, RootCurrentDirectoryFallsBackToHome) {
  TempDir t;
  ScopedCwd cwd("/");
  ScopedEnv home("HOME", t.path().c_str());
  init_startup_dir(std::nullopt);
  EXPECT_FALSE(startup_dir());
  EXPECT_EQ(default_working_dir(), t.path());
}

// With HOME empty, the default must still be a non-empty path.
TEST_F(StartupDirTest, EmptyHomeFallsBackToThePasswordDatabase) {
  ScopedCwd cwd("/");
  ScopedEnv home("HOME", "");
  init_startup_dir(std::nullopt);
  const std::string d = default_working_dir();
  EXPECT_FALSE(d.empty());
  EXPECT_NE(d, "");
}

// The first call takes the directory, and every later call replies null. An App started without
// one replies ok with null, not an error.
TEST(GetLaunchDir, HandsTheDirectoryOutOnce) {
  TempDir t;
  host::App app;
  register_managed_states(app, t.path());
  testing::Caller c(app);
  EXPECT_EQ(c.call("get_launch_dir").value, Json(t.path()));
  EXPECT_TRUE(c.call("get_launch_dir").value.is_null());

  host::App none;
  register_managed_states(none, std::nullopt);
  testing::Caller c2(none);
  auto r = c2.call("get_launch_dir");
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.value.is_null());
}

// This test is outside the StartupDirTest fixture, so it resets the process-wide directory itself.
// A start-up directory given through a symlink is replied as its canonical target.
TEST(WorkspaceCurrentDir, AuthorisesAndRepliesTheCanonicalDefault) {
  reset_startup_dir_for_tests();
  TempDir t;
  t.mkdir("real");
  t.symlink(t / "real", "link");
  init_startup_dir(t / "link");
  host::App app;
  register_managed_states(app, std::nullopt);
  testing::Caller c(app);
  auto r = c.call("workspace_current_dir");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, Json(t / "real"));

  // Deleted since the start: the resolution's error text, nothing added.
  reset_startup_dir_for_tests();
  {
    // The TempDir is destroyed at the closing brace, removing x, so the start-up directory names a
    // path that no longer exists.
    TempDir gone_parent;
    init_startup_dir(gone_parent.mkdir("x"));
  }
  r = c.call("workspace_current_dir");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, Json("No such file or directory (os error 2)"));
  reset_startup_dir_for_tests();
}

// A missing path replies the OS error text. A plain file, not only a directory, is authorised and
// echoed back. A wsl workspace without distro fails while its arguments are decoded.
TEST(WorkspaceAuthorize, MissingPathFileAndArguments) {
  TempDir t;
  t.write("f", "");
  host::App app;
  register_managed_states(app, std::nullopt);
  testing::Caller c(app);
  auto r = c.call("workspace_authorize", {{"path", t / "missing"}});
  EXPECT_EQ(r.value, Json("No such file or directory (os error 2)"));
  r = c.call("workspace_authorize", {{"path", t / "f"}, {"workspace", {{"kind", "local"}}}});
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.value, Json(t / "f"));
  r = c.call("workspace_authorize", {{"path", t / "f"}, {"workspace", {{"kind", "wsl"}}}});
  EXPECT_EQ(r.value, Json("invalid args `workspace` for command `workspace_authorize`: missing field `distro`"));
}

}  // namespace
}  // namespace orvem::app
