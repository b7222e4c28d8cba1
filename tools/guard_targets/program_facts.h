// What a linked program's own tables say, read from its data directories:
// the functions of its unwind information and their exception handlers,
// its TLS callbacks, its base relocations and the slots of its imports.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "pe_image.h"

namespace guard_targets {

// A range of code that the unwind information describes.
struct UnwoundCode {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  // The start of a function. Not so: a piece of one whose unwind
  // information is chained to the function's, or code entered with the
  // frame already made (its unwind codes describe a prologue of no size),
  // such as the piece of a function that GCC moves out as NAME.cold.
  bool function_start = false;
};

struct UnwindInfo {
  std::vector<UnwoundCode> code;  // by address
  std::set<std::uint32_t> exception_handlers;
};

UnwindInfo read_unwind_info(const PeImage& image);

// The RVAs of the callbacks the loader calls at every start and end of a
// thread and of the process.
std::vector<std::uint32_t> read_tls_callbacks(const PeImage& image);

// Base relocation types (Microsoft's IMAGE_REL_BASED_*).
constexpr std::uint16_t kRelocationAbsolute = 0;  // padding
constexpr std::uint16_t kRelocationDir64 = 10;

struct BaseRelocation {
  std::uint32_t rva = 0;
  std::uint16_t type = 0;
  friend bool operator==(const BaseRelocation&, const BaseRelocation&) = default;
  friend bool operator<(const BaseRelocation& a, const BaseRelocation& b) {
    return a.rva != b.rva ? a.rva < b.rva : a.type < b.type;
  }
};

// Every base relocation but the padding, by address.
std::vector<BaseRelocation> read_base_relocations(const PeImage& image);
// The relocations as the base relocation directory holds them: a block per
// page of 4 KiB, each a multiple of four bytes long.
Bytes encode_base_relocations(std::vector<BaseRelocation> relocations);

// The RVAs of the import address table's slots for the functions of these
// names, whichever DLL they come from.
std::set<std::uint32_t> import_slots(const PeImage& image, std::span<const std::string_view> names);

}  // namespace guard_targets
