// A linked Windows x86-64 program (PE32+) in memory: its headers, sections
// and data directories, read at their RVAs, changed in place, and a section
// added at its end. The layout is that of Microsoft's "PE Format".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"

namespace guard_targets {

struct Section {
  std::string name;  // as in the header: a long name is "/" and its offset
  std::uint32_t rva = 0;
  std::uint32_t virtual_size = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t raw_offset = 0;
  std::uint32_t characteristics = 0;

  bool executable() const { return (characteristics & 0x20000000) != 0; }  // MEM_EXECUTE
  // The size of the section when loaded.
  std::uint32_t extent() const { return virtual_size != 0 ? virtual_size : raw_size; }
  bool contains(std::uint32_t address) const { return address >= rva && address - rva < extent(); }
};

// The data directories this program reads.
enum class Directory : int {
  kImport = 1,
  kException = 3,
  kCertificate = 4,
  kBaseRelocation = 5,
  kTls = 9,
  kLoadConfig = 10,
};

struct DirectoryEntry {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
};

class PeImage {
 public:
  // Throws unless the bytes are a PE32+ image.
  explicit PeImage(Bytes bytes);

  const Bytes& bytes() const { return bytes_; }
  std::uint64_t image_base() const { return image_base_; }
  std::uint16_t dll_characteristics() const;
  const std::vector<Section>& sections() const { return sections_; }
  DirectoryEntry directory(Directory which) const;
  void set_directory(Directory which, DirectoryEntry entry);

  // The section that holds the address when loaded, or null.
  const Section* section_at(std::uint32_t rva) const;
  // The bytes at an RVA, which must lie in the file's data of a section.
  ByteView view(std::uint32_t rva, std::uint32_t size) const;
  // The NUL-terminated text at an RVA.
  std::string read_string(std::uint32_t rva) const;
  template <typename T>
  T read(std::uint32_t rva) const {
    return read_le<T>(view(rva, sizeof(T)), 0);
  }
  template <typename T>
  void write(std::uint32_t rva, T value) {
    write_le<T>(std::span{bytes_}, offset_of(rva, sizeof(T)), value);
  }
  // The RVA of a virtual address in the image as linked (at its preferred
  // base); throws when it lies outside the image.
  std::uint32_t rva_of(std::uint64_t address) const;

  // Adds a section of read-only initialised data after the last one, in
  // the address space and in the file, and returns its RVA.
  std::uint32_t append_section(std::string_view name, ByteView data);

 private:
  std::size_t offset_of(std::uint32_t rva, std::uint32_t size) const;
  std::uint32_t optional_u32(std::size_t field) const;
  void set_optional_u32(std::size_t field, std::uint32_t value);

  Bytes bytes_;
  std::size_t file_header_ = 0;    // the COFF file header
  std::size_t optional_ = 0;       // the optional header
  std::size_t section_table_ = 0;  // the first section header
  std::uint32_t directories_ = 0;  // NumberOfRvaAndSizes
  std::uint64_t image_base_ = 0;
  std::vector<Section> sections_;
};

}  // namespace guard_targets
