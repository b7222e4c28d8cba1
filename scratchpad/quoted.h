// Text in quoted form, as the error texts show it.
#pragma once

#include <string>
#include <string_view>

namespace lumvane {

// Appends `text` in double quotes, with \0 \t \n \r \" \\ escaped and every
// character that is not printable or that extends a grapheme written as
// \u{hex}. Bytes that are not UTF-8 are shown as U+FFFD.
void append_quoted(std::string& out, std::string_view text);

}  // namespace lumvane
