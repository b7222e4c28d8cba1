#include "console.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace lumvane::platform {
namespace {

TEST(ConsoleChunk, EndsOnACharacterBoundaryWithinTheLimit) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  struct Case {
    std::string data;
    std::size_t length;
  };
  const Case cases[] = {
      {"abc", 3},
      {std::string(4096, 'a'), 4096},
      {std::string(5000, 'a'), 4096},
      {std::string(4093, 'a') + euro + "b", 4096},  // the character ends at the limit
      {std::string(4094, 'a') + euro, 4094},        // split by the limit: cut before it
      {std::string(4095, 'a') + euro, 4095},
      {std::string(4092, 'a') + "\xF0\x9F\x98\x80" + "b", 4096},
      {std::string(4093, 'a') + "\xF0\x9F\x98\x80", 4093},
      {"ab\xE2\x82", 2},  // a character still incomplete at the end waits
      {"\xE2\x82", 0},
      {"\xC3", 0},
      {"ab\x80", 3},  // bytes that start nothing are left to the conversion
      // Invalid UTF-8 at the limit is cut as it stands, left to the
      // conversion: only the last lead byte, should its sequence cross the
      // limit, goes to the next piece.
      {std::string(4093, 'a') + "\x80\x80\x80" + "b", 4096},
      {std::string(4090, 'a') + std::string(8, '\x80'), 4096},
      {std::string(4095, 'a') + "\xC3" + "A", 4095},
      {std::string(4094, 'a') + "\xC3" + "AB", 4096},
      {std::string(4094, 'a') + "\xE2" + "A" + "\x82", 4096},
      {std::string(4095, 'a') + "\xF8\x88\x80", 4096},  // F8 leads nothing
      {std::string(4092, 'a') + "\xF0\x9F" + "\xC3\xA9", 4096},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(console_chunk_length(c.data), c.length) << "size " << c.data.size();
  }
}

class ConsoleEncoderTest : public testing::Test {
 protected:
  // Feeds `data` through the encoder as a writer would, one piece at a
  // time, and collects the UTF-16 it produces.
  std::wstring feed(std::string_view data) {
    std::wstring text;
    while (!data.empty()) {
      Result<ConsolePiece> piece = encoder.next(data, units);
      EXPECT_TRUE(piece.has_value());
      if (!piece) break;
      EXPECT_GT(piece->consumed, 0u);
      EXPECT_LE(piece->consumed, kConsoleChunk);
      text.append(units.data(), piece->units);
      data.remove_prefix(piece->consumed);
    }
    return text;
  }

  ConsoleEncoder encoder;
  std::array<wchar_t, kConsoleChunk> units{};
};

TEST_F(ConsoleEncoderTest, ConvertsACharacterSplitAtTheLimitWhole) {
  std::string data = std::string(4095, 'a') + "\xE2\x82\xAC" + "z";
  Result<ConsolePiece> first = encoder.next(data, units);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->consumed, 4095u);
  EXPECT_EQ(first->units, 4095u);

  EXPECT_EQ(feed(std::string_view(data).substr(4095)), L"\u20ACz");
  EXPECT_EQ(encoder.held(), 0u);
}

TEST_F(ConsoleEncoderTest, HoldsACharacterSplitBetweenWritesUntilItIsComplete) {
  EXPECT_EQ(feed("ab\xF0\x9F"), L"ab");
  EXPECT_EQ(encoder.held(), 2u);
  EXPECT_EQ(feed("\x98"), L"");
  EXPECT_EQ(encoder.held(), 3u);
  EXPECT_EQ(feed("\x80"
                 "cd"),
            L"\U0001F600cd");
  EXPECT_EQ(encoder.held(), 0u);
}

// Invalid UTF-8 cut at the limit is the conversion's error in the next
// piece: never held back for ever, never a piece of nothing.
TEST_F(ConsoleEncoderTest, InvalidUtf8AtTheLimitIsAnErrorInTheNextPiece) {
  for (std::string tail : {"\xC3"
                           "A",
                           "\xE2\x82"
                           "A",
                           "\xF0\x9F\x98"
                           "A"}) {
    ConsoleEncoder fresh;
    std::string data = std::string(4096 - tail.size() + 1, 'a') + tail;
    Result<ConsolePiece> first = fresh.next(data, units);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->consumed, 4096 - tail.size() + 1);
    Result<ConsolePiece> second = fresh.next(std::string_view(data).substr(first->consumed), units);
    ASSERT_FALSE(second.has_value()) << testing::PrintToString(tail);
    EXPECT_EQ(second.error().os_code(), 1113);
  }
}

TEST_F(ConsoleEncoderTest, InvalidUtf8IsTheConversionsError) {
  Result<ConsolePiece> piece = encoder.next("\xC0\xAF", units);
  ASSERT_FALSE(piece.has_value());
  EXPECT_TRUE(piece.error().is_os());
  EXPECT_EQ(piece.error().os_code(), 1113);  // ERROR_NO_UNICODE_TRANSLATION
}

}  // namespace
}  // namespace lumvane::platform
