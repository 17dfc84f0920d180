// What survives of terminal output skipped after an interrupt.
#include "modules/pty/backlog.h"

#include <gtest/gtest.h>

#include <string>

#include "modules/pty/output_queue.h"

namespace orvem::pty {
namespace {

// From skipped output only OSC 133 marks, OSC 7 directories, OSC 0 titles and private ?-mode set
// or reset CSIs survive, in their original order. Colours, 2J and the non-private 4h are dropped,
// as are links and clipboard OSCs. A sequence still open at the end is kept, so the rest that
// arrives later completes it.
TEST(MarksOf, KeepsMarksDirectoriesAndTitlesInOrder) {
  struct Case {
    const char* what;
    std::string skipped;
    std::string kept;
  };
  // d ends with BEL and a ends with ESC \, so both terminators are covered.
  const std::string d = "\x1b]133;D;130\x07";
  const std::string a = "\x1b]133;A\x1b\\";
  const std::string dir = "\x1b]7;file://host/tmp\x07";
  const std::string title = "\x1b]0;user@host: ~\x07";
  const Case cases[] = {
      {"plain text", "flood line\r\nflood line\r\n", ""},
      {"marks between text, both terminators", "y\r\n" + d + "y\r\n" + a + "tail", d + a},
      {"directory and title", "x" + dir + "\x1b[31mred\x1b[0m" + title, dir + title},
      {"other OSCs go", "\x1b]8;;http://x\x07link\x1b]8;;\x07\x1b]52;c;Zm9v\x07", ""},
      {"an OSC cut by another ESC is abandoned", "\x1b]133;D;1\x1b[0m" + a, a},
      {"a sequence cut at the start is not one", ";D;0\x07text" + a, a},
      {"an OSC open at the end is kept for its rest", "text\x1b]133;D;", "\x1b]133;D;"},
      {"an ESC at the end", "text" + d + "\x1b", d + "\x1b"},
      {"a CSI open at the end", "text\x1b[3", "\x1b[3"},
      {"an OSC whose ST is cut after its ESC", "t\x1b]7;file://h/x\x1b", "\x1b]7;file://h/x\x1b"},
      {"a finished CSI goes", "\x1b[38;5;1mx\x1b[K", ""},
      {"mode changes stay", "\x1b[?1049hfull\x1b[2J\x1b[?25l\x1b[4h" + d + "\x1b[?1049l\x1b[?2004h", "\x1b[?1049h\x1b[?25l" + d + "\x1b[?1049l\x1b[?2004h"},
  };
  // Each case is one call to marks_of; a failure names the case.
  for (const auto& c : cases) EXPECT_EQ(marks_of(c.skipped), c.kept) << c.what;
}

// 100000 marks far exceed kMaxKeptMarks. The kept text is capped, yet it begins and ends with a
// whole mark, so the cut falls between marks.
TEST(MarksOf, OutputOfNothingButMarksStaysBounded) {
  std::string flood;
  for (int i = 0; i < 100000; ++i) flood += "\x1b]133;A\x07";
  const std::string kept = marks_of(flood);
  EXPECT_LE(kept.size(), kMaxKeptMarks);
  EXPECT_TRUE(kept.starts_with("\x1b]133;A\x07"));
  EXPECT_TRUE(kept.ends_with("\x1b]133;A\x07"));
  // With 1024 as the second argument, an OSC 2 left open across a megabyte of text keeps nothing,
  // unlike the short open OSC in the table above.
  EXPECT_EQ(marks_of(std::string(1 << 20, 'x').insert(0, "\x1b]2;"), 1024), "");
}

// Each flood is 8000 lines of 12 bytes, 96000 bytes, so skip_backlog drops 192000 bytes,
// everything except the mark. take then returns INTERRUPT_NOTICE followed by the kept marks.
TEST(PtyOutputQueue, AnInterruptSkipsALargeBacklogButKeepsItsMarks) {
  PtyOutputQueue q;
  const std::string mark = "\x1b]133;D;0\x07\x1b]133;A\x07";
  std::string line;
  for (int i = 0; i < 8000; ++i) line += "flood line\r\n";
  q.push(line);
  q.push(mark);
  q.push(line);
  const size_t before = q.size();
  EXPECT_EQ(q.skip_backlog(), before - mark.size());
  EXPECT_EQ(q.take(), std::string(INTERRUPT_NOTICE) + mark);
  // Output after the interrupt follows as it comes.
  q.push("^C");
  EXPECT_EQ(q.take(), "^C");
}

// A small backlog is not skipped: 0 is returned and the text comes out unchanged with no notice.
// On an empty queue a second skip also returns 0 and adds nothing.
TEST(PtyOutputQueue, AnInterruptLeavesASmallBacklogAlone) {
  PtyOutputQueue q;
  q.push("a few lines\r\n");
  EXPECT_EQ(q.skip_backlog(), 0u);
  EXPECT_EQ(q.take(), "a few lines\r\n");
  EXPECT_EQ(q.skip_backlog(), 0u);
  EXPECT_EQ(q.take(), "");
}

}  // namespace
}  // namespace orvem::pty
