/*
 * Decodes the text one UTF-8 step at a time, appending each as an escape, its own bytes or U+FFFD.
 */
#include "quoted.h"

#include <cstdint>

#include "digits.h"
#include "unicode.h"
#include "utf8.h"

namespace lumvane {

void append_quoted(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t i = 0; i < text.size();) {
    Utf8Step step = utf8_step(text.substr(i));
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
          out += Digits(static_cast<std::uint32_t>(c), 16).view();
          out += '}';
        } else if (step.valid) {
          out.append(text.substr(i, step.size));
        } else {
          append_utf8(out, c);
        }
    }
    // A step of size 0 would loop forever.
    i += step.size;
  }
  out += '"';
}

}  // namespace lumvane
