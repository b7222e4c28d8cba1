#include "utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace lumvane {
namespace {

// The stepper: each character's value at every length and at the edges of
// the ranges, and the size of each kind of invalid piece.
TEST(Utf8Step, CharactersAndInvalidPieces) {
  struct Case {
    std::string bytes;
    bool valid;
    char32_t code;
    std::size_t size;
  };
  const Case cases[] = {
      {"A", true, U'A', 1},
      {"\x7F", true, 0x7F, 1},
      {"\xC2\x80", true, 0x80, 2},
      {"\xC3\xA9!", true, 0xE9, 2},
      {"\xDF\xBF", true, 0x7FF, 2},
      {"\xE0\xA0\x80", true, 0x800, 3},
      {"\xE2\x82\xAC", true, 0x20AC, 3},
      {"\xED\x9F\xBF", true, 0xD7FF, 3},
      {"\xEF\xBF\xBF", true, 0xFFFF, 3},
      {"\xF0\x90\x80\x80", true, 0x10000, 4},
      {"\xF0\x9F\x98\x80", true, 0x1F600, 4},
      {"\xF4\x8F\xBF\xBF", true, 0x10FFFF, 4},
      {"\x80", false, 0, 1},              // a continuation byte alone
      {"\xC0\xAF", false, 0, 1},          // a lead that never begins a character
      {"\xE0\x80\x80", false, 0, 1},      // overlong: the second byte is out of range
      {"\xED\xA0\x80", false, 0, 1},      // a surrogate
      {"\xF4\x90\x80\x80", false, 0, 1},  // above U+10FFFF
      {"\xE2\x82z", false, 0, 2},         // cut short by a byte that is no continuation
      {"\xF0\x9F\x98", false, 0, 3},      // cut short by the end
  };
  for (const Case& c : cases) {
    Utf8Step step = utf8_step(c.bytes);
    EXPECT_EQ(step.valid, c.valid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(step.size, c.size) << testing::PrintToString(c.bytes);
    if (c.valid) {
      EXPECT_EQ(step.code, c.code) << testing::PrintToString(c.bytes);
    }
  }
}

// What each byte begins and whether it continues a character, at the edges
// of the lead ranges.
TEST(Utf8Step, LeadLengthsAndContinuations) {
  struct Case {
    unsigned char byte;
    std::size_t length;
    bool continuation;
  };
  const Case cases[] = {
      {0x00, 1, false}, {0x7F, 1, false}, {0x80, 1, true},  {0xBF, 1, true},  {0xC0, 1, false},
      {0xC1, 1, false}, {0xC2, 2, false}, {0xDF, 2, false}, {0xE0, 3, false}, {0xEF, 3, false},
      {0xF0, 4, false}, {0xF4, 4, false}, {0xF5, 1, false}, {0xFF, 1, false},
  };
  for (const Case& c : cases) {
    char byte = static_cast<char>(c.byte);
    EXPECT_EQ(utf8_sequence_length(byte), c.length) << int{c.byte};
    EXPECT_EQ(is_utf8_continuation(byte), c.continuation) << int{c.byte};
  }
}

}  // namespace
}  // namespace lumvane
