/*
 * Turns the raw bytes of a linked program into header offsets and a list of sections, then serves
 * reads and edits by RVA. The constructor finds the headers once and keeps their offsets; later
 * calls add field offsets to them. Reads and writes at an RVA go through offset_of, which maps the
 * address to a file offset or throws. Edits go straight into bytes_, so bytes() gives the changed
 * file at any time. Adding a section must change both bytes_ and sections_, since lookups consult
 * the list and not the headers.
 */
#include "pe_image.h"

#include <algorithm>
#include <stdexcept>

namespace guard_targets {

namespace {

constexpr std::uint16_t kMachineAmd64 = 0x8664;
constexpr std::uint16_t kPe32Plus = 0x20B;
constexpr std::size_t kSectionHeaderSize = 40;
constexpr std::uint32_t kInitializedData = 0x00000040;
constexpr std::uint32_t kMemRead = 0x40000000;

// Fields of the PE32+ optional header, by offset.
constexpr std::size_t kSizeOfInitializedData = 8;
constexpr std::size_t kImageBase = 24;
constexpr std::size_t kSectionAlignment = 32;
constexpr std::size_t kFileAlignment = 36;
constexpr std::size_t kSizeOfImage = 56;
constexpr std::size_t kSizeOfHeaders = 60;
constexpr std::size_t kCheckSum = 64;
constexpr std::size_t kDllCharacteristics = 70;
constexpr std::size_t kNumberOfRvaAndSizes = 108;
constexpr std::size_t kDataDirectories = 112;

}  // namespace

// Follows the chain of headers: the offset at 0x3C leads to the signature, four bytes later comes
// the 20-byte file header, then the optional header, then the section table. The minimum size of
// 0x40 makes the four bytes at 0x3C present before they are read.
PeImage::PeImage(Bytes bytes) : bytes_(std::move(bytes)) {
  if (bytes_.size() < 0x40 || bytes_[0] != 'M' || bytes_[1] != 'Z')
    throw std::runtime_error("not a PE image: no MZ header");
  const auto signature = read_le<std::uint32_t>(bytes_, 0x3C);
  if (read_le<std::uint32_t>(bytes_, signature) != 0x00004550)  // "PE\0\0"
    throw std::runtime_error("not a PE image: no PE signature");
  file_header_ = signature + 4;
  if (read_le<std::uint16_t>(bytes_, file_header_) != kMachineAmd64)
    throw std::runtime_error("not an x86-64 image");
  const auto count = read_le<std::uint16_t>(bytes_, file_header_ + 2);
  const auto optional_size = read_le<std::uint16_t>(bytes_, file_header_ + 16);
  optional_ = file_header_ + 20;
  if (read_le<std::uint16_t>(bytes_, optional_) != kPe32Plus)
    throw std::runtime_error("not a PE32+ image");
  image_base_ = read_le<std::uint64_t>(bytes_, optional_ + kImageBase);
  directories_ = optional_u32(kNumberOfRvaAndSizes);
  // The directory count comes from the file, so it is checked against the optional header's stated
  // size: 16 directories need 112 + 8 * 16 = 240 bytes. directory() and set_directory() then only
  // compare an index with the count.
  if (kDataDirectories + std::size_t{8} * directories_ > optional_size)
    throw std::runtime_error("the data directories do not fit in the optional header");
  section_table_ = optional_ + optional_size;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = section_table_ + kSectionHeaderSize * i;
    check_range(bytes_, at, kSectionHeaderSize);
    Section section;
    const auto name = bytes_.begin() + static_cast<std::ptrdiff_t>(at);
    // A name of eight characters has no NUL in the header, so the search stops at the end of the
    // field.
    section.name.assign(name, std::find(name, name + 8, 0));
    section.virtual_size = read_le<std::uint32_t>(bytes_, at + 8);
    section.rva = read_le<std::uint32_t>(bytes_, at + 12);
    section.raw_size = read_le<std::uint32_t>(bytes_, at + 16);
    section.raw_offset = read_le<std::uint32_t>(bytes_, at + 20);
    section.characteristics = read_le<std::uint32_t>(bytes_, at + 36);
    // With the file range of each section checked here, offset_of need only compare a request with
    // the section's raw size.
    check_range(bytes_, section.raw_offset, section.raw_size);
    sections_.push_back(std::move(section));
  }
}

std::uint16_t PeImage::dll_characteristics() const {
  return read_le<std::uint16_t>(bytes_, optional_ + kDllCharacteristics);
}

DirectoryEntry PeImage::directory(Directory which) const {
  const auto index = static_cast<std::uint32_t>(which);
  // An index past the count reads as an empty entry, the same as a directory that is present but
  // zero.
  if (index >= directories_) return {};
  const std::size_t at = optional_ + kDataDirectories + std::size_t{8} * index;
  return {read_le<std::uint32_t>(bytes_, at), read_le<std::uint32_t>(bytes_, at + 4)};
}

void PeImage::set_directory(Directory which, DirectoryEntry entry) {
  const auto index = static_cast<std::uint32_t>(which);
  if (index >= directories_) throw std::runtime_error("the image has no such data directory");
  const std::size_t at = optional_ + kDataDirectories + std::size_t{8} * index;
  write_le(std::span{bytes_}, at, entry.rva);
  write_le(std::span{bytes_}, at + 4, entry.size);
}

// The pointer refers to an element of sections_, so it does not outlive a call of append_section,
// which may move the vector.
const Section* PeImage::section_at(std::uint32_t rva) const {
  for (const Section& section : sections_)
    if (section.contains(rva)) return &section;
  return nullptr;
}

