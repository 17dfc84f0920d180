// Content search: the line searcher's rules on small inputs, and whole searches compared with
// `rg --json` on a generated corpus.
#include <gtest/gtest.h>

#include <random>

#include "modules/fs/grep.h"
#include "modules/fs/search.h"
#include "unit/fs_search/fs_fixture.h"

namespace orvem::fs {
namespace {

using namespace orvem::fs::fixture;
using orvem::testing::TempDir;

// One reported line: its 1-based number and its text without the line feed.
struct Hit {
  uint64_t line;
  std::string text;
  bool operator==(const Hit&) const = default;
};

// gtest finds this PrintTo by argument-dependent lookup, so a failed comparison shows each hit as
// number:text.
void PrintTo(const Hit& h, std::ostream* os) { *os << h.line << ":" << h.text; }

// A GrepSink that records every match. Its matched always returns true.
class Collect : public GrepSink {
 public:
  bool matched(uint64_t line, std::string_view text) override {
    hits.push_back({line, std::string(text)});
    return true;
  }
  std::vector<Hit> hits;
};

// Compiles the pattern, runs a LineSearcher over the bytes in memory and returns what the sink
// saw. A compile error fails the test and gives no hits.
std::vector<Hit> search(std::string_view pattern, std::string_view data, bool caseless = false) {
  auto m = LineMatcher::compile(pattern, caseless);
  EXPECT_TRUE(m) << pattern << ": " << (m ? "" : m.error());
  if (!m) return {};
  LineSearcher s(*m);
  Collect c;
  s.search_bytes(data, c);
  return c.hits;
}

// Lines split on line feed only, so a carriage return stays in the text, and a last line with no
// line feed is still searched. Each line is matched alone, so classes, \s and look-arounds never
// reach the next line. ^, \A and (?-m)^ all match at the start of each line.
TEST(LineSearcher, LinesAndTheirNumbers) {
  struct Case {
    const char* pattern;
    std::string data;
    std::vector<Hit> want;
  } cases[] = {
      {"b", "a\nb\nab\n", {{2, "b"}, {3, "ab"}}},
      {"end", "x\nno newline at the end", {{2, "no newline at the end"}}},
      {"x", "x\r\ny\r\n", {{1, "x\r"}}},
      {"^$", "a\n\nb\n", {{2, ""}}},
      // A class never takes the line feed, so a match cannot run into the next line.
      {"a\\s+b", "a\nb\na  b\n", {{3, "a  b"}}},
      {"a[^x]*b", "a\nb\n", {}},
      // Look-arounds see the line alone: the end of the line is the end of the subject.
      {"foo(?!\\s)", "foo\nbar\n", {{1, "foo"}}},
      {"\\Abar", "foo\nbar\n", {{2, "bar"}}},
      {"(?-m)^b", "a\nb\n", {{2, "b"}}},
      {"\\p{Greek}+", "abc\nαβγ\n", {{2, "αβγ"}}},
      {"[^\\n]z", "az\n", {{1, "az"}}},
      // A UTF-8 byte-order mark is not part of the first line.
      {"^abc", "\xEF\xBB\xBF" "abc\n", {{1, "abc"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(search(c.pattern, c.data), c.want) << c.pattern;
  // With caseless set, the Greek capitals match the lower-case word, final sigma included. Without
  // it, nothing matches.
  EXPECT_EQ(search("ΣΊΣΥΦΟΣ", "σίσυφος\n", true), (std::vector<Hit>{{1, "σίσυφος"}}));
  EXPECT_EQ(search("ΣΊΣΥΦΟΣ", "σίσυφος\n", false), std::vector<Hit>{});
}

// Line numbers come from counting line feeds in whole blocks; a long file crosses many blocks and
// reads, with runs of empty lines (a line feed in every byte, thousands in a row) among lines of
// every length.
TEST(LineSearcher, LineNumbersStayRightThroughALongFile) {
  std::string data;
  std::vector<Hit> want;
  uint64_t line = 0;
  for (int i = 0; i < 40000; ++i) {
    ++line;
    if (i % 997 == 0) {
      data += "needle " + std::to_string(i) + "\n";
      want.push_back({line, "needle " + std::to_string(i)});
    } else if (i % 5000 < 300 || (i > 20000 && i < 30000)) {
      data += "\n";
    } else {
      data += std::string(static_cast<size_t>(i % 61), 'x') + "\n";
    }
  }
  EXPECT_EQ(search("needle", data), want);
}

// Here the NUL sits in the same read as the match, so even the line before it is not reported.
TEST(LineSearcher, NulEndsTheFileAtTheReadThatHoldsIt) {
  EXPECT_EQ(search("0123", std::string("0123456789\n\0", 12)), std::vector<Hit>{});
  // 200000 bytes: hits in the first reads stay, the read holding the NUL (and all after) gives none.
  std::string data;
  const std::string filler(99, 'f');
  while (data.size() < 200000) data += filler + "\n";
  data.resize(200000);
  auto put = [&](size_t at, const std::string& s) { data.replace(at, s.size(), s); };
  put(0, "needle");
  put(100000, "\nneedle\n");
  put(197000, "\nneedle\n");
  data[199990] = '\0';
  const auto hits = search("needle", data);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].line, 1u);
  // The expected number counts the line feeds up to and including the one put at 100000, then adds
  // one: 1000 + 1 + 1 = 1002.
  EXPECT_EQ(hits[1].line, 1u + static_cast<uint64_t>(std::count(data.begin(), data.begin() + 100001, '\n')));
}

// Builds UTF-16 with a byte-order mark in either byte order by splitting each code unit. The emoji
// is already two surrogate units in the u16string. The searcher has to turn both forms into UTF-8
// before matching, and it reports line numbers of the decoded text.
TEST(LineSearcher, Utf16WithAByteOrderMarkIsSearchedAsUtf8) {
  auto utf16 = [](const std::u16string& s, bool le) {
    std::string out = le ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t u : s) {
      const char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
      out += le ? lo : hi;
      out += le ? hi : lo;
    }
    return out;
  };
  for (bool le : {true, false}) {
    EXPECT_EQ(search("wörld", utf16(u"hello\nwörld 😀\n", le)), (std::vector<Hit>{{2, "wörld 😀"}})) << le;
  }
}

TEST(LineSearcher, ALineThatIsNotUtf8DoesNotEndTheFile) {
  // Later matches in the same file must not go missing.
  const auto hits = search("hit", "hit one\nhit \xFF\xFE two\nhit three\n");
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[2], (Hit{3, "hit three"}));
  EXPECT_EQ(hits[1].text, "hit \xFF\xFE two");  // the sink of the driver decides how it is shown
}

// A 200006-byte line is still searched whole, and the line after it keeps its number, 2.
TEST(LineSearcher, LongLinesAndHopelessPatternsStillEnd) {
  std::string longline(200000, 'a');
  longline += "needle\nnext\n";
  EXPECT_EQ(search("needle", longline).size(), 1u);
  EXPECT_EQ(search("next", longline), (std::vector<Hit>{{2, "next"}}));
  // Exponential backtracking gives up at the match limit instead of spinning.
  EXPECT_EQ(search("(a+)+$", std::string(40, 'a') + "b\n"), std::vector<Hit>{});
}

// A pattern that can only match a literal line feed is refused, since no line holds one. That
// covers the \n escape, a raw newline, and hex, octal or control escapes for it. A class naming
// it, an escaped backslash before n, and a \Q...\E quote still compile.
TEST(LineMatcher, RefusesALiteralLineFeedAndReportsSyntaxErrors) {
  for (const char* p : {"a\\nb", "a\nb", "x\\x0ay", "x\\x{A}", "\\012", "\\cJ"}) {
    EXPECT_FALSE(LineMatcher::compile(p, false)) << p;
  }
  for (const char* p : {"[\\n]", "[^\\n]+", "\\\\n", "\\Qa\\E"}) EXPECT_TRUE(LineMatcher::compile(p, false)) << p;
  auto bad = LineMatcher::compile("(", false);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("missing closing parenthesis"), std::string::npos) << bad.error();
  // escape_literal puts a backslash before each regex metacharacter. has_upper_case also finds
  // capitals outside ASCII.
  EXPECT_EQ(escape_literal("a.b(c)*"), "a\\.b\\(c\\)\\*");
  EXPECT_TRUE(has_upper_case("abÉ"));
  EXPECT_FALSE(has_upper_case("abé1"));
}

// A corpus with what content search meets in a real project.
class GrepAgainstRipgrep : public ::testing::Test {
 protected:
  // Built once for the whole suite under a TempDir kept in a static. It is a git repository, so
  // .gitignore applies. It holds 30 files of random words from a fixed seed, with every seventh
  // file using CRLF. One file stands for each special case: ignored and hidden paths,
  // node_modules, a binary file that starts with a NUL, UTF-16 with a byte-order mark, Latin-1
  // bytes, and a file one byte over 5 MiB.
  static void SetUpTestSuite() {
    tmp_ = new TempDir;
    home_ = tmp_->path() + "/home";
    root_ = tmp_->path() + "/corpus";
    git_init(root_, home_);
    std::mt19937 rng(12345);
    const std::vector<std::string> words = {"alpha", "beta",  "Gamma", "delta", "needle", "haystack", "import",
                                            "fooBar", "foo",  "bar",   "ελληνικά", "straße", "ÉCOLE", "école",
                                            "x1234", "555-1234", "TODO", "fixme", "running", "walking"};
    for (int f = 0; f < 30; ++f) {
      std::string content;
      const int lines = 10 + static_cast<int>(rng() % 80);
      for (int l = 0; l < lines; ++l) {
        const int n = static_cast<int>(rng() % 9);
        for (int w = 0; w < n; ++w) content += (w ? " " : "") + words[rng() % words.size()];
        content += (f % 7 == 0) ? "\r\n" : "\n";
      }
      // The files spread over three directories and two extensions, so relative paths and globs
      // vary.
      const std::string dir = f % 3 == 0 ? "src/" : f % 3 == 1 ? "lib/deep/" : "";
      write_file(root_ + "/" + dir + "file" + std::to_string(f) + (f % 2 ? ".rs" : ".txt"), content);
    }
    write_file(root_ + "/.gitignore", "ignored/\n*.gen\n");
    write_file(root_ + "/ignored/needle.txt", "needle\n");
    write_file(root_ + "/x.gen", "needle\n");
    write_file(root_ + "/.hidden/needle.txt", "needle\n");
    write_file(root_ + "/node_modules/pkg/needle.js", "needle in node_modules\n");
    write_file(root_ + "/binary.bin", std::string("\0needle\n", 8));
    write_file(root_ + "/utf16.txt", std::string("\xFF\xFEn\0e\0" "e\0d\0l\0" "e\0\n\0", 16));
    write_file(root_ + "/latin1.txt", "needle caf\xE9\nneedle two\n");
    write_file(root_ + "/big.txt", std::string(5242881, 'n'));
  }
  // Deleting the TempDir removes the whole corpus, and the pointer is reset once it is gone.
  static void TearDownTestSuite() {
    delete tmp_;
    tmp_ = nullptr;
  }

