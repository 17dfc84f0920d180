// The walk against ripgrep and fd on one tree that has everything at once: nested ignore files with
// negations, ".ignore" beating ".gitignore", a nested repository, hidden folders, links, ignore files
// above the root, binary and UTF-16 files. The file sets must be equal.
#include <gtest/gtest.h>

#include "modules/fs/walker.h"
#include "unit/fs_search/fs_fixture.h"

namespace orvem::fs {
namespace {

using namespace orvem::fs::fixture;
using orvem::testing::TempDir;

class WalkAgainstTools : public ::testing::Test {
 protected:
  void SetUp() override {
    home = tmp / "home";
    write_file(home + "/.config/git/ignore", "*.global\n");
    // The outer folder is not the root of the walks below: its ignore file applies from above.
    outer = tmp / "outer";
    git_init(outer, home);
    write_file(outer + "/.gitignore", "*.above\n");
    root = outer + "/proj";
    const std::pair<const char*, std::string> files[] = {
        {".gitignore", "*.log\n!keep.log\ngen/\n/only_top.txt\n"},
        {".ignore", "!forced.log\nignored_by_dot_ignore/\n"},
        {"a.rs", "fn main() {}\n"},          {"x.log", "x"},               {"keep.log", "k"},
        {"forced.log", "f"},                  {"gen/out.rs", ""},           {"only_top.txt", ""},
        {"src/only_top.txt", ""},             {"src/lib.rs", ""},           {"src/x.log", ""},
        {"src/.gitignore", "!x.log\n*.tmp\n"}, {"src/t.tmp", ""},          {"src/deep/er/t.tmp", ""},
        {"ignored_by_dot_ignore/f", ""},      {"z.global", ""},             {"y.above", ""},
        {".hidden/f.rs", ""},                 {".env", ""},                 {"node_modules/m/index.js", ""},
        {"nested/.gitignore", "inner.txt\n"}, {"nested/inner.txt", ""},    {"nested/x.log", ""},
        {"nested/ok.rs", ""},                 {"bin.dat", std::string("ab\0cd", 5)},
        {"utf16.txt", std::string("\xFF\xFEh\0i\0", 6)},
        {"plain_dir/.ignore", "*.md\n"},      {"plain_dir/r.md", ""},       {"plain_dir/r.txt", ""},
    };
    for (const auto& [p, c] : files) write_file(root + "/" + p, c);
    git_init(root + "/nested", home);
    ::symlink("a.rs", (root + "/link.rs").c_str());
    ::symlink("src", (root + "/srclink").c_str());
  }

  std::set<std::string> walked(size_t threads) {
    WalkOptions w;
    w.env = env_for(home);
    std::set<std::string> out;
    std::mutex mu;
    auto visit = [&](const WalkEntry& e) {
      if (e.type == EntryType::File) {
        std::lock_guard g(mu);
        out.emplace(e.rel());
      }
      return WalkStep::Continue;
    };
    if (threads == 0) {
      EXPECT_TRUE(walk(root, w, visit));
    } else {
      EXPECT_TRUE(walk_parallel(root, w, threads, [&] { return WalkVisitor(visit); }));
    }
    return out;
  }

  TempDir tmp;
  std::string home, outer, root;
};

TEST_F(WalkAgainstTools, FilesEqualRipgrepAndFd) {
  const auto rg = as_set(split(run_tool({"/usr/bin/rg", "--files", "--no-config", "-0"}, root, home), '\0'));
  std::set<std::string> fd;
  for (auto& p : split(run_tool({"/usr/bin/fdfind", "--type", "f", "--print0"}, root, home), '\0')) {
    fd.insert(p.rfind("./", 0) == 0 ? p.substr(2) : p);
  }
  ASSERT_FALSE(rg.empty());
  EXPECT_EQ(walked(0), rg);
  EXPECT_EQ(walked(0), fd);
  EXPECT_EQ(walked(4), rg);
  // The fixture reaches every rule: spot checks that each side of it is present.
  const auto ours = walked(0);
  for (const char* in : {"keep.log", "forced.log", "src/x.log", "nested/x.log", "nested/ok.rs", "node_modules/m/index.js",
                         "src/only_top.txt", "plain_dir/r.txt", "utf16.txt", "bin.dat"}) {
    EXPECT_TRUE(ours.count(in)) << in;
  }
  for (const char* out : {"x.log", "gen/out.rs", "only_top.txt", "src/t.tmp", "src/deep/er/t.tmp", "z.global",
                          "y.above", ".env", ".hidden/f.rs", "nested/inner.txt", "plain_dir/r.md", "link.rs",
                          "ignored_by_dot_ignore/f"}) {
    EXPECT_FALSE(ours.count(out)) << out;
  }
}

TEST_F(WalkAgainstTools, DepthFirstOrderAndDepthLimit) {
  WalkOptions w;
  w.env = env_for(home);
  w.max_depth = 1;
  std::vector<std::pair<std::string, size_t>> seen;
  walk(root, w, [&](const WalkEntry& e) {
    seen.emplace_back(std::string(e.rel()), e.depth);
    return WalkStep::Continue;
  });
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), (std::pair<std::string, size_t>{"", 0}));
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i].second, 1u) << seen[i].first;

  // Each folder comes right before its own contents.
  w.max_depth = SIZE_MAX;
  std::vector<std::string> order;
  walk(root, w, [&](const WalkEntry& e) {
    order.emplace_back(e.rel());
    return WalkStep::Continue;
  });
  const auto src = std::find(order.begin(), order.end(), "src");
  ASSERT_NE(src, order.end());
  for (auto it = src + 1; it != order.end() && it->rfind("src/", 0) == 0; ++it) EXPECT_EQ(it->rfind("src/", 0), 0u);
  size_t in_src = std::count_if(order.begin(), order.end(), [](const std::string& s) { return s.rfind("src/", 0) == 0; });
  size_t run = 0;
  for (auto it = src + 1; it != order.end() && it->rfind("src/", 0) == 0; ++it) ++run;
  EXPECT_EQ(run, in_src);
}

TEST(WalkRoot, IsReportedEvenWhenHiddenOrIgnoredAndAMissingRootFails) {
  TempDir tmp;
  write_file(tmp / ".hid/.gitignore", ".hid\n");
  write_file(tmp / ".hid/f.txt", "");
  size_t files = 0;
  WalkOptions w;
  w.env = env_for(tmp / "nohome");
  EXPECT_TRUE(walk(tmp / ".hid", w, [&](const WalkEntry& e) {
    files += e.type == EntryType::File;
    return WalkStep::Continue;
  }));
  EXPECT_EQ(files, 1u);
  EXPECT_FALSE(walk(tmp / "missing", w, [](const WalkEntry&) { return WalkStep::Continue; }));
}

}  // namespace
}  // namespace orvem::fs
