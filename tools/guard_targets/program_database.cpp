/*
 * Rebuilds the streams of a PDB from their scattered blocks and extracts from one of them the
 * modules and their contributions. MultiStreamFile reads the stream directory once, and stream()
 * then joins a stream's blocks into one buffer. read_link_record first walks the module records,
 * whose order gives the indices that contributions use. It then turns each contribution's section
 * number and offset into an RVA with the section headers kept in another stream, and sorts the
 * result by RVA.
 */
#include "program_database.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "bytes.h"

namespace guard_targets {

namespace {

// The literal is in two pieces because the D would otherwise be read as another hex digit of \x1a.
// Its implicit NUL counts: sizeof gives the 32 bytes that precede the block size.
constexpr char kMagic[] =
    "Microsoft C/C++ MSF 7.00\r\n\x1a"
    "DS\0\0";
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::uint32_t kDbiStream = 3;
constexpr std::size_t kDbiHeaderSize = 64;
constexpr std::uint32_t kContributionsV60 = 0xEFFE0000 + 19970605;
constexpr std::uint32_t kContributionsV2 = 0xEFFE0000 + 20140516;
// In the optional debug header, the stream with the program's section
// headers as the linker wrote them.
constexpr std::size_t kSectionHeaderStream = 5;

// The streams of an MSF file.
class MultiStreamFile {
 public:
  explicit MultiStreamFile(Bytes bytes) : bytes_(std::move(bytes)) {
    if (bytes_.size() < sizeof kMagic || std::memcmp(bytes_.data(), kMagic, sizeof kMagic) != 0)
      throw std::runtime_error("not a PDB (MSF 7.00) file");
    block_size_ = read_le<std::uint32_t>(bytes_, 32);
    const auto directory_size = read_le<std::uint32_t>(bytes_, 44);
    const auto block_map = read_le<std::uint32_t>(bytes_, 52);
    // blocks_for divides by the block size, so zero is refused before its first use.
    if (block_size_ == 0) throw std::runtime_error("the PDB has no block size");
    // The directory is reached in two steps: block_map is the block where the list of the
    // directory's own block numbers starts. With blocks of 4096 bytes and block_map 3, the list is
    // at 12288, and a directory of 5000 bytes has two numbers there.
    const Bytes directory =
        gather(blocks_at(block_size_ * std::size_t{block_map}, directory_size), directory_size);
    const auto count = read_le<std::uint32_t>(directory, 0);
    // After the count come the sizes of the streams, then their block numbers in one run without
    // separators. With three streams the sizes take bytes 4 to 15 and the numbers start at 16.
    std::size_t next = 4 + std::size_t{4} * count;
    for (std::uint32_t i = 0; i < count; ++i) {
      auto size = read_le<std::uint32_t>(directory, 4 + std::size_t{4} * i);
      // A stream marked as missing has no block numbers, so it counts as empty. It is still added
      // to the list, which keeps the later indices right.
      if (size == kNoStream) size = 0;
      std::vector<std::uint32_t> blocks(blocks_for(size));
      for (std::uint32_t& block : blocks) {
        block = read_le<std::uint32_t>(directory, next);
        next += 4;
      }
      streams_.push_back({size, std::move(blocks)});
    }
  }

  Bytes stream(std::uint32_t index) const {
    if (index >= streams_.size())
      throw std::runtime_error("the PDB has no stream " + std::to_string(index));
    return gather(streams_[index].blocks, streams_[index].size);
  }

 private:
  struct Stream {
    std::uint32_t size;
    std::vector<std::uint32_t> blocks;
  };

  std::size_t blocks_for(std::uint32_t size) const {
    // Rounds up, so a partly filled last block counts and an empty stream has none.
    return (size + block_size_ - 1) / block_size_;
  }

  std::vector<std::uint32_t> blocks_at(std::size_t offset, std::uint32_t size) const {
    std::vector<std::uint32_t> blocks(blocks_for(size));
    for (std::size_t i = 0; i < blocks.size(); ++i)
      blocks[i] = read_le<std::uint32_t>(bytes_, offset + 4 * i);
    return blocks;
  }