// Memory past a section's raw data is zero-filled at load and has no bytes in the file, so it is
// refused here although section_at finds it. With RVA 0x1000, raw size 0x200 and raw offset 0x400,
// eight bytes at 0x11F8 give offset 0x5F8, and nine throw. Comparing the remainder with size,
// after the test of delta, keeps the arithmetic from wrapping.
std::size_t PeImage::offset_of(std::uint32_t rva, std::uint32_t size) const {
  const Section* section = section_at(rva);
  const std::uint32_t delta = section != nullptr ? rva - section->rva : 0;
  if (section == nullptr || delta > section->raw_size || section->raw_size - delta < size)
    throw std::runtime_error("no file data at RVA " + std::to_string(rva));
  return section->raw_offset + delta;
}

ByteView PeImage::view(std::uint32_t rva, std::uint32_t size) const {
  return ByteView{bytes_}.subspan(offset_of(rva, size), size);
}

std::string PeImage::read_string(std::uint32_t rva) const {
  // Only the first byte is checked to lie in a section's data. The qualified name is needed
  // because this member hides the free function.
  return guard_targets::read_string(bytes_, offset_of(rva, 1));
}

std::uint32_t PeImage::rva_of(std::uint64_t address) const {
  // This wraps for an address below the base, which the next test rejects before the result is
  // used. With base 0x140000000, address 0x140001000 gives 0x1000. A result below the 32-bit image
  // size loses nothing in the cast.
  const std::uint64_t rva = address - image_base_;
  if (address < image_base_ || rva >= optional_u32(kSizeOfImage))
    throw std::runtime_error("address " + std::to_string(address) + " lies outside the image");
  return static_cast<std::uint32_t>(rva);
}

std::uint32_t PeImage::optional_u32(std::size_t field) const {
  return read_le<std::uint32_t>(bytes_, optional_ + field);
}

void PeImage::set_optional_u32(std::size_t field, std::uint32_t value) {
  write_le(std::span{bytes_}, optional_ + field, value);
}

// The checks come before the first write, so a refused call leaves the image as it was. Neither
// name nor data may view this image's own bytes: the resize can move them before they are copied.
std::uint32_t PeImage::append_section(std::string_view name, ByteView data) {
  if (name.size() > 8 || data.empty()) throw std::runtime_error("no such section can be added");
  // A checksum or a signature would no longer hold; lld writes neither.
  if (optional_u32(kCheckSum) != 0 || directory(Directory::kCertificate).size != 0)
    throw std::runtime_error("the image is checksummed or signed");
  const std::size_t header = section_table_ + kSectionHeaderSize * sections_.size();
  // The new header must fit between the end of the table and the first byte of section data, and
  // within the declared size of the headers, whichever ends first. It must also be zero there, as
  // a nonzero byte means that the space is in use.
  std::uint32_t first_data = optional_u32(kSizeOfHeaders);
  for (const Section& section : sections_)
    if (section.raw_size != 0) first_data = std::min(first_data, section.raw_offset);
  check_range(bytes_, header, kSectionHeaderSize);
  const auto unused = ByteView{bytes_}.subspan(header, kSectionHeaderSize);
  if (header + kSectionHeaderSize > first_data ||
      std::any_of(unused.begin(), unused.end(), [](std::uint8_t byte) { return byte != 0; }))
    throw std::runtime_error("no room for another section header");

  const std::uint32_t section_alignment = optional_u32(kSectionAlignment);
  const std::uint32_t file_alignment = optional_u32(kFileAlignment);
  Section section;
  section.name = name;
  // The highest end of any section is taken, so the order of the table does not matter. A section
  // at 0x3000 with extent 0x1234 ends at 0x4234, and with an alignment of 0x1000 the new one
  // starts at 0x5000.
  for (const Section& other : sections_)
    section.rva = std::max(section.rva, align_up(other.rva + other.extent(), section_alignment));
  // The virtual size stays exact while the raw size is rounded up: 0x210 bytes with a file
  // alignment of 0x200 take 0x400 in the file.
  section.virtual_size = static_cast<std::uint32_t>(data.size());
  section.raw_size = align_up(section.virtual_size, file_alignment);
  section.raw_offset = align_up(static_cast<std::uint32_t>(bytes_.size()), file_alignment);
  section.characteristics = kInitializedData | kMemRead;

  // Growing the vector fills the alignment gap and the tail of the section with zeros. It may also
  // move the storage, so the span below is taken only afterwards.
  bytes_.resize(section.raw_offset + section.raw_size);
  std::copy(data.begin(), data.end(), bytes_.begin() + section.raw_offset);
  // The header was found to be zero, so a short name is already padded and the fields not written
  // below stay zero.
  std::copy(name.begin(), name.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(header));
  const std::span all{bytes_};
  write_le(all, header + 8, section.virtual_size);
  write_le(all, header + 12, section.rva);
  write_le(all, header + 16, section.raw_size);
  write_le(all, header + 20, section.raw_offset);
  write_le(all, header + 36, section.characteristics);
  // The list does not hold the new section yet, hence the one added.
  write_le(all, file_header_ + 2, static_cast<std::uint16_t>(sections_.size() + 1));
  // The new section has the highest address, so its end sets the size of the image; rva_of accepts
  // addresses in it from here on.
  set_optional_u32(kSizeOfImage, align_up(section.rva + section.virtual_size, section_alignment));
  set_optional_u32(kSizeOfInitializedData, optional_u32(kSizeOfInitializedData) + section.raw_size);
  sections_.push_back(section);
  return section.rva;
}

}  // namespace guard_targets
