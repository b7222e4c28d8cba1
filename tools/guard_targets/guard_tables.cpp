/*
 * Merges further call and longjmp targets into the two guard tables of a linked program and stores
 * the result as one new section. complete_tables drives the work: read_table turns each existing
 * table into a map keyed by RVA, find_references scans the ranges that UnguardedContributions
 * attributes to objects built without the guard, and append_table turns the maps back into bytes.
 * All scanning comes before the section is appended and the load configuration patched. The file
 * on disk changes only in the last step.
 */
#include "guard_tables.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "bytes.h"
#include "object_features.h"
#include "pe_image.h"
#include "program_database.h"
#include "program_facts.h"

namespace guard_targets {

namespace {

constexpr std::uint16_t kGuardCf = 0x4000;  // IMAGE_DLLCHARACTERISTICS_GUARD_CF
// GuardFlags (IMAGE_GUARD_*): the tables present, and the size of the
// metadata that follows each entry's RVA.
constexpr std::uint32_t kFunctionTablePresent = 0x400;
constexpr std::uint32_t kLongJumpTablePresent = 0x10000;
constexpr int kMetadataSizeShift = 28;
// Fields of the 64-bit load configuration, by offset.
constexpr std::uint32_t kFunctionTable = 128;
constexpr std::uint32_t kFunctionCount = 136;
constexpr std::uint32_t kGuardFlags = 144;
constexpr std::uint32_t kLongJumpTable = 176;
constexpr std::uint32_t kLongJumpCount = 184;
// The count at 184 takes 8 bytes, so the fields used here end at 192. A shorter load configuration
// has no longjmp fields to read or patch.
constexpr std::uint32_t kLongJumpFieldsEnd = 192;
constexpr std::uint32_t kExecutable = 0x20000000;  // IMAGE_SCN_MEM_EXECUTE

constexpr std::string_view kSetjmp[] = {"_setjmp", "_setjmpex", "setjmp"};
// The name also marks a program as completed: complete_tables leaves one that has such a section
// alone. Its 7 characters fit the 8 bytes of a section header's name.
constexpr std::string_view kSectionName = ".cfgtab";

// A table of the load configuration: each entry's RVA and the metadata
// bytes that follow it.
using GuardTable = std::map<std::uint32_t, Bytes>;

// An entry is a 4-byte RVA followed by stride - 4 bytes of metadata, so stride must be at least 4.
// Of entries with the same RVA the first is kept.
GuardTable read_table(const PeImage& image, std::uint64_t address, std::uint64_t count,
                      std::uint32_t stride) {
  GuardTable table;
  // An absent table may have a null address, which must not be turned into an RVA.
  if (count == 0) return table;
  const std::uint32_t start = image.rva_of(address);
  for (std::uint64_t i = 0; i < count; ++i) {
    const ByteView entry = image.view(static_cast<std::uint32_t>(start + stride * i), stride);
    table.emplace(read_le<std::uint32_t>(entry, 0), Bytes(entry.begin() + 4, entry.end()));
  }
  return table;
}

// The map yields its entries in ascending order of RVA, the order in which the system expects a
// guard table.
void append_table(Bytes& bytes, const GuardTable& table) {
  for (const auto& [rva, metadata] : table) {
    append_le(bytes, rva);
    bytes.insert(bytes.end(), metadata.begin(), metadata.end());
  }
  // Padding keeps what follows on a 4-byte boundary: three entries of 5 bytes take 15 bytes and
  // are padded to 16. The padding is not counted as an entry.
  bytes.resize(align_up(static_cast<std::uint32_t>(bytes.size()), 4));
}

struct Range {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
};

// The ranges must be sorted by begin and must not overlap, as only the last one that begins at or
// before rva is tested. The end is exclusive: with 0x1000 to 0x1040, 0x103F is inside and 0x1040
// is not.
bool in_ranges(const std::vector<Range>& ranges, std::uint32_t rva) {
  auto after =
      std::upper_bound(ranges.begin(), ranges.end(), rva,
                       [](std::uint32_t value, const Range& r) { return value < r.begin; });
  return after != ranges.begin() && rva < std::prev(after)->end;
}

// What the objects not compiled with the guard contributed to the program.
class UnguardedContributions {
 public:
  explicit UnguardedContributions(const LinkRecord& record) {
    ObjectFeatures features;
    // One answer per module, since a module may have many contributions and finding the answer may
    // mean reading a whole archive.
    std::map<std::uint16_t, bool> guarded;
    for (const Contribution& piece : record.contributions) {
      auto known = guarded.find(piece.module);
      if (known == guarded.end()) {
        const Module& module = record.modules[piece.module];
        // What the linker made itself (import thunks, its own tables) it
        // knows in full.
        const bool with_guard = module.object_file.empty() ||
                                features.compiled_with_guard(module.object_file, module.name);
        known = guarded.emplace(piece.module, with_guard).first;
      }
      if (known->second) continue;
      all_.push_back({piece.rva, piece.rva + piece.size});
      // Base relocations count in any of these pieces, but only the executable ones are scanned
      // for instructions or may hold a function found that way.
      if ((piece.characteristics & kExecutable) != 0) code_.push_back(all_.back());
    }
  }