  Bytes gather(const std::vector<std::uint32_t>& blocks, std::uint32_t size) const {
    Bytes data;
    data.reserve(size);
    for (const std::uint32_t block : blocks) {
      const std::size_t start = std::size_t{block} * block_size_;
      // The last block is used only as far as the stream goes: 5000 bytes in blocks of 4096 are
      // 4096 and then 904.
      const std::size_t length = std::min<std::size_t>(block_size_, size - data.size());
      check_range(bytes_, start, length);
      data.insert(data.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(start),
                  bytes_.begin() + static_cast<std::ptrdiff_t>(start + length));
    }
    return data;
  }

  Bytes bytes_;
  std::uint32_t block_size_ = 0;
  std::vector<Stream> streams_;
};

}  // namespace

LinkRecord read_link_record(const std::string& pdb_path) {
  const MultiStreamFile pdb(read_file(pdb_path));
  const Bytes dbi = pdb.stream(kDbiStream);
  const auto size_at = [&](std::size_t field) {
    return static_cast<std::size_t>(read_le<std::int32_t>(dbi, field));
  };
  const std::size_t modules_size = size_at(24);
  const std::size_t contributions_size = size_at(28);
  // The substreams that follow, in this order: the section map, the source
  // files, the type server map, the EC names and the optional debug header.
  const std::size_t modules_at = kDbiHeaderSize;
  const std::size_t contributions_at = modules_at + modules_size;
  // The header's fields are not in the order of the substreams: the size at 52 belongs to the one
  // before the debug header, and the size at 48 is the debug header's own, so it is left out of
  // the sum.
  const std::size_t debug_header_at =
      contributions_at + contributions_size + size_at(32) + size_at(36) + size_at(40) + size_at(52);
  check_range(dbi, debug_header_at, size_at(48));

  // Each module's record: fixed fields, its two names, padding to a multiple
  // of four bytes.
  LinkRecord record;
  for (std::size_t at = modules_at; at < contributions_at;) {
    Module module;
    const std::size_t name_at = at + 64;
    module.name = read_string(dbi, name_at);
    const std::size_t object_at = name_at + module.name.size() + 1;
    module.object_file = read_string(dbi, object_at);
    // The padding counts from the start of the stream, which agrees with the records because they
    // start at 64. For a record there with two names of six characters, the names are at 128 and
    // 135, the text ends at 142 and the next record is at 144.
    at = align_up(static_cast<std::uint32_t>(object_at + module.object_file.size() + 1), 4);
    record.modules.push_back(std::move(module));
  }

  // The contributions name a section by its number in the headers as the
  // linker wrote them, which a later strip may have changed in the program.
  if (size_at(48) < 2 * (kSectionHeaderStream + 1))
    throw std::runtime_error("the PDB keeps no section headers");
  const Bytes headers =
      pdb.stream(read_le<std::uint16_t>(dbi, debug_header_at + 2 * kSectionHeaderStream));
  const auto version = read_le<std::uint32_t>(dbi, contributions_at);
  if (version != kContributionsV60 && version != kContributionsV2)
    throw std::runtime_error("the PDB's section contributions are of an unknown version");
  // The newer entries are four bytes longer, but the fields read below are at the same offsets in
  // both. The entries start after the four-byte version.
  const std::size_t entry_size = version == kContributionsV2 ? 32 : 28;
  for (std::size_t at = contributions_at + 4;
       at + entry_size <= contributions_at + contributions_size; at += entry_size) {
    const auto section = read_le<std::uint16_t>(dbi, at);
    const auto size = read_le<std::int32_t>(dbi, at + 8);
    // Section numbers start at 1, so 0 has no header and would make the index below wrap. An empty
    // contribution covers no bytes.
    if (section == 0 || size <= 0) continue;
    Contribution contribution;
    // Headers are 40 bytes each with the RVA at 12. For section 2 it is read at 52; if that is
    // 0x3000, an offset of 0x120 gives 0x3120.
    contribution.rva = read_le<std::uint32_t>(headers, 40 * std::size_t{section - 1u} + 12) +
                       read_le<std::uint32_t>(dbi, at + 4);
    contribution.size = static_cast<std::uint32_t>(size);
    contribution.characteristics = read_le<std::uint32_t>(dbi, at + 12);
    contribution.module = read_le<std::uint16_t>(dbi, at + 16);
    if (contribution.module >= record.modules.size())
      throw std::runtime_error("a section contribution names no module of the PDB");
    record.contributions.push_back(contribution);
  }
  std::sort(record.contributions.begin(), record.contributions.end(),
            [](const Contribution& a, const Contribution& b) { return a.rva < b.rva; });
  return record;
}

}  // namespace guard_targets
