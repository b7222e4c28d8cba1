/*
 * Builds PDB files from a description of a link and checks what read_link_record makes of them:
 * the modules in their order, and the contributions with section and offset turned into an RVA,
 * sorted by it. The good record is read once for each version of the contributions' layout. The
 * refusal tests then change that record before it is written, or damage the bytes or streams
 * after, and look for the reason in the message.
 */
#include "program_database.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builders.h"
#include "refusal.h"

namespace guard_targets {
namespace {

using fixtures::kCode;
using fixtures::kContributionsV2;
using fixtures::kContributionsV60;
using fixtures::kWritableData;
using fixtures::PdbContents;
using fixtures::refused;
using fixtures::TempDir;

// A link's record as lld writes it, over more than one block of each
// stream: the modules, then pieces of the sections in no order, and
// section headers from before a strip, where the sections that the strip
// removes still come first.
PdbContents link_record() {
  PdbContents contents;
  contents.modules = {{"main.o", "C:\\build\\main.o"},
                      {"crt2.o", "/usr/x86_64-w64-mingw32/lib/libmingw32.a"},
                      {"* Linker *", ""}};
  // With the three above, this makes 17 modules, so 16 is the last index a contribution can name.
  for (int i = 0; i < 14; ++i)
    contents.modules.push_back({"module" + std::string(static_cast<std::size_t>(i), 'x') + ".o",
                                "lib" + std::to_string(i) + ".a"});
  // Sections are numbered from 1, so these are 1 to 13, and .debug0 at 0x20000 is section 1.
  for (std::uint32_t i = 0; i < 13; ++i)
    contents.sections.push_back({".debug" + std::to_string(i), 0x20000 + 0x1000 * i, 0x100});
  contents.sections.push_back({".text", 0x1000, 0x2000});  // section 14
  contents.sections.push_back({".data", 0x4000, 0x200});   // section 15
  contents.contributions = {
      {14, 0x10, 0x20, kCode, 0},       {15, 0x8, 0x10, kWritableData, 1},
      {14, 0x0, 0x10, kCode, 2},        {0, 0x30, 0x10, kCode, 0},  // no section
      {14, 0x40, 0, kCode, 1},          {14, 0x50, -4, kCode, 1},   // no size
      {1, 0x0, 0x8, kWritableData, 16},
  };
  return contents;
}

// The parameter is the version of the contributions' layout to write.
class ProgramDatabase : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(ProgramDatabase, ReadsTheModulesAndTheContributionsByAddress) {
  PdbContents contents = link_record();
  contents.contributions_version = GetParam();
  const TempDir dir;
  const LinkRecord record = read_link_record(dir.write("program.pdb", fixtures::pdb(contents)));

  // The counts are asserted, not just expected, since the loop below indexes both lists.
  ASSERT_EQ(record.modules.size(), contents.modules.size());
  for (std::size_t i = 0; i < contents.modules.size(); ++i) {
    EXPECT_EQ(record.modules[i].name, contents.modules[i].name);
    EXPECT_EQ(record.modules[i].object_file, contents.modules[i].object_file);
  }
  struct Expected {
    std::uint32_t rva, size, characteristics;
    std::uint16_t module;
  };
  // Each RVA is the section's address plus the offset: offset 0x8 in section 15, at 0x4000, gives
  // 0x4008. Of the seven contributions written, the three with no section or no positive size are
  // left out. The last one names module 16, which checks the far end of the list of modules.
  const std::vector<Expected> expected = {{0x1000, 0x10, kCode, 2},
                                          {0x1010, 0x20, kCode, 0},
                                          {0x4008, 0x10, kWritableData, 1},
                                          {0x20000, 0x8, kWritableData, 16}};
  ASSERT_EQ(record.contributions.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(record.contributions[i].rva, expected[i].rva);
    EXPECT_EQ(record.contributions[i].size, expected[i].size);
    EXPECT_EQ(record.contributions[i].characteristics, expected[i].characteristics);
    EXPECT_EQ(record.contributions[i].module, expected[i].module);
  }
}

INSTANTIATE_TEST_SUITE_P(Versions, ProgramDatabase,
                         ::testing::Values(kContributionsV60, kContributionsV2));

TEST(ProgramDatabaseRefusals, RefusesMalformedFilesSayingWhy) {
  // Each change is made to a new record, so the cases do not add up.
  const auto with = [](auto change) {
    PdbContents contents = link_record();
    change(contents);
    return fixtures::pdb(contents);
  };
  const Bytes good = fixtures::pdb(link_record());
  Bytes not_msf = good;
  // This is the C after "Microsoft " in the signature, so the file differs from a good one in the
  // case of one letter.
  not_msf[10] = 'c';
  Bytes no_block_size = good;
  // The block size follows the signature's 32 bytes. Block offsets and counts are worked out from
  // it, so zero has to be refused before it is used.
  fixtures::set(no_block_size, 32, std::uint32_t{0});
  Bytes cut = good;
  // The header still describes the whole file, so some of the blocks it counts are gone.
  cut.resize(cut.size() / 2);
  Bytes dbi = fixtures::dbi_stream(link_record(), 4);
  // The DBI header takes 64 bytes, so this ends inside it.
  dbi.resize(60);
  const Bytes short_dbi = fixtures::msf({Bytes{}, Bytes{}, Bytes{}, dbi}, 512);
  // The DBI stream is number 3, the last of four here, and it says that the section headers are in
  // stream 9.
  const Bytes no_header_stream =
      fixtures::msf({Bytes{}, Bytes{}, Bytes{}, fixtures::dbi_stream(link_record(), 9)}, 512);

  struct Case {
    const char* name;
    Bytes file;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"not an MSF file", not_msf, "not a PDB"},
      {"no block size", no_block_size, "no block size"},
      {"blocks past the end", cut, "truncated"},
      {"DBI header cut short", short_dbi, "truncated"},
      {"contributions of another version",
       with([](PdbContents& c) { c.contributions_version = 0xEFFE0000 + 20000101; }),
       "unknown version"},
      {"a contribution of no module", with([](PdbContents& c) {
         // One past the last module, 16.
         c.contributions.push_back({14, 0, 4, kCode, 17});
       }),
       "names no module"},
      {"a contribution to a section with no header", with([](PdbContents& c) {
         // There are 15 section headers, so 16 is the first number without one.
         c.contributions.push_back({16, 0, 4, kCode, 0});
       }),
       "truncated"},
      {"debug header without the section headers",
       with([](PdbContents& c) { c.debug_header_entries = 5; }), "keeps no section headers"},
      {"section headers in no stream", no_header_stream, "has no stream 9"},
  };
  const TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("program.pdb", c.file);
    EXPECT_TRUE(refused([&] { read_link_record(path); }, {c.says}));
  }
  const std::string missing = dir.path() + "/missing.pdb";
  EXPECT_TRUE(refused([&] { read_link_record(missing); }, {"cannot open", missing}));
}

}  // namespace
}  // namespace guard_targets
