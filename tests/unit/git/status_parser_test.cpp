/*
 * Tests the parser for git's NUL-separated porcelain v2 status, which is fed output in pieces of
 * any size and finished into a ParsedStatus of branch headers and changed files. parse_whole feeds
 * a whole text at once; expect_same compares two results field by field, and each file through its
 * JSON form, so chunked and whole parses can be shown equal. Further tests cover the label and
 * staged/unstaged flags derived from the two status letters, the ahead/behind header, records that
 * fail on their own, and that a status written straight to text equals the dump of its JSON value.
 */
#include "modules/git/status_parser.h"

#include "modules/git/status.h"

#include <gtest/gtest.h>

#include <string>

namespace orvem::git {
namespace {

using namespace std::string_literals;

// One status as git prints it: headers, an ordinary change with a space in its path, a rename with
// its source record, an unmerged entry, an untracked file and an ignored one.
const std::string kOutput =
    "# branch.oid 0123456789abcdef0123456789abcdef01234567\0"
    "# branch.head main\0"
    "# branch.upstream origin/main\0"
    "# branch.ab +3 -1\0"
    "# stash 4\0"
    "1 .M N... 100644 100644 100644 aaaa bbbb src/a b.txt\0"
    "2 R. N... 100644 100644 100644 aaaa bbbb R100 new.txt\0old.txt\0"
    "u UU N... 100644 100644 100644 100644 aaaa bbbb cccc both.txt\0"
    "? untracked file.txt\0"
    "! ignored.o\0"s;

ParsedStatus parse_whole(std::string_view s) {
  StatusParser p;
  p.feed(s);
  return p.finish();
}

void expect_same(const ParsedStatus& a, const ParsedStatus& b) {
  EXPECT_EQ(a.branch, b.branch);
  EXPECT_EQ(a.upstream, b.upstream);
  EXPECT_EQ(a.ahead, b.ahead);
  EXPECT_EQ(a.behind, b.behind);
  EXPECT_EQ(a.is_detached, b.is_detached);
  EXPECT_EQ(a.stash_count, b.stash_count);
  ASSERT_EQ(a.changed_files.size(), b.changed_files.size());
  for (size_t i = 0; i < a.changed_files.size(); ++i) {
    // Comparing through to_json covers every field the reply carries, not just the path.
    EXPECT_EQ(a.changed_files[i].to_json(), b.changed_files[i].to_json()) << i;
  }
}

TEST(StatusParser, ReadsEveryRecordKind) {
  const ParsedStatus s = parse_whole(kOutput);
  EXPECT_EQ(s.branch, "main");
  EXPECT_EQ(s.upstream, "origin/main");
  EXPECT_EQ(s.ahead, 3u);
  EXPECT_EQ(s.behind, 1u);
  EXPECT_FALSE(s.is_detached);
  EXPECT_EQ(s.stash_count, 4u);
  // The ignored "!" entry yields no file, so five change records give four files.
  ASSERT_EQ(s.changed_files.size(), 4u);
  // Without the header (no stashes, or git not asked), there is no count.
  EXPECT_EQ(parse_whole("# branch.head main\0"s).stash_count, std::nullopt);
  // A stash header whose count does not parse still reports a count, of 0.
  EXPECT_EQ(parse_whole("# stash x\0"s).stash_count, 0u);

  const Json modified = s.changed_files[0].to_json();
  // Keys are camelCase, and a file that was not renamed carries a null originalPath.
  EXPECT_EQ(modified.dump(),
            R"({"path":"src/a b.txt","originalPath":null,"indexStatus":" ","worktreeStatus":"M","staged":false,)"
            R"("unstaged":true,"untracked":false,"statusLabel":"Modified"})");
  const ChangedFile& renamed = s.changed_files[1];
  EXPECT_EQ(renamed.path, "new.txt");
  // For a rename, the NUL-separated field after the record is the source path.
  EXPECT_EQ(renamed.original_path, "old.txt");
  EXPECT_EQ(renamed.index_status, "R");
  EXPECT_EQ(renamed.worktree_status, " ");
  EXPECT_TRUE(renamed.staged);
  EXPECT_EQ(renamed.status_label, "Renamed");
  EXPECT_EQ(s.changed_files[2].path, "both.txt");
  EXPECT_EQ(s.changed_files[2].status_label, "Unmerged");
  const ChangedFile& untracked = s.changed_files[3];
  EXPECT_EQ(untracked.path, "untracked file.txt");
  EXPECT_TRUE(untracked.untracked);
  EXPECT_FALSE(untracked.staged);
  EXPECT_TRUE(untracked.unstaged);
  EXPECT_EQ(untracked.status_label, "Untracked");
}

TEST(StatusParser, SameResultWhateverTheChunking) {
  const ParsedStatus whole = parse_whole(kOutput);
  // Every cut from 0 to the full size, empty halves included, must give the whole-text result, so
  // a record split inside a path or just before its NUL has to be carried over into the next feed.
  for (size_t cut = 0; cut <= kOutput.size(); ++cut) {
    StatusParser p;
    p.feed(std::string_view(kOutput).substr(0, cut));
    p.feed(std::string_view(kOutput).substr(cut));
    SCOPED_TRACE(cut);
    expect_same(p.finish(), whole);
  }
  // Byte by byte, with a second parser fed in between: they share nothing.
  StatusParser a, b;
  const std::string other = "# branch.head (detached)\0? x\0"s;
  for (size_t i = 0; i < kOutput.size(); ++i) {
    a.feed(std::string_view(kOutput).substr(i, 1));
    // b is fed only while i is below the length of other, so it receives its whole text with a's
    // bytes in between.
    if (i < other.size()) b.feed(std::string_view(other).substr(i, 1));
  }
  expect_same(a.finish(), whole);
  const ParsedStatus sb = b.finish();
  EXPECT_TRUE(sb.is_detached);
  ASSERT_EQ(sb.changed_files.size(), 1u);
  EXPECT_EQ(sb.changed_files[0].path, "x");
}

TEST(StatusParser, LabelsFromTheTwoLetters) {
  struct Case {
    const char* xy;
    const char* label;
    bool staged, unstaged;
  } cases[] = {
      {"AM", "Added", true, true},     {"AA", "Added", true, true},       {"UU", "Unmerged", true, true},
      {"DU", "Deleted", true, true},   {"UD", "Deleted", true, true},     {"T.", "Changed", true, false},
      {".D", "Deleted", false, true},  {"C.", "Copied", true, false},     {"MM", "Modified", true, true},
      {"R.", "Renamed", true, false},
  };
  for (const auto& c : cases) {
    // In these cases a letter other than "." makes its side true: T. is staged only, .D unstaged
    // only, and the conflict pairs DU, UD, AA and UU set both.
    auto [x, y] = parse_xy(c.xy);
    const ChangedFile f = build_changed_file(x, y, "p", std::nullopt);
    EXPECT_EQ(f.status_label, c.label) << c.xy;
    EXPECT_EQ(f.staged, c.staged) << c.xy;
    EXPECT_EQ(f.unstaged, c.unstaged) << c.xy;
  }
  // A one-letter code has its missing second letter taken as a space.
  EXPECT_EQ(parse_xy("M"), std::make_pair(std::string("M"), std::string(" ")));
}

TEST(StatusParser, AheadBehindWords) {
  struct Case {
    std::string header;
    uint32_t ahead, behind;
  } cases[] = {
      {"# branch.ab +3 -1", 3, 1},  {"# branch.ab +x -1", 0, 1},     {"# branch.ab +", 0, 0},
      {"# branch.ab  +2\t-7", 2, 7}, {"# branch.ab +99999999999 -0", 0, 0},
  };
  for (const auto& c : cases) {
    // Each word is read on its own: "+x" gives ahead 0 while behind stays 1, a missing "-" word
    // leaves behind at 0, 99999999999 does not fit 32 bits and gives 0, and spaces and tabs both
    // separate words.
    const ParsedStatus s = parse_whole(c.header + '\0');
    EXPECT_EQ(s.ahead, c.ahead) << c.header;
    EXPECT_EQ(s.behind, c.behind) << c.header;
  }
}

TEST(StatusParser, BadRecordsCostOnlyThemselves) {
  const std::string out =
      "# branch.head main\0"
      "1 .M N... 100644\0"                                                      // too few fields
      "1 .M N... 100644 100644 100644 aaaa bbbb bad\xff.txt\0"                  // not UTF-8
      "2 R. N... 100644 100644 100644 aaaa bbbb R100 new\xff\0old.txt\0"       // rename, bad path
      "2 R. N... 100644 100644 100644 aaaa bbbb R90 moved.txt\0src\xfe.txt\0"  // bad source path
      "? good.txt\0"
      "1 M\0"                                                                   // cut short
      "2 R. N... 100644 100644 100644 aaaa bbbb R100 last.txt"s;                // cut at the cap
  // Only the malformed records are lost: too few fields, a path that is not UTF-8 in either place
  // of a rename, and the short "1 M"; the header and good.txt survive.
  const ParsedStatus s = parse_whole(out);
  EXPECT_EQ(s.branch, "main");
  ASSERT_EQ(s.changed_files.size(), 2u);
  EXPECT_EQ(s.changed_files[0].path, "good.txt");
  EXPECT_EQ(s.changed_files[1].path, "last.txt");
  // The final rename has no NUL after it and no source field, yet it is kept with an empty
  // original path.
  EXPECT_EQ(s.changed_files[1].original_path, "");
}

TEST(StatusParser, DefaultsAndUnbornBranch) {
  const ParsedStatus empty = parse_whole("");
  // Empty output still reports a branch, HEAD, and no upstream.
  EXPECT_EQ(empty.branch, "HEAD");
  EXPECT_FALSE(empty.upstream);
  // An unborn branch's "(initial)" oid does not stop the head name from being used, and ahead
  // stays 0.
  const ParsedStatus unborn = parse_whole("# branch.oid (initial)\0# branch.head trunk\0"s);
  EXPECT_EQ(unborn.branch, "trunk");
  EXPECT_EQ(unborn.ahead, 0u);
}

TEST(StatusParser, SkipFields) {
  // skip_fields returns what follows the n-th space: each space ends one field, so two spaces in a
  // row end an empty field ("a  b" gives "b"), and fewer than n spaces give nullopt.
  EXPECT_EQ(skip_fields("a b c", 2), "c");
  EXPECT_EQ(skip_fields("a  b", 2), "b");
  EXPECT_EQ(skip_fields("a b", 2), std::nullopt);
  EXPECT_EQ(skip_fields("a b ", 2), "");
}

// A large status is written straight to text: the text must be the very reply its JSON value gives.
TEST(StatusParser, TheStatusWrittenAsTextIsTheReplyOfItsValue) {
  const std::string out = kOutput +
                          "1 .M N... 100644 100644 100644 aaaa bbbb q\"uote\\back\ttab\x01ctl.txt\0"
                          "2 .R N... 100644 100644 100644 aaaa bbbb R50 \xe6\x97\xa5 new\0\xe6\x97\xa5 old\0"s;
  GitStatus st;
  st.repo_root = "/home/u/repo \"x\"";
  st.parsed = parse_whole(out);
  st.truncated = true;
  st.stash_count = 7;
  // The four files of kOutput plus the two added records make six.
  ASSERT_EQ(st.parsed.changed_files.size(), 6u);
  // Compact output (indent -1), no ASCII escaping and invalid UTF-8 replaced: the form
  // to_json_text must reproduce byte for byte.
  const auto reply = [](const Json& v) { return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace); };
  EXPECT_EQ(st.to_json_text(), reply(st.to_json()));

  GitStatus detached;
  detached.parsed = parse_whole("# branch.head (detached)\0"s);
  EXPECT_EQ(detached.to_json_text(), reply(detached.to_json()));

  PanelSnapshot snap;
  // An empty snapshot writes both members as null.
  EXPECT_EQ(snap.to_json_text(), R"({"repo":null,"status":null})");
  snap.repo = RepoInfo{st.repo_root, "main", std::nullopt, false};
  snap.status = st;
  EXPECT_EQ(snap.to_json_text(), reply(snap.to_json()));
  // Setting the upstream and dropping the status checks the other mix of present and absent
  // members.
  snap.repo->upstream = "origin/main";
  snap.status.reset();
  EXPECT_EQ(snap.to_json_text(), reply(snap.to_json()));
}

}  // namespace
}  // namespace orvem::git