  // (rel, line) -> text, or "<bytes>" for a line that is not UTF-8.
  using Hits = std::map<std::pair<std::string, uint64_t>, std::string>;

  // Runs ripgrep with no config file and the same 5M size cap, and keeps only "match" records,
  // each keyed by relative path and line. A line that ripgrep can only give as bytes becomes
  // "<bytes>", and the trailing line feed is dropped to match the form of fs_grep's hits.
  static Hits rg(const std::string& pattern, bool ci) {
    std::vector<std::string> argv = {"/usr/bin/rg", "--no-config", "--json", "--max-filesize", "5M"};
    if (ci) argv.push_back("-i");
    argv.push_back("-e");
    argv.push_back(pattern);
    Hits out;
    for (const auto& line : split(run_tool(argv, root_, home_), '\n')) {
      const Json j = Json::parse(line);
      if (j["type"] != "match") continue;
      const auto& d = j["data"];
      std::string text = d["lines"].contains("text") ? d["lines"]["text"].get<std::string>() : "<bytes>";
      if (!text.empty() && text.back() == '\n') text.pop_back();
      out[{d["path"]["text"].get<std::string>(), d["line_number"].get<uint64_t>()}] = text;
    }
    return out;
  }

  // Runs fs_grep over the corpus with a limit of 2000 hits and expects no truncation. It checks
  // that each hit's path is the root plus its rel, and can also return files_scanned.
  static Hits ours(const std::string& pattern, bool ci, uint64_t* files = nullptr) {
    SearchArgs a;
    a.root = root_;
    a.env = env_for(home_);
    auto r = fs_grep(a, pattern, std::nullopt, ci, 2000);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    Hits out;
    if (!r) return out;
    EXPECT_FALSE((*r)["truncated"].get<bool>());
    if (files) *files = (*r)["files_scanned"].get<uint64_t>();
    for (const auto& h : (*r)["hits"]) {
      std::string text = h["text"].get<std::string>();
      const std::string rel = h["rel"].get<std::string>();
      EXPECT_EQ(h["path"].get<std::string>(), root_ + "/" + rel);
      // fs_grep gives the Latin-1 line as repaired text, while ripgrep gives it as bytes. Both
      // become "<bytes>" so the maps compare equal.
      if (rel == "latin1.txt" && text.find("caf") != std::string::npos) text = "<bytes>";
      out[{rel, h["line"].get<uint64_t>()}] = text;
    }
    return out;
  }

