/*
 * Checks the git version gate from several sides. judge_version_output turns one run of `git
 * version` into Available, TooOld with the version text it found, or NotAvailable.
 * parse_version_parts splits that text into numbers. GitAvailabilityCache keeps one answer per
 * location, timed by a clock the test injects. A last test runs the installed git.
 */
#include "modules/git/availability.h"

#include <gtest/gtest.h>

namespace orvem::git {
namespace {

// Builds the output of a run that started and finished with the given exit code; the GitOutput
// converts to the GitResult it returns.
GitResult<GitOutput> version_run(std::string out, int code = 0) {
  GitOutput o;
  o.stdout_bytes = std::move(out);
  o.exit_code = code;
  return o;
}

// The cut-off shows between 2.22.5 (TooOld) and 2.23.0 (Available). Text after the numbers, such
// as a platform suffix or a parenthesised note, is ignored. Output with no version, or no output
// at all, counts as TooOld with found "unknown". found stays empty whenever git is usable.
TEST(GitAvailability, VersionTexts) {
  struct Case {
    std::string output;
    GitAvailability::Kind kind;
    std::string found;
  } cases[] = {
      {"git version 2.39.3 (Apple Git-146)\n", GitAvailability::Kind::Available, ""},
      {"git version 2.23.0\n", GitAvailability::Kind::Available, ""},
      {"git version 2.22.5\n", GitAvailability::Kind::TooOld, "2.22.5"},
      {"git version 3\n", GitAvailability::Kind::Available, ""},
      {"git version 1.99.99\n", GitAvailability::Kind::TooOld, "1.99.99"},
      {"git version 2.45.1.windows.1\n", GitAvailability::Kind::Available, ""},
      {"git version unknown-build\n", GitAvailability::Kind::TooOld, "unknown"},
      {"", GitAvailability::Kind::TooOld, "unknown"},
  };
  for (const auto& c : cases) {
    const GitAvailability a = judge_version_output(version_run(c.output));
    EXPECT_EQ(a.kind, c.kind) << c.output;
    EXPECT_EQ(a.found, c.found) << c.output;
  }
  EXPECT_EQ(found_version("git version 2.45.1.windows.1"), "2.45.1");
  EXPECT_EQ(found_version("git version 2.39.3 (Apple Git-146)"), "2.39.3");

  // A nonzero exit makes git NotAvailable even when the printed version is new enough; a timeout
  // or a spawn error does too.
  EXPECT_EQ(judge_version_output(version_run("git version 2.40.0", 1)).kind, GitAvailability::Kind::NotAvailable);
  GitOutput timed;
  timed.timed_out = true;
  EXPECT_EQ(judge_version_output(timed).kind, GitAvailability::Kind::NotAvailable);
  EXPECT_EQ(judge_version_output(fail(GitError::spawn("x"))).kind, GitAvailability::Kind::NotAvailable);
}

TEST(GitAvailability, VersionParts) {
  EXPECT_EQ(parse_version_parts("2.23"), (std::vector<uint32_t>{2, 23}));
  // Traced: "+2" reads as 2, the empty part between the dots as 0, "x" as 0, "-1" as 0 and
  // 99999999999, which does not fit in uint32_t, as 0.
  EXPECT_EQ(parse_version_parts("+2..x.-1.99999999999"), (std::vector<uint32_t>{2, 0, 0, 0, 0}));
  EXPECT_EQ(parse_version_parts("unknown"), (std::vector<uint32_t>{0}));
}

// The clock starts one hour after the epoch and advances only when the test moves `now`; `queries`
// counts how often the cache really asks.
TEST(GitAvailability, CacheKeepsAnswersSixtySecondsPerLocation) {
  GitAvailabilityCache cache;
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  cache.set_clock([&] { return now; });
  int queries = 0;
  auto missing = [&] {
    ++queries;
    return GitAvailability{GitAvailability::Kind::NotAvailable, {}};
  };
  auto present = [&] {
    ++queries;
    return GitAvailability{GitAvailability::Kind::Available, {}};
  };

  EXPECT_EQ(cache.check("local", missing).kind, GitAvailability::Kind::NotAvailable);
  now += std::chrono::seconds(59);
  EXPECT_EQ(cache.check("local", present).kind, GitAvailability::Kind::NotAvailable);  // a failure is cached too
  EXPECT_EQ(queries, 1);
  EXPECT_EQ(cache.check("wsl:Ubuntu", present).kind, GitAvailability::Kind::Available);  // its own answer
  EXPECT_EQ(queries, 2);
  now += std::chrono::seconds(1);  // exactly 60 s old: asked again
  EXPECT_EQ(cache.check("local", present).kind, GitAvailability::Kind::Available);
  EXPECT_EQ(queries, 3);
}

// Depends on git being installed where the tests run; std::nullopt asks about the default
// location.
TEST(GitAvailability, RealGitIsUsable) { EXPECT_TRUE(ensure_git_available(std::nullopt).ok()); }

}  // namespace
}  // namespace orvem::git
