// The workspace registry against real directories and links.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "core/log.h"
#include "support/log_capture.h"
#include "modules/workspace/registry.h"
#include "support/temp_dir.h"

namespace orvem::workspace {
namespace {

using orvem::testing::TempDir;
using Clock = std::chrono::steady_clock;

TEST(RegistryContains, IsComponentWise) {
  WorkspaceRegistry reg;
  // The cases show that containment compares whole path components, not string prefixes: "/a/bc"
  // is outside "/a/b", repeated slashes and "." components are ignored, and relative text is never
  // inside.
  EXPECT_FALSE(reg.contains("/a/b"));  // an empty set contains nothing
  reg.insert_root("/a/b");
  const std::pair<const char*, bool> cases[] = {
      {"/a/b", true},   {"/a/b/", true},  {"/a/b/c/d", true}, {"/a/bc", false}, {"/a", false},
      {"/a//b/c", true}, {"/a/./b", true}, {"a/b", false},     {"/x/a/b", false},
  };
  for (auto [path, inside] : cases) EXPECT_EQ(reg.contains(path), inside) << path;

  // A root of "/" contains every absolute path, "/" itself included.
  WorkspaceRegistry all;
  all.insert_root("/");
  for (const char* p : {"/", "/etc", "/a/b/c"}) EXPECT_TRUE(all.contains(p)) << p;
}

TEST(RegistryAuthorize, AddsTheCanonicalFormOfFilesAndDirectories) {
  TempDir t;
  t.mkdir("real/sub");
  t.write("file.txt", "x");
  t.symlink(t / "real", "link");
  WorkspaceRegistry reg;

  // "link/sub/.." resolves through the link to "real", and the returned value is that canonical
  // form rather than the text passed in.
  auto r = reg.authorize(t / "link/sub/..");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, t / "real");
  // Once "real" is a root, everything below it is contained as well.
  EXPECT_TRUE(reg.contains(t / "real/sub"));

  // A regular file is accepted as a root in its own right, stored under its canonical path.
  auto f = reg.authorize(t / "file.txt");
  ASSERT_TRUE(f);
  EXPECT_TRUE(reg.roots().count(t / "file.txt"));

  auto missing = reg.authorize(t / "nope");
  ASSERT_FALSE(missing);
  // A failure carries the operating system's error text with its errno number appended.
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST(RegistryCheckCwd, TextsAndLinksInAndOutOfRoots) {
  TempDir t;
  t.mkdir("root/inside");
  t.mkdir("outside");
  t.write("root/file", "");
  t.symlink(t / "root/inside", "root/link_in");
  t.symlink(t / "outside", "root/link_out");
  WorkspaceRegistry reg;
  ASSERT_TRUE(reg.authorize(t / "root"));

  // An absent cwd and a cwd of only whitespace, including the ideographic space U+3000, both
  // succeed with an empty result instead of failing.
  auto none = reg.check_cwd(std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto blank = reg.check_cwd(std::string(" \t\u3000"));
  ASSERT_TRUE(blank);
  EXPECT_FALSE(*blank);

  // The surrounding spaces and newline are trimmed before resolving, and the result is the
  // canonical target of the link, which lies inside the root.
  auto in = reg.check_cwd("  " + t / "root/link_in" + "\n");
  ASSERT_TRUE(in) << in.error();
  EXPECT_EQ(**in, t / "root/inside");

  auto out = reg.check_cwd(t / "root/link_out");
  ASSERT_FALSE(out);
  // A link inside the root that points outside it is refused, and the message names the resolved
  // target, not the link's text.
  EXPECT_EQ(out.error(), "cwd is outside the authorized workspace: " + t / "outside");

  auto file = reg.check_cwd(t / "root/file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "cwd is not a directory: " + t / "root/file");

  auto missing = reg.check_cwd(t / "root/missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cwd not accessible: No such file or directory (os error 2)");
}

using orvem::testing::LogCapture;

TEST(RegistryAuthorizeCwd, ExistingDirectoryBecomesARootUnusableOnesWarn) {
  TempDir t;
  t.mkdir("real");
  t.symlink(t / "real", "link");
  t.write("file", "");
  WorkspaceRegistry reg;
  LogCapture logs;

  // The trimmed cwd's canonical form becomes a root, and success writes nothing to the log.
  auto got = reg.authorize_cwd(" " + t / "link" + " ", WorkspaceEnv::local());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, t / "link");  // the trimmed text, not the canonical form
  EXPECT_TRUE(reg.contains(t / "real"));
  EXPECT_TRUE(logs.lines().empty());

  // An absent or blank cwd gives an empty result without logging anything.
  EXPECT_FALSE(reg.authorize_cwd(std::nullopt, WorkspaceEnv::local()));
  EXPECT_FALSE(reg.authorize_cwd(std::string("   "), WorkspaceEnv::local()));
  EXPECT_TRUE(logs.lines().empty());

  // An unusable cwd gives an empty result, logs exactly one warning that names the environment and
  // the check_cwd reason, and adds no root.
  EXPECT_FALSE(reg.authorize_cwd(t / "file", WorkspaceEnv::wsl("Ubuntu")));
  ASSERT_EQ(logs.lines().size(), 1u);
  EXPECT_EQ(logs.lines()[0], "WARN orvem_lib::modules::workspace pty cwd " + t / "file" +
                               " unusable in Wsl { distro: \"Ubuntu\" } (cwd is not a directory: " + t / "file" +
                               "); opening home");
  EXPECT_FALSE(reg.contains(t / "file"));
}

// The fixture injects a clock that reads now_, so cache freshness can be stepped exactly; now_
// starts at the real time and moves only through advance.
class CacheTest : public ::testing::Test {
 protected:
  CacheTest() {
    reg_.set_clock([this] { return now_; });
  }
  void advance(std::chrono::milliseconds d) { now_ += d; }
  TempDir t_;
  WorkspaceRegistry reg_;
  Clock::time_point now_ = Clock::now();
};

TEST_F(CacheTest, FreshEntriesAnswerWithoutResolvingAgain) {
  t_.mkdir("a");
  t_.mkdir("b");
  const std::string text = t_ / "repo";
  t_.symlink(t_ / "a", "repo");

  // Locally, canonical and path_text are both the resolved link target, and no distro is set.
  auto first = reg_.canonicalize_cached(text, WorkspaceEnv::local());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->canonical, t_ / "a");
  EXPECT_EQ(first->path_text, t_ / "a");
  EXPECT_FALSE(first->distro);

  // Point the text elsewhere: within the second the cached answer holds.
  ASSERT_EQ(::unlink(text.c_str()), 0);
  t_.symlink(t_ / "b", "repo");
  // After repointing the link, an entry 999 ms old is still fresh and returns the old target; at
  // exactly 1000 ms it counts as stale and is resolved again.
  advance(std::chrono::milliseconds(999));
  EXPECT_EQ(reg_.canonicalize_cached(text, WorkspaceEnv::local())->canonical, t_ / "a");
  // One second old: stale, resolved again.
  advance(std::chrono::milliseconds(1));
  EXPECT_EQ(reg_.canonicalize_cached(text, WorkspaceEnv::local())->canonical, t_ / "b");
}

// Non-directory input, whether an existing file or a missing relative path, fails with the text as
// given and leaves the cache empty.
TEST_F(CacheTest, NotADirectoryFailsBeforeTheCache) {
  t_.write("f", "");
  auto r = reg_.canonicalize_cached(t_ / "f", WorkspaceEnv::local());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "not a directory: " + t_ / "f");
  auto m = reg_.canonicalize_cached("relative/missing", WorkspaceEnv::local());
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "not a directory: relative/missing");
  EXPECT_EQ(reg_.cache_size(), 0u);
}

