// Build IDs of ELF objects, as mapped and as files hold them, the name of
// an installed debug file, and the sections of a file: on notes laid out by
// the test, and on the test program itself.
#include "linux_calls.h"

#if LUMVANE_LINUX_CALLS
#include "build_id.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lumvane::platform {
namespace {

std::vector<unsigned char> bytes_of(BuildId id) { return {id.begin(), id.end()}; }

// The debug file's name, or "" when none is made.
std::string debug_file_name_of(const std::vector<unsigned char>& id) {
  char name[kDebugFileNameSize];
  std::memset(name, '#', sizeof name);
  if (!debug_file_name(id, name)) return "";
  return name;
}

TEST(DebugFileName, TheFirstByteNamesTheFolderTheRestTheFile) {
  EXPECT_EQ(debug_file_name_of({0xab, 0xcd}), "/usr/lib/debug/.build-id/ab/cd.debug");
  EXPECT_EQ(debug_file_name_of({0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x00, 0x10,
                                0xff, 0xfe, 0x0a, 0xa0, 0x5c, 0xc5, 0x7f, 0xf7, 0x80, 0x08}),
            "/usr/lib/debug/.build-id/01/23456789abcdef0010fffe0aa05cc57ff78008.debug");
  // The longest ID fills the name's storage.
  std::string longest = debug_file_name_of(std::vector<unsigned char>(64, 0x5a));
  std::string rest;
  for (int i = 0; i < 63; ++i) rest += "5a";
  EXPECT_EQ(longest, "/usr/lib/debug/.build-id/5a/" + rest + ".debug");
}

TEST(DebugFileName, NoneForAnIdTooShortOrTooLong) {
  EXPECT_EQ(debug_file_name_of({}), "");
  EXPECT_EQ(debug_file_name_of({0xab}), "");
  EXPECT_EQ(debug_file_name_of(std::vector<unsigned char>(65, 0x5a)), "");
}

// Notes as a linker lays them out: each a header, its name and its
// descriptor, both padded to the alignment.
class Notes {
 public:
  explicit Notes(std::size_t alignment) : alignment_(alignment) {}

  Notes& add(std::uint32_t type, std::string_view name, std::vector<unsigned char> descriptor) {
    ElfW(Nhdr) header{static_cast<ElfW(Word)>(name.size() + 1),
                      static_cast<ElfW(Word)>(descriptor.size()), type};
    append(&header, sizeof header);
    append(name.data(), name.size());
    bytes_.push_back(0);
    pad();
    append(descriptor.data(), descriptor.size());
    pad();
    return *this;
  }
  // A note's header whose sizes run past the end.
  Notes& truncated() {
    ElfW(Nhdr) header{4, 200, NT_GNU_BUILD_ID};
    append(&header, sizeof header);
    append("GNU", 4);
    return *this;
  }
  std::size_t alignment() const { return alignment_; }
  const std::vector<unsigned char>& bytes() const { return bytes_; }

 private:
  void append(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    bytes_.insert(bytes_.end(), bytes, bytes + size);
  }
  void pad() { bytes_.resize((bytes_.size() + alignment_ - 1) / alignment_ * alignment_); }

