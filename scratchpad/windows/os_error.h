// The system's text for a Windows error code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumvane::platform {

// The text of a FormatMessageW result: converted to UTF-8 with the trailing
// tab, line feed, form feed, carriage return and space characters removed;
// "OS Error <code> (FormatMessageW() returned invalid UTF-16)" when it is
// not valid UTF-16.
std::string message_text(std::int32_t code, std::wstring_view formatted);

}  // namespace lumvane::platform
