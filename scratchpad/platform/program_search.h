// Finding the program to start. Each backend implements these in its
// program_search.cpp, with the search order of its system.
#pragma once

#include <optional>
#include <string_view>

#include "program_path.h"

namespace lumvane::platform {

// Whether the program name ends in a directory separator, so that it names
// no file.
bool ends_in_separator(std::string_view program);

// The path to start for `program`; nothing when the search finds none. A
// bare name is searched for; a name with a directory separator is taken as
// it is, on Windows with ".exe" added when that file exists.
std::optional<ProgramPath> find_program(std::string_view program);

}  // namespace lumvane::platform
