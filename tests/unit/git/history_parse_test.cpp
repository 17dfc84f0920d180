/*
 * Checks the parsers that turn git's text output into the module's records. These cover log
 * records with their statistics lines, commit ids and page sizes, and per-commit file lists built
 * from name-status and then numstat. They also cover worktree porcelain, branch merging and
 * ordering, upstream names, and discard entries read from JSON.
 */
#include <gtest/gtest.h>

#include "modules/git/branches.h"
#include "modules/git/changes.h"
#include "modules/git/history.h"

namespace orvem::git {
namespace {

using namespace std::string_literals;

// Full 40-character commit ids whose seven-character prefixes are easy to read in the expected
// JSON.
const std::string kA(40, 'a'), kB(40, 'b'), kC(40, 'c');

TEST(LogParse, RecordsAndStatistics) {
  // Fields are split by \x1f in this order: id, author, email, timestamp, space-separated parents,
  // subject. The subject takes the rest of the line, so "Merge: a\x1fb" keeps its separator. A
  // statistics line belongs to the record above it. The id "zz" is skipped, a timestamp of "junk"
  // reads as 0, and "-5" is kept as negative.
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
  // "1 deletion(-)" with no insertion part leaves insertions at 0.
  EXPECT_EQ(entries[1].insertions, 0u);
  EXPECT_EQ(entries[1].deletions, 1u);
  EXPECT_EQ(entries[2].author, "Cy");
  EXPECT_EQ(entries[2].timestamp_secs, 0);
  EXPECT_TRUE(entries[2].parents.empty());
  EXPECT_EQ(entries[2].files_changed, 0u);
}

// A valid id is 1 to 64 hex digits of either case; a name such as "HEAD" or anything starting with
// "-" is refused. The page size defaults to 30 and is clamped to the range 1..200.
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
  // Each record is a status, then one path, or two for R and C. Four entries remain from the six
  // given. The D entry with a non-UTF-8 path is left out, and so is the C entry that has only one
  // path. The unknown status X is kept.
  const std::string names = "M\0a.txt\0R086\0old name.txt\0new name.txt\0A\0img.bin\0D\0bad\xff\0X\0odd\0C\0only-one\0"s;
  auto files = parse_name_status(names);
  ASSERT_EQ(files.size(), 4u);
  // A numstat record is added, tab, removed, tab, path. A rename leaves the path empty and then
  // gives the old and new paths as NUL-separated fields. "-\t-" marks binary with zero counts.
  // "nobody" matches no entry and is dropped.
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

// Each case sets up entries directly, applies one numstat text, and lists the expected fields for
// every entry in order. Among the counts, "+5" reads as 5 and 4294967296, which overflows
// uint32_t, reads as 0. A single "-" does not make a file binary.
TEST(CommitFilesParse, EachNumstatRecordFillsTheFirstEntryOfItsPath) {
  // Entries as name-status gives them: path, original path.
  using Entry = std::pair<std::string, std::optional<std::string>>;
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::string numstat;
    // Per entry: added, removed, binary, original path.
    std::vector<std::tuple<uint32_t, uint32_t, bool, std::optional<std::string>>> want;
  } cases[] = {
      {"records in another order than the entries",
       {{"a", {}}, {"b", {}}, {"c", {}}},
       "3\t0\tc\0" "1\t2\ta\0" "0\t9\tb\0"s,
       {{1, 2, false, {}}, {0, 9, false, {}}, {3, 0, false, {}}}},
      {"a rename record names its entry by the new path and keeps name-status's old path",
       {{"new", "old"}, {"other", {}}},
       "4\t1\t\0" "elsewhere\0" "new\0"s,
       {{4, 1, false, "old"}, {0, 0, false, {}}}},
      {"a rename record gives an entry without one its old path, unless it is the same",
       {{"x", {}}, {"y", {}}},
       "1\t1\t\0" "w\0" "x\0" "2\t2\t\0" "y\0" "y\0"s,
       {{1, 1, false, "w"}, {2, 2, false, {}}}},
      {"binary, unreadable and signed counts",
       {{"bin", {}}, {"junk", {}}, {"plus", {}}, {"huge", {}}, {"half", {}}},
       "-\t-\tbin\0" "x\t-\tjunk\0" "+5\t+0\tplus\0" "4294967296\t1\thuge\0" "-\t3\thalf\0"s,
       {{0, 0, true, {}}, {0, 0, false, {}}, {5, 0, false, {}}, {0, 1, false, {}}, {0, 3, false, {}}}},
      {"a record that names no entry is dropped; an entry no record names keeps zeros",
       {{"kept", {}}}, "7\t7\tnobody\0"s, {{0, 0, false, {}}}},
      {"the same path twice: every record for it fills the first entry",
       {{"twice", {}}, {"twice", {}}}, "1\t0\ttwice\0" "0\t2\ttwice\0"s,
       {{0, 2, false, {}}, {0, 0, false, {}}}},
      {"a path with tabs and spaces is matched whole", {{"a\tb c", {}}}, "6\t6\ta\tb c\0"s, {{6, 6, false, {}}}},
      {"a rename record cut short updates nothing",
       {{"new", {}}}, "1\t1\tnew\0" "9\t9\t\0" "old\0"s, {{1, 1, false, {}}}},
      {"a lone count reads as a rename record (its path field is empty)",
       {{"p", {}}}, "3\0" "o\0" "p\0"s, {{3, 0, false, "o"}}},
  };
  // The entries are built by hand rather than through parse_name_status, so each case controls the
  // paths and original paths exactly.
  for (const auto& c : cases) {
    std::vector<CommitFile> files;
    for (const auto& [path, orig] : c.entries) {
      CommitFile f;
      f.path = path;
      f.original_path = orig;
      files.push_back(f);
    }
    apply_numstat(files, c.numstat);
    ASSERT_EQ(files.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < files.size(); ++i) {
      const auto& [added, removed, binary, orig] = c.want[i];
      EXPECT_EQ(files[i].added, added) << c.what << ", entry " << i;
      EXPECT_EQ(files[i].removed, removed) << c.what << ", entry " << i;
      EXPECT_EQ(files[i].is_binary, binary) << c.what << ", entry " << i;
      EXPECT_EQ(files[i].original_path, orig) << c.what << ", entry " << i;
    }
  }
}

// 5000 paths spread over 50 folders of 100 files each; the count for file i is i % 7, so
// neighbouring files differ.
TEST(CommitFilesParse, ManyFilesAllFindTheirCounts) {
  std::string names, counts;
  constexpr int kFiles = 5000;
  for (int i = 0; i < kFiles; ++i) {
    const std::string p = "src/d" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".txt";
    names += "A"s + '\0' + p + '\0';
  }
  // git lists both in the same order; reversed here, so a match can never lean on the position.
  for (int i = kFiles - 1; i >= 0; --i) {
    counts += std::to_string(i % 7) + "\t0\tsrc/d" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".txt" + '\0';
  }
  auto files = parse_name_status(names);
  ASSERT_EQ(files.size(), size_t(kFiles));
  apply_numstat(files, counts);
  for (size_t i = 0; i < files.size(); ++i) ASSERT_EQ(files[i].added, i % 7) << files[i].path;
}

// The bare worktree yields no entry, so three remain; a detached one is named by its short id. In
// the merged order, local names sort by byte value, so "Zed" comes before "ma". main, given both
// as a local branch and as a worktree, appears once as local, while feature appears once as
// worktree.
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

// The first "/" separates remote from branch, so later slashes stay in the branch. With no slash
// the remote is null, and with a leading slash it is empty.
TEST(RemoteParse, Upstreams) {
  EXPECT_EQ(split_upstream("origin/main").to_json().dump(), R"({"remote":"origin","branch":"main","pushed":true})");
  EXPECT_EQ(split_upstream("origin/feature/login").branch, "feature/login");
  EXPECT_EQ(split_upstream("local").to_json().dump(), R"({"remote":null,"branch":"local","pushed":true})");
  EXPECT_EQ(split_upstream("/x").remote, "");
}

// An entry is accepted as an object, where extra keys are ignored, or as a two-element array. Each
// wrong shape has its own error text. is_unborn_head_error recognises git's message about an
// unknown HEAD and not other pathspec errors.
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
