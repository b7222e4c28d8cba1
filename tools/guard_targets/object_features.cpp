/*
 * Finds out whether an object file or archive member was built with the guard by reading its
 * symbol table directly, without parsing the rest of the object. compiled_with_guard tells an
 * archive from a plain object by its magic; read_archive then walks the members and
 * object_compiled_with_guard answers for each. An archive's answers are kept in archives_, so it
 * is read once, while a plain object is read again at each call.
 */
#include "object_features.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "bytes.h"

namespace guard_targets {

namespace {

// Bit 11 of @feat.00: compiled for Control Flow Guard (cl /guard:cf, clang
// -mguard=cf).
constexpr std::uint32_t kGuardCfFeature = 0x800;
// Also the offset of the first member header, as the members follow the magic directly.
constexpr std::string_view kArchiveMagic = "!<arch>\n";
constexpr std::size_t kMemberHeaderSize = 60;
// The class of a COFF object with more than 65279 sections (/bigobj).
constexpr std::uint8_t kBigObjectClass[16] = {0xC7, 0xA1, 0xBA, 0xD1, 0xEE, 0xBA, 0xA9, 0x4B,
                                              0xAF, 0x20, 0xFA, 0xF6, 0x6A, 0xA4, 0xDC, 0xB8};

// The two forms differ in where the header keeps the symbol table's offset and count and in the
// size of a symbol record: 18 bytes in the regular form, 20 in the larger one. The branches set
// these and the loop serves both. The first @feat.00 decides, and an object without one counts as
// not guarded.
bool object_compiled_with_guard(ByteView object) {
  std::size_t symbols = 0;
  std::size_t count = 0;
  std::size_t symbol_size = 18;
  std::size_t aux_count_at = 17;
  if (read_le<std::uint16_t>(object, 0) == 0 && read_le<std::uint16_t>(object, 2) == 0xFFFF) {
    // A short import entry of an import library: no code of its own.
    if (read_le<std::uint16_t>(object, 4) == 0) return false;
    // The class identifier must match, because other kinds of object share the first two fields.
    check_range(object, 12, sizeof kBigObjectClass);
    if (std::memcmp(object.data() + 12, kBigObjectClass, sizeof kBigObjectClass) != 0)
      throw std::runtime_error("an object of an unknown kind");
    symbols = read_le<std::uint32_t>(object, 48);
    count = read_le<std::uint32_t>(object, 52);
    symbol_size = 20;
    aux_count_at = 19;
  } else {
    symbols = read_le<std::uint32_t>(object, 8);
    count = read_le<std::uint32_t>(object, 12);
  }
  // The count includes auxiliary records.
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = symbols + symbol_size * i;
    check_range(object, at, symbol_size);
    // The name is exactly 8 characters, so it fills the short name field with no terminator and is
    // never in the string table. The value follows it at offset 8.
    if (std::memcmp(object.data() + at, "@feat.00", 8) == 0)
      return (read_le<std::uint32_t>(object, at + 8) & kGuardCfFeature) != 0;
    // Auxiliary records have no name field and must not be compared: a symbol at index 4 with 2 of
    // them is followed by the symbol at 7.
    i += object[at + aux_count_at];
  }
  return false;
}

std::string_view field(ByteView bytes, std::size_t at, std::size_t size) {
  check_range(bytes, at, size);
  std::string_view text(reinterpret_cast<const char*>(bytes.data() + at), size);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Each member's answer, by the member's name.
std::map<std::string, bool> read_archive(ByteView archive) {
  std::map<std::string, bool> members;
  std::string_view long_names;
  for (std::size_t at = kArchiveMagic.size(); at < archive.size();) {
    const std::string_view name = field(archive, at, 16);
    const std::string size_text(field(archive, at + 48, 10));
    if (size_text.empty() || size_text.find_first_not_of("0123456789") != std::string::npos)
      throw std::runtime_error("an archive member of no size");
    const std::size_t size = std::stoull(size_text);
    const std::size_t data = at + kMemberHeaderSize;
    check_range(archive, data, size);
    const ByteView contents = archive.subspan(data, size);
    // The pad byte after an odd size is not part of that size and has to be stepped over.
    at = data + size + size % 2;

    std::string member;
    if (name == "/" || name == "/SYM64/") continue;  // the symbol tables
    if (name == "//") {
      long_names = std::string_view(reinterpret_cast<const char*>(contents.data()), size);
      continue;
    }
    // A slash and a number is an offset into the long names: /15 means the name that starts at
    // byte 15.
    if (name.size() > 1 && name[0] == '/') {
      const std::size_t offset = std::stoull(std::string(name.substr(1)));
      if (offset >= long_names.size()) throw std::runtime_error("an archive member of no name");
      member = long_names.substr(offset, long_names.find('\n', offset) - offset);
    } else {
      member = name;
    }
    // GNU archives end a name with a slash, in the header and in the table of long names alike, so
    // foo.o/ becomes foo.o.
    if (!member.empty() && member.back() == '/') member.pop_back();
    const bool guarded = object_compiled_with_guard(contents);
    const auto [entry, added] = members.emplace(member, guarded);
    if (!added) entry->second = entry->second && guarded;
  }
  return members;
}

// PDBs may hold Windows separators; with one form for all, a file has one key in the cache and the
// search for the last slash works.
std::string native_path(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

}  // namespace

bool ObjectFeatures::compiled_with_guard(const std::string& file, const std::string& member) {
  const std::string path = native_path(file);
  auto archive = archives_.find(path);
  if (archive == archives_.end()) {
    const Bytes bytes = read_file(path);
    try {
      if (bytes.size() < kArchiveMagic.size() ||
          std::memcmp(bytes.data(), kArchiveMagic.data(), kArchiveMagic.size()) != 0)
        return object_compiled_with_guard(bytes);
      // Stored only once the whole archive has been read, so a failure leaves no partial entry.
      archive = archives_.emplace(path, read_archive(bytes)).first;
    } catch (const std::runtime_error& error) {
      // The errors from parsing do not say which file they concern, so the path is put in front.
      throw std::runtime_error(path + ": " + error.what());
    }
  }
  std::string name = native_path(member);
  auto found = archive->second.find(name);
  if (found == archive->second.end()) {
    // Falls back to the part after the last slash; without a slash this is the same name again.
    name = name.substr(name.find_last_of('/') + 1);
    found = archive->second.find(name);
  }
  if (found == archive->second.end()) throw std::runtime_error(path + " holds no member " + member);
  return found->second;
}

}  // namespace guard_targets