  std::size_t alignment_;
  std::vector<unsigned char> bytes_;
};

// The build ID of an object mapped with these segments of notes, at
// address 0 plus where each lies in memory.
std::vector<unsigned char> mapped_id(const std::vector<Notes>& segments) {
  std::vector<ElfW(Phdr)> headers;
  ElfW(Phdr) text{};
  text.p_type = PT_LOAD;
  headers.push_back(text);
  for (const Notes& notes : segments) {
    ElfW(Phdr) header{};
    header.p_type = PT_NOTE;
    header.p_vaddr = reinterpret_cast<ElfW(Addr)>(notes.bytes().data());
    header.p_memsz = notes.bytes().size();
    header.p_filesz = notes.bytes().size();
    header.p_align = notes.alignment();
    headers.push_back(header);
  }
  dl_phdr_info object{};
  object.dlpi_phdr = headers.data();
  object.dlpi_phnum = static_cast<ElfW(Half)>(headers.size());
  return bytes_of(mapped_build_id(object));
}

TEST(MappedBuildId, TheDescriptorOfGnusBuildIdNote) {
  const std::vector<unsigned char> id = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                         11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  const std::vector<unsigned char> other(16, 0xee);
  struct Case {
    const char* what;
    std::vector<Notes> segments;
    std::vector<unsigned char> expected;
  };
  const Case cases[] = {
      {"alone", {Notes(4).add(NT_GNU_BUILD_ID, "GNU", id)}, id},
      {"after another note",
       {Notes(4).add(NT_GNU_ABI_TAG, "GNU", other).add(NT_GNU_BUILD_ID, "GNU", id)},
       id},
      {"after another vendor's note of its type",
       {Notes(4).add(NT_GNU_BUILD_ID, "GNV", other).add(NT_GNU_BUILD_ID, "GNU", id)},
       id},
      {"after a name that only starts like GNU's",
       {Notes(4).add(NT_GNU_BUILD_ID, "GNUX", other).add(NT_GNU_BUILD_ID, "GNU", id)},
       id},
      {"in the second segment of notes, of 8-byte alignment",
       {Notes(8).add(NT_GNU_PROPERTY_TYPE_0, "GNU", other),
        Notes(8).add(NT_GNU_ABI_TAG, "GNU", other).add(NT_GNU_BUILD_ID, "GNU", id)},
       id},
      {"an odd size, padded",
       {Notes(4).add(NT_GNU_BUILD_ID, "GNU", {1, 2, 3, 4, 5})},
       {1, 2, 3, 4, 5}},
      {"none", {Notes(4).add(NT_GNU_ABI_TAG, "GNU", other)}, {}},
      {"a note that runs past its segment",
       {Notes(4).add(NT_GNU_ABI_TAG, "GNU", other).truncated()},
       {}},
      {"no segment of notes", {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mapped_id(c.segments), c.expected) << c.what;
  }
}

// The test program's own build ID, as mapped: the first object listed.
std::vector<unsigned char> own_build_id() {
  std::vector<unsigned char> id;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        *static_cast<std::vector<unsigned char>*>(data) = bytes_of(mapped_build_id(*info));
        return 1;
      },
      &id);
  return id;
}

// A file of the test's own, removed at the end.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::vector<unsigned char>& contents) {
    int fd = ::mkstemp(path_);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, contents.data(), contents.size()), static_cast<ssize_t>(contents.size()));
    ::close(fd);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { ::unlink(path_); }
  const char* path() const { return path_; }

 private:
  char path_[32] = "/tmp/lumvane-build-id-XXXXXX";
};

// The first page of the test program's file, where its notes are.
std::vector<unsigned char> own_first_page() {
  std::vector<unsigned char> page(4096);
  int fd = ::open(kRunningExecutable, O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  ssize_t got = ::read(fd, page.data(), page.size());
  ::close(fd);
  page.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return page;
}

TEST(FileHasBuildId, OnlyAnObjectOfThisClassWithThatId) {
  const std::vector<unsigned char> id = own_build_id();
  ASSERT_GE(id.size(), 2U);
  std::vector<unsigned char> other = id;
  other.back() ^= 1;
  EXPECT_TRUE(file_has_build_id(kRunningExecutable, id));
  EXPECT_FALSE(file_has_build_id(kRunningExecutable, other));
  EXPECT_FALSE(file_has_build_id(kRunningExecutable, BuildId{}));
  // The notes are in the first page: that is all the file needs to hold.
  TemporaryFile start(own_first_page());
  EXPECT_TRUE(file_has_build_id(start.path(), id));
  // An object of the other class is not ours.
  std::vector<unsigned char> page = own_first_page();
  page[EI_CLASS] = page[EI_CLASS] == ELFCLASS64 ? ELFCLASS32 : ELFCLASS64;
  TemporaryFile other_class(page);
  EXPECT_FALSE(file_has_build_id(other_class.path(), id));
  TemporaryFile text({'n', 'o', ' ', 'E', 'L', 'F', '\n'});
  EXPECT_FALSE(file_has_build_id(text.path(), id));
  EXPECT_FALSE(file_has_build_id("/nonexistent/lumvane", id));
  EXPECT_FALSE(file_has_build_id("/dev/null", id));
}

TEST(FileHasSection, ByItsWholeName) {
  EXPECT_TRUE(file_has_section(kRunningExecutable, ".text"));
  EXPECT_FALSE(file_has_section(kRunningExecutable, ".tex"));
  EXPECT_FALSE(file_has_section(kRunningExecutable, ".gnu_debugdata"));
  EXPECT_FALSE(file_has_section(kRunningExecutable, std::string(100, 'x')));
  TemporaryFile start(own_first_page());  // no section headers in it
  EXPECT_FALSE(file_has_section(start.path(), ".text"));
  EXPECT_FALSE(file_has_section("/dev/null", ".text"));
}

}  // namespace
}  // namespace lumvane::platform
#endif
