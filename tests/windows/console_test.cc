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

TEST_F(ConsoleEncoderTest, InvalidUtf8IsTheConversionsError) {
  Result<ConsolePiece> piece = encoder.next("\xC0\xAF", units);
  ASSERT_FALSE(piece.has_value());
  EXPECT_TRUE(piece.error().is_os());
  EXPECT_EQ(piece.error().os_code(), 1113);  // ERROR_NO_UNICODE_TRANSLATION
}

}  // namespace
}  // namespace lumvane::platform
