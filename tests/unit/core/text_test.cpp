/*
 * Table-driven checks of the UTF-8 helpers in core/text.h: lossy repair, how much of a streamed
 * buffer can be passed on, white-space trimming, full lower-casing and encoding, plus the errno
 * text from core/os_error.h. Each test fills a local Case array and loops over it, and
 * SCOPED_TRACE makes a failure name its input. The lossy test also ties is_valid_utf8 to
 * utf8_lossy: an input counts as valid exactly when repairing it changes nothing.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include "core/os_error.h"

namespace orvem::text {
namespace {

// Kept as a std::string so cases can join it with + and spell out how many replacements they
// expect.
const std::string kRep = "\xEF\xBF\xBD";  // U+FFFD

// Each maximal ill-formed subpart gets one U+FFFD. A cut-short but otherwise valid sequence
// collapses to a single replacement. Bytes that can never lead or continue at that point (C0, FF,
// E0 then 80, a surrogate, past U+10FFFF) each get their own.
TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubpartOnce) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xF0\x90\x80", kRep},                      // a 4-byte character cut short: one replacement
      {"\xF0\x90\x80x", kRep + "x"},
      {"\xFF\xFF", kRep + kRep},                   // bytes that never occur: one each
      {"\x80", kRep},                              // a lone continuation byte
      {"\xC0\xAF", kRep + kRep},                   // overlong: C0 can never lead
      {"\xE0\x80\x80", kRep + kRep + kRep},        // overlong 3-byte: E0 needs A0..BF next
      {"\xED\xA0\x80", kRep + kRep + kRep},        // a surrogate
      {"\xF4\x90\x80\x80", kRep + kRep + kRep + kRep},  // above U+10FFFF
      {"a\xE2\x82z", "a" + kRep + "z"},
      {"\xE2\x82\xE2\x82\xAC", kRep + "\xE2\x82\xAC"},
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
  };
  // Checking is_valid_utf8 against c.in == c.out turns every repair case into a validity case too,
  // with no second table.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(utf8_lossy(c.in), c.out);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

// The result is how many leading bytes can be handed on now. Only a trailing sequence that could
// still turn valid is held back. "a\xE2\x82" gives 1 and waits on two bytes, while "a\xE0\x80"
// gives 3 because E0 80 is already overlong. Stray continuation bytes are never held, so
// "a\x80\x80\x80" gives 4.
TEST(Utf8CompletePrefix, HoldsBackOnlyACharacterThatMayStillComplete) {
  struct Case {
    std::string in;
    size_t prefix;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"ab\xC3", 2},
      {"ab\xC3\xA9", 4},
      {"a\xE2\x82", 1},
      {"a\xE2", 1},
      {"\xF0\x9F\x98", 0},
      {"\xF0\x9F\x98\x80", 4},
      {"a\xE0\x80", 3},   // can never complete (overlong): nothing to wait for
      {"a\xF5", 2},       // never a lead byte
      {"a\x80\x80\x80", 4},
      {"\xC3\xA9\x80", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(utf8_complete_prefix(c.in), c.prefix);
  }
}

// Each case gives the expected result of trim, trim_start and trim_end, in that order. A
// zero-width character is not trimmed. The last case shows that trimming stops at an invalid byte
// and keeps it.
TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, both, start, end;
  };
  const Case cases[] = {
      {"  x  ", "x", "x  ", "  x"},
      {"\t\n\v\f\r x \r\n", "x", "x \r\n", "\t\n\v\f\r x"},
      {"\xE3\x80\x80x\xE3\x80\x80", "x", "x\xE3\x80\x80", "\xE3\x80\x80x"},        // U+3000
      {"\xC2\x85x\xC2\x85", "x", "x\xC2\x85", "\xC2\x85x"},                        // U+0085
      {"\xC2\xA0\xE2\x80\xAFx\xE2\x80\xA8", "x", "x\xE2\x80\xA8", "\xC2\xA0\xE2\x80\xAFx"},
      {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B",
       "\xE2\x80\x8Bx\xE2\x80\x8B"},  // U+200B is not white space
      {"a b", "a b", "a b", "a b"},
      {" \xE3\x80\x80 ", "", "", ""},
      {"", "", "", ""},
      {" \xC2", "\xC2", "\xC2", " \xC2"},  // an invalid byte stops the trim and is kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(trim(c.in), c.both);
    EXPECT_EQ(trim_start(c.in), c.start);
    EXPECT_EQ(trim_end(c.in), c.end);
  }
  // is_white_space takes a code point, not bytes. These three pin the boundary: U+200B and U+180E
  // are not white space, U+1680 is.
  EXPECT_FALSE(is_white_space(0x200B));
  EXPECT_FALSE(is_white_space(0x180E));
  EXPECT_TRUE(is_white_space(0x1680));
}

// to_lower does full case mapping, so the output can be longer than the input (İ becomes two code
// points). The form of sigma depends on whether it ends the word, and a letter outside the BMP is
// covered too.
TEST(ToLower, FullUnicodeLowerCasing) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"HELLO World", "hello world"},
      {"\xC3\x89" "COLE", "\xC3\xA9" "cole"},                           // ÉCOLE -> école
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ -> οδος, final sigma
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                         // ΣΑ -> σα, not final
      {"\xC4\xB0", "i\xCC\x87"},                                        // İ -> i + combining dot above
      {"STRASSE \xE1\xBA\x9E", "strasse \xC3\x9F"},                     // ẞ -> ß
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                         // Deseret, outside the BMP
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(to_lower(c.in), c.out);
  }
  // ascii_lower leaves everything past ASCII alone.
  EXPECT_EQ(ascii_lower("\xC3\x89" "COLE"), "\xC3\x89" "cole");
}

// The cases include the largest value of each length: 0x7F, 0x7FF, 0xFFFF and 0x10FFFF are the top
// of 1, 2, 3 and 4 bytes.
TEST(AppendUtf8, EncodesEachLength) {
  struct Case {
    char32_t cp;
    std::string out;
  };
  const Case cases[] = {
      {U'A', "A"}, {0xE9, "\xC3\xA9"}, {0x20AC, "\xE2\x82\xAC"}, {0x1F600, "\xF0\x9F\x98\x80"},
      {0x7F, "\x7F"}, {0x7FF, "\xDF\xBF"}, {0xFFFF, "\xEF\xBF\xBF"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    std::string s;
    append_utf8(s, c.cp);
    // With no SCOPED_TRACE here, the code point printed in hex shows which case failed.
    EXPECT_EQ(s, c.out) << std::hex << static_cast<uint32_t>(c.cp);
  }
}

// os_error_text appends "(os error N)" to the C library's description, and an unknown number still
// gets a message. The expected strings assume Linux errno numbers and glibc wording.
TEST(OsErrorText, DescriptionAndNumber) {
  struct Case {
    int err;
    const char* text;
  };
  const Case cases[] = {
      {2, "No such file or directory (os error 2)"},
      {13, "Permission denied (os error 13)"},
      {32, "Broken pipe (os error 32)"},
      {9999, "Unknown error 9999 (os error 9999)"},
  };
  for (const auto& c : cases) EXPECT_EQ(os_error_text(c.err), c.text);
  // last_os_error reads errno at the time of the call, so the test sets errno directly just before
  // it.
  errno = 20;
  EXPECT_EQ(last_os_error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace orvem::text
