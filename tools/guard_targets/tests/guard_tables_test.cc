/*
 * Runs complete_tables on programs built in memory, written to a temporary directory with their
 * PDB and link inputs, and checks the file it leaves. A test changes a Program's fields, write()
 * lays out the files, complete_tables() changes the program in place, and Completed reads the
 * result with its own small reader. The fixed addresses below tie these together: the same
 * constants place the code, give each range an owner in the PDB and make up the expected table
 * entries. The tests cover the tables' contents, the moved base relocations, programs left alone
 * and refusals.
 */
#include "guard_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "builders.h"
#include "bytes.h"
#include "refusal.h"

namespace guard_targets {
namespace {

using fixtures::get;
using fixtures::kCode;
using fixtures::kGuardCf;
using fixtures::kReadOnlyData;
using fixtures::kWritableData;
using fixtures::put;
using fixtures::set;
using fixtures::TempDir;

// The program's layout. Its .text holds the code of three inputs of the
// link, one after the other (the PDB's contributions say which is whose):
constexpr std::uint64_t kBase = 0x140000000;
// The sections lie one page apart in the order of their numbers, which Program::piece relies on.
// Within .text the three ranges meet without a gap, so an address on a border, such as 0x1300,
// belongs to the later one.
constexpr std::uint32_t kText = 0x1000;
constexpr std::uint32_t kGuardedCode = 0x1000;    // guarded.o, compiled with the guard
constexpr std::uint32_t kUnguardedCode = 0x1100;  // crt.o of libcrt.a, compiled without
constexpr std::uint32_t kLinkerCode = 0x1300;     // the linker's own import thunks
constexpr std::uint32_t kTextEnd = 0x1340;
constexpr std::uint32_t kRdata = 0x2000;  // guarded.o's
constexpr std::uint32_t kData = 0x3000;
constexpr std::uint32_t kUnguardedData = 0x3000;  // crt.o's
constexpr std::uint32_t kGuardedData = 0x3080;    // guarded.o's
constexpr std::uint32_t kDataEnd = 0x3100;
constexpr std::uint32_t kPdata = 0x4000;
constexpr std::uint32_t kReloc = 0x5000;
constexpr std::uint32_t kAfterReloc = 0x6000;  // where a section added at the end goes
// In .rdata.
constexpr std::uint32_t kLoadConfig = 0x2000;
// The items of .rdata have fixed places, and image() does not check that they fit. lld's function
// table must end before 0x2300, so with the longest stride of 16 bytes it can have 16 entries; the
// import names, 32 bytes apart, have room for 11 before the DLL's name.
constexpr std::uint32_t kLldFunctions = 0x2200;
constexpr std::uint32_t kLldLongJumps = 0x2300;
constexpr std::uint32_t kTls = 0x2400;
constexpr std::uint32_t kTlsCallbacks = 0x2440;
constexpr std::uint32_t kImports = 0x2500;
constexpr std::uint32_t kImportLookup = 0x2580;
constexpr std::uint32_t kImportSlots = 0x2600;
constexpr std::uint32_t kImportNames = 0x2680;  // 32 bytes each
constexpr std::uint32_t kDllName = 0x27E0;
constexpr std::uint32_t kUnwindInfo = 0x2800;  // 32 bytes each

// The load configuration's fields of the guard, and its flags.
constexpr std::uint32_t kFunctionTable = 128;
// Each count follows its table's address by 8 bytes; image() and Completed::table() reach it as
// field + 8.
constexpr std::uint32_t kFunctionCount = 136;
constexpr std::uint32_t kGuardFlags = 144;
constexpr std::uint32_t kLongJumpTable = 176;
constexpr std::uint32_t kLongJumpCount = 184;
constexpr std::uint32_t kInstrumented = 0x100;
constexpr std::uint32_t kFunctionTablePresent = 0x400;
constexpr std::uint32_t kLongJumpTablePresent = 0x10000;

constexpr std::uint16_t kDir64 = 10;
constexpr std::uint16_t kHighLow = 3;
// This bit of @feat.00 is the difference between guarded.o and crt.o; both have the other one.
constexpr std::uint32_t kGuardFeature = 0x800;
constexpr std::uint32_t kSafeSehFeature = 0x1;

// The code's functions as the unwind information describes them.
constexpr std::uint32_t kGuardedFunction = 0x1000;       // in lld's table
constexpr std::uint32_t kOtherGuardedFunction = 0x1040;  // not: its address is never taken
constexpr std::uint32_t kFunction = 0x1100;
constexpr std::uint32_t kColdPiece = 0x1140;      // entered with the frame made
constexpr std::uint32_t kChainedPiece = 0x1150;   // its unwind information chained to kFunction's
constexpr std::uint32_t kLeaf = 0x1160;           // no unwind information
constexpr std::uint32_t kNoUnwindCodes = 0x1170;  // unwind information without codes

// One entry of .pdata and its record in .rdata. The defaults describe an ordinary function: a
// prologue of 4 bytes with one unwind code.
struct Unwind {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  std::uint8_t flags = 0;
  // The prologue and the codes have to be looked at together: kColdPiece has a code but a prologue
  // of no size, so its frame exists on entry, while kNoUnwindCodes has neither and still is a
  // function that may be called.
  std::uint8_t prologue = 4;
  std::uint8_t codes = 1;
  std::uint32_t handler = 0;
  bool refers_to_another_entry = false;
};
constexpr std::uint8_t kExceptionHandler = 1;
constexpr std::uint8_t kChained = 4;

// The metadata's length takes part in the comparison. Completed::table() gives as many bytes as
// the stride leaves, so an expected entry without metadata is made with zeros() and not with an
// empty list, unless the size is 0.
struct Entry {
  std::uint32_t rva = 0;
  Bytes metadata;  // none: zeros
  friend bool operator==(const Entry&, const Entry&) = default;
};

struct Relocation {
  std::uint32_t rva = 0;
  std::uint16_t type = kDir64;
  friend bool operator==(const Relocation&, const Relocation&) = default;
  // The order by address brings the relocations of a page together, which the loop over blocks in
  // image() needs.
  friend bool operator<(const Relocation& a, const Relocation& b) {
    return a.rva != b.rva ? a.rva < b.rva : a.type < b.type;
  }
};

// A program as lld links it for Control Flow Guard, with its PDB and the
// inputs of its link, and what a test changes in it.
struct Program {
  std::uint16_t dll_characteristics = kGuardCf | 0x0160;
  std::uint32_t metadata_size = 1;  // after each table entry's RVA, as lld writes
  std::uint32_t guard_flags = kInstrumented | kFunctionTablePresent;
  std::vector<Entry> functions = {{kGuardedFunction, {}}};  // lld's table
  std::vector<Entry> long_jumps;                            // lld's table
  // image() writes the entries in this order, so they stay sorted by address as .pdata must be.
  // The positions matter as well: the chained record points to the record at position 2,
  // kFunction's, and tests change entries 0 and 2 by number. kLeaf falls in the gap from 0x1160 to
  // 0x1170 that no entry covers.
  std::vector<Unwind> unwind = {
      {kGuardedFunction, 0x1040},
      {kOtherGuardedFunction, 0x1060},
      {kFunction, 0x1120},
      {kColdPiece, 0x1150, 0, 0},
      {kChainedPiece, 0x1160, kChained},
      {kNoUnwindCodes, 0x1180, 0, 0, 0},
  };
  std::vector<std::uint32_t> tls_callbacks;
  // A name's position gives its slot. "#7" is imported by ordinal and has no name, which a search
  // of the imports by name has to cope with.
  std::vector<std::string> imports = {"free", "#7", "_setjmp", "_setjmpex", "setjmp"};
  std::vector<Relocation> relocations;  // besides the load configuration's and the TLS's
  // Each adds a base relocation for an address field of the load configuration. The one for the
  // longjmp table is there by default although that table is empty, so the base relocations need
  // not move unless a test clears a flag whose table is then written.
  bool relocate_function_table = true;
  bool relocate_long_jump_table = true;
  // The size is stated twice: in the load configuration's own first field and in the data
  // directory. The refusal tests cut each down alone.
  std::uint32_t load_config_size = 320;
  std::uint32_t load_config_directory_size = 320;
  std::uint32_t checksum = 0;
  fixtures::PeDirectory certificate;
  std::uint8_t spare_header_fill = 0;
  bool pdata_past_its_section = false;
  // Filled with int3, so that the code has no lea, call or jump but those a test puts there.
  Bytes text = Bytes(kTextEnd - kText, 0xCC);
  Bytes data = Bytes(kDataEnd - kData, 0);