TEST_F(CacheTest, TrimsStaleEntriesThenEverythingAtTheLimit) {
  t_.mkdir("d");
  // 256 distinct texts for one directory ("d/./././...").
  auto text = [&](int i) { return t_ / "d" + std::string(static_cast<size_t>(i) * 2, '/') ; };
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(reg_.canonicalize_cached(text(i), WorkspaceEnv::local()));
  advance(std::chrono::seconds(2));  // those 100 are stale now
  for (int i = 100; i < 256; ++i) ASSERT_TRUE(reg_.canonicalize_cached(text(i), WorkspaceEnv::local()));
  EXPECT_EQ(reg_.cache_size(), 256u);
  // At 256 entries, adding one more first drops the stale entries: 256 - 100 leaves 156 fresh
  // ones, and the new one makes 157.
  ASSERT_TRUE(reg_.canonicalize_cached(text(256), WorkspaceEnv::local()));
  EXPECT_EQ(reg_.cache_size(), 157u);  // the stale 100 went, 156 fresh + the new one

  // Fill to 256 with fresh ones, then one more: nothing is stale, so everything goes.
  for (int i = 257; reg_.cache_size() < 256; ++i) ASSERT_TRUE(reg_.canonicalize_cached(text(i), WorkspaceEnv::local()));
  ASSERT_TRUE(reg_.canonicalize_cached(text(1000), WorkspaceEnv::local()));
  EXPECT_EQ(reg_.cache_size(), 1u);
}

TEST_F(CacheTest, WslKeepsThePassedTextWithForwardSlashes) {
  t_.mkdir("back\\slash");
  // Under WSL, path_text has backslashes turned into forward slashes, while canonical keeps the
  // directory's real name with its backslash, and the distro name is carried along.
  auto r = reg_.canonicalize_cached(t_ / "back\\slash", WorkspaceEnv::wsl("Ubuntu"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path_text, t_ / "back/slash");
  EXPECT_EQ(r->canonical, t_ / "back\\slash");
  EXPECT_EQ(r->distro, "Ubuntu");
}

TEST(StartRoots, DefaultHomeAndLaunchDirectory) {
  TempDir t;
  t.mkdir("cwd");
  t.mkdir("home");
  t.mkdir("launch");
  WorkspaceRegistry reg;
  // Each existing directory among cwd, home and launch becomes a root.
  add_start_roots(reg, t / "cwd", t / "home", t / "launch");
  EXPECT_EQ(reg.roots(), (std::set<std::string>{t / "cwd", t / "home", t / "launch"}));

  WorkspaceRegistry partial;
  // Missing directories and an absent home are skipped without error, leaving no roots.
  add_start_roots(partial, t / "missing", std::nullopt, t / "gone");
  EXPECT_TRUE(partial.roots().empty());
}

}  // namespace
}  // namespace orvem::workspace
