#include <gtest/gtest.h>

#include "modules/git/branches.h"
#include "modules/git/changes.h"
#include "modules/git/history.h"

namespace orvem::git {
namespace {

using namespace std::string_literals;

const std::string kA(40, 'a'), kB(40, 'b'), kC(40, 'c');

TEST(LogParse, RecordsAndStatistics) {
  const std::string out = " 9 files changed, 1 insertion(+)\n"  // before any record: ignored
                          + kA + "\x1f" "Ann\x1f" "ann@x\x1f" "1700000000\x1f" + kB + " " + kC +
                          "\x1f" "Merge: a\x1f" "b\n\n"
                          " 3 files changed, 10 insertions(+), 2 deletions(-)\n" +
                          kB + "\x1f" "Bob\x1f" "bob@x\x1f" "-5\x1f" + kC + "\x1f" "one\r\n"
                          " 1 file changed, 1 deletion(-)\n" +
                          kC + "\x1f" "Bad\xff\x1f" "c@x\x1f" "x\x1f\x1f" "root\n"  // not UTF-8: dropped
                          " 7 files changed, 7 insertions(+)\n" +                       // its statistics too
                          "zz\x1f" "not an id\n" + kC + "\x1f" "Cy\x1f" "c@x\x1f" "junk\x1f\x1f" "root";
  const auto entries = parse_log(out);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].to_json().dump(),
            R"({"sha":")" + kA + R"(","shortSha":"aaaaaaa","author":"Ann","authorEmail":"ann@x","timestampSecs":1700000000,)" +
                R"("parents":[")" + kB + R"(",")" + kC +
                R"("],"subject":"Merge: a\u001fb","filesChanged":3,"insertions":10,"deletions":2})");
  EXPECT_EQ(entries[1].timestamp_secs, -5);
  EXPECT_EQ(entries[1].subject, "one");
  EXPECT_EQ(entries[1].files_changed, 1u);
  EXPECT_EQ(entries[1].insertions, 0u);
  EXPECT_EQ(entries[1].deletions, 1u);
  EXPECT_EQ(entries[2].author, "Cy");
  EXPECT_EQ(entries[2].timestamp_secs, 0);
  EXPECT_TRUE(entries[2].parents.empty());
  EXPECT_EQ(entries[2].files_changed, 0u);
}

TEST(LogParse, CommitIdsAndPageSize) {
  EXPECT_TRUE(is_valid_commit_id(std::string(64, 'F')));
  EXPECT_FALSE(is_valid_commit_id(std::string(65, 'f')));
  EXPECT_FALSE(is_valid_commit_id(""));
  EXPECT_FALSE(is_valid_commit_id("HEAD"));
  EXPECT_FALSE(is_valid_commit_id("-abc"));
  EXPECT_EQ(clamp_page_size(std::nullopt), 30u);
  EXPECT_EQ(clamp_page_size(0), 1u);
  EXPECT_EQ(clamp_page_size(500), 200u);
}

TEST(CommitFilesParse, NameStatusThenNumstat) {
  const std::string names = "M\0a.txt\0R086\0old name.txt\0new name.txt\0A\0img.bin\0D\0bad\xff\0X\0odd\0C\0only-one\0"s;
  auto files = parse_name_status(names);
  ASSERT_EQ(files.size(), 4u);
  apply_numstat(files, "3\t1\ta.txt\0" "5\t2\t\0old name.txt\0new name.txt\0" "-\t-\timg.bin\0" "1\t1\tnobody\0"s);
  EXPECT_EQ(files[0].to_json().dump(),
            R"({"path":"a.txt","originalPath":null,"status":"M","statusLabel":"Modified","added":3,"removed":1,"isBinary":false})");
  EXPECT_EQ(files[1].path, "new name.txt");
  EXPECT_EQ(files[1].original_path, "old name.txt");
  EXPECT_EQ(files[1].status, "R");
  EXPECT_EQ(files[1].added, 5u);
  EXPECT_EQ(files[2].is_binary, true);
  EXPECT_EQ(files[2].added, 0u);
  EXPECT_EQ(files[3].status_label, "Status X");
  EXPECT_EQ(status_label('T'), "Type changed");
}

TEST(BranchesParse, WorktreesMergeAndOrder) {
  const std::vector<std::string> porcelain = {
      "worktree /repo", "HEAD " + kA, "branch refs/heads/main", "",
      "worktree /wt/feature", "HEAD " + kB, "branch refs/heads/feature", "",
      "worktree /wt/detached", "HEAD " + kC, "detached", "",
      "worktree /bare.git", "bare", ""};
  auto wts = parse_worktrees(porcelain);
  ASSERT_EQ(wts.size(), 3u);
  EXPECT_EQ(wts[2].name, "(detached @ ccccccc)");
  EXPECT_TRUE(wts[2].is_detached);

  std::vector<BranchEntry> collected = {
      {"main", "local", std::nullopt, true, false},   {"feature", "local", std::nullopt, false, false},
      {"Zed", "local", std::nullopt, false, false},   {"ma", "local", std::nullopt, false, false},
  };
  for (auto& w : wts) collected.push_back(w);
  collected.push_back({"origin/dev", "remote", std::nullopt, false, false});
  std::string order;
  for (const auto& e : merge_branches(collected)) order += e.name + "(" + e.kind + ") ";
  EXPECT_EQ(order, "Zed(local) ma(local) main(local) (detached @ ccccccc)(worktree) feature(worktree) origin/dev(remote) ");
}

TEST(RemoteParse, Upstreams) {
  EXPECT_EQ(split_upstream("origin/main").to_json().dump(), R"({"remote":"origin","branch":"main","pushed":true})");
  EXPECT_EQ(split_upstream("origin/feature/login").branch, "feature/login");
  EXPECT_EQ(split_upstream("local").to_json().dump(), R"({"remote":null,"branch":"local","pushed":true})");
  EXPECT_EQ(split_upstream("/x").remote, "");
}

TEST(DiscardEntryRead, Shapes) {
  EXPECT_EQ(read_discard_entry(Json::parse(R"({"path":"a","untracked":true,"extra":1})"))->path, "a");
  EXPECT_TRUE(read_discard_entry(Json::parse(R"(["a", false])")).ok());
  EXPECT_EQ(read_discard_entry(Json::parse(R"(["a"])")).error(), "invalid length 1, expected struct DiscardEntry with 2 elements");
  EXPECT_EQ(read_discard_entry(Json::parse(R"({"path":"a"})")).error(), "missing field `untracked`");
  EXPECT_EQ(read_discard_entry(Json::parse(R"({"path":1,"untracked":true})")).error(),
            "invalid type: integer `1`, expected a string");
  EXPECT_TRUE(is_unborn_head_error("fatal: ambiguous argument 'HEAD': unknown revision"));
  EXPECT_FALSE(is_unborn_head_error("fatal: pathspec 'x' did not match"));
}

}  // namespace
}  // namespace orvem::git
