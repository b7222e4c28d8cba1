// A COFF object as a compiler or an assembler writes it, in the regular
// form or in the form with more sections (/bigobj): its sections with their
// contents and relocations, its symbols and the features that its @feat.00
// symbol records. The layout is that of Microsoft's "PE Format".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"

namespace guard_targets {

// Relocation types of x86-64 objects (IMAGE_REL_AMD64_*).
constexpr std::uint16_t kRelocationAddr64 = 1;
constexpr std::uint16_t kRelocationAddr32 = 2;
constexpr std::uint16_t kRelocationAddr32Nb = 3;   // an RVA
constexpr std::uint16_t kRelocationRel32 = 4;      // relative to the end of the field
constexpr std::uint16_t kRelocationRel32Last = 9;  // REL32_5: 5 bytes more follow the field

struct ObjectRelocation {
  std::uint32_t offset = 0;  // in its section
  std::uint32_t symbol = 0;  // the index of the symbol in the object's table
  std::uint16_t type = 0;
};

struct ObjectSection {
  std::string name;  // a long name read from the string table
  std::uint32_t characteristics = 0;
  Bytes data;  // none for uninitialised data
  std::uint32_t size = 0;
  std::vector<ObjectRelocation> relocations;

  bool code() const { return (characteristics & 0x20000020) != 0; }  // CNT_CODE or MEM_EXECUTE
};

// Symbol storage classes (IMAGE_SYM_CLASS_*).
constexpr std::uint8_t kSymbolExternal = 2;
constexpr std::uint8_t kSymbolStatic = 3;
constexpr std::uint8_t kSymbolWeakExternal = 105;

struct ObjectSymbol {
  std::string name;
  std::uint32_t value = 0;
  // The section's number, from 1; 0 for an undefined symbol, below 0 for
  // an absolute or a debugging one.
  std::int32_t section = 0;
  std::uint8_t storage_class = 0;

  bool external() const {
    return storage_class == kSymbolExternal || storage_class == kSymbolWeakExternal;
  }
};

class CoffObject {
 public:
  // Throws, saying why, unless the bytes are an object of either form or a
  // short import entry of an import library.
  explicit CoffObject(ByteView bytes);

  // A short import entry: no sections and no symbols.
  bool import_entry() const { return import_entry_; }
  const std::vector<ObjectSection>& sections() const { return sections_; }
  // The symbol at this index of the table; throws when there is none there
  // (an index past the table, or that of an auxiliary record).
  const ObjectSymbol& symbol(std::uint32_t index) const;
  // The value of @feat.00, if the object has one.
  std::optional<std::uint32_t> features() const { return features_; }

 private:
  bool import_entry_ = false;
  std::vector<ObjectSection> sections_;
  std::vector<std::optional<ObjectSymbol>> symbols_;
  std::optional<std::uint32_t> features_;
};

}  // namespace guard_targets
