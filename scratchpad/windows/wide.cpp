/*
 * Converts text between UTF-8 and UTF-16 one code point at a time, replacing malformed input in
 * one direction and refusing it in the other.
 */
#include "wide.h"

#include <cstdint>

#include "utf8.h"

namespace lumvane::platform {
namespace {

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::wstring to_wide(std::string_view text) {
  std::wstring out;
  // Enough for valid text: one to three bytes become one unit, four bytes become two.
  out.reserve(text.size());
  while (!text.empty()) {
    Utf8Step step = utf8_step(text);
    text.remove_prefix(step.size);
    char32_t c = step.valid ? step.code : U'\uFFFD';
    if (c < 0x10000) {
      out += static_cast<wchar_t>(c);
    } else {
      // U+1F600 leaves 0xF600 here: its top bits, 0x3D, give 0xD83D and its low ten, 0x200, give
      // 0xDE00.
      c -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (c >> 10));
      out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    }
  }
  return out;
}

bool to_utf8_strict(std::wstring_view text, std::string& out) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = static_cast<std::uint16_t>(text[i]);
    if (is_high_surrogate(unit) && i + 1 < text.size() &&
        is_low_surrogate(static_cast<std::uint16_t>(text[i + 1]))) {
      // Advancing `i` consumes the low half, which the next pass would otherwise refuse as
      // unpaired.
      char32_t low = static_cast<std::uint16_t>(text[++i]);
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      return false;
    } else {
      append_utf8(out, unit);
    }
  }
  return true;
}

}  // namespace lumvane::platform
