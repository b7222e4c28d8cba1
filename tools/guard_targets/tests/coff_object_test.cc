/*
 * Checks what CoffObject reads from objects that the builders make in memory, in the regular and
 * the big form, and what it refuses. One test reads back an object's sections, relocations and
 * symbols; the others cover an import entry, which has none of these, and header fields that point
 * past the end of the file.
 */
#include "coff_object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builders.h"
#include "refusal.h"

namespace guard_targets {
namespace {

using fixtures::coff_object;
using fixtures::CoffForm;
using fixtures::CoffSection;
using fixtures::refused;

class CoffObjectForms : public ::testing::TestWithParam<CoffForm> {};

TEST_P(CoffObjectForms, ReadsSectionsRelocationsAndSymbols) {
  const std::string long_section = ".text$_ZN7lumvane5probeEv";
  const std::vector<CoffSection> sections = {
      {".text", 0x60500020, {0xE8, 0, 0, 0, 0, 0xC3}, {{1, 3, 4}, {1, 0, 2}}},
      {long_section, 0x60501020, {0x90}, {}},
      {".bss", 0xC0500080, {}, {}},
  };
  // The table's indices count auxiliary records: .text is 0 and its record 1, the long-named
  // function 2, weak 3 and @feat.00 4. So 3 in the first relocation means weak, and symbol(1) and
  // symbol(5), a record and the first index past the end, must be refused.
  const Bytes bytes = coff_object({{".text", 0, {Bytes(18)}, 1, 3},
                                   {"a_function_of_a_long_name", 0x10, {}, 2, 2},
                                   {"weak", 0, {}, 0, 105},
                                   {"@feat.00", 0x800, {}}},
                                  GetParam(), sections);
  const CoffObject object(bytes);
  EXPECT_FALSE(object.import_entry());
  ASSERT_EQ(object.sections().size(), 3u);
  const ObjectSection& text = object.sections()[0];
  EXPECT_EQ(text.name, ".text");
  EXPECT_EQ(text.characteristics, 0x60500020u);
  EXPECT_TRUE(text.code());
  EXPECT_EQ(text.data, sections[0].data);
  EXPECT_EQ(text.size, 6u);
  ASSERT_EQ(text.relocations.size(), 2u);
  EXPECT_EQ(text.relocations[0].offset, 1u);
  EXPECT_EQ(text.relocations[0].symbol, 3u);
  EXPECT_EQ(text.relocations[0].type, 4);
  EXPECT_EQ(text.relocations[1].symbol, 0u);
  EXPECT_EQ(object.sections()[1].name, long_section);
  EXPECT_FALSE(object.sections()[2].code());

  EXPECT_EQ(object.symbol(0).name, ".text");
  EXPECT_EQ(object.symbol(0).section, 1);
  EXPECT_FALSE(object.symbol(0).external());
  const ObjectSymbol& function = object.symbol(2);  // after the section's auxiliary record
  EXPECT_EQ(function.name, "a_function_of_a_long_name");
  EXPECT_EQ(function.value, 0x10u);
  EXPECT_EQ(function.section, 2);
  EXPECT_TRUE(function.external());
  EXPECT_TRUE(object.symbol(3).external());
  EXPECT_EQ(object.symbol(3).section, 0);
  EXPECT_EQ(object.symbol(4).section, -1);
  EXPECT_EQ(object.features(), 0x800u);
  EXPECT_TRUE(refused([&] { object.symbol(1); }, {"names no symbol"}));
  EXPECT_TRUE(refused([&] { object.symbol(5); }, {"names no symbol"}));
}

INSTANTIATE_TEST_SUITE_P(Forms, CoffObjectForms,
                         ::testing::Values(CoffForm::kRegular, CoffForm::kBig));

TEST(CoffObject, AnImportEntryHasNothing) {
  const CoffObject object(fixtures::import_object("_setjmp", "msvcrt.dll"));
  EXPECT_TRUE(object.import_entry());
  EXPECT_TRUE(object.sections().empty());
  EXPECT_FALSE(object.features());
}

TEST(CoffObject, RefusesWhatLiesPastTheEnd) {
  const Bytes good = coff_object({{"@feat.00", 0, {}}}, CoffForm::kRegular,
                                 {{".text", 0x60500020, Bytes(8), {{0, 0, 4}}}});
  const std::size_t header = 20;  // the first section header
  struct Case {
    const char* name;
    std::size_t field;
    std::uint32_t value;
  };
  // Each case overwrites the file offset of one item: the section's contents, its relocations, or
  // the symbol table, whose offset is at 8 in the file header. 0xFFFF00 lies far past the end of
  // so small an object.
  const std::vector<Case> cases = {
      {"contents", header + 20, 0xFFFF00},
      {"relocations", header + 24, 0xFFFF00},
      {"symbols", 8, 0xFFFF00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy, so that one case's change does not carry over into the next. The constructor
    // itself must refuse; no member is called.
    Bytes bytes = good;
    fixtures::set(bytes, c.field, c.value);
    EXPECT_TRUE(refused([&] { CoffObject{bytes}; }, {"truncated"}));
  }
}

}  // namespace
}  // namespace guard_targets
