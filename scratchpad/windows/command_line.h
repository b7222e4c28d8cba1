// The command line a child is started with.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace lumvane::platform {

// Appends `arg` as the child's argument parser reads it back: in double
// quotes only when it is empty or holds a space or a tab; a '"' written as
// \" with the backslashes just before it doubled, and the backslashes at the
// end of a quoted argument doubled before the closing quote.
void append_argument(std::wstring& line, std::wstring_view arg);

// The program name in double quotes, exactly as given, then one space and
// each argument.
std::wstring build_command_line(std::wstring_view program, std::span<const std::wstring> args);

}  // namespace lumvane::platform
