// The build ID of an ELF object, the linker's name for its contents: as
// the object is mapped, and as a file holds it; and the sections of an ELF
// file. Linux only (LUMVANE_LINUX_CALLS).
#pragma once

#include <link.h>

#include <span>
#include <string_view>

namespace lumvane::platform {

// A build ID: a view of the bytes that hold it, empty for none.
using BuildId = std::span<const unsigned char>;

// The build ID among the notes of a mapped object.
BuildId mapped_build_id(const dl_phdr_info& object);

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
