#include "object_references.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

namespace guard_targets {

namespace {

constexpr std::uint32_t kLinkInfo = 0x200;          // IMAGE_SCN_LNK_INFO: the linker's directives
constexpr std::uint32_t kLinkRemove = 0x800;        // IMAGE_SCN_LNK_REMOVE
constexpr std::uint32_t kDiscardable = 0x02000000;  // IMAGE_SCN_MEM_DISCARDABLE: debug information
constexpr std::uint32_t kUninitialisedData = 0x80;

// Not the unwind table (.pdata, and GCC's .pdata$NAME and .pdata.NAME).
bool loaded(const ObjectSection& section) {
  const std::string& name = section.name;
  return (section.characteristics & (kLinkInfo | kLinkRemove | kDiscardable)) == 0 &&
         name != ".pdata" && !name.starts_with(".pdata$") && !name.starts_with(".pdata.");
}

// The rel32 of call (E8), jmp (E9) or jcc (0F 80-8F). The field of a
// RIP-relative operand follows a ModRM byte of mod 00 and r/m 101, which is
// none of those bytes.
bool branch(const ObjectSection& section, const ObjectRelocation& relocation) {
  if (!section.code() || relocation.type != kRelocationRel32 || relocation.offset == 0 ||
      relocation.offset > section.data.size())
    return false;
  const std::uint8_t before = section.data[relocation.offset - 1];
  return before == 0xE8 || before == 0xE9 ||
         (relocation.offset >= 2 && section.data[relocation.offset - 2] == 0x0F &&
          (before & 0xF0) == 0x80);
}

// The bytes after a RIP-relative field that its instruction still holds.
std::uint32_t rel32_tail(std::uint16_t type) { return 4 + (type - kRelocationRel32); }

bool relative(std::uint16_t type) {
  return type >= kRelocationRel32 && type <= kRelocationRel32Last;
}

bool holds_address(std::uint16_t type) {
  return type == kRelocationAddr64 || type == kRelocationAddr32 || type == kRelocationAddr32Nb ||
         relative(type);
}

// What the field of this type (one that holds an address) at an RVA of the
// program refers to, as an RVA; nothing for an address outside the image.
std::optional<std::uint32_t> referred_to(const PeImage& image, std::uint32_t at,
                                         std::uint16_t type) {
  const std::uint64_t base = image.image_base();
  switch (type) {
    case kRelocationAddr64: {
      const auto address = image.read<std::uint64_t>(at);
      if (address < base || address - base > 0xFFFFFFFF) return std::nullopt;
      return static_cast<std::uint32_t>(address - base);
    }
    case kRelocationAddr32: {
      const auto address = image.read<std::uint32_t>(at);
      if (address < base) return std::nullopt;
      return static_cast<std::uint32_t>(address - base);
    }
    case kRelocationAddr32Nb: return image.read<std::uint32_t>(at);
    default:
      return at + rel32_tail(type) + static_cast<std::uint32_t>(image.read<std::int32_t>(at));
  }
}

// The addend that the object holds in the field.
std::int64_t addend(const ObjectSection& section, const ObjectRelocation& relocation) {
  if (relocation.type == kRelocationAddr64)
    return read_le<std::int64_t>(section.data, relocation.offset);
  return read_le<std::int32_t>(section.data, relocation.offset);
}

// Where an object's sections are in the program: each placed section's
// possible RVAs (one, unless it was placed with sections alike).
class Placement {
 public:
  Placement(const CoffObject& object, const std::vector<const Contribution*>& contributions) {
    using Key = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>;
    std::map<Key, std::vector<std::uint32_t>> pieces;
    for (const Contribution* piece : contributions)
      pieces[{piece->characteristics, piece->size, piece->data_crc}].push_back(piece->rva);
    std::map<Key, std::vector<std::size_t>> alike;
    const auto& sections = object.sections();
    for (std::size_t i = 0; i < sections.size(); ++i)
      if (sections[i].size != 0 && (sections[i].characteristics & kUninitialisedData) == 0)
        alike[{sections[i].characteristics, sections[i].size, jam_crc(sections[i].data)}].push_back(
            i);
    rvas_.resize(sections.size());
    for (const auto& [key, indices] : alike) {
      const auto found = pieces.find(key);
      if (found == pieces.end() || found->second.size() != indices.size()) continue;
      const auto layout = [&](std::size_t i) {
        std::vector<std::pair<std::uint32_t, std::uint16_t>> fields;
        for (const ObjectRelocation& r : sections[i].relocations)
          fields.emplace_back(r.offset, r.type);
        std::sort(fields.begin(), fields.end());
        return fields;
      };
      const auto first = layout(indices.front());
      if (!std::all_of(indices.begin(), indices.end(),
                       [&](std::size_t i) { return layout(i) == first; }))
        continue;
      for (const std::size_t i : indices) rvas_[i] = found->second;
    }
  }

  // Empty: not placed.
  const std::vector<std::uint32_t>& rvas(std::size_t section) const { return rvas_[section]; }