  std::uint32_t stride() const { return 4 + metadata_size; }

  void code(std::uint32_t rva, const Bytes& bytes) {
    if (rva < kText || rva + bytes.size() > kTextEnd) throw std::logic_error("not in .text");
    fixtures::set_bytes(text, rva - kText, bytes);
  }
  // An absolute address in code or data, with a relocation of this type
  // (or none).
  void pointer(std::uint32_t rva, std::uint64_t value, std::optional<std::uint16_t> relocation) {
    Bytes bytes;
    put(bytes, value);
    if (rva >= kData)
      fixtures::set_bytes(data, rva - kData, bytes);
    else
      code(rva, bytes);
    if (relocation) relocations.push_back({rva, *relocation});
  }
  std::uint32_t slot(std::string_view name) const {
    const auto found = std::find(imports.begin(), imports.end(), name);
    if (found == imports.end()) throw std::logic_error("no such import");
    return kImportSlots + 8 * static_cast<std::uint32_t>(found - imports.begin());
  }

  // Builds .rdata, .pdata and .reloc from the fields, then hands the five sections to pe_image. It
  // leaves the Program as it is: the relocations for the tables and the TLS go into a copy.
  Bytes image() const {
    // What is not set below stays zero, which also ends the lists of TLS callbacks and imports.
    // With the defaults GuardFlags becomes 0x100 | 0x400 | 1 << 28 = 0x10000500; its top four bits
    // give the metadata's size.
    Bytes rdata(0x1000, 0);
    set(rdata, kLoadConfig - kRdata, load_config_size);
    set(rdata, kLoadConfig - kRdata + kGuardFlags,
        guard_flags | metadata_size << 28 | (long_jumps.empty() ? 0 : kLongJumpTablePresent));
    const auto put_table = [&](const std::vector<Entry>& table, std::uint32_t at,
                               std::uint32_t field) {
      if (table.empty()) return;
      set(rdata, kLoadConfig - kRdata + field, kBase + at);
      set(rdata, kLoadConfig - kRdata + field + 8, std::uint64_t{table.size()});
      for (const Entry& entry : table) {
        set(rdata, at - kRdata, entry.rva);
        Bytes metadata = entry.metadata;
        metadata.resize(metadata_size);
        fixtures::set_bytes(rdata, at - kRdata + 4, metadata);
        at += stride();
      }
    };
    put_table(functions, kLldFunctions, kFunctionTable);
    put_table(long_jumps, kLldLongJumps, kLongJumpTable);

    std::vector<Relocation> all = relocations;
    if (relocate_function_table) all.push_back({kLoadConfig + kFunctionTable});
    if (relocate_long_jump_table) all.push_back({kLoadConfig + kLongJumpTable});
    // The callbacks' addresses are absolute, so the field at 24 that points to the array and each
    // of its entries get a relocation: two callbacks add those at 0x2418, 0x2440 and 0x2448.
    if (!tls_callbacks.empty()) {
      set(rdata, kTls - kRdata + 24, kBase + kTlsCallbacks);
      all.push_back({kTls + 24});
      for (std::size_t i = 0; i < tls_callbacks.size(); ++i) {
        set(rdata, kTlsCallbacks - kRdata + 8 * i, kBase + tls_callbacks[i]);
        all.push_back({kTlsCallbacks + 8 * static_cast<std::uint32_t>(i)});
      }
    }

    set(rdata, kImports - kRdata, kImportLookup);
    set(rdata, kImports - kRdata + 12, kDllName);
    set(rdata, kImports - kRdata + 16, kImportSlots);
    fixtures::set_bytes(rdata, kDllName - kRdata,
                        {'m', 's', 'v', 'c', 'r', 't', '.', 'd', 'l', 'l'});
    // Before loading, the lookup table and the slots hold the same entry: with the top bit set an
    // ordinal, otherwise the RVA of two bytes of hint and the name. "#7" gives 0x8000000000000007,
    // and "_setjmp", at position 2, gives 0x26C0.
    for (std::size_t i = 0; i < imports.size(); ++i) {
      std::uint64_t entry = 0;
      if (imports[i].starts_with('#')) {
        entry = std::uint64_t{1} << 63 | std::stoul(imports[i].substr(1));
      } else {
        entry = kImportNames + 32 * i;
        Bytes name = {0, 0};
        fixtures::put_text(name, imports[i]);
        fixtures::set_bytes(rdata, kImportNames - kRdata + 32 * i, name);
      }
      set(rdata, kImportLookup - kRdata + 8 * i, entry);
      set(rdata, kImportSlots - kRdata + 8 * i, entry);
    }

    Bytes pdata;
    for (std::size_t i = 0; i < unwind.size(); ++i) {
      const Unwind& u = unwind[i];
      const auto info = static_cast<std::uint32_t>(kUnwindInfo + 32 * i);
      put(pdata, u.begin);
      put(pdata, u.end);
      // The address of a record is a multiple of 4, so its low bit is free to say that it means
      // another entry of .pdata.
      put(pdata, info | (u.refers_to_another_entry ? 1 : 0));
      Bytes record = {static_cast<std::uint8_t>(1 | u.flags << 3), u.prologue, u.codes, 0};
      for (std::uint8_t c = 0; c < u.codes; ++c) put(record, std::uint16_t{0x5004});  // push rbp
      // The codes take up an even number of places, so that what follows is aligned to four bytes:
      // one code and its filler put the handler or the chained entry at offset 8.
      if (u.codes % 2 != 0) put(record, std::uint16_t{0});
      if ((u.flags & kExceptionHandler) != 0) put(record, u.handler);
      if ((u.flags & kChained) != 0) {  // the entry of the function it belongs to
        put(record, kFunction);
        put(record, std::uint32_t{0x1120});
        // The record at position 2 of the unwind list, 2 * 32 bytes on. It must remain
        // kFunction's, or the chain leads to another function.
        put(record, std::uint32_t{kUnwindInfo + 64});
      }
      fixtures::set_bytes(rdata, info - kRdata, record);
    }

    std::sort(all.begin(), all.end());
    Bytes reloc;
    // One block for each page, with two bytes per relocation: the type in the top four bits and
    // the offset in the page below. The inner loop also advances the outer one. The defaults give
    // one block of 12 bytes for 0x2080 and 0x20B0.
    for (auto block = all.begin(); block != all.end();) {
      const std::uint32_t page = block->rva & ~0xFFFu;
      Bytes entries;
      for (; block != all.end() && (block->rva & ~0xFFFu) == page; ++block)
        put(entries, static_cast<std::uint16_t>(block->type << 12 | (block->rva & 0xFFF)));
      // A zero entry is padding. It counts in the block's size: three relocations take 8 + 6 + 2 =
      // 16 bytes.
      if (entries.size() % 4 != 0) put(entries, std::uint16_t{0});
      put(reloc, page);
      put(reloc, static_cast<std::uint32_t>(8 + entries.size()));
      reloc.insert(reloc.end(), entries.begin(), entries.end());
    }

    fixtures::PeLayout layout;
    layout.image_base = kBase;
    layout.dll_characteristics = dll_characteristics;
    layout.checksum = checksum;
    layout.spare_header_fill = spare_header_fill;
    layout.sections = {{".text", kText, kCode, text},
                       {".rdata", kRdata, kReadOnlyData, rdata},
                       {".data", kData, kWritableData, data},
                       {".pdata", kPdata, kReadOnlyData, pdata},
                       {".reloc", kReloc, 0x42000040, reloc}};
    // Two descriptors of 20 bytes: msvcrt.dll's and the zeros that end the list.
    layout.directories[1] = {kImports, 40};
    // The default entries take up 0x200 bytes in the file once aligned, so the added 0x200 takes
    // the directory past them.
    layout.directories[3] = {
        kPdata, static_cast<std::uint32_t>(pdata.size()) + (pdata_past_its_section ? 0x200 : 0)};
    layout.directories[4] = certificate;
    layout.directories[5] = {kReloc, static_cast<std::uint32_t>(reloc.size())};
    if (!tls_callbacks.empty()) layout.directories[9] = {kTls, 40};
    layout.directories[10] = {kLoadConfig, load_config_directory_size};
    return fixtures::pe_image(layout);
  }

