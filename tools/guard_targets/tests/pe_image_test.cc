/*
 * Parses small PE32+ images made by the fixtures and checks what PeImage gives back: header
 * fields, sections, data directories, and bytes looked up by RVA or by address. One good image of
 * two sections serves all the tests; they read it as it is, lower its count of directories, or
 * break one field or its length. A malformed image is refused in the constructor, while a bad
 * lookup is refused when it is made.
 */
#include "pe_image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builders.h"
#include "refusal.h"

namespace guard_targets {
namespace {

using fixtures::kCode;
using fixtures::kFileHeader;
using fixtures::kOptionalHeader;
using fixtures::kPeSignature;
using fixtures::kReadOnlyData;
using fixtures::kSectionTable;
using fixtures::refused;
using fixtures::set;

// The second section takes 0x1800 bytes in memory but brings only 0x20 bytes of data, which leaves
// a range that is loaded but has nothing in the file.
Bytes two_sections() {
  fixtures::PeLayout layout;
  layout.sections = {{".text", 0x1000, kCode, Bytes(0x30, 0xC3)},
                     {".rdata", 0x2000, kReadOnlyData, Bytes(0x20, 0x11), 0x1800}};
  layout.directories[10] = {0x2000, 0x140};
  return fixtures::pe_image(layout);
}

TEST(PeImage, ReadsTheHeadersSectionsAndDirectories) {
  const PeImage image(two_sections());
  EXPECT_EQ(image.image_base(), 0x140000000u);
  EXPECT_EQ(image.dll_characteristics(), fixtures::kGuardCf | 0x0160);
  ASSERT_EQ(image.sections().size(), 2u);
  EXPECT_EQ(image.sections()[1].name, ".rdata");
  EXPECT_EQ(image.sections()[1].extent(), 0x1800u);
  EXPECT_EQ(image.directory(Directory::kLoadConfig).rva, 0x2000u);
  EXPECT_EQ(image.directory(Directory::kLoadConfig).size, 0x140u);
  EXPECT_EQ(image.read<std::uint32_t>(0x1004), 0xC3C3C3C3u);
  EXPECT_EQ(image.rva_of(0x140002010), 0x2010u);
  // Loaded but not in the file: the rest of .rdata is zeros the loader
  // makes, which the tool cannot read or change.
  EXPECT_EQ(image.section_at(0x2400), &image.sections()[1]);
  EXPECT_TRUE(refused([&] { image.read<std::uint32_t>(0x2400); }, {"no file data at RVA 9216"}));
  // The start is readable but the range runs past the section's file data: a view is given whole
  // or not at all.
  EXPECT_TRUE(refused([&] { image.view(0x1000, 0x201); }, {"no file data at RVA 4096"}));
  // One below the base, where an unsigned subtraction would wrap round to a huge RVA.
  EXPECT_TRUE(refused([&] { image.rva_of(0x140000000 - 1); }, {"lies outside the image"}));
  // The last section ends at 0x3800, which rounds up to 0x4000 in pages of 0x1000, so this is the
  // first address past the image.
  EXPECT_TRUE(refused([&] { image.rva_of(0x140004000); }, {"lies outside the image"}));
}

TEST(PeImage, ReadsOnlyTheDirectoriesTheHeaderCounts) {
  Bytes bytes = two_sections();
  // In a PE32+ optional header the count of directories is at 108 and the entries, of 8 bytes
  // each, begin at 112; entry 9 is thus at 184. A count of 10 keeps entries 0 to 9, so TLS is the
  // last one in and the load configuration, entry 10, the first one out.
  constexpr std::size_t kTls = kOptionalHeader + 112 + std::size_t{8} * 9;
  set(bytes, kTls, std::uint32_t{0x2100});
  set(bytes, kTls + 4, std::uint32_t{40});
  set(bytes, kOptionalHeader + 108, std::uint32_t{10});
  PeImage image(bytes);
  EXPECT_EQ(image.directory(Directory::kTls).rva, 0x2100u);
  // The entry's bytes are still in the file, so zeros here show that the count is heeded.
  EXPECT_EQ(image.directory(Directory::kLoadConfig).rva, 0u);
  EXPECT_EQ(image.directory(Directory::kLoadConfig).size, 0u);
  EXPECT_TRUE(refused(
      [&] {
        image.set_directory(Directory::kLoadConfig, {0x2000, 0x140});
      },
      {"no such data directory"}));
}

TEST(PeImage, RefusesWhatIsNotAWholePe32PlusImage) {
  const Bytes good = two_sections();
  // The type of the value sets how many bytes are overwritten, hence the explicit types in the
  // cases.
  const auto with = [&](std::size_t at, auto value) {
    Bytes bytes = good;
    set(bytes, at, value);
    return bytes;
  };
  const auto cut = [&](std::size_t size) { return Bytes(good.begin(), good.begin() + size); };
  struct Case {
    const char* name;
    Bytes bytes;
    std::string says;
  };
  // Many cases miss by the least amount: 0x3F is one byte short of a DOS header, 17 directories
  // are one more than the 16 there is room for, and the last cut takes a single byte of section
  // data. Numbers are little-endian, so 0x4D5A is stored as "ZM". Section headers take 40 bytes,
  // so the cut at 60 falls halfway through the second.
  const std::vector<Case> cases = {
      {"shorter than a DOS header", cut(0x3F), "no MZ header"},
      {"no MZ", with(0, std::uint16_t{0x4D5A}), "no MZ header"},
      {"PE header past the end", cut(kPeSignature + 2), "truncated"},
      {"signature offset past the end", with(0x3C, std::uint32_t{0x7FFFFFFF}), "truncated"},
      {"no PE signature", with(kPeSignature, std::uint32_t{0x00004550 + 1}), "no PE signature"},
      {"another machine", with(kFileHeader, std::uint16_t{0x14C}), "not an x86-64 image"},
      {"PE32", with(kOptionalHeader, std::uint16_t{0x10B}), "not a PE32+ image"},
      {"more directories than the header holds", with(kOptionalHeader + 108, std::uint32_t{17}),
       "do not fit in the optional header"},
      {"section headers past the end", cut(kSectionTable + 60), "truncated"},
      {"more sections than headers", with(kFileHeader + 2, std::uint16_t{200}), "truncated"},
      {"section data past the end", cut(good.size() - 1), "truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(refused([&] { PeImage image(c.bytes); }, {c.says}));
  }
}

}  // namespace
}  // namespace guard_targets
