// Small inputs for the tool's tests, built in memory: COFF objects and
// archives of them, PE32+ images and PDBs (MSF 7.00 files with a DBI
// stream), each with the fields that the tool reads and little else. The
// builders write their fields themselves, not with the tool's own
// helpers, so that a fault in those shows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"

namespace guard_targets::fixtures {

// Little-endian fields at the end of a buffer, or over bytes already there.
template <typename T>
void put(Bytes& bytes, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i)
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
}
template <typename T>
void set(Bytes& bytes, std::size_t at, T value) {
  if (bytes.size() < at + sizeof(T)) bytes.resize(at + sizeof(T));
  for (std::size_t i = 0; i < sizeof(T); ++i)
    bytes[at + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
}
template <typename T>
T get(const Bytes& bytes, std::size_t at) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= std::uint64_t{bytes.at(at + i)} << (8 * i);
  return static_cast<T>(value);
}
// The text, then NULs up to `width` bytes (none when it is 0).
void put_text(Bytes& bytes, std::string_view text, std::size_t width = 0);
void set_bytes(Bytes& bytes, std::size_t at, const Bytes& data);

// A COFF object with no sections: its symbol table alone, which is what
// the tool reads of it.
struct CoffSymbol {
  std::string name;  // 8 characters at most
  std::uint32_t value = 0;
  std::vector<Bytes> aux;  // the auxiliary records that follow it
};
enum class CoffForm { kRegular, kBig };
Bytes coff_object(const std::vector<CoffSymbol>& symbols, CoffForm form = CoffForm::kRegular);
// An object whose @feat.00 has this value, after another symbol.
Bytes object_with_features(std::uint32_t features, CoffForm form = CoffForm::kRegular);
// A short import entry of an import library.
Bytes import_object(std::string_view symbol, std::string_view dll);

// An ar archive as GNU ar and llvm-ar write it: a symbol table first, long
// names in "//".
struct ArchiveMember {
  std::string name;
  Bytes contents;
};
Bytes archive(const std::vector<ArchiveMember>& members);

// A PE32+ image: headers with room for `spare_headers` more section
// headers, then each section's data in the file, aligned.
struct PeSection {
  std::string name;
  std::uint32_t rva = 0;
  std::uint32_t characteristics = 0;
  Bytes data;
  std::uint32_t virtual_size = 0;  // 0: the size of the data
};
constexpr std::uint32_t kCode = 0x60000020;          // code, execute, read
constexpr std::uint32_t kReadOnlyData = 0x40000040;  // initialised data, read
constexpr std::uint32_t kWritableData = 0xC0000040;  // initialised data, read, write
constexpr std::uint16_t kGuardCf = 0x4000;
struct PeDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};
struct PeLayout {
  std::uint64_t image_base = 0x140000000;
  std::uint16_t dll_characteristics = kGuardCf | 0x0160;  // and NX, ASLR with high entropy
  std::vector<PeSection> sections;
  std::array<PeDirectory, 16> directories{};
  std::uint32_t checksum = 0;
  std::size_t spare_headers = 2;
  std::uint8_t spare_header_fill = 0;
};
Bytes pe_image(const PeLayout& layout);

// Offsets in a built image's headers, for tests that change them.
constexpr std::size_t kPeSignature = 0x80;
constexpr std::size_t kFileHeader = kPeSignature + 4;
constexpr std::size_t kOptionalHeader = kFileHeader + 20;
constexpr std::size_t kSectionTable = kOptionalHeader + 240;

// A PDB with the streams the tool reads: the DBI stream (3) with its
// modules, section contributions and optional debug header, and the
// stream of section headers that header names.
struct PdbModule {
  std::string name;
  std::string object_file;
};
struct PdbContribution {
  std::uint16_t section = 0;  // its number among the PDB's section headers, from 1
  std::int32_t offset = 0;
  std::int32_t size = 0;
  std::uint32_t characteristics = 0;
  std::uint16_t module = 0;
};
struct PdbSection {
  std::string name;
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};
constexpr std::uint32_t kContributionsV60 = 0xEFFE0000 + 19970605;
constexpr std::uint32_t kContributionsV2 = 0xEFFE0000 + 20140516;
struct PdbContents {
  std::vector<PdbModule> modules;
  std::vector<PdbContribution> contributions;
  std::vector<PdbSection> sections;
  std::uint32_t contributions_version = kContributionsV60;
  std::size_t debug_header_entries = 11;  // the stream numbers of the optional debug header
  std::uint32_t block_size = 512;
};
Bytes pdb(const PdbContents& contents);
// The DBI stream alone, and an MSF file of these streams (nullopt: a nil
// stream), each stream's blocks in the file in an order of their own.
Bytes dbi_stream(const PdbContents& contents, std::uint16_t section_header_stream);
Bytes msf(const std::vector<std::optional<Bytes>>& streams, std::uint32_t block_size);

// A directory of files that is removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes the file, a name in the directory, and returns its path.
  std::string write(const std::string& name, const Bytes& bytes) const;

 private:
  std::string path_;
};

}  // namespace guard_targets::fixtures
