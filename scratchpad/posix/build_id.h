// The build ID of an ELF object, the linker's name for its contents: as
// the object is mapped, and as a file holds it; and the sections of an ELF
// file. Linux only (LUMVANE_LINUX_CALLS).
#pragma once

#include <link.h>

#include <cstddef>
#include <span>
#include <string_view>

namespace lumvane::platform {

// A build ID: a view of the bytes that hold it, empty for none.
using BuildId = std::span<const unsigned char>;

// The build ID among the notes of a mapped object.
BuildId mapped_build_id(const dl_phdr_info& object);

// Where a debug package installs the debug file of an object by its build
// ID: under kDebugFiles, the ID's first byte in hexadecimal names the
// folder, the rest the file, which ends in kDebugFileEnd.
inline constexpr char kDebugFiles[] = "/usr/lib/debug/.build-id/";
inline constexpr char kDebugFileEnd[] = ".debug";
inline constexpr std::size_t kMaxBuildId = 64;  // GNU ld's sha1 gives 20 bytes
inline constexpr std::size_t kDebugFileNameSize =
    sizeof kDebugFiles - 1 + 2 * kMaxBuildId + 1 + sizeof kDebugFileEnd;

// Writes the debug file's name for `id`, and a NUL, into `out`; false, and
// nothing written, for an ID of fewer than 2 or more than kMaxBuildId bytes.
bool debug_file_name(BuildId id, std::span<char, kDebugFileNameSize> out);

// Whether the file at `path` is an object with build ID `id` (not empty)
// among the notes of its first page, where a linker puts them: false for
// anything else, or for a file that cannot be read. A FIFO at the name does
// not hold the check up.
bool file_has_build_id(const char* path, BuildId id);

// Whether the file at `path` is an ELF object of this machine's class with
// a section named `name`: false for anything else, or for a file that
// cannot be read. A FIFO at the name does not hold the check up.
bool file_has_section(const char* path, std::string_view name);

}  // namespace lumvane::platform