  // What a module gave to a section (numbered from 1), from `begin` to `end`.
  static fixtures::PdbContribution piece(std::uint16_t section, std::uint32_t begin,
                                         std::uint32_t end, std::uint32_t characteristics,
                                         std::uint16_t module) {
    // Section 3 begins at 0x1000 + 0x1000 * 2 = 0x3000, so guarded.o's data at 0x3080 is given the
    // offset 0x80.
    const std::uint32_t section_rva = kText + 0x1000 * (section - 1u);  // one page each
    return {section, static_cast<std::int32_t>(begin - section_rva),
            static_cast<std::int32_t>(end - begin), characteristics, module};
  }

  Bytes pdb(const std::string& dir) const {
    fixtures::PdbContents contents;
    // The contributions name a module by its position here: 0, 1 or 2. For crt.o the object file
    // is the archive, and the module's name tells which member of it is meant; the linker's module
    // has no file.
    contents.modules = {
        {"guarded.o", dir + "/guarded.o"}, {"crt.o", dir + "/libcrt.a"}, {"* Linker *", ""}};
    contents.sections = {{".text", kText, 0x340},
                         {".rdata", kRdata, 0x1000},
                         {".data", kData, 0x100},
                         {".pdata", kPdata, 0x100},
                         {".reloc", kReloc, 0x100}};
    contents.contributions = {
        piece(1, kGuardedCode, kUnguardedCode, kCode, 0),
        piece(1, kUnguardedCode, kLinkerCode, kCode, 1),
        piece(1, kLinkerCode, kTextEnd, kCode, 2),
        piece(2, kRdata, kData, kReadOnlyData, 0),
        piece(3, kUnguardedData, kGuardedData, kWritableData, 1),
        piece(3, kGuardedData, kDataEnd, kWritableData, 0),
        piece(4, kPdata, kPdata + 0x100, kReadOnlyData, 2),
    };
    return fixtures::pdb(contents);
  }