  // Whether a section of this object is placed at each of the
  // contributions of initialised data or code: whether they are its.
  bool all_placed(const std::vector<const Contribution*>& contributions) const {
    const auto pieces =
        std::count_if(contributions.begin(), contributions.end(), [](const Contribution* piece) {
          return (piece->characteristics & kUninitialisedData) == 0;
        });
    const auto placed =
        std::count_if(rvas_.begin(), rvas_.end(), [](const auto& rvas) { return !rvas.empty(); });
    return placed == pieces;
  }

 private:
  std::vector<std::vector<std::uint32_t>> rvas_;
};

class ObjectReader {
 public:
  ObjectReader(const PeImage& image, const LinkRecord& record, const CoffObject& object,
               Placement placement, ObjectReferences& found)
      : image_(image),
        record_(record),
        object_(object),
        placement_(std::move(placement)),
        found_(found) {}

  // False when something that may take an address could not be placed.
  bool read(bool compiled_with_guard) {
    bool placed = true;
    const auto& sections = object_.sections();
    for (std::size_t i = 0; i < sections.size(); ++i) {
      const ObjectSection& section = sections[i];
      if (compiled_with_guard) {
        if (section.name != ".gfids$y") continue;
        for (std::size_t at = 0; at + 4 <= section.data.size(); at += 4) {
          const auto places = symbol_places(read_le<std::uint32_t>(section.data, at));
          if (!places)
            placed = false;
          else
            found_.address_taken.insert(places->begin(), places->end());
        }
        continue;
      }
      if (!loaded(section)) continue;
      for (const ObjectRelocation& relocation : section.relocations) {
        // A relative field in data is the difference of two labels (GCC's
        // jump tables), no address.
        if (!holds_address(relocation.type) || (relative(relocation.type) && !section.code()))
          continue;
        const bool is_branch = branch(section, relocation);
        std::set<std::uint32_t>& kind = is_branch ? found_.branch_targets : found_.address_taken;
        if (!placement_.rvas(i).empty()) {
          for (const std::uint32_t rva : placement_.rvas(i))
            if (const auto target = referred_to(image_, rva + relocation.offset, relocation.type))
              kind.insert(*target);
          continue;
        }
        const auto places = symbol_places(relocation.symbol);
        if (!places) {
          placed = placed && is_branch;
          continue;
        }
        const std::int64_t offset = addend(section, relocation);
        for (const std::uint32_t place : *places)
          kind.insert(static_cast<std::uint32_t>(place + offset));
      }
    }
    return placed;
  }

 private:
  // Where the symbol may be in the program: nowhere for one that the link
  // left undefined, absolute or of the debug information; nullopt when it
  // lies in a section that is not placed.
  std::optional<std::set<std::uint32_t>> symbol_places(std::uint32_t index) const {
    const ObjectSymbol& symbol = object_.symbol(index);
    if (symbol.external()) {
      const auto public_symbol = record_.publics.find(symbol.name);
      if (public_symbol != record_.publics.end()) return std::set{public_symbol->second};
    }
    if (symbol.section <= 0) return std::set<std::uint32_t>{};
    const auto section = static_cast<std::size_t>(symbol.section - 1);
    if (section >= object_.sections().size() || placement_.rvas(section).empty())
      return std::nullopt;
    std::set<std::uint32_t> places;
    for (const std::uint32_t rva : placement_.rvas(section)) places.insert(rva + symbol.value);
    return places;
  }

  const PeImage& image_;
  const LinkRecord& record_;
  const CoffObject& object_;
  const Placement placement_;
  ObjectReferences& found_;
};

}  // namespace

ObjectReferences read_object_references(const PeImage& image, const LinkRecord& record,
                                        LinkInputs& inputs) {
  std::vector<std::vector<const Contribution*>> by_module(record.modules.size());
  for (const Contribution& piece : record.contributions) by_module[piece.module].push_back(&piece);
  ObjectReferences found;
  for (std::size_t m = 0; m < record.modules.size(); ++m) {
    const Module& module = record.modules[m];
    if (module.object_file.empty()) continue;  // what the linker made itself
    // Of members that share the module's name, the one whose sections the
    // contributions are, each of them, if only one is.
    const std::vector<const CoffObject*> candidates =
        inputs.objects(module.object_file, module.name);
    const CoffObject* object = nullptr;
    std::optional<Placement> placement;
    for (const CoffObject* candidate : candidates) {
      Placement tried(*candidate, by_module[m]);
      if (candidates.size() > 1 && !tried.all_placed(by_module[m])) continue;
      if (object != nullptr) {
        object = nullptr;
        break;
      }
      object = candidate;
      placement.emplace(std::move(tried));
    }
    if (object != nullptr && object->import_entry()) continue;
    const bool placed =
        object != nullptr && ObjectReader(image, record, *object, std::move(*placement), found)
                                 .read(inputs.compiled_with_guard(module.object_file, module.name));
    if (placed) continue;
    for (const Contribution* piece : by_module[m])
      if ((piece->characteristics & 0x20000000) != 0)
        found.unplaced.push_back({piece->rva, piece->rva + piece->size});
  }
  std::sort(found.unplaced.begin(), found.unplaced.end(),
            [](const CodeRange& a, const CodeRange& b) { return a.begin < b.begin; });
  return found;
}

}  // namespace guard_targets
