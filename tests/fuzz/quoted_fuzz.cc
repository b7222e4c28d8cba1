// Quoted text: whatever the bytes, the result is valid UTF-8 in double
// quotes, holds no raw control character, every backslash starts one of the
// escapes \0 \t \n \r \" \\ \u{hex}, and undoing the escapes gives back the
// lossily decoded text.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "quoted.h"
#include "utf8.h"

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case digits are not used
}

// Undoes the quoting of `quoted`, checking its form on the way.
std::string unquote(std::string_view quoted) {
  FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  std::string_view inner = quoted.substr(1, quoted.size() - 2);
  std::string text;
  for (std::size_t at = 0; at < inner.size();) {
    char c = inner[at];
    if (c == '\\') {
      FUZZ_CHECK(at + 1 < inner.size());
      char kind = inner[at + 1];
      at += 2;
      switch (kind) {
        case '0': text += '\0'; break;
        case 't': text += '\t'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case '"': text += '"'; break;
        case '\\': text += '\\'; break;
        case 'u': {
          FUZZ_CHECK(at < inner.size() && inner[at] == '{');
          std::size_t close = inner.find('}', at);
          FUZZ_CHECK(close != std::string_view::npos);
          std::string_view digits = inner.substr(at + 1, close - at - 1);
          FUZZ_CHECK(!digits.empty() && digits.size() <= 6);
          FUZZ_CHECK(digits.size() == 1 || digits[0] != '0');  // no leading zeros
          char32_t code = 0;
          for (char d : digits) {
            FUZZ_CHECK(hex_digit(d) >= 0);
            code = code * 16 + static_cast<char32_t>(hex_digit(d));
          }
          FUZZ_CHECK(code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF));
          // Characters with an escape of their own never take this one, and
          // printable ASCII is never escaped.
          FUZZ_CHECK(code != 0 && code != '\t' && code != '\n' && code != '\r');
          FUZZ_CHECK(!(code >= 0x20 && code <= 0x7E));
          lumvane::append_utf8(text, code);
          at = close + 1;
          break;
        }
        default: FUZZ_CHECK(!"unknown escape");
      }
      continue;
    }
    FUZZ_CHECK(c != '"');  // an inner quote is always escaped
    std::size_t matched;
    std::size_t length = fuzz::character_at(inner, at, matched);
    FUZZ_CHECK(length > 0);  // valid UTF-8
    const auto* p = reinterpret_cast<const unsigned char*>(inner.data() + at);
    FUZZ_CHECK(!is_control(fuzz::code_point(p, length)));
    text.append(inner.substr(at, length));
    at += length;
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string out = "prefix";
  lumvane::append_quoted(out, bytes);
  FUZZ_CHECK(out.starts_with("prefix"));  // appended, nothing before it touched
  std::string_view quoted = std::string_view(out).substr(6);
  FUZZ_CHECK(fuzz::is_valid_utf8(quoted));
  FUZZ_CHECK(unquote(quoted) == fuzz::reference_lossy(bytes));
  return 0;
}
