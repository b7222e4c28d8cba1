#include "text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "utf8.h"
#include "wording.h"

namespace lumvane {
namespace {

constexpr const char* kFFFD = "\xEF\xBF\xBD";

std::string lossy(std::string_view bytes) {
  std::string repaired;
  return std::string(decode_lossy(bytes, repaired));
}

TEST(DecodeLossy, ValidInputIsTheSameBytes) {
  std::string bytes = "tar (GNU tar) 1.34 \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  std::string repaired;
  std::string_view text = decode_lossy(bytes, repaired);
  EXPECT_EQ(text.data(), bytes.data());
  EXPECT_EQ(text.size(), bytes.size());
  EXPECT_TRUE(repaired.empty());
}

TEST(DecodeLossy, EachMaximalSubpartBecomesOneReplacement) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::string r = kFFFD;
  const Case cases[] = {
      {"\xC0\xAF", r + r},          // overlong lead: two pieces
      {"\xED\xA0\x80", r + r + r},  // surrogate: second byte out of range
      {"ab\xE2\x82", "ab" + r},     // truncated at the very end
      {"\xE2\x82z", r + "z"},       // truncated before ASCII
      {"\x80", r},                  // lone continuation
      {"\xC1\xBF", r + r},
      {"\xF5\x80", r + r},  // beyond the code space
      {"\xFF", r},
      {"\xE0\x80\x80", r + r + r},          // overlong three-byte form
      {"\xE0\xA0\x80", "\xE0\xA0\x80"},     // smallest valid three-byte form
      {"\xF0\x8F\xBF\xBF", r + r + r + r},  // overlong four-byte form
      {"\xF0\x90\x80", r},                  // truncated four-byte form
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"\xF1\x80\x80\xC3\xA9", r + "\xC3\xA9"},
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},  // last code point before surrogates
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(lossy(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

// An independent decoder, written the plain way: classify the lead byte,
// then check each following byte against the range allowed at its place.
std::string reference_decode(std::string_view in) {
  std::string out;
  std::size_t i = 0;
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  while (i < in.size()) {
    unsigned b = byte(i);
    int need;
    unsigned lo = 0x80, hi = 0xBF;
    if (b <= 0x7F) {
      out += in[i++];
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += kFFFD;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= in.size() || byte(j) < lo || byte(j) > hi) {
        ok = false;
        break;
      }
      lo = 0x80;
      hi = 0xBF;
    }
    if (ok) {
      out.append(in.substr(i, j - i));
    } else {
      out += kFFFD;
    }
    i = j;
  }
  return out;
}

TEST(DecodeLossy, AgreesWithAReferenceDecoderOnAGeneratedCorpus) {
  // Bytes drawn mostly from the interesting boundaries of the encoding.
  const unsigned char alphabet[] = {0x00, 0x0A, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0,
                                    0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED,
                                    0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  std::mt19937 random(12345);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    std::size_t length = random() % 24;
    for (std::size_t i = 0; i < length; ++i) {
      bytes += static_cast<char>(random() % 4 == 0 ? random() % 256
                                                   : alphabet[random() % sizeof alphabet]);
    }
    ASSERT_EQ(lossy(bytes), reference_decode(bytes)) << testing::PrintToString(bytes);
  }
}

TEST(DecodeLossy, AgreesWithTheReferenceOnLongMostlyValidText) {
  // Valid text of every character width, long enough to span the decoder's
  // blocks, with a few bytes overwritten anywhere: runs of ASCII, blocks
  // that end inside a character, invalid pieces on and near block edges.
  const std::string units[] = {
      "a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xED\x9F\xBF", "\xF4\x8F\xBF\xBF",
      "\n"};
  const char breakers[] = {'\x80', '\xBF', '\xC0', '\xE0', '\xED', '\xF0', '\xF4', '\xFF', 'z'};
  std::mt19937 random(987);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    std::size_t target = random() % 400;
    bool ascii_run = random() % 2 == 0;
    while (bytes.size() < target) {
      bytes += ascii_run && random() % 8 != 0 ? units[0] : units[random() % std::size(units)];
    }
    std::size_t damage = bytes.empty() ? 0 : random() % 4;
    for (std::size_t d = 0; d < damage; ++d) {
      bytes[random() % bytes.size()] = breakers[random() % std::size(breakers)];
    }
    if (random() % 4 == 0 && !bytes.empty()) bytes.pop_back();  // may cut a character
    ASSERT_EQ(lossy(bytes), reference_decode(bytes)) << testing::PrintToString(bytes);
    ASSERT_EQ(valid_utf8_prefix(bytes) == bytes.size(), lossy(bytes) == bytes);
  }
}

// The decoder checks a 64-byte block as a whole once a character outside
// ASCII has been met, and skips ASCII 64 and 16 bytes at a time: one
// invalid byte at each place of such a block, and each kind of invalid piece
// laid across the 16-, 32- and 64-byte edges, must come out as the
// byte-at-a-time rule says; so must each piece ending the text, with bytes
// past the end of the view that would complete it.
TEST(DecodeLossy, InvalidPiecesAtEveryPlaceOfABlock) {
  const std::string pieces[] = {
      "\xFF",              // a byte that never occurs
      "\x80",              // a lone continuation byte
      "\xC3",              // a lone lead byte
      "\xC3\x41\x80",      // a lead byte, 'A' that cannot follow it, a continuation byte
      "\xC0\xAF",          // an overlong lead
      "\xE2\x82",          // a truncated three-byte form
      "\xED\xA0\x80",      // a surrogate
      "\xF0\x9F",          // a four-byte form cut after two
      "\xF0\x9F\x98",      // a truncated four-byte form
      "\xF4\x90\x80\x80",  // above U+10FFFF
  };
  // What comes before the block: nothing, or a valid character of two,
  // three or four bytes, which starts the block-wise check right after it.
  const std::string leads[] = {"", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  for (const std::string& lead : leads) {
    for (std::size_t at = 0; at < 64; ++at) {
      std::string bytes = lead + std::string(130, 'a');
      bytes[lead.size() + at] = '\xFF';
      ASSERT_EQ(lossy(bytes), reference_decode(bytes)) << testing::PrintToString(bytes);
    }
    for (const std::string& piece : pieces) {
      for (std::size_t edge : {16, 32, 64, 128}) {
        for (std::size_t before = 0; before <= piece.size(); ++before) {
          std::string bytes = lead + std::string(edge - before, 'a') + piece + std::string(80, 'b');
          ASSERT_EQ(lossy(bytes), reference_decode(bytes)) << testing::PrintToString(bytes);
          // The same piece ending the text, continuation bytes just past it.
          std::string followed = lead + std::string(edge - before, 'a') + piece + "\x80\x80\x80";
          std::string_view text(followed.data(), followed.size() - 3);
          ASSERT_EQ(lossy(text), reference_decode(text)) << testing::PrintToString(followed);
        }
      }
    }
  }
}

TEST(DecodeLossy, ReplacesWhatTheRepairStringHeld) {
  std::string repaired = "left over";
  EXPECT_EQ(decode_lossy("a\xFF", repaired), std::string("a") + kFFFD);
  EXPECT_EQ(repaired, std::string("a") + kFFFD);
}

TEST(DecodeLossy, LongAsciiRunsAroundAnInvalidByte) {
  std::string bytes(100, 'a');
  bytes[61] = '\xFE';
  std::string expected = std::string(61, 'a') + kFFFD + std::string(38, 'a');
  EXPECT_EQ(lossy(bytes), expected);
}

TEST(FirstLine, Cases) {
  struct Case {
    std::string text;
    std::string line;
  };
  const Case cases[] = {
      {"", wording::kNoOutput},
      {"\n", ""},
      {"\r\n", ""},
      {"abc", "abc"},
      {"abc\r", "abc\r"},
      {"abc\n", "abc"},
      {"abc\r\ndef\r\n", "abc"},
      {"abc\r\r\n", "abc\r"},
      {"one\ntwo\nthree\n", "one"},
      {"\nsecond\n", ""},
      {"a long first line that passes sixteen bytes\nrest",
       "a long first line that passes sixteen bytes"},
      {"a long first line with no line feed at all", "a long first line with no line feed at all"},
      {std::string(15, 'x') + "\r\n", std::string(15, 'x')},
      {std::string(16, 'x') + "\r\n", std::string(16, 'x')},
  };
  for (const Case& c : cases)
    EXPECT_EQ(first_line(c.text), c.line) << testing::PrintToString(c.text);
}

TEST(FirstLine, IsAViewIntoTheText) {
  std::string text = "version 1\nmore";
  EXPECT_EQ(first_line(text).data(), text.data());
}

}  // namespace
}  // namespace lumvane