  bool contains(std::uint32_t rva) const { return in_ranges(all_, rva); }
  bool code_contains(std::uint32_t rva) const { return in_ranges(code_, rva); }
  const std::vector<Range>& code() const { return code_; }

 private:
  // Both lists keep the order of the link record's contributions, which in_ranges needs to be
  // ascending.
  std::vector<Range> all_;
  std::vector<Range> code_;
};

// Needs unwind.code sorted by begin. With a function at 0x1000 to 0x1040 and the next entry at
// 0x1050, 0x1000 is accepted, 0x1010 is refused, and 0x1040, which no entry covers, is accepted.
bool function_start(const UnwindInfo& unwind, std::uint32_t rva) {
  auto after = std::upper_bound(
      unwind.code.begin(), unwind.code.end(), rva,
      [](std::uint32_t value, const UnwoundCode& code) { return value < code.begin; });
  if (after == unwind.code.begin() || rva >= std::prev(after)->end) return true;
  return rva == std::prev(after)->begin && std::prev(after)->function_start;
}

// The displacement is signed, and the unsigned sum wraps as needed: 0x1007 with a displacement of
// -0x10 gives 0xFF7.
std::uint32_t relative(std::uint32_t next_instruction, ByteView bytes, std::size_t at) {
  return next_instruction + static_cast<std::uint32_t>(read_le<std::int32_t>(bytes, at));
}

struct References {
  std::set<std::uint32_t> addresses;       // held, absolute or computed
  std::set<std::uint32_t> setjmp_returns;  // where a call of setjmp returns
};

// The unguarded objects' references, found in their code and data.
References find_references(const PeImage& image, const UnguardedContributions& unguarded) {
  References found;
  for (const BaseRelocation& relocation : read_base_relocations(image)) {
    if (relocation.type != kRelocationDir64 || !unguarded.contains(relocation.rva)) continue;
    // The field holds an address based on the preferred image base. Values below the base or too
    // far above it for a 32-bit RVA are dropped rather than truncated.
    const auto address = image.read<std::uint64_t>(relocation.rva);
    if (address >= image.image_base() && address - image.image_base() <= 0xFFFFFFFF)
      found.addresses.insert(static_cast<std::uint32_t>(address - image.image_base()));
  }

  // setjmp is called through its import's slot, or through the thunk that
  // jumps through it (jmp *slot(%rip)).
  const std::set<std::uint32_t> slots = import_slots(image, kSetjmp);
  // Thunks are sought in every executable section, not just in unguarded code, because a call's
  // target need not lie in the object that makes the call.
  std::set<std::uint32_t> thunks;
  for (const Section& section : image.sections()) {
    if (slots.empty() || !section.executable()) continue;
    // A section may be larger in memory than in the file; only the part with bytes in the file is
    // scanned.
    const ByteView code = image.view(section.rva, std::min(section.extent(), section.raw_size));
    for (std::size_t i = 0; i + 6 <= code.size(); ++i)
      if (code[i] == 0xFF && code[i + 1] == 0x25 &&
          slots.contains(relative(section.rva + i + 6, code, i + 2)))
        thunks.insert(static_cast<std::uint32_t>(section.rva + i));
  }

  for (const Range& range : unguarded.code()) {
    const ByteView code = image.view(range.begin, range.end - range.begin);
    // Instruction boundaries are not known, so a match is tried at every byte. A chance match for
    // lea still has to pass the checks on its target in complete_tables.
    for (std::size_t i = 0; i < code.size(); ++i) {
      const auto at = static_cast<std::uint32_t>(range.begin + i);
      // Each pattern tests this first, so that neither its opcode nor its displacement is read
      // past the end of the range.
      const std::size_t left = code.size() - i;
      // lea disp32(%rip), r64: REX.W, 8D, ModRM with mod 00 and r/m 101.
      if (left >= 7 && (code[i] & 0xF8) == 0x48 && code[i + 1] == 0x8D &&
          (code[i + 2] & 0xC7) == 0x05)
        found.addresses.insert(relative(at + 7, code, i + 3));
      // call rel32 (E8) to a thunk, call *disp32(%rip) (FF 15) through a slot.
      if (left >= 5 && code[i] == 0xE8 && thunks.contains(relative(at + 5, code, i + 1)))
        found.setjmp_returns.insert(at + 5);
      if (left >= 6 && code[i] == 0xFF && code[i + 1] == 0x15 &&
          slots.contains(relative(at + 6, code, i + 2)))
        found.setjmp_returns.insert(at + 6);
    }
  }
  return found;
}

// Only a dot after the first character of the file name starts an extension: out/app.exe gives
// out/app.pdb, while out/a.b/app gives out/a.b/app.pdb. Without a slash, npos + 1 wraps to 0, the
// start of the name.
std::string pdb_of(const std::string& program) {
  const std::size_t name = program.find_last_of('/') + 1;
  const std::size_t dot = program.find_last_of('.');
  return (dot != std::string::npos && dot > name ? program.substr(0, dot) : program) + ".pdb";
}

}  // namespace

void complete_tables(const std::string& path) {
  PeImage image(read_file(path));
  const auto& sections = image.sections();
  const bool completed = std::any_of(sections.begin(), sections.end(),
                                     [](const Section& s) { return s.name == kSectionName; });
  if ((image.dll_characteristics() & kGuardCf) == 0 || completed) return;
  const DirectoryEntry config = image.directory(Directory::kLoadConfig);
  // Both the directory's size and the size that the structure states in its own first field must
  // cover the longjmp fields.
  if (config.size < kLongJumpFieldsEnd ||
      image.read<std::uint32_t>(config.rva) < kLongJumpFieldsEnd)
    throw std::runtime_error(
        "marked for Control Flow Guard, but its load configuration has no "
        "guard tables");
  const auto field = [&](std::uint32_t offset) {
    return image.read<std::uint64_t>(config.rva + offset);
  };
  auto flags = image.read<std::uint32_t>(config.rva + kGuardFlags);
  // The shift binds tighter than the mask. Flags of 0x10000500 give 1 byte of metadata and a
  // stride of 5, which holds for both tables.
  const std::uint32_t stride = 4 + (flags >> kMetadataSizeShift & 0xF);
  GuardTable functions = read_table(image, field(kFunctionTable), field(kFunctionCount), stride);
  GuardTable long_jumps = read_table(image, field(kLongJumpTable), field(kLongJumpCount), stride);
  // An entry already present keeps its metadata; a new one gets zero bytes, so that all entries
  // have the same stride.
  const auto add = [&](GuardTable& table, std::uint32_t rva) {
    table.try_emplace(rva, Bytes(stride - 4));
  };

  const UnwindInfo unwind = read_unwind_info(image);
  for (const std::uint32_t callback : read_tls_callbacks(image)) add(functions, callback);
  for (const std::uint32_t handler : unwind.exception_handlers) add(functions, handler);
  // The PDB is first needed here, so a program that returned early above needs none.
  const UnguardedContributions unguarded(read_link_record(pdb_of(path)));
  const References references = find_references(image, unguarded);
  for (const std::uint32_t address : references.addresses)
    if (unguarded.code_contains(address) && function_start(unwind, address))
      add(functions, address);
  for (const std::uint32_t address : references.setjmp_returns) add(long_jumps, address);
  if (functions.empty()) throw std::runtime_error("no valid call target at all");

  // The new section holds the functions, then the longjmp targets, then the base relocations if
  // they must move. Offsets are relative to the section until append_section gives its RVA.
  Bytes tables;
  append_table(tables, functions);
  const auto long_jumps_at = static_cast<std::uint32_t>(tables.size());
  append_table(tables, long_jumps);
  std::vector<BaseRelocation> relocations = read_base_relocations(image);
  // The two table fields hold absolute addresses, which the loader must adjust when it moves the
  // image. An empty longjmp table leaves its field null, which must not be adjusted.
  std::vector<BaseRelocation> needed = {{config.rva + kFunctionTable, kRelocationDir64}};
  if (!long_jumps.empty()) needed.push_back({config.rva + kLongJumpTable, kRelocationDir64});
  const bool missing = std::any_of(needed.begin(), needed.end(), [&](const BaseRelocation& r) {
    return !std::binary_search(relocations.begin(), relocations.end(), r);
  });
  const auto relocations_at = static_cast<std::uint32_t>(tables.size());
  // The directory describes one contiguous block, so a missing entry means encoding the whole list
  // anew.
  if (missing) {
    relocations.insert(relocations.end(), needed.begin(), needed.end());
    const Bytes encoded = encode_base_relocations(relocations);
    tables.insert(tables.end(), encoded.begin(), encoded.end());
  }

  const std::uint32_t rva = image.append_section(kSectionName, tables);
  if (missing)
    image.set_directory(
        Directory::kBaseRelocation,
        {rva + relocations_at, static_cast<std::uint32_t>(tables.size()) - relocations_at});
  // The load configuration takes absolute addresses, not RVAs, hence the image base.
  image.write<std::uint64_t>(config.rva + kFunctionTable, image.image_base() + rva);
  image.write<std::uint64_t>(config.rva + kFunctionCount, functions.size());
  flags |= kFunctionTablePresent;
  // Address, flag and count have to agree: with no longjmp targets all three are cleared.
  if (long_jumps.empty()) {
    image.write<std::uint64_t>(config.rva + kLongJumpTable, 0);
    flags &= ~kLongJumpTablePresent;
  } else {
    image.write<std::uint64_t>(config.rva + kLongJumpTable,
                               image.image_base() + rva + long_jumps_at);
    flags |= kLongJumpTablePresent;
  }
  image.write<std::uint64_t>(config.rva + kLongJumpCount, long_jumps.size());
  image.write<std::uint32_t>(config.rva + kGuardFlags, flags);
  // An exception thrown before this point leaves the file as it was.
  write_file(path, image.bytes());
}

}  // namespace guard_targets