  static inline TempDir* tmp_ = nullptr;
  static inline std::string home_, root_;
};

// For each pattern, ripgrep's hits are the expected ones, which files are skipped included.
// Case-insensitive cases go to rg as -i and to fs_grep as ci. The checks after the loop pin single
// files: node_modules and UTF-16 are searched, while the binary file and the git-ignored file are
// not.
TEST_F(GrepAgainstRipgrep, SameHitsForEveryPattern) {
  const std::pair<const char*, bool> patterns[] = {
      {"needle", false},      {"NEEDLE", true},        {"\\bfoo\\w*", false}, {"[0-9]{3}-[0-9]{4}", false},
      {"^import", false},     {"ing$", false},         {"\\p{Greek}+", false}, {"école", true},
      {"straße", false},      {"a.p.a", false},        {"(alpha|beta) gamma", true}, {"\\r$", false},
      {"^$", false},          {"x\\d+", false},
  };
  for (const auto& [p, ci] : patterns) {
    const Hits want = rg(p, ci);
    const Hits got = ours(p, ci);
    // Comparing sizes first gives a readable failure before the full map comparison.
    EXPECT_EQ(got.size(), want.size()) << p;
    EXPECT_TRUE(got == want) << p;
  }
  const Hits needle = ours("needle", false);
  EXPECT_TRUE(needle.count({"node_modules/pkg/needle.js", 1}));
  EXPECT_TRUE(needle.count({"utf16.txt", 1}));
  EXPECT_FALSE(needle.count({"binary.bin", 1}));
  EXPECT_FALSE(needle.count({"ignored/needle.txt", 1}));
}

TEST_F(GrepAgainstRipgrep, LimitGlobsAndErrors) {
  SearchArgs a;
  a.root = root_;
  a.env = env_for(home_);
  // A pattern that matches any character, with a limit of 5, stops at exactly 5 hits and sets
  // truncated.
  auto r = fs_grep(a, ".", std::nullopt, false, 5);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["hits"].size(), 5u);
  EXPECT_TRUE((*r)["truncated"].get<bool>());
  // Globs select files by relative path, so "*.js" reaches node_modules/pkg/needle.js in a
  // subdirectory. Only the two matching files are scanned.
  r = fs_grep(a, "needle", std::vector<std::string>{"*.js", "latin1.*"}, false, 100);
  ASSERT_TRUE(r);
  std::set<std::string> rels;
  for (const auto& h : (*r)["hits"]) rels.insert(h["rel"].get<std::string>());
  EXPECT_EQ(rels, (std::set<std::string>{"node_modules/pkg/needle.js", "latin1.txt"}));
  EXPECT_EQ((*r)["files_scanned"].get<uint64_t>(), 2u);
  // The file over the size cap is not counted; the lossy line of latin1.txt shows U+FFFD.
  for (const auto& h : (*r)["hits"]) {
    if (h["line"] == 1 && h["rel"] == "latin1.txt") {
      EXPECT_EQ(h["text"], "needle caf\xEF\xBF\xBD");
    }
  }
  // Regex errors start with "bad regex: ", and an empty pattern gets its own message. A bad glob
  // is quoted along with its glob error, and a root that is not a directory is named in full.
  EXPECT_EQ(fs_grep(a, "(", std::nullopt, false, 1).error().rfind("bad regex: ", 0), 0u);
  EXPECT_EQ(fs_grep(a, "", std::nullopt, false, 1).error(), "empty pattern");
  EXPECT_EQ(fs_grep(a, "x", std::vector<std::string>{"*.rs", "["}, false, 1).error(),
            "bad glob [: unclosed character class; missing ']'");
  a.root = root_ + "/missing";
  EXPECT_EQ(fs_grep(a, "x", std::nullopt, false, 1).error(), "not a directory: " + root_ + "/missing");
}

// over.txt is 5242881 bytes and exact.txt is 5242880, exactly 5 MiB. Only the file over the cap is
// left out, so files_scanned is 1 and exact.txt is searched.
TEST_F(GrepAgainstRipgrep, FileSizeCapCountsOnlySearchedFiles) {
  TempDir t;
  write_file(t / "over.txt", std::string(5242880, 'a') + "\n");  // 5242881 bytes
  write_file(t / "exact.txt", std::string(5242879, 'a') + "\n");
  SearchArgs a;
  a.root = t.path();
  // A home inside the temporary tree keeps the user's own ignore configuration out of the search.
  a.env = env_for(t / "home");
  auto r = fs_grep(a, "^a", std::nullopt, false, 10);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["files_scanned"].get<uint64_t>(), 1u);
  ASSERT_EQ((*r)["hits"].size(), 1u);
  EXPECT_EQ((*r)["hits"][0]["rel"], "exact.txt");
}

}  // namespace
}  // namespace orvem::fs
