/*
 * Parses a COFF object, ordinary or /bigobj, entirely in the constructor. The header fills a
 * Layout, after which one path reads the sections with their data and relocations, and then the
 * symbols, for both forms. A relocation refers to a symbol by its index in the file's table, so
 * symbols_ keeps that numbering and symbol() looks the index up. A short import entry ends the
 * parse early, with no sections or symbols. Fields are range-checked as they are read, and a
 * malformed object throws.
 */
#include "coff_object.h"

#include <cstring>
#include <stdexcept>

namespace guard_targets {

namespace {

// The class of an object with more sections (/bigobj).
constexpr std::uint8_t kBigObjectClass[16] = {0xC7, 0xA1, 0xBA, 0xD1, 0xEE, 0xBA, 0xA9, 0x4B,
                                              0xAF, 0x20, 0xFA, 0xF6, 0x6A, 0xA4, 0xDC, 0xB8};
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::size_t kRelocationSize = 10;
constexpr std::uint32_t kUninitialisedData = 0x80;
// The relocation count is in the first relocation (IMAGE_SCN_LNK_NRELOC_OVFL).
constexpr std::uint32_t kRelocationsOverflow = 0x01000000;

// The fields that differ between the two forms.
struct Layout {
  std::size_t section_count = 0;
  std::size_t section_headers = 0;
  std::size_t symbols = 0;
  std::size_t symbol_count = 0;
  std::size_t symbol_size = 18;
};

// A fixed-width name is padded with NULs but has none when it fills the field, so strnlen stops at
// size.
std::string text_at(ByteView bytes, std::size_t at, std::size_t size) {
  check_range(bytes, at, size);
  const auto* begin = reinterpret_cast<const char*>(bytes.data() + at);
  return {begin, strnlen(begin, size)};
}

}  // namespace

CoffObject::CoffObject(ByteView bytes) {
  Layout layout;
  if (read_le<std::uint16_t>(bytes, 0) == 0 && read_le<std::uint16_t>(bytes, 2) == 0xFFFF) {
    // A short import entry of an import library: no code of its own.
    if (read_le<std::uint16_t>(bytes, 4) == 0) {
      import_entry_ = true;
      return;
    }
    check_range(bytes, 12, sizeof kBigObjectClass);
    if (std::memcmp(bytes.data() + 12, kBigObjectClass, sizeof kBigObjectClass) != 0)
      throw std::runtime_error("an object of an unknown kind");
    layout.section_count = read_le<std::uint32_t>(bytes, 44);
    layout.section_headers = 56;
    layout.symbols = read_le<std::uint32_t>(bytes, 48);
    layout.symbol_count = read_le<std::uint32_t>(bytes, 52);
    layout.symbol_size = 20;
  } else {
    layout.section_count = read_le<std::uint16_t>(bytes, 2);
    // Section headers follow the 20-byte file header and the optional header, whose size is at
    // offset 16; with none they start at 20.
    layout.section_headers = 20 + std::size_t{read_le<std::uint16_t>(bytes, 16)};
    layout.symbols = read_le<std::uint32_t>(bytes, 8);
    layout.symbol_count = read_le<std::uint32_t>(bytes, 12);
  }
  const bool big = layout.symbol_size == 20;
  // The string table directly follows the symbol records: 10 symbols of 18 bytes at 1000 put it at
  // 1180. Offsets into it count from its start, length field included, so "/4" names the string at
  // 1184.
  const std::size_t strings = layout.symbols + layout.symbol_size * layout.symbol_count;
  const auto string_at = [&](std::size_t offset) {
    return guard_targets::read_string(bytes, strings + offset);
  };

  for (std::size_t i = 0; i < layout.section_count; ++i) {
    const std::size_t at = layout.section_headers + kSectionHeaderSize * i;
    check_range(bytes, at, kSectionHeaderSize);
    ObjectSection section;
    section.name = text_at(bytes, at, 8);
    // Only a slash followed by nothing but digits is an offset into the string table; other names
    // stand as they are.
    if (section.name.size() > 1 && section.name[0] == '/' &&
        section.name.find_first_not_of("0123456789", 1) == std::string::npos)
      section.name = string_at(std::stoul(section.name.substr(1)));
    section.size = read_le<std::uint32_t>(bytes, at + 16);
    const auto contents = read_le<std::uint32_t>(bytes, at + 20);
    std::size_t relocations = read_le<std::uint32_t>(bytes, at + 24);
    std::size_t relocation_count = read_le<std::uint16_t>(bytes, at + 32);
    section.characteristics = read_le<std::uint32_t>(bytes, at + 36);
    // Uninitialised data has a size but no bytes in the file, so data stays empty while size is
    // kept.
    if ((section.characteristics & kUninitialisedData) == 0 && section.size != 0) {
      check_range(bytes, contents, section.size);
      section.data.assign(bytes.begin() + contents, bytes.begin() + contents + section.size);
    }
    if ((section.characteristics & kRelocationsOverflow) != 0 && relocation_count == 0xFFFF) {
      // The count stored in the first entry includes that entry itself: 70001 means 70000
      // relocations, starting 10 bytes further on.
      relocation_count = read_le<std::uint32_t>(bytes, relocations) - 1;
      relocations += kRelocationSize;
    }
    check_range(bytes, relocations, kRelocationSize * relocation_count);
    for (std::size_t r = 0; r < relocation_count; ++r) {
      const std::size_t entry = relocations + kRelocationSize * r;
      section.relocations.push_back({read_le<std::uint32_t>(bytes, entry),
                                     read_le<std::uint32_t>(bytes, entry + 4),
                                     read_le<std::uint16_t>(bytes, entry + 8)});
    }
    sections_.push_back(std::move(section));
  }

  // Sized by raw records, auxiliary ones included, so that indices in relocations need no
  // translation.
  symbols_.resize(layout.symbol_count);
  for (std::size_t i = 0; i < layout.symbol_count; ++i) {
    const std::size_t at = layout.symbols + layout.symbol_size * i;
    check_range(bytes, at, layout.symbol_size);
    ObjectSymbol symbol;
    // Four zero bytes mark a long name, whose string table offset is in the next four.
    symbol.name = read_le<std::uint32_t>(bytes, at) == 0
                      ? string_at(read_le<std::uint32_t>(bytes, at + 4))
                      : text_at(bytes, at, 8);
    symbol.value = read_le<std::uint32_t>(bytes, at + 8);
    // Read as signed because special section numbers are negative: 0xFFFF in the 16-bit field must
    // become -1, not 65535.
    symbol.section =
        big ? read_le<std::int32_t>(bytes, at + 12) : read_le<std::int16_t>(bytes, at + 12);
    // The last two bytes of a record are the storage class and the auxiliary count in both forms:
    // 16 and 17 of 18, or 18 and 19 of 20.
    symbol.storage_class = bytes[at + layout.symbol_size - 2];
    if (symbol.name == "@feat.00") features_ = symbol.value;
    const std::size_t aux = bytes[at + layout.symbol_size - 1];
    symbols_[i] = std::move(symbol);
    // Steps over the auxiliary records, leaving their slots empty: a symbol at 3 with two of them
    // makes 6 the next one read.
    i += aux;
  }
}

const ObjectSymbol& CoffObject::symbol(std::uint32_t index) const {
  // An index that lands on an auxiliary record is refused just like one past the end.
  if (index >= symbols_.size() || !symbols_[index])
    throw std::runtime_error("a relocation or table of an object names no symbol of it");
  return *symbols_[index];
}

}  // namespace guard_targets
