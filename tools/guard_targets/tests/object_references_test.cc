#include "object_references.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "builders.h"
#include "refusal.h"

namespace guard_targets {
namespace {

using fixtures::CoffRelocation;
using fixtures::CoffSection;
using fixtures::CoffSymbol;
using fixtures::kCode;
using fixtures::put;
using fixtures::TempDir;

constexpr std::uint32_t kText = 0x1000;
constexpr std::uint16_t kRel32 = 4;
constexpr std::uint32_t kField = 0x10;  // in each piece of code
// Where the program's code calls or takes the address of, as it holds it,
// and where the symbols of the pieces' relocations are.
constexpr std::uint32_t kFirstTarget = 0x1800;
constexpr std::uint32_t kSecondTarget = 0x1900;
constexpr std::uint32_t kFirstSymbol = 0x1A00;
constexpr std::uint32_t kSecondSymbol = 0x1B00;

// A piece of code of 0x40 bytes with an instruction of these bytes before
// a field at kField, as the object holds it (the field 0).
Bytes piece(const Bytes& before) {
  Bytes code(0x40, 0x90);
  fixtures::set_bytes(code, kField - before.size(), before);
  fixtures::set_bytes(code, kField, Bytes(4, 0));
  return code;
}

// An object of unguarded code: its pieces, each with one relocation at
// kField (at `offsets` instead, where given) to the symbol of that index:
// 0 and 1 are external, public symbols of the program at kFirstSymbol and
// kSecondSymbol; 2 and 4 are the sections of the first and the second
// piece (each section symbol has an auxiliary record).
struct Input {
  std::vector<Bytes> pieces;
  std::vector<std::uint32_t> symbols;
  std::vector<std::uint32_t> offsets;
};

Bytes object(const Input& input) {
  std::vector<CoffSection> sections;
  for (std::size_t i = 0; i < input.pieces.size(); ++i) {
    const std::uint32_t offset = i < input.offsets.size() ? input.offsets[i] : kField;
    sections.push_back({".text$" + std::to_string(i),
                        kCode,
                        input.pieces[i],
                        {CoffRelocation{offset, input.symbols[i], kRel32}}});
  }
  return fixtures::coff_object({{"first", 0, {}, 0, 2},
                                {"second", 0, {}, 0, 2},
                                {".text$0", 0, {Bytes(18)}, 1, 3},
                                {".text$1", 0, {Bytes(18)}, 2, 3},
                                {"@feat.00", 1, {}}},
                               fixtures::CoffForm::kRegular, sections);
}

// The program: its code, with contributions of the first piece's bytes at
// `at`, each holding the instruction with its field relocated to the target
// of the same index.
struct Placed {
  std::vector<std::uint32_t> at;
  std::vector<std::uint32_t> targets;
};

ObjectReferences references_of(const Input& input, const Placed& placed) {
  Bytes text(0x1000, 0xCC);
  LinkRecord record;
  const TempDir dir;
  record.modules = {{"input.o", dir.write("input.o", object(input))}};
  record.publics = {{"first", kFirstSymbol}, {"second", kSecondSymbol}};
  for (std::size_t i = 0; i < placed.at.size(); ++i) {
    Bytes code = input.pieces.front();
    const std::uint32_t field = placed.at[i] + kField;
    std::uint32_t relative = placed.targets[i] - (field + 4);
    fixtures::set(code, kField, relative);
    fixtures::set_bytes(text, placed.at[i] - kText, code);
    record.contributions.push_back(
        {placed.at[i], 0x40, kCode, 0, fixtures::jam_crc(input.pieces.front())});
  }
  fixtures::PeLayout layout;
  layout.sections = {{".text", kText, kCode, text}};
  const PeImage image(fixtures::pe_image(layout));
  LinkInputs inputs;
  return read_object_references(image, record, inputs);
}

TEST(ObjectReferences, AlikePiecesPlacedTogetherAreReadInTheProgram) {
  // Two pieces alike, both in the program: whichever is where, the calls
  // go where the program's bytes say, not where their symbols are.
  const Bytes call = piece({0xE8});
  const ObjectReferences found =
      references_of({{call, call}, {0, 1}, {}}, {{0x1100, 0x1200}, {kFirstTarget, kSecondTarget}});
  EXPECT_EQ(found.branch_targets, (std::set<std::uint32_t>{kFirstTarget, kSecondTarget}));
  EXPECT_TRUE(found.address_taken.empty());
  EXPECT_TRUE(found.unplaced.empty());
}

TEST(ObjectReferences, PiecesNotPlacedReferToTheirSymbols) {
  const Bytes call = piece({0xE8});
  // Two calls, with fields at kField and 8 bytes after.
  Bytes two_calls = call;
  fixtures::set_bytes(two_calls, kField + 7, {0xE8, 0, 0, 0, 0});
  struct Case {
    const char* name;
    Input input;
    Placed placed;
  };
  const std::vector<Case> cases = {
      // One of two pieces alike is not in the program (the link dropped
      // it): which is cannot be told.
      {"one of two alike in the program", {{call, call}, {0, 1}, {}}, {{0x1100}, {kFirstTarget}}},
      // Alike in their bytes, but with relocations in other places.
      {"relocations elsewhere",
       {{two_calls, two_calls}, {0, 1}, {kField, kField + 8}},
       {{0x1100, 0x1200}, {kFirstTarget, kSecondTarget}}},
      // The PDB's piece is of other bytes.
      {"another CRC", {{call}, {0}, {}}, {{}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ObjectReferences found = references_of(c.input, c.placed);
    std::set<std::uint32_t> expected = {kFirstSymbol};
    if (c.input.symbols.size() > 1) expected.insert(kSecondSymbol);
    EXPECT_EQ(found.branch_targets, expected);
    EXPECT_TRUE(found.unplaced.empty());
  }
}

TEST(ObjectReferences, AReferenceToAPieceOfTheObjectByItsSection) {
  const Bytes lea = piece({0x48, 0x8D, 0x05});
  const Bytes call = piece({0xE8});
  // From a piece that is not placed to one that is placed with another
  // alike: either of their addresses.
  ObjectReferences found = references_of({{call, call, lea}, {0, 1, 2}, {}},
                                         {{0x1100, 0x1200}, {kFirstTarget, kSecondTarget}});
  EXPECT_EQ(found.address_taken, (std::set<std::uint32_t>{0x1100, 0x1200}));
  EXPECT_EQ(found.branch_targets, (std::set<std::uint32_t>{kFirstTarget, kSecondTarget}));
  EXPECT_TRUE(found.unplaced.empty());
  // A call of a piece placed nowhere: nothing to keep for a direct call.
  Bytes other_call = call;
  other_call[0] = 0xCC;
  found = references_of({{call, other_call}, {0, 4}, {}}, {{0x1100}, {kFirstTarget}});
  EXPECT_EQ(found.branch_targets, std::set<std::uint32_t>{kFirstTarget});
  EXPECT_TRUE(found.unplaced.empty());
  // A lea of it: the object's code may be referred to, wherever it is.
  found = references_of({{call, lea}, {0, 4}, {}}, {{0x1100}, {kFirstTarget}});
  ASSERT_EQ(found.unplaced.size(), 1u);
  EXPECT_EQ(found.unplaced[0].begin, 0x1100u);
  EXPECT_EQ(found.unplaced[0].end, 0x1140u);
}

TEST(ObjectReferences, OfMembersThatShareANameTheOneThatFitsThePdb) {
  // Two members input.o, of which the program holds the second's code.
  const Bytes call = piece({0xE8});
  Bytes other = call;
  other[0] = 0xCC;
  Bytes text(0x1000, 0xCC);
  Bytes code = call;
  fixtures::set(code, kField, kFirstTarget - (0x1100 + kField + 4));
  fixtures::set_bytes(text, 0x100, code);
  fixtures::PeLayout layout;
  layout.sections = {{".text", kText, kCode, text}};
  const PeImage image(fixtures::pe_image(layout));
  for (const bool fits : {true, false}) {
    SCOPED_TRACE(fits ? "one fits" : "none fits");
    const TempDir dir;
    LinkRecord record;
    record.modules = {
        {"input.o", dir.write("libinput.a", fixtures::archive({
                                                {"input.o", object({{other}, {0}, {}})},
                                                {"input.o", object({{call}, {0}, {}})},
                                            }))}};
    record.publics = {{"first", kFirstSymbol}};
    record.contributions = {{0x1100, 0x40, kCode, 0, fixtures::jam_crc(fits ? call : Bytes(8))}};
    LinkInputs inputs;
    const ObjectReferences found = read_object_references(image, record, inputs);
    // Read in the program where one fits; of neither, nothing is known.
    EXPECT_EQ(found.branch_targets,
              fits ? std::set<std::uint32_t>{kFirstTarget} : std::set<std::uint32_t>{});
    EXPECT_EQ(found.unplaced.size(), fits ? 0u : 1u);
  }
}

TEST(ObjectReferences, RefusesARelocationOfNoSymbol) {
  const TempDir dir;
  LinkRecord record;
  record.modules = {{"input.o", dir.write("input.o", object({{piece({0xE8})}, {7}, {}}))}};
  fixtures::PeLayout layout;
  layout.sections = {{".text", kText, kCode, Bytes(0x100, 0xCC)}};
  const PeImage image(fixtures::pe_image(layout));
  LinkInputs inputs;
  EXPECT_TRUE(fixtures::refused([&] { read_object_references(image, record, inputs); },
                                {"names no symbol"}));
}

}  // namespace
}  // namespace guard_targets
