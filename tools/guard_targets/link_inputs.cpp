/*
 * Loads the object files and archives of a link on demand and answers for a named member with its
 * parsed objects or with whether they have the guard. Both public methods go through members,
 * which on the first request for a file splits an archive with read_archive, parses each object
 * and keeps the result in files_. Later requests are served from that map, and the pointers that
 * objects hands out point into it.
 */
#include "link_inputs.h"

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
constexpr std::string_view kArchiveMagic = "!<arch>\n";
constexpr std::size_t kMemberHeaderSize = 60;

// Header fields are padded with spaces on the right. For a blank field npos + 1 wraps to 0 and the
// result is empty. The view points into bytes.
std::string_view field(ByteView bytes, std::size_t at, std::size_t size) {
  check_range(bytes, at, size);
  std::string_view text(reinterpret_cast<const char*>(bytes.data() + at), size);
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Each member's bytes, by the member's name.
std::vector<std::pair<std::string, Bytes>> read_archive(ByteView archive) {
  std::vector<std::pair<std::string, Bytes>> members;
  // Filled by the "//" member, which has to come before any member that refers to it.
  std::string_view long_names;
  for (std::size_t at = kArchiveMagic.size(); at < archive.size();) {
    const std::string_view name = field(archive, at, 16);
    const std::string size_text(field(archive, at + 48, 10));
    // With digits only, and 10 at most, the conversion below can neither fail nor overflow.
    if (size_text.empty() || size_text.find_first_not_of("0123456789") != std::string::npos)
      throw std::runtime_error("an archive member of no size");
    const std::size_t size = std::stoull(size_text);
    const std::size_t data = at + kMemberHeaderSize;
    check_range(archive, data, size);
    const ByteView contents = archive.subspan(data, size);
    // Members start at even offsets: a first member of 5 bytes has its data at 68 and the next
    // header at 74. Advancing here lets the skipped members below simply continue.
    at = data + size + size % 2;

    std::string member;
    if (name == "/" || name == "/SYM64/") continue;  // the symbol tables
    if (name == "//") {
      long_names = std::string_view(reinterpret_cast<const char*>(contents.data()), size);
      continue;
    }
    if (name.size() > 1 && name[0] == '/') {
      const std::size_t offset = std::stoull(std::string(name.substr(1)));
      if (offset >= long_names.size()) throw std::runtime_error("an archive member of no name");
      // A name runs to the newline, or to the end of the table if there is none, as substr cuts
      // the length down.
      member = long_names.substr(offset, long_names.find('\n', offset) - offset);
    } else {
      member = name;
    }
    if (!member.empty() && member.back() == '/') member.pop_back();
    members.emplace_back(std::move(member), Bytes(contents.begin(), contents.end()));
  }
  return members;
}

std::string native_path(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// An object without @feat.00 counts as not guarded.
bool guarded(const CoffObject& object) {
  return (object.features().value_or(0) & kGuardCfFeature) != 0;
}

}  // namespace

const std::vector<LinkInputs::Member>& LinkInputs::members(const std::string& file,
                                                           const std::string& member) {
  const std::string path = native_path(file);
  auto found = files_.find(path);
  if (found == files_.end()) {
    std::map<std::string, std::vector<Member>> members;
    Bytes bytes = read_file(path);
    try {
      if (bytes.size() < kArchiveMagic.size() ||
          std::memcmp(bytes.data(), kArchiveMagic.data(), kArchiveMagic.size()) != 0) {
        // Parsed before the bytes are moved away into the member.
        CoffObject object(bytes);
        members[""].push_back({std::move(bytes), std::move(object)});
      } else {
        for (auto& [name, contents] : read_archive(bytes)) {
          CoffObject object(contents);
          members[name].push_back({std::move(contents), std::move(object)});
        }
      }
    } catch (const std::runtime_error& error) {
      throw std::runtime_error(path + ": " + error.what());
    }
    found = files_.emplace(path, std::move(members)).first;
  }
  const auto& members = found->second;
  // The empty name marks a plain object file, for which the member's name is not looked at.
  if (const auto object = members.find(""); object != members.end()) return object->second;
  std::string name = native_path(member);
  auto named = members.find(name);
  // The PDB may give a path where the archive has a bare name: dir/foo.o is then tried as foo.o.
  if (named == members.end()) named = members.find(name.substr(name.find_last_of('/') + 1));
  if (named == members.end()) throw std::runtime_error(path + " holds no member " + member);
  return named->second;
}

// The pointers stay valid as long as this LinkInputs, since a map's elements do not move when
// other files are added.
std::vector<const CoffObject*> LinkInputs::objects(const std::string& file,
                                                   const std::string& member) {
  std::vector<const CoffObject*> found;
  for (const Member& each : members(file, member)) found.push_back(&each.object);
  return found;
}

bool LinkInputs::compiled_with_guard(const std::string& file, const std::string& member) {
  const std::vector<Member>& found = members(file, member);
  // The list is never empty, as a name is stored only along with a member.
  return std::all_of(found.begin(), found.end(), [](const Member& m) { return guarded(m.object); });
}

}  // namespace guard_targets