  // Writes the program, its PDB and the inputs of its link into the
  // directory; returns the program's path.
  std::string write(const TempDir& dir, const std::string& name = "program.exe",
                    const std::string& pdb_name = "program.pdb") const {
    dir.write(pdb_name, pdb(dir.path()));
    dir.write("guarded.o", fixtures::object_with_features(kGuardFeature | kSafeSehFeature));
    // other.o has the guard and crt.o has not, so crt.o's code counts as unguarded only if that
    // very member is looked up, and not whichever one is found in the archive.
    dir.write("libcrt.a",
              fixtures::archive({{"crt.o", fixtures::object_with_features(kSafeSehFeature)},
                                 {"other.o", fixtures::object_with_features(kGuardFeature)}}));
    return dir.write(name, image());
  }
};

Bytes read(const std::string& path) { return guard_targets::read_file(path); }

// A completed program as the loader sees it, read with no help from the
// tool's own reader.
class Completed {
 public:
  // section_count() reads bytes_, which is in place before the body runs. The section headers are
  // read at the builders' fixed offsets, so this reader suits the images built here and not PE
  // files in general.
  explicit Completed(Bytes bytes) : bytes_(std::move(bytes)) {
    for (std::uint16_t i = 0; i < section_count(); ++i) {
      const std::size_t at = fixtures::kSectionTable + 40 * std::size_t{i};
      Section section;
      section.name.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(at),
                          std::find(bytes_.begin() + static_cast<std::ptrdiff_t>(at),
                                    bytes_.begin() + static_cast<std::ptrdiff_t>(at + 8), 0));
      section.virtual_size = get<std::uint32_t>(bytes_, at + 8);
      section.rva = get<std::uint32_t>(bytes_, at + 12);
      section.raw_size = get<std::uint32_t>(bytes_, at + 16);
      section.raw_offset = get<std::uint32_t>(bytes_, at + 20);
      section.characteristics = get<std::uint32_t>(bytes_, at + 36);
      sections_.push_back(section);
    }
  }

  struct Section {
    std::string name;
    std::uint32_t virtual_size = 0, rva = 0, raw_size = 0, raw_offset = 0, characteristics = 0;
  };

  const Bytes& bytes() const { return bytes_; }
  std::uint16_t section_count() const {
    return get<std::uint16_t>(bytes_, fixtures::kFileHeader + 2);
  }
  std::uint32_t optional_u32(std::size_t field) const {
    return get<std::uint32_t>(bytes_, fixtures::kOptionalHeader + field);
  }
  fixtures::PeDirectory directory(std::size_t index) const {
    return {optional_u32(112 + 8 * index), optional_u32(116 + 8 * index)};
  }
  // The reference points into this object, so it must not outlive a temporary Completed.
  const Section& section(std::string_view name) const {
    for (const Section& section : sections_)
      if (section.name == name) return section;
    throw std::logic_error("no section " + std::string(name));
  }
  // Finds the section whose file data covers the RVA and turns it into a file offset: in the
  // default program .rdata's data starts at 0x800, so RVA 0x2080 is read at 0x880. The comparison
  // with the section's start comes first, as the subtraction is unsigned and would wrap.
  template <typename T>
  T at(std::uint32_t rva) const {
    for (const Section& section : sections_)
      if (rva >= section.rva && rva - section.rva < section.raw_size)
        return get<T>(bytes_, section.raw_offset + rva - section.rva);
    throw std::logic_error("no data at RVA " + std::to_string(rva));
  }
  std::uint64_t config(std::uint32_t field) const { return at<std::uint64_t>(kLoadConfig + field); }
  std::uint32_t flags() const { return at<std::uint32_t>(kLoadConfig + kGuardFlags); }

  // A table of the load configuration, each entry's RVA and metadata.
  std::vector<Entry> table(std::uint32_t field, std::uint32_t stride) const {
    std::vector<Entry> entries;
    // With the table at 0x6000 and a stride of 5, entry 2 is at 0x600A. An address or count that
    // leads outside the sections' file data ends in the exception of at().
    const std::uint64_t address = config(field);
    for (std::uint64_t i = 0; i < config(field + 8); ++i) {
      const auto rva = static_cast<std::uint32_t>(address - kBase + stride * i);
      Entry entry{at<std::uint32_t>(rva), {}};
      for (std::uint32_t b = 4; b < stride; ++b)
        entry.metadata.push_back(at<std::uint8_t>(rva + b));
      entries.push_back(entry);
    }
    return entries;
  }
  std::set<std::uint32_t> rvas(std::uint32_t field, std::uint32_t stride) const {
    std::set<std::uint32_t> found;
    for (const Entry& entry : table(field, stride)) found.insert(entry.rva);
    return found;
  }

