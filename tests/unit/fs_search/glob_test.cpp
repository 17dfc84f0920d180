// Globs against relative paths: "*" and "?" cross "/", "**" as a whole component or as "*", braces,
// classes, escapes, case; and the descriptions of malformed globs.
#include <gtest/gtest.h>

#include "modules/fs/glob.h"

namespace orvem::fs {
namespace {

// Takes the same route a search takes: glob to regex text, a GlobSet built from it, then a
// RegexRunner. A failed conversion is reported as a test failure and counts as no match.
bool glob_matches(const std::string& glob, const std::string& path) {
  auto rx = glob_to_regex(glob);
  EXPECT_TRUE(rx) << glob << ": " << (rx ? "" : rx.error());
  if (!rx) return false;
  auto set = GlobSet::build({*rx});
  EXPECT_TRUE(set) << glob;
  RegexRunner r(set->regex());
  return r.matches(path);
}

TEST(Glob, MatchesRelativePaths) {
  struct Case {
    const char* glob;
    const char* path;
    bool match;
  } cases[] = {
      {"*.rs", "main.rs", true},           {"*.rs", "a/b/c/main.rs", true},   {"*.rs", "main.rsx", false},
      {"src/*.rs", "src/a/b.rs", true},    {"src/*.rs", "lib/src/a.rs", false}, {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},          {"a?b", "a/b", true},              {"**/test/**", "x/test/y/z.c", true},
      {"**/test/**", "test/z.c", true},    {"**/test/**", "tests/z.c", false}, {"**", "any/thing", true},
      {"src/**/*.c", "src/a.c", true},     {"src/**/*.c", "src/x/y/a.c", true}, {"src/**", "src/x/y", true},
      {"*.RS", "main.rs", false},          {"*.{rs,toml}", "Cargo.toml", true}, {"*.{rs,toml}", "x.md", false},
      {"*.{rs,}", "x.rs", true},           {"*.{rs,}", "x.", false},          {"[abc].c", "b.c", true},
      {"[!abc].c", "b.c", false},          {"[^abc].c", "d.c", true},         {"[a-c]x", "cx", true},
      {"[]]x", "]x", true},                {"\\*.c", "*.c", true},            {"\\*.c", "a.c", false},
      {"É*", "école", false},              {"é*", "éte", true},               {"{a,b}/**/c", "b/c", true},
      {"a.b", "axb", false},               {"(x)", "(x)", true},              {"  ", "  ", true},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_matches(c.glob, c.path), c.match) << c.glob << " vs " << c.path;
}

// Beside other characters "**" is one "*" (which crosses "/" here too), as patterns written by the
// assistant's model use it.
TEST(Glob, DoubleStarBesideOtherCharactersIsOneStar) {
  struct Case {
    const char* glob;
    const char* path;
    bool match;
  } cases[] = {
      {"**.ts", "main.ts", true},        {"**.ts", "web/src/a.ts", true},   {"**.ts", "main.tsx", false},
      {"src/**.rs", "src/lib.rs", true}, {"src/**.rs", "src/a/b.rs", true}, {"src/**.rs", "lib/a.rs", false},
      {"a**b", "ab", true},              {"a**b", "a/x/b", true},           {"a**b", "ba", false},
      {"a**", "abc", true},              {"**a", "x/ya", true},             {"x/***", "x/y/z", true},
      {"{**.md,docs/**}", "r.md", true}, {"{**.md,docs/**}", "docs/a/b", true},
      {"*.{ts,**x}", "a.tsx", true},     {"foo/**bar/*.c", "foo/a/bar/b.c", true},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_matches(c.glob, c.path), c.match) << c.glob << " vs " << c.path;
}

// Messages are compared exactly. They name the construct, and for braces they suggest escaping the
// brace with a class. Nested braces are refused rather than expanded, and a trailing backslash is
// an error.
TEST(Glob, DescribesSyntaxErrors) {
  struct Case {
    const char* glob;
    const char* error;
  } cases[] = {
      {"[", "unclosed character class; missing ']'"},
      {"a[b", "unclosed character class; missing ']'"},
      {"[z-a]", "invalid range; 'z' > 'a'"},
      {"{a,b", "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
      {"a}", "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
      {"{a,{b}}", "nested alternate groups are not allowed"},
      {"a\\", "dangling '\\'"},
  };
  for (const auto& c : cases) {
    auto r = glob_to_regex(c.glob);
    ASSERT_FALSE(r) << c.glob;
    EXPECT_EQ(r.error(), c.error) << c.glob;
  }
}

}  // namespace
}  // namespace orvem::fs
