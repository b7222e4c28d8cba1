#include "text.h"

#include <cstdint>
#include <cstring>

#include "unicode.h"

namespace lumvane {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Outcome of decoding one character at the front of a byte range.
struct Step {
  char32_t code;     // the character, valid only when `valid`
  std::size_t size;  // bytes consumed: the character or the invalid piece
  bool valid;
};

bool in(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// Decodes the character at p[0..n), n > 0. An invalid piece is the longest
// prefix that could still have begun a valid sequence (at least one byte).
Step decode_one(const unsigned char* p, std::size_t n) {
  unsigned char lead = p[0];
  if (lead < 0x80) return {lead, 1, true};

  std::size_t length;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t code;
  if (in(lead, 0xC2, 0xDF)) {
    length = 2;
    code = lead & 0x1F;
  } else if (in(lead, 0xE0, 0xEF)) {
    length = 3;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (in(lead, 0xF0, 0xF4)) {
    length = 4;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0, 1, false};
  }

  for (std::size_t i = 1; i < length; ++i) {
    if (i >= n || !in(p[i], low, high)) return {0, i, false};
    code = (code << 6) | (p[i] & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return {code, length, true};
}

// Skips the ASCII run at the front, eight bytes at a time.
std::size_t ascii_prefix(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  while (i + 32 <= n) {
    std::uint64_t w[4];
    std::memcpy(w, p + i, sizeof w);
    if (((w[0] | w[1] | w[2] | w[3]) & kHighBits) != 0) break;
    i += 32;
  }
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    if ((w & kHighBits) != 0) break;
    i += 8;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view bytes) {
  const unsigned char* p = bytes_of(bytes);
  std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    i += ascii_prefix(p + i, n - i);
    if (i == n) break;
    Step step = decode_one(p + i, n - i);
    if (!step.valid) break;
    i += step.size;
  }
  return i;
}

std::string_view decode_lossy(std::string_view bytes, std::string& repaired) {
  std::size_t valid = valid_utf8_prefix(bytes);
  if (valid == bytes.size()) return bytes;

  repaired.clear();
  repaired.reserve(bytes.size() + kReplacement.size());
  const unsigned char* p = bytes_of(bytes);
  std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t good = i + valid_utf8_prefix(bytes.substr(i));
    repaired.append(bytes.data() + i, good - i);
    if (good == n) break;
    repaired.append(kReplacement);
    i = good + decode_one(p + good, n - good).size;
  }
  return repaired;
}

std::string_view first_line(std::string_view text) {
  if (text.empty()) return "?";
  const char* p = text.data();
  std::size_t n = text.size();
  std::size_t i = 0;
  // A bulk search pays off only on longer texts.
  if (n >= 16) {
    const void* found = std::memchr(p, '\n', n);
    i = found ? static_cast<std::size_t>(static_cast<const char*>(found) - p) : n;
  } else {
    while (i < n && p[i] != '\n') ++i;
  }
  if (i == n) return text;
  if (i > 0 && p[i - 1] == '\r') --i;
  return text.substr(0, i);
}

void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const unsigned char* p = bytes_of(text);
  std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    Step step = decode_one(p + i, n - i);
    char32_t c = step.valid ? step.code : U'\uFFFD';
    switch (c) {
      case U'\0': out += "\\0"; break;
      case U'\t': out += "\\t"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      default:
        if (!unicode::is_printable(c) || unicode::is_grapheme_extend(c)) {
          out += "\\u{";
          int shift = 20;
          while (shift > 0 && ((c >> shift) & 0xF) == 0) shift -= 4;
          for (; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
          out += '}';
        } else if (step.valid) {
          out.append(text.data() + i, step.size);
        } else {
          out += kReplacement;
        }
    }
    i += step.size;
  }
  out += '"';
}

}  // namespace lumvane
