/*
 * Checks is_printable and is_grapheme_extend against code points whose answer is written down by
 * hand. Two tests walk a shared kind of table, one for each function, while two others sweep
 * ranges: the whole of ASCII, and the large blocks where a lookup could be right at the ends and
 * wrong in the middle. Failures are reported without stopping the loops, with the code point in U+
 * form, so a single run shows the wrong entries together. The tests share no mutable state and can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "unicode.h"

namespace lumvane::unicode {
namespace {

// Pads to at least four digits, so 0x9 gives "U+0009" and 0x1F600 gives "U+1F600". The longest
// result, "U+FFFFFFFF", takes 11 bytes with its terminator and fits the buffer.
std::string hex(char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(c));
  return buffer;
}

// One row for either function: `expected` is the answer of whichever one the test calls, and `why`
// appears only in a failure message.
struct Case {
  char32_t code;
  bool expected;
  const char* why;
};

TEST(Unicode, PrintableByGeneralCategory) {
  // Many rows come in pairs on the two sides of an edge, such as 0xD7A3 true and 0xD7A4 false, so
  // a range that is off by one fails. Values above 0x10FFFF must give false too.
  const Case cases[] = {
      {U'a', true, "Ll"},
      {U' ', true, "the one printable Zs"},
      {U'~', true, "last printable ASCII"},
      {0x00A1, true, "first printable after NO-BREAK SPACE"},
      {0x00E9, true, "Ll"},
      {0x0301, true, "Mn: combining marks are printable"},
      {0x0377, true, "assigned just before a gap"},
      {0x037A, true, "assigned just after a gap"},
      {0x4E00, true, "first of the CJK Ideograph range"},
      {0x9FFF, true, "last of the CJK Ideograph range"},
      {0xA000, true, "just after the CJK Ideograph range"},
      {0xD7A3, true, "last of the Hangul Syllable range"},
      {0xFFFD, true, "So"},
      {0x1F600, true, "So, outside the BMP"},
      {0x3134A, true, "last of CJK Extension G"},
      {0xE0100, true, "Mn in plane 14"},
      {0x0000, false, "Cc"},
      {0x0009, false, "Cc"},
      {0x001F, false, "Cc"},
      {0x007F, false, "Cc DELETE"},
      {0x0080, false, "Cc"},
      {0x0085, false, "Cc NEXT LINE"},
      {0x009F, false, "Cc"},
      {0x00A0, false, "Zs NO-BREAK SPACE"},
      {0x1680, false, "Zs OGHAM SPACE MARK"},
      {0x3000, false, "Zs IDEOGRAPHIC SPACE"},
      {0x00AD, false, "Cf SOFT HYPHEN"},
      {0x200B, false, "Cf ZERO WIDTH SPACE"},
      {0x200D, false, "Cf ZERO WIDTH JOINER"},
      {0xFEFF, false, "Cf BYTE ORDER MARK"},
      {0xE0001, false, "Cf LANGUAGE TAG"},
      {0x2028, false, "Zl"},
      {0x2029, false, "Zp"},
      {0xD800, false, "Cs, first surrogate"},
      {0xDFFF, false, "Cs, last surrogate"},
      {0xE000, false, "Co, first private use"},
      {0xF8FF, false, "Co, last private use"},
      {0x10FFFD, false, "Co in plane 16"},
      {0x0378, false, "unassigned"},
      {0x0379, false, "unassigned"},
      {0xD7A4, false, "unassigned after the Hangul Syllable range"},
      {0x3134B, false, "unassigned after CJK Extension G"},
      {0xFFFF, false, "noncharacter"},
      {0x10FFFF, false, "noncharacter, last code point"},
      {0x110000, false, "beyond Unicode"},
      {0xFFFFFFFF, false, "beyond Unicode"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_printable(c.code), c.expected) << hex(c.code) << ": " << c.why;
  }
}

TEST(Unicode, AsciiPrintableIsSpaceThroughTilde) {
  for (char32_t c = 0; c < 0x80; ++c) {
    EXPECT_EQ(is_printable(c), c >= 0x20 && c <= 0x7E) << hex(c);
  }
}

// UnicodeData.txt lists these as a First>/Last> pair; every code point
// between the two lines has the category of the pair.
TEST(Unicode, NamedRangesCoverEveryCodePointInside) {
  // Both ends belong to the span.
  struct Span {
    char32_t first, last;
    bool printable;
  };
  const Span spans[] = {
      {0x3400, 0x4DBF, true},      {0x4E00, 0x9FFF, true},   {0xAC00, 0xD7A3, true},
      {0x17000, 0x187F7, true},    {0x20000, 0x2A6DF, true}, {0x31350, 0x323AF, true},
      {0xD800, 0xDFFF, false},     {0xE000, 0xF8FF, false},  {0xF0000, 0xFFFFD, false},
      {0x100000, 0x10FFFD, false},
  };
  for (const Span& s : spans) {
    int wrong = 0;
    for (char32_t c = s.first; c <= s.last; ++c) {
      // `wrong` goes up only on a mismatch, since && skips the increment otherwise. The first
      // three mismatches are printed and the rest only counted: if all 2048 surrogates were wrong,
      // three would be listed and the check after the loop would show 2048.
      if (is_printable(c) != s.printable && wrong++ < 3) {
        ADD_FAILURE() << hex(c) << " in " << hex(s.first) << ".." << hex(s.last);
      }
    }
    EXPECT_EQ(wrong, 0) << hex(s.first) << ".." << hex(s.last);
  }
}

TEST(Unicode, GraphemeExtend) {
  // Being printable and extending a grapheme are separate questions: 0x0301 is true in both
  // tables, while 0xE0020 is expected true here although it is a format character. The neighbours
  // 0x200C and 0x200D must differ.
  const Case cases[] = {
      {0x0300, true, "first combining diacritical mark"},
      {0x0301, true, "COMBINING ACUTE ACCENT"},
      {0x036F, true, "last combining diacritical mark"},
      {0x0488, true, "Me"},
      {0x20DD, true, "Me COMBINING ENCLOSING CIRCLE"},
      {0x200C, true, "ZERO WIDTH NON-JOINER"},
      {0xFE00, true, "VARIATION SELECTOR-1"},
      {0xFE0F, true, "VARIATION SELECTOR-16"},
      {0xFF9E, true, "Lm HALFWIDTH KATAKANA VOICED SOUND MARK"},
      {0x1D165, true, "Mc MUSICAL SYMBOL COMBINING STEM"},
      {0xE0020, true, "TAG SPACE"},
      {0xE01EF, true, "VARIATION SELECTOR-256, last of the set"},
      {0x0000, false, "Cc"},
      {U'a', false, "Ll"},
      {0x00E9, false, "precomposed letter"},
      {0x02FF, false, "just before the combining marks"},
      {0x0370, false, "just after the combining marks"},
      {0x200D, false, "ZERO WIDTH JOINER"},
      {0xFE10, false, "just after the variation selectors"},
      {0x1F3FB, false, "emoji modifier"},
      {0xE01F0, false, "just after the last variation selector"},
      {0x10FFFF, false, "last code point"},
      {0x110000, false, "beyond Unicode"},
      {0xFFFFFFFF, false, "beyond Unicode"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_grapheme_extend(c.code), c.expected) << hex(c.code) << ": " << c.why;
  }
}

}  // namespace
}  // namespace lumvane::unicode
