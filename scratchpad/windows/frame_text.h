// A backtrace's names and paths as dbghelp gives them from the PDB, put in
// the shape the report shows: on the stack, cut to fit.
#pragma once

#include <span>
#include <string_view>

namespace lumvane::platform {

// A PDB names functions in readable form already, with the anonymous
// namespace spelt as Microsoft's tools spell it; it is spelt as on every
// other platform instead. Written to `out` with a NUL after it, cut to fit.
void readable_name(std::string_view name, std::span<char> out);

// The PDB holds source paths relative to the repository, with '\' between
// the directory names. Wine's dbghelp hands them out joined to the current
// directory `current`; that prefix goes again. The rest is written to `out`
// in UTF-8, with '/' between the names as in the rest of the report, and a
// NUL after it; false when it does not fit.
bool source_path(std::wstring_view path, std::wstring_view current, std::span<char> out);

}  // namespace lumvane::platform
