/*
 * Collects what a linked program's own tables say about its code: unwound ranges and exception
 * handlers, TLS callbacks, base relocations and import slots. The readers do not depend on one
 * another; each walks one data directory through PeImage, whose reads throw where the file has no
 * data. A program without a given directory yields an empty result. encode_base_relocations goes
 * the other way, turning a list such as read_base_relocations returns back into the bytes of a
 * directory.
 */
#include "program_facts.h"

#include <algorithm>
#include <stdexcept>

namespace guard_targets {

namespace {

// UNWIND_INFO flags (Microsoft's "x64 exception handling").
constexpr std::uint8_t kExceptionHandler = 1;
constexpr std::uint8_t kTerminationHandler = 2;
constexpr std::uint8_t kChainedInfo = 4;

}  // namespace

UnwindInfo read_unwind_info(const PeImage& image) {
  const DirectoryEntry table = image.directory(Directory::kException);
  UnwindInfo unwind;
  // Entries are 12 bytes each; rounding the size down ignores an incomplete one at the end.
  for (std::uint32_t at = table.rva; at < table.rva + table.size / 12 * 12; at += 12) {
    UnwoundCode code;
    code.begin = image.read<std::uint32_t>(at);
    code.end = image.read<std::uint32_t>(at + 4);
    const auto info = image.read<std::uint32_t>(at + 8);
    // On x64 the low bit would make the entry refer to another entry, which
    // no linker of this toolchain writes.
    if ((info & 1) != 0) throw std::runtime_error("an unwind entry refers to another entry");
    // The low three bits of the byte are the version and the upper five the flags: 0x19 gives 3,
    // both handler flags, and 0x21 gives 4, chained.
    const auto flags = static_cast<std::uint8_t>(image.read<std::uint8_t>(info) >> 3);
    const auto prologue_size = image.read<std::uint8_t>(info + 1);
    const auto code_count = image.read<std::uint8_t>(info + 2);
    // A chained entry continues the code of another entry. One with unwind codes but no prologue
    // describes a frame that was set up before its code is entered, so it is not counted as a
    // start either.
    code.function_start = (flags & kChainedInfo) == 0 && (code_count == 0 || prologue_size != 0);
    // Chained information keeps its parent's entry where a handler's RVA would be, so the two
    // cases must not be mixed.
    if ((flags & kChainedInfo) == 0 && (flags & (kExceptionHandler | kTerminationHandler)) != 0) {
      // After the unwind codes, padded to an even number of them.
      const std::uint32_t codes_size = 2 * ((code_count + 1u) & ~1u);
      unwind.exception_handlers.insert(image.read<std::uint32_t>(info + 4 + codes_size));
    }
    unwind.code.push_back(code);
  }
  std::sort(unwind.code.begin(), unwind.code.end(),
            [](const UnwoundCode& a, const UnwoundCode& b) { return a.begin < b.begin; });
  return unwind;
}

std::vector<std::uint32_t> read_tls_callbacks(const PeImage& image) {
  const DirectoryEntry tls = image.directory(Directory::kTls);
  std::vector<std::uint32_t> callbacks;
  if (tls.size == 0) return callbacks;
  const auto array = image.read<std::uint64_t>(tls.rva + 24);  // AddressOfCallBacks
  if (array == 0) return callbacks;
  // The directory and the array hold virtual addresses at the preferred base, not RVAs, so both go
  // through rva_of. A null entry ends the array.
  for (std::uint32_t at = image.rva_of(array);; at += 8) {
    const auto callback = image.read<std::uint64_t>(at);
    if (callback == 0) break;
    callbacks.push_back(image.rva_of(callback));
  }
  return callbacks;
}

std::vector<BaseRelocation> read_base_relocations(const PeImage& image) {
  const DirectoryEntry directory = image.directory(Directory::kBaseRelocation);
  std::vector<BaseRelocation> relocations;
  for (std::uint32_t at = directory.rva; at + 8 <= directory.rva + directory.size;) {
    const auto page = image.read<std::uint32_t>(at);
    const auto size = image.read<std::uint32_t>(at + 4);
    // A block includes its own header of eight bytes. A smaller size, zero above all, would keep
    // the walk from moving on properly, and a larger one than what is left would run out of the
    // directory.
    if (size < 8 || size > directory.rva + directory.size - at)
      throw std::runtime_error("a base relocation block of a wrong size");
    for (std::uint32_t entry = at + 8; entry + 2 <= at + size; entry += 2) {
      const auto value = image.read<std::uint16_t>(entry);
      // The upper four bits are the type and the lower twelve the offset in the page: in page
      // 0x2000, 0xA018 is type 10 at 0x2018. Entries of the absolute type are only padding and are
      // dropped.
      const auto type = static_cast<std::uint16_t>(value >> 12);
      if (type != kRelocationAbsolute) relocations.push_back({page + (value & 0xFFFu), type});
    }
    at += size;
  }
  std::sort(relocations.begin(), relocations.end());
  return relocations;
}

Bytes encode_base_relocations(std::vector<BaseRelocation> relocations) {
  std::sort(relocations.begin(), relocations.end());
  // A relocation listed twice would have the load offset added twice. Sorting first brings equal
  // entries together, as unique needs.
  relocations.erase(std::unique(relocations.begin(), relocations.end()), relocations.end());
  Bytes encoded;
  for (auto block = relocations.begin(); block != relocations.end();) {
    const std::uint32_t page = block->rva & ~0xFFFu;
    const auto end = std::find_if(block, relocations.end(), [&](const BaseRelocation& r) {
      return (r.rva & ~0xFFFu) != page;
    });
    const auto count = static_cast<std::uint32_t>(end - block);
    append_le(encoded, page);
    // An odd count gets one padding entry, so that blocks stay a multiple of four bytes: three
    // relocations take 8 + 2 * 4 = 16.
    append_le(encoded, 8 + 2 * (count + count % 2));
    for (; block != end; ++block)
      append_le(encoded, static_cast<std::uint16_t>(block->type << 12 | (block->rva & 0xFFF)));
    if (count % 2 != 0) append_le(encoded, std::uint16_t{kRelocationAbsolute});
  }
  return encoded;
}

// Matches functions by name alone, whichever DLL they come from, and returns the RVAs of the slots
// that the loader fills with their addresses.
std::set<std::uint32_t> import_slots(const PeImage& image,
                                     std::span<const std::string_view> names) {
  const DirectoryEntry imports = image.directory(Directory::kImport);
  std::set<std::uint32_t> slots;
  for (std::uint32_t at = imports.rva; at + 20 <= imports.rva + imports.size; at += 20) {
    const auto lookup = image.read<std::uint32_t>(at);
    const auto address_table = image.read<std::uint32_t>(at + 16);
    if (address_table == 0) break;
    // The lookup table is preferred because the address table may already hold addresses; without
    // one, the names are in the address table itself.
    const std::uint32_t by_name = lookup != 0 ? lookup : address_table;
    for (std::uint32_t i = 0;; ++i) {
      const auto entry = image.read<std::uint64_t>(by_name + 8 * i);
      if (entry == 0) break;
      if ((entry >> 63) != 0) continue;  // by ordinal
      // The entry is the RVA of a two-byte hint followed by the name.
      const std::string name =
          image.read_string(static_cast<std::uint32_t>(entry & 0x7FFFFFFF) + 2);
      if (std::find(names.begin(), names.end(), name) != names.end())
        slots.insert(address_table + 8 * i);
    }
  }
  return slots;
}

}  // namespace guard_targets
