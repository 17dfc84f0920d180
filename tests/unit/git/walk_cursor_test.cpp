/*
 * Tests WalkCursor, which reads a commit walk as git prints it, one id per line, finds the line
 * matching a cursor id and collects the page of ids that follow it. feed returns false once the
 * page is full, the signal to stop reading, and finish closes a walk that ended first. read()
 * drives a cursor with the walk cut into pieces of any size and records whether it stopped,
 * whether the cursor was found, the page and how many lines were read.
 */
#include "modules/git/walk_cursor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvem::git {
namespace {

// Ids like git's: 40 lower-case hexadecimal digits, distinct by their first characters.
std::string id(int n) {
  char head[9];
  // The first eight hex digits are n, followed by 32 "a"s for 40 in all; id(10) is "0000000a" and
  // then the a's.
  std::snprintf(head, sizeof head, "%08x", n);
  return std::string(head) + std::string(32, 'a');
}

std::string walk_of(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += id(i) + "\n";
  return out;
}

std::vector<std::string> ids(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(id(i));
  return out;
}

struct Outcome {
  bool stopped = false;
  bool found = false;
  std::vector<std::string> page;
  size_t lines = 0;
  bool operator==(const Outcome&) const = default;
};

// Feeds `walk` in pieces of `piece` bytes (0: whole), as the pipe would hand it over.
Outcome read(const std::string& walk, const std::string& cursor, size_t page, size_t piece = 0) {
  WalkCursor w(cursor, page);
  Outcome o;
  // A piece of 0 becomes a step longer than the walk, so the whole text goes in one call.
  const size_t step = piece ? piece : walk.size() + 1;
  for (size_t at = 0; at < walk.size() && !o.stopped; at += step) o.stopped = !w.feed(std::string_view(walk).substr(at, step));
  // finish runs only when the walk ran out before the page was full.
  if (!o.stopped) w.finish();
  o.found = w.found();
  o.page = w.page();
  o.lines = w.lines_read();
  return o;
}

TEST(WalkCursor, FindsTheCursorAndStopsOnceItsPageIsRead) {
  const std::string walk = walk_of(100);
  struct Case {
    const char* what;
    std::string walk;
    std::string cursor;
    size_t page;
    Outcome want;
  } cases[] = {
      {"a full page after the cursor, then no more reading", walk, id(9), 5, {true, true, ids(10, 15), 15}},
      {"the walk's first commit", walk, id(0), 3, {true, true, ids(1, 4), 4}},
      {"an abbreviated cursor in upper case", walk, "0000000A", 2, {true, true, ids(11, 13), 13}},
      {"a short page at the walk's end", walk, id(97), 30, {false, true, ids(98, 100), 100}},
      {"the walk's last commit: nothing follows", walk, id(99), 30, {false, true, {}, 100}},
      {"a cursor that is not in the walk", walk, std::string(40, 'f'), 30, {false, false, {}, 100}},
      {"a 64-digit cursor never matches a shorter id", walk, id(5) + std::string(24, '0'), 30, {false, false, {}, 100}},
      {"a last line without its line feed", walk_of(3).substr(0, 3 * 41 - 1), id(1), 30, {false, true, ids(2, 3), 3}},
      {"carriage returns and blank lines", id(0) + "\r\n\n" + id(1) + "\r\n" + id(2) + "\n", id(0), 2,
       {true, true, ids(1, 3), 3}},
      {"a line that is not an id is neither cursor nor commit",
       id(0) + "\nwarning: something\n" + id(1) + "\n" + id(2) + "\n", id(0), 1, {true, true, ids(1, 2), 3}},
      {"an empty walk (an unborn HEAD prints nothing)", "", id(0), 30, {false, false, {}, 0}},
  };
  for (const auto& c : cases) {
    // The upper-case "0000000A" matches id(10) as a prefix regardless of case, so a page of 2 is
    // ids 11 and 12 after 13 lines; a cursor at id(97) with 30 asked for gets just ids 98 and 99
    // and never stops early.
    const Outcome whole = read(c.walk, c.cursor, c.page);
    EXPECT_EQ(whole, c.want) << c.what;
    // Fed a byte at a time, or in pieces that cut lines anywhere: the same answer.
    for (size_t piece : {1, 2, 3, 7, 40, 41, 42, 100}) {
      const Outcome split = read(c.walk, c.cursor, c.page, piece);
      // With split feeds only found, page and stopped are compared, not lines_read.
      EXPECT_EQ(split.found, c.want.found) << c.what << " in pieces of " << piece;
      EXPECT_EQ(split.page, c.want.page) << c.what << " in pieces of " << piece;
      EXPECT_EQ(split.stopped, c.want.stopped) << c.what << " in pieces of " << piece;
    }
  }
}

TEST(WalkCursor, APageCostsTheLinesUpToItsEnd) {
  // The page after the 1,000th commit of 5,000 is known after 1,030 lines, whatever follows.
  const Outcome o = read(walk_of(5000), id(999), 30, 16 * 1024);
  EXPECT_TRUE(o.stopped);
  EXPECT_EQ(o.page, ids(1000, 1030));
  EXPECT_EQ(o.lines, 1030u);
}

}  // namespace
}  // namespace orvem::git
