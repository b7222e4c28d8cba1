// A path in the system's own characters, as its calls take it:
// std::string on POSIX, std::wstring on Windows. The program search gives
// one (platform/program_search.h), and starting a child takes it
// (platform/child.h).
#pragma once

#include <filesystem>

namespace lumvane {

using ProgramPath = std::filesystem::path::string_type;

}  // namespace lumvane
