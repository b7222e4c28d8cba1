// The directory of the running executable, where the program search looks
// first and where a backtrace finds the program's PDB. Takes nothing from
// the heap: the backtrace asks for it when memory may have run out.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

namespace lumvane::platform {

// Writes the directory into `out`, with a NUL after it, and gives its
// length; `out.size()` when the path does not fit (a larger `out` may hold
// it); nothing when the system cannot tell the path or it has no directory.
std::optional<std::size_t> executable_directory(std::span<wchar_t> out);

}  // namespace lumvane::platform
