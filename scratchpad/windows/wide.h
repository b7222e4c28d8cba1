// Conversions between the program's UTF-8 and the UTF-16 of Windows calls.
#pragma once

#include <string>
#include <string_view>

namespace lumvane::platform {

// UTF-8 to UTF-16; each invalid piece of the input becomes U+FFFD.
std::wstring to_wide(std::string_view text);

// UTF-16 to UTF-8, appended to `out`; false, with `out` unspecified, when
// the text holds an unpaired surrogate.
bool to_utf8_strict(std::wstring_view text, std::string& out);

}  // namespace lumvane::platform