  // The base relocations, each block checked as the loader reads them.
  std::vector<Relocation> relocations() const {
    const fixtures::PeDirectory directory = this->directory(5);
    std::vector<Relocation> found;
    for (std::uint32_t at = directory.rva; at < directory.rva + directory.size;) {
      const auto page = this->at<std::uint32_t>(at);
      const auto size = this->at<std::uint32_t>(at + 4);
      EXPECT_EQ(page % 0x1000, 0u);
      EXPECT_EQ(size % 4, 0u) << "a block of " << size << " bytes";
      EXPECT_GE(size, 10u);
      // A smaller size does not even cover the block's header, and with 0 the loop would never
      // end.
      if (size < 8) break;
      for (std::uint32_t entry = at + 8; entry < at + size; entry += 2) {
        const auto value = this->at<std::uint16_t>(entry);
        if (value >> 12 != 0)
          found.push_back({page + (value & 0xFFFu), static_cast<std::uint16_t>(value >> 12)});
      }
      at += size;
    }
    return found;
  }

 private:
  Bytes bytes_;
  std::vector<Section> sections_;
};

Entry zeros(std::uint32_t rva, std::uint32_t metadata_size) {
  return {rva, Bytes(metadata_size, 0)};
}

// The metadata sizes that GuardFlags can give: none, lld's one byte, and
// the most that a 16-byte stride holds.
class TableWritten : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(TableWritten, InASectionAtTheEndSortedWithLldsEntriesKept) {
  const std::uint32_t metadata_size = GetParam();
  Program program;
  program.metadata_size = metadata_size;
  Bytes metadata(metadata_size, 0x01);
  program.functions = {{kGuardedFunction, {}}, {0x1020, metadata}};
  // The exception handler of a guarded function, a TLS callback that lld
  // listed already, another that it did not, and a function whose address
  // the unguarded code's data holds.
  program.unwind[0].flags = kExceptionHandler;
  program.unwind[0].handler = 0x1064;
  program.tls_callbacks = {0x1110, 0x1020};
  program.pointer(kUnguardedData, kBase + kFunction, kDir64);
  // lld said the program had a longjmp table, but it has none.
  program.guard_flags |= kLongJumpTablePresent;

  const TempDir dir;
  const std::string path = program.write(dir);
  const Bytes before = read(path);
  complete_tables(path);
  const Completed after(read(path));

  const std::uint32_t stride = program.stride();
  // Sorted by address: 0x1064 is the handler, kFunction comes from the pointer in crt.o's data and
  // 0x1110 is the callback that lld did not list. 0x1020 appears once, though it is a callback as
  // well, and keeps the metadata that lld gave it.
  const std::vector<Entry> expected = {zeros(kGuardedFunction, metadata_size),
                                       {0x1020, metadata},
                                       zeros(0x1064, metadata_size),
                                       zeros(kFunction, metadata_size),
                                       zeros(0x1110, metadata_size)};
  EXPECT_EQ(after.table(kFunctionTable, stride), expected);
  // Five entries rounded up to four bytes: 20, 28 or 80 for the strides 4, 5 and 16. In each case
  // the file grows by 0x200, the file alignment.
  const std::uint32_t size = (5 * stride + 3) / 4 * 4;

  const Completed::Section& table = after.section(".cfgtab");
  EXPECT_EQ(table.rva, kAfterReloc);
  EXPECT_EQ(table.virtual_size, size);
  EXPECT_EQ(table.raw_size, 0x200u);
  EXPECT_EQ(table.raw_offset, before.size());
  EXPECT_EQ(table.characteristics, kReadOnlyData);
  EXPECT_EQ(after.config(kFunctionTable), kBase + kAfterReloc);
  EXPECT_EQ(after.config(kFunctionCount), 5u);
  EXPECT_EQ(after.config(kLongJumpTable), 0u);
  EXPECT_EQ(after.config(kLongJumpCount), 0u);
  // The flag for a longjmp table has to be cleared, since the program still has no such table.
  EXPECT_EQ(after.flags(), kInstrumented | kFunctionTablePresent | metadata_size << 28);
  EXPECT_EQ(after.bytes().size(), before.size() + 0x200);
  for (std::size_t i = table.raw_offset + size; i < after.bytes().size(); ++i)
    ASSERT_EQ(after.bytes()[i], 0) << "at " << i;

