// Build IDs from the notes of ELF objects, mapped and in files; sections of
// ELF files by name.
#include "linux_calls.h"

#if LUMVANE_LINUX_CALLS
#include "build_id.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fd.h"
#include "retry_interrupted.h"

namespace lumvane::platform {
namespace {

// Notes are laid out at their segment's alignment: 4 bytes, or 8 for a
// segment of notes that asks for it.
std::uint64_t note_alignment(const ElfW(Phdr) & segment) { return segment.p_align == 8 ? 8 : 4; }

// Rounds up to a multiple of `alignment`, which must be a power of two for the mask to work: with
// 4, a size of 5 gives (5 + 3) & ~3 = 8, and 4 stays 4.
std::uint64_t aligned(std::uint64_t size, std::uint64_t alignment) {
  return (size + alignment - 1) & ~(alignment - 1);
}

// The build ID among `notes`: the descriptor of the note of type
// NT_GNU_BUILD_ID that its name says is GNU's. A note's name follows its
// header; its descriptor, and the next note, start at the alignment,
// counted from the note's start (with 8, a name of 4 bytes takes no
// padding after the 12 of the header).
BuildId build_id_in(std::span<const unsigned char> notes, std::uint64_t alignment) {
  while (notes.size() >= sizeof(ElfW(Nhdr))) {
    ElfW(Nhdr) note;
    std::memcpy(&note, notes.data(), sizeof note);
    std::uint64_t descriptor = aligned(sizeof note + note.n_namesz, alignment);
    std::uint64_t next = aligned(descriptor + note.n_descsz, alignment);
    if (next > notes.size()) break;
    if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == sizeof "GNU" &&
        std::memcmp(notes.data() + sizeof note, "GNU", sizeof "GNU") == 0)
      return notes.subspan(descriptor, note.n_descsz);
    notes = notes.subspan(next);
  }
  return {};
}

// Reads from `fd` until `buffer` is full or the file ends; what it read.
std::span<unsigned char> read_start(int fd, std::span<unsigned char> buffer) {
  std::size_t size = 0;
  while (size < buffer.size()) {
    ssize_t got =
        retry_interrupted([&] { return ::read(fd, buffer.data() + size, buffer.size() - size); });
    if (got <= 0) break;
    size += static_cast<std::size_t>(got);
  }
  return buffer.first(size);
}

// A plain file opened for reading, or an invalid Fd: nothing else can stand
// at a name and hang whoever reads it.
Fd open_plain_file(const char* path) {
  Fd file(retry_interrupted([&] { return ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
  struct stat status;
  if (!file || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  return file;
}

// Reads exactly `out.size()` bytes of `fd` at `offset`.
bool read_at(int fd, std::uint64_t offset, std::span<unsigned char> out) {
  std::size_t size = 0;
  while (size < out.size()) {
    ssize_t got = retry_interrupted([&] {
      return ::pread(fd, out.data() + size, out.size() - size, static_cast<off_t>(offset + size));
    });
    if (got <= 0) return false;
    size += static_cast<std::size_t>(got);
  }
  return true;
}

// Whether `header` is that of an ELF object of this machine's class.
bool of_this_class(const ElfW(Ehdr) & header) {
  constexpr unsigned char kClass = sizeof(ElfW(Addr)) == 8 ? ELFCLASS64 : ELFCLASS32;
  return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == kClass;
}

}  // namespace

BuildId mapped_build_id(const dl_phdr_info& object) {
  for (std::size_t i = 0; i < object.dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = object.dlpi_phdr[i];
    if (segment.p_type != PT_NOTE) continue;
    // `p_vaddr` counts from the object's load address. The view returned points into the mapping
    // itself, so it holds only while the object stays loaded.
    const auto* notes =
        reinterpret_cast<const unsigned char*>(  // NOLINT(performance-no-int-to-ptr)
            object.dlpi_addr + segment.p_vaddr);
    BuildId id = build_id_in({notes, segment.p_memsz}, note_alignment(segment));
    if (!id.empty()) return id;
  }
  return {};
}

bool debug_file_name(BuildId id, std::span<char, kDebugFileNameSize> out) {
  if (id.size() < 2 || id.size() > kMaxBuildId) return false;
  static constexpr char kHex[] = "0123456789abcdef";
  char* name = std::copy_n(kDebugFiles, sizeof kDebugFiles - 1, out.data());
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 1) *name++ = '/';
    *name++ = kHex[id[i] >> 4];
    *name++ = kHex[id[i] & 0xf];
  }
  std::copy_n(kDebugFileEnd, sizeof kDebugFileEnd, name);
  return true;
}

bool file_has_build_id(const char* path, BuildId id) {
  if (id.empty()) return false;
  Fd file = open_plain_file(path);
  if (!file) return false;
  alignas(ElfW(Ehdr)) unsigned char page[4096];
  std::span<const unsigned char> start = read_start(file.get(), page);
  ElfW(Ehdr) header;
  if (start.size() < sizeof header) return false;
  std::memcpy(&header, start.data(), sizeof header);
  if (!of_this_class(header) || header.e_phentsize != sizeof(ElfW(Phdr)) ||
      header.e_phoff > start.size() ||
      header.e_phnum > (start.size() - header.e_phoff) / sizeof(ElfW(Phdr)))
    return false;
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    ElfW(Phdr) segment;
    std::memcpy(&segment, start.data() + header.e_phoff + i * sizeof segment, sizeof segment);
    if (segment.p_type != PT_NOTE || segment.p_offset > start.size() ||
        segment.p_filesz > start.size() - segment.p_offset)
      continue;
    BuildId found =
        build_id_in(start.subspan(segment.p_offset, segment.p_filesz), note_alignment(segment));
    if (!found.empty()) return std::ranges::equal(found, id);
  }
  return false;
}

bool file_has_section(const char* path, std::string_view name) {
  Fd file = open_plain_file(path);
  ElfW(Ehdr) header;
  if (!file ||
      !read_at(file.get(), 0, {reinterpret_cast<unsigned char*>(&header), sizeof header}) ||
      !of_this_class(header) || header.e_shentsize != sizeof(ElfW(Shdr)) ||
      header.e_shstrndx >= header.e_shnum)
    return false;
  auto section = [&](std::size_t index, ElfW(Shdr) & out) {
    return read_at(file.get(), header.e_shoff + index * sizeof out,
                   {reinterpret_cast<unsigned char*>(&out), sizeof out});
  };
  ElfW(Shdr) names;
  if (!section(header.e_shstrndx, names)) return false;
  // Each section's name, with the NUL that ends it, against `name`.
  unsigned char candidate[64];
  if (name.size() + 1 > sizeof candidate) return false;
  for (std::size_t i = 0; i < header.e_shnum; ++i) {
    ElfW(Shdr) entry;
    if (!section(i, entry)) return false;
    if (entry.sh_name > names.sh_size || names.sh_size - entry.sh_name < name.size() + 1) continue;
    std::span<unsigned char> read{candidate, name.size() + 1};
    if (read_at(file.get(), names.sh_offset + entry.sh_name, read) && read.back() == 0 &&
        std::equal(name.begin(), name.end(), read.begin()))
      return true;
  }
  return false;
}

}  // namespace lumvane::platform
#endif