  // Nothing else changed: the headers' counts and sizes, and the load
  // configuration's fields of the guard.
  Bytes rest = after.bytes();
  rest.resize(before.size());
  // Puts the old bytes back over each field that may change, once its new value has been checked;
  // whatever else differs then fails the comparison at the end.
  const auto restore = [&](std::size_t at, std::size_t size) {
    std::copy_n(before.begin() + static_cast<std::ptrdiff_t>(at), size,
                rest.begin() + static_cast<std::ptrdiff_t>(at));
  };
  EXPECT_EQ(after.section_count(), 6);
  restore(fixtures::kFileHeader + 2, 2);
  EXPECT_EQ(after.optional_u32(56), kAfterReloc + 0x1000);  // SizeOfImage
  restore(fixtures::kOptionalHeader + 56, 4);
  EXPECT_EQ(after.optional_u32(8),
            get<std::uint32_t>(before, fixtures::kOptionalHeader + 8) + 0x200);
  restore(fixtures::kOptionalHeader + 8, 4);
  restore(fixtures::kSectionTable + std::size_t{5} * 40, 40);
  const std::size_t config = Completed(before).section(".rdata").raw_offset;
  restore(config + kFunctionTable, 16);
  restore(config + kGuardFlags, 4);
  restore(config + kLongJumpTable, 16);
  EXPECT_TRUE(rest == before) << "the program changed elsewhere";
}

INSTANTIATE_TEST_SUITE_P(MetadataSizes, TableWritten, ::testing::Values(0u, 1u, 12u));

enum class Place { kUnguardedData, kGuardedData, kUnguardedCode, kGuardedCode, kLinkerCode };
enum class Form { kRelocated, kHighLowRelocated, kUnrelocated, kLeaRax, kLeaR9, kLeaRbp };

std::uint32_t where(Place place) {
  switch (place) {
    case Place::kUnguardedData: return kUnguardedData + 0x10;
    case Place::kGuardedData: return kGuardedData + 0x10;
    case Place::kUnguardedCode: return 0x1200;
    case Place::kGuardedCode: return 0x1080;
    case Place::kLinkerCode: return kLinkerCode + 0x10;
  }
  return 0;
}

// lea disp32(%rip), REGISTER as REX, 8D, ModRM and the displacement, for
// an instruction at `at`; with another ModRM, the same bytes address
// relative to a register instead.
Bytes lea(std::uint8_t rex, std::uint8_t modrm, std::uint32_t at, std::uint32_t target) {
  Bytes bytes = {rex, 0x8D, modrm};
  // The displacement counts from the end of the 7-byte instruction. From 0x1200 to 0x1100 it is
  // 0x1100 - 0x1207, which wraps to 0xFFFFFEF9, the same bits as -0x107.
  put(bytes, target - (at + 7));
  return bytes;
}

// Each case puts one reference into a program of its own. To be added, it has to stand in crt.o's
// code or data, be a pointer with a 64-bit relocation or a lea relative to rip, and lead to
// crt.o's code at the start of a function or where no unwind information reaches.
TEST(CallTargets, WhatMakesAnUnguardedReferenceATarget) {
  struct Case {
    const char* name;
    Place place;
    Form form;
    std::uint64_t target;  // as an RVA, or the address that a pointer holds
    bool added;
  };
  const std::vector<Case> cases = {
      {"relocated pointer to a function", Place::kUnguardedData, Form::kRelocated, kFunction, true},
      {"relocated pointer to code with no unwind information", Place::kUnguardedData,
       Form::kRelocated, kLeaf, true},
      {"relocated pointer to a function with no unwind codes", Place::kUnguardedData,
       Form::kRelocated, kNoUnwindCodes, true},
      {"relocated pointer in code (a jump table)", Place::kUnguardedCode, Form::kRelocated,
       kFunction, true},
      {"relocated pointer into a function", Place::kUnguardedData, Form::kRelocated, kFunction + 4,
       false},
      {"relocated pointer to a cold piece", Place::kUnguardedData, Form::kRelocated, kColdPiece,
       false},
      {"relocated pointer to a chained piece", Place::kUnguardedData, Form::kRelocated,
       kChainedPiece, false},
      {"relocated pointer to guarded code", Place::kUnguardedData, Form::kRelocated,
       kOtherGuardedFunction, false},
      {"relocated pointer to the linker's code", Place::kUnguardedData, Form::kRelocated,
       kLinkerCode, false},
      {"relocated pointer to data", Place::kUnguardedData, Form::kRelocated, kUnguardedData + 0x40,
       false},
      {"relocated pointer below the image", Place::kUnguardedData, Form::kRelocated,
       kFunction - kBase, false},
      {"pointer with a 32-bit relocation", Place::kUnguardedData, Form::kHighLowRelocated,
       kFunction, false},
      {"pointer with no relocation", Place::kUnguardedData, Form::kUnrelocated, kFunction, false},
      {"relocated pointer in guarded data", Place::kGuardedData, Form::kRelocated, kFunction,
       false},
      {"relocated pointer in the linker's code", Place::kLinkerCode, Form::kRelocated, kFunction,
       false},
      {"lea to a function", Place::kUnguardedCode, Form::kLeaRax, kFunction, true},
      {"lea into r9 of code with no unwind information", Place::kUnguardedCode, Form::kLeaR9, kLeaf,
       true},
      {"lea into a function", Place::kUnguardedCode, Form::kLeaRax, kFunction + 8, false},
      {"lea to a cold piece", Place::kUnguardedCode, Form::kLeaRax, kColdPiece, false},
      {"lea to data", Place::kUnguardedCode, Form::kLeaRax, kUnguardedData, false},
      {"lea in guarded code", Place::kGuardedCode, Form::kLeaRax, kFunction, false},
      {"lea in the linker's code", Place::kLinkerCode, Form::kLeaRax, kFunction, false},
      {"lea relative to rbp", Place::kUnguardedCode, Form::kLeaRbp, kFunction, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program;
    const std::uint32_t at = where(c.place);
    // For the pointer below the image, kFunction - kBase wraps in 64 bits and adding kBase gives
    // the plain value 0x1100, so the pointer holds an RVA where an address belongs. That needs the
    // 64-bit target, which is narrowed here for the forms that take an RVA.
    const auto target = static_cast<std::uint32_t>(c.target);
    // With their REX bytes, ModRM 05 and 0D load rax and r9 from an address relative to rip; 85
    // has rbp as its base, so its displacement alone says nothing of an address in the image.
    switch (c.form) {
      case Form::kRelocated: program.pointer(at, kBase + c.target, kDir64); break;
      case Form::kHighLowRelocated: program.pointer(at, kBase + c.target, kHighLow); break;
      case Form::kUnrelocated: program.pointer(at, kBase + c.target, std::nullopt); break;
      case Form::kLeaRax: program.code(at, lea(0x48, 0x05, at, target)); break;
      case Form::kLeaR9: program.code(at, lea(0x4C, 0x0D, at, target)); break;
      case Form::kLeaRbp:  // lea disp32(%rbp), %rax
        program.code(at, lea(0x48, 0x85, at, target));
        break;
    }
    const TempDir dir;
    const std::string path = program.write(dir);
    complete_tables(path);
    // lld's own entry stays in each case, so a rejected reference gives a table with just that
    // one.
    std::set<std::uint32_t> expected = {kGuardedFunction};
    if (c.added) expected.insert(target);
    EXPECT_EQ(Completed(read(path)).rvas(kFunctionTable, program.stride()), expected);
  }
}

TEST(CallTargets, ALeaInTheLastBytesOfTheUnguardedCode) {
  Program program;
  // The instruction starts at 0x12F9 and its last byte is at 0x12FF, right before the linker's
  // code. A search that stopped a byte too early would miss it.
  const std::uint32_t at = kLinkerCode - 7;
  program.code(at, lea(0x48, 0x05, at, kLeaf));
  const TempDir dir;
  const std::string path = program.write(dir);
  complete_tables(path);
  EXPECT_EQ(Completed(read(path)).rvas(kFunctionTable, program.stride()),
            (std::set<std::uint32_t>{kGuardedFunction, kLeaf}));
}

// call *disp32(%rip) through an import's slot; call rel32 and
// jmp *disp32(%rip), for an instruction at `at`.
Bytes call_slot(std::uint32_t at, std::uint32_t slot) {
  Bytes bytes = {0xFF, 0x15};
  put(bytes, slot - (at + 6));
  return bytes;
}
Bytes call(std::uint32_t at, std::uint32_t target) {
  Bytes bytes = {0xE8};
  put(bytes, target - (at + 5));
  return bytes;
}
Bytes jump_slot(std::uint32_t at, std::uint32_t slot) {
  Bytes bytes = {0xFF, 0x25};
  put(bytes, slot - (at + 6));
  return bytes;
}

TEST(LongJumpTargets, WhereUnguardedCodeCallsSetjmp) {
  Program program;
  // lld wrote no longjmp table: the field has no base relocation.
  program.relocate_long_jump_table = false;
  // Through each setjmp's slot, and through the linker's thunk of one.
  program.code(0x1200, call_slot(0x1200, program.slot("_setjmp")));
  program.code(0x1210, call_slot(0x1210, program.slot("setjmp")));
  program.code(kLinkerCode, jump_slot(kLinkerCode, program.slot("_setjmpex")));
  program.code(0x1220, call(0x1220, kLinkerCode));
  // Not so: other calls, and guarded code's, which lld has seen.
  program.code(0x1230, call_slot(0x1230, program.slot("free")));
  program.code(0x1240, call(0x1240, kLinkerCode + 8));
  program.code(0x1080, call_slot(0x1080, program.slot("_setjmp")));

  const TempDir dir;
  const std::string path = program.write(dir);
  complete_tables(path);
  const Completed after(read(path));
  const std::uint32_t stride = program.stride();
  // The targets are the return addresses, where longjmp resumes: 0x1200 + 6, 0x1210 + 6 and, for
  // the five-byte direct call, 0x1220 + 5. The thunk's own address is not among them.
  EXPECT_EQ(after.table(kLongJumpTable, stride),
            (std::vector<Entry>{zeros(0x1206, 1), zeros(0x1216, 1), zeros(0x1225, 1)}));
  EXPECT_EQ(after.config(kLongJumpTable), kBase + kAfterReloc + 8);  // after the function table
  EXPECT_EQ(after.flags() & kLongJumpTablePresent, kLongJumpTablePresent);
  EXPECT_EQ(after.rvas(kFunctionTable, stride), std::set<std::uint32_t>{kGuardedFunction});

  // The table field's base relocation, which lld did not write: the base
  // relocations move to the new section, after the tables.
  const fixtures::PeDirectory relocations = after.directory(5);
  // The function table takes 8 bytes for one entry of 5, and the longjmp table 16 for three
  // entries, which are 15 bytes.
  EXPECT_EQ(relocations.rva, kAfterReloc + 8 + 16);
  EXPECT_EQ(relocations.rva + relocations.size,
            kAfterReloc + after.section(".cfgtab").virtual_size);
  EXPECT_EQ(after.relocations(), (std::vector<Relocation>{{kLoadConfig + kFunctionTable},
                                                          {kLoadConfig + kLongJumpTable}}));
}

TEST(LongJumpTargets, LldsTableKeptAndExtended) {
  Program program;
  program.long_jumps = {{0x1090, {0x7F}}};
  program.code(0x1200, call_slot(0x1200, program.slot("_setjmp")));
  const TempDir dir;
  const std::string path = program.write(dir);
  const fixtures::PeDirectory relocations = Completed(read(path)).directory(5);
  complete_tables(path);
  const Completed after(read(path));
  EXPECT_EQ(after.table(kLongJumpTable, 5),
            (std::vector<Entry>{{0x1090, {0x7F}}, zeros(0x1206, 1)}));
  // Every table field had its base relocation: those stay where they are.
  EXPECT_EQ(after.directory(5).rva, relocations.rva);
  EXPECT_EQ(after.directory(5).size, relocations.size);
  EXPECT_EQ(after.section(".cfgtab").virtual_size, 8u + 12u);
}

TEST(BaseRelocations, MovedWithTheMissingOneAdded) {
  Program program;
  program.relocate_function_table = false;
  program.relocate_long_jump_table = false;
  // Relocations on several pages, one of them of an odd count.
  program.pointer(kUnguardedData + 0x40, kBase + kUnguardedData, kDir64);
  program.pointer(kGuardedData, kBase + kUnguardedData, kDir64);
  program.pointer(kGuardedData + 8, kBase + kUnguardedData, kDir64);
  program.pointer(0x1010, kBase + kUnguardedData, kDir64);
  const TempDir dir;
  const std::string path = program.write(dir);
  // The expected list comes from the program before completion, and one relocation is added to it:
  // no longjmp table is written, so the flag cleared for that one adds none. The pointers lead to
  // data and make no call target, which keeps the function table at 8 bytes.
  std::vector<Relocation> expected = Completed(read(path)).relocations();
  complete_tables(path);
  const Completed after(read(path));
  expected.push_back({kLoadConfig + kFunctionTable});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(after.relocations(), expected);
  EXPECT_EQ(after.directory(5).rva, kAfterReloc + 8);
}

TEST(Programs, LeftAloneWhenNotMarkedOrCompletedAlready) {
  Program unmarked;
  unmarked.dll_characteristics &= ~kGuardCf;
  const TempDir dir;
  const std::string path = unmarked.write(dir);
  // Nothing is read but the program.
  std::filesystem::remove(dir.path() + "/program.pdb");
  const Bytes bytes = read(path);
  complete_tables(path);
  EXPECT_TRUE(read(path) == bytes);

  // The second run has to recognise the finished program: a repeated completion would show as
  // changed bytes.
  const std::string again = Program().write(dir);
  complete_tables(again);
  const Bytes completed = read(again);
  complete_tables(again);
  EXPECT_TRUE(read(again) == completed);
}

TEST(Programs, ThePdbIsTheProgramsNameWithPdb) {
  // The last extension alone gives way to .pdb, and the dot in a directory's name begins no
  // extension. write() makes the PDB under the expected name and no other, so a wrong guess finds
  // no file.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"program.exe", "program.pdb"},
      {"unit.tests.exe", "unit.tests.pdb"},
      {"out.d/lumvane", "out.d/lumvane.pdb"},
  };
  for (const auto& [program, pdb] : cases) {
    SCOPED_TRACE(program);
    const TempDir dir;
    const std::string path = Program().write(dir, program, pdb);
    complete_tables(path);
    EXPECT_EQ(Completed(read(path)).section(".cfgtab").rva, kAfterReloc);
  }
}

// The offset in the file of an RVA in the program's .rdata or .reloc.
std::size_t file_offset(const Bytes& image, std::string_view section, std::uint32_t rva) {
  // A copy, since section() returns a reference into a Completed that is gone at the end of this
  // statement.
  const Completed::Section found = Completed(image).section(section);
  return found.raw_offset + rva - found.rva;
}

TEST(Programs, RefusedSayingWhyAndLeftAsTheyWere) {
  struct Case {
    const char* name;
    // This acts on the Program before it is written, and patch on the finished bytes, for damage
    // that image() has no field for; null leaves the step out.
    void (*change)(Program&);
    void (*patch)(Bytes&);  // of the program's file
    const char* removed;    // from the link's files
    std::string says;
  };
  // Sizes of 148 and 160 take in GuardFlags at 144 but end before the longjmp fields at 176. The
  // count of 0x1000 entries of 5 bytes runs from 0x2200 past the end of .rdata. A relocation block
  // of 0x2000 bytes exceeds the directory, and one of 4 is shorter than a block's own header of 8.
  const std::vector<Case> cases = {
      {"no load configuration", [](Program& p) { p.load_config_directory_size = 0; }, nullptr,
       nullptr, "no guard tables"},
      {"a load configuration without the guard's fields",
       [](Program& p) { p.load_config_directory_size = 148; }, nullptr, nullptr, "no guard tables"},
      {"a load configuration that says it is short", [](Program& p) { p.load_config_size = 160; },
       nullptr, nullptr, "no guard tables"},
      {"no call target at all", [](Program& p) { p.functions.clear(); }, nullptr, nullptr,
       "no valid call target at all"},
      {"lld's table outside the image", nullptr,
       [](Bytes& image) {
         set(image, file_offset(image, ".rdata", kLoadConfig + kFunctionTable), kBase + 0x100000);
       },
       nullptr, "lies outside the image"},
      {"lld's table past its section", nullptr,
       [](Bytes& image) {
         set(image, file_offset(image, ".rdata", kLoadConfig + kFunctionCount),
             std::uint64_t{0x1000});
       },
       nullptr, "no file data"},
      {"a TLS callback outside the image", [](Program& p) { p.tls_callbacks = {0x1020}; },
       [](Bytes& image) { set(image, file_offset(image, ".rdata", kTlsCallbacks), kBase - 8); },
       nullptr, "lies outside the image"},
      {"a base relocation block past the directory", nullptr,
       [](Bytes& image) { set(image, file_offset(image, ".reloc", kReloc + 4), 0x2000u); }, nullptr,
       "a base relocation block of a wrong size"},
      {"a base relocation block of no size", nullptr,
       [](Bytes& image) { set(image, file_offset(image, ".reloc", kReloc + 4), 4u); }, nullptr,
       "a base relocation block of a wrong size"},
      {"an unwind entry that refers to another",
       [](Program& p) { p.unwind[2].refers_to_another_entry = true; }, nullptr, nullptr,
       "refers to another entry"},
      {"unwind entries past their section", [](Program& p) { p.pdata_past_its_section = true; },
       nullptr, nullptr, "no file data"},
      {"a checksum", [](Program& p) { p.checksum = 0x1234; }, nullptr, nullptr,
       "checksummed or signed"},
      {"a signature",
       [](Program& p) {
         p.certificate = {0x8000, 0x100};
       },
       nullptr, nullptr, "checksummed or signed"},
      {"no room for a section header", [](Program& p) { p.spare_header_fill = 0x20; }, nullptr,
       nullptr, "no room for another section header"},
      {"no PDB", nullptr, nullptr, "program.pdb", "cannot open"},
      {"an input of the link gone", nullptr, nullptr, "libcrt.a", "cannot open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program;
    if (c.change != nullptr) c.change(program);
    const TempDir dir;
    const std::string path = program.write(dir);
    if (c.patch != nullptr) {
      Bytes image = read(path);
      c.patch(image);
      dir.write("program.exe", image);
    }
    if (c.removed != nullptr) std::filesystem::remove(dir.path() + "/" + c.removed);
    // Read after the patch, so the comparison is with the file that complete_tables() was given.
    const Bytes bytes = read(path);
    EXPECT_TRUE(fixtures::refused([&] { complete_tables(path); }, {c.says}));
    EXPECT_TRUE(read(path) == bytes);
  }
}

}  // namespace
}  // namespace guard_targets
