/*
 * Builds COFF objects, archives, PE32+ images and PDBs as byte buffers, and writes buffers into a
 * temporary directory. The builders append fields in file order and go back with set for fields in
 * space already reserved. A header needs the sizes and offsets of what follows it, so the order of
 * steps matters: pe_image gathers its section table and contents before the headers, and msf
 * places the streams, then the directory, then the block map, and fills in the superblock last.
 * pdb makes the DBI stream and hands it to msf in a list whose positions are the stream numbers.
 */
#include "builders.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>  // mkdtemp, of POSIX
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <stdexcept>

namespace guard_targets::fixtures {

namespace {

constexpr std::uint32_t align(std::uint32_t value, std::uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// A field of an ar member header: the text, then spaces.
void put_field(Bytes& bytes, std::string_view text, std::size_t width) {
  if (text.size() > width) throw std::logic_error("an archive field too long");
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.insert(bytes.end(), width - text.size(), ' ');
}

// The header is 60 bytes long: 16 + 12 + 6 + 6 + 8 + 10 for the fields and two that end it. The
// size field counts the contents alone, so a member of 3 bytes says "3" though a newline follows
// it to bring the next header to an even offset.
void put_member(Bytes& bytes, std::string_view name, const Bytes& contents) {
  put_field(bytes, name, 16);
  put_field(bytes, "0", 12);
  put_field(bytes, "0", 6);
  put_field(bytes, "0", 6);
  put_field(bytes, "644", 8);
  put_field(bytes, std::to_string(contents.size()), 10);
  put_text(bytes, "`\n");
  bytes.insert(bytes.end(), contents.begin(), contents.end());
  if (contents.size() % 2 != 0) bytes.push_back('\n');
}

void put_section_header(Bytes& bytes, std::string_view name, std::uint32_t virtual_size,
                        std::uint32_t rva, std::uint32_t raw_size, std::uint32_t raw_offset,
                        std::uint32_t characteristics) {
  put_text(bytes, name, 8);
  put(bytes, virtual_size);
  put(bytes, rva);
  put(bytes, raw_size);
  put(bytes, raw_offset);
  put(bytes, std::uint32_t{0});  // relocations
  put(bytes, std::uint32_t{0});  // line numbers
  put(bytes, std::uint16_t{0});
  put(bytes, std::uint16_t{0});
  put(bytes, characteristics);
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

void put_text(Bytes& bytes, std::string_view text, std::size_t width) {
  if (width != 0 && text.size() > width) throw std::logic_error("a text too long for its field");
  bytes.insert(bytes.end(), text.begin(), text.end());
  if (width > text.size()) bytes.insert(bytes.end(), width - text.size(), 0);
}

void set_bytes(Bytes& bytes, std::size_t at, const Bytes& data) {
  if (bytes.size() < at + data.size()) bytes.resize(at + data.size());
  std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// Both forms put the symbol table at offset 96, past the longer of the two headers (56 bytes,
// against 20). The records differ in the width of the section number, four bytes against two,
// which makes them 20 and 18 bytes long.
Bytes coff_object(const std::vector<CoffSymbol>& symbols, CoffForm form) {
  const bool big = form == CoffForm::kBig;
  const std::size_t symbol_size = big ? 20 : 18;
  // Auxiliary records count as symbols in the header, since they take up places in the same table:
  // a symbol with one auxiliary record and another with none make 3.
  std::uint32_t count = 0;
  for (const CoffSymbol& symbol : symbols)
    count += 1 + static_cast<std::uint32_t>(symbol.aux.size());
  // Between the header and the symbol table, bytes that are no symbol.
  constexpr std::uint32_t kSymbolTable = 96;
  Bytes object;
  if (big) {
    put(object, std::uint16_t{0});       // IMAGE_FILE_MACHINE_UNKNOWN
    put(object, std::uint16_t{0xFFFF});  // and 0xFFFF: not an object of the first form
    put(object, std::uint16_t{2});       // version
    put(object, std::uint16_t{0x8664});
    put(object, std::uint32_t{0});  // time stamp
    object.insert(object.end(), {0xC7, 0xA1, 0xBA, 0xD1, 0xEE, 0xBA, 0xA9, 0x4B, 0xAF, 0x20, 0xFA,
                                 0xF6, 0x6A, 0xA4, 0xDC, 0xB8});
    put(object, std::uint32_t{0});  // size of data
    put(object, std::uint32_t{0});  // flags
    put(object, std::uint32_t{0});  // metadata size
    put(object, std::uint32_t{0});  // metadata offset
    put(object, std::uint32_t{0});  // sections
    put(object, kSymbolTable);
    put(object, count);
  } else {
    put(object, std::uint16_t{0x8664});
    put(object, std::uint16_t{0});  // sections
    put(object, std::uint32_t{0});  // time stamp
    put(object, kSymbolTable);
    put(object, count);
    put(object, std::uint16_t{0});  // optional header
    put(object, std::uint16_t{0});  // characteristics
  }
  object.resize(kSymbolTable, 0xCC);
  for (const CoffSymbol& symbol : symbols) {
    put_text(object, symbol.name, 8);
    put(object, symbol.value);
    if (big)
      put(object, std::int32_t{-1});  // IMAGE_SYM_ABSOLUTE
    else
      put(object, std::int16_t{-1});
    put(object, std::uint16_t{0});  // type
    put(object, std::uint8_t{3});   // IMAGE_SYM_CLASS_STATIC
    put(object, static_cast<std::uint8_t>(symbol.aux.size()));
    for (Bytes record : symbol.aux) {
      record.resize(symbol_size);
      object.insert(object.end(), record.begin(), record.end());
    }
  }
  // The length counts its own four bytes, so 4 means no strings; the names above sit in their
  // records, where put_text refuses one of more than 8 characters.
  put(object, std::uint32_t{4});  // an empty string table
  return object;
}

// The auxiliary record of .text puts @feat.00 at index 2 of the table, so a reader has to step
// over it to find the value.
Bytes object_with_features(std::uint32_t features, CoffForm form) {
  return coff_object({{".text", 0, {Bytes(18)}}, {"@feat.00", features, {}}}, form);
}

// Begins with the same 0 and 0xFFFF as the big form of an object; the version, 0 here and 2 there,
// tells them apart.
Bytes import_object(std::string_view symbol, std::string_view dll) {
  Bytes object;
  put(object, std::uint16_t{0});
  put(object, std::uint16_t{0xFFFF});
  put(object, std::uint16_t{0});  // version: a short import entry
  put(object, std::uint16_t{0x8664});
  put(object, std::uint32_t{0});
  // The length of the two names with a NUL each: "_setjmp" and "msvcrt.dll" give 7 + 10 + 2 = 19.
  put(object, static_cast<std::uint32_t>(symbol.size() + dll.size() + 2));
  put(object, std::uint16_t{0});  // hint
  put(object, std::uint16_t{0});  // code, by name
  put_text(object, symbol);
  object.push_back(0);
  put_text(object, dll);
  object.push_back(0);
  return object;
}

Bytes archive(const std::vector<ArchiveMember>& members) {
  Bytes long_names;
  std::vector<std::string> header_names;
  for (const ArchiveMember& member : members) {
    // A name of up to 15 characters fits the 16-byte field with the slash that ends it. One with a
    // slash of its own would seem to end early, so it goes to the long names too.
    if (member.name.size() < 16 && member.name.find('/') == std::string::npos) {
      header_names.push_back(member.name + "/");
    } else {
      // The number is where the name starts in "//": after a first name of 20 characters and its
      // two closing bytes, the next one is "/22".
      header_names.push_back("/" + std::to_string(long_names.size()));
      put_text(long_names, member.name + "/\n");
    }
  }
  Bytes bytes;
  put_text(bytes, "!<arch>\n");
  // The symbol table, which is no object: one symbol at the first member.
  Bytes symbols = {0, 0, 0, 1, 0, 0, 0, 0};
  put_text(symbols, "sym");
  symbols.push_back(0);
  put_member(bytes, "/", symbols);
  if (!long_names.empty()) put_member(bytes, "//", long_names);
  for (std::size_t i = 0; i < members.size(); ++i)
    put_member(bytes, header_names[i], members[i].contents);
  return bytes;
}

Bytes pe_image(const PeLayout& layout) {
  constexpr std::uint32_t kFileAlignment = 0x200;
  constexpr std::uint32_t kSectionAlignment = 0x1000;
  const auto count = static_cast<std::uint32_t>(layout.sections.size());
  // With five sections and the two spare headers of the default, 392 + 40 * 7 = 672 bytes round up
  // to 0x400, where the first section's data begins.
  const std::uint32_t headers_size =
      align(static_cast<std::uint32_t>(kSectionTable + 40 * (count + layout.spare_headers)),
            kFileAlignment);

  Bytes table;
  Bytes contents;
  std::uint32_t image_size = 0;
  std::uint32_t initialised = 0;
  for (const PeSection& section : layout.sections) {
    const auto size = static_cast<std::uint32_t>(section.data.size());
    const std::uint32_t raw_size = align(size, kFileAlignment);
    // Each section's data is padded to the file alignment below, so this sum stays aligned for the
    // next one. A section without data has no place in the file and gets offset 0.
    const std::uint32_t raw_offset =
        raw_size != 0 ? headers_size + static_cast<std::uint32_t>(contents.size()) : 0;
    const std::uint32_t virtual_size = section.virtual_size != 0 ? section.virtual_size : size;
    put_section_header(table, section.name, virtual_size, section.rva, raw_size, raw_offset,
                       section.characteristics);
    contents.insert(contents.end(), section.data.begin(), section.data.end());
    contents.resize(contents.size() + raw_size - size);
    image_size = std::max(image_size, align(section.rva + virtual_size, kSectionAlignment));
    if ((section.characteristics & 0x40) != 0) initialised += raw_size;
  }

  Bytes image(kPeSignature, 0);
  image[0] = 'M';
  image[1] = 'Z';
  set(image, 0x3C, static_cast<std::uint32_t>(kPeSignature));
  put_text(image, std::string_view("PE\0\0", 4));
  put(image, std::uint16_t{0x8664});
  put(image, static_cast<std::uint16_t>(count));
  put(image, std::uint32_t{0});     // time stamp
  put(image, std::uint32_t{0});     // symbol table
  put(image, std::uint32_t{0});     // symbols
  put(image, std::uint16_t{240});   // optional header
  put(image, std::uint16_t{0x22});  // executable, large address aware
  const std::size_t optional = image.size();
  put(image, std::uint16_t{0x20B});  // PE32+
  image.resize(optional + 240, 0);
  set(image, optional + 8, initialised);
  set(image, optional + 16, layout.sections.empty() ? 0 : layout.sections.front().rva);
  set(image, optional + 24, layout.image_base);
  set(image, optional + 32, kSectionAlignment);
  set(image, optional + 36, kFileAlignment);
  set(image, optional + 48, std::uint16_t{6});  // subsystem version
  set(image, optional + 56, image_size);
  set(image, optional + 60, headers_size);
  set(image, optional + 64, layout.checksum);
  set(image, optional + 68, std::uint16_t{3});  // console
  set(image, optional + 70, layout.dll_characteristics);
  set(image, optional + 108, std::uint32_t{16});
  for (std::size_t i = 0; i < layout.directories.size(); ++i) {
    set(image, optional + 112 + 8 * i, layout.directories[i].rva);
    set(image, optional + 116 + 8 * i, layout.directories[i].size);
  }
  image.insert(image.end(), table.begin(), table.end());
  image.resize(image.size() + 40 * layout.spare_headers, layout.spare_header_fill);
  image.resize(headers_size, 0);
  image.insert(image.end(), contents.begin(), contents.end());
  return image;
}

Bytes dbi_stream(const PdbContents& contents, std::uint16_t section_header_stream) {
  Bytes modules;
  for (const PdbModule& module : contents.modules) {
    const std::size_t start = modules.size();
    put(modules, std::uint32_t{0});
    // The module's first contribution, which the tool reads from the
    // section contributions instead: a section that is not there.
    put(modules, std::uint16_t{0x7777});
    modules.resize(start + 32, 0x77);
    put(modules, std::uint16_t{0});       // flags
    put(modules, std::uint16_t{0xFFFF});  // no symbol stream
    modules.resize(start + 64, 0);
    put_text(modules, module.name);
    modules.push_back(0);
    put_text(modules, module.object_file);
    modules.push_back(0);
    // Each record ends at a multiple of four, so that the next one starts there: "* Linker *" with
    // an empty file name takes 64 + 11 + 1 = 76 bytes and needs no padding.
    modules.resize(align(static_cast<std::uint32_t>(modules.size()), 4), 0);
  }

  // After the version, an entry has 28 bytes, or 32 in the second version with its extra field, so
  // a reader must take the entry size from the version.
  Bytes contributions;
  put(contributions, contents.contributions_version);
  for (const PdbContribution& piece : contents.contributions) {
    put(contributions, piece.section);
    put(contributions, std::uint16_t{0});
    put(contributions, piece.offset);
    put(contributions, piece.size);
    put(contributions, piece.characteristics);
    put(contributions, piece.module);
    put(contributions, std::uint16_t{0});
    put(contributions, std::uint32_t{0xDA7A});  // data CRC
    put(contributions, std::uint32_t{0});       // relocation CRC
    if (contents.contributions_version == kContributionsV2) put(contributions, std::uint32_t{0});
  }

  // The substreams between the contributions and the debug header, with
  // contents the tool skips.
  const Bytes section_map = {0, 0, 0, 0};
  const Bytes source_info = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  const Bytes type_server_map;
  const Bytes ec_names = {0xFE, 0xEF, 0xFE, 0xEF, 1, 0, 0, 0, 0, 0, 0, 0};
  Bytes debug_header;
  // The section headers' stream is named by the sixth entry; with fewer than six entries the PDB
  // names none. 0xFFFF stands for no stream.
  for (std::size_t i = 0; i < contents.debug_header_entries; ++i)
    put(debug_header, i == 5 ? section_header_stream : std::uint16_t{0xFFFF});

  Bytes dbi;
  put(dbi, std::int32_t{-1});
  put(dbi, std::uint32_t{19990903});  // V70
  put(dbi, std::uint32_t{1});         // age
  put(dbi, std::uint16_t{0xFFFF});    // globals
  put(dbi, std::uint16_t{0x8E00});    // build number, new format
  put(dbi, std::uint16_t{0xFFFF});    // publics
  put(dbi, std::uint16_t{0});
  put(dbi, std::uint16_t{0xFFFF});  // symbol records
  put(dbi, std::uint16_t{0});
  put(dbi, static_cast<std::int32_t>(modules.size()));
  put(dbi, static_cast<std::int32_t>(contributions.size()));
  put(dbi, static_cast<std::int32_t>(section_map.size()));
  put(dbi, static_cast<std::int32_t>(source_info.size()));
  put(dbi, static_cast<std::int32_t>(type_server_map.size()));
  put(dbi, std::uint32_t{0});
  // The sizes come in another order than the substreams: the debug header's size stands before
  // that of the EC names, but its data goes last. A reader has to add the size of the EC names to
  // find it.
  put(dbi, static_cast<std::int32_t>(debug_header.size()));
  put(dbi, static_cast<std::int32_t>(ec_names.size()));
  put(dbi, std::uint16_t{0});       // flags
  put(dbi, std::uint16_t{0x8664});  // machine
  put(dbi, std::uint32_t{0});
  for (const Bytes* part :
       std::initializer_list<const Bytes*>{&modules, &contributions, &section_map, &source_info,
                                           &type_server_map, &ec_names, &debug_header})
    dbi.insert(dbi.end(), part->begin(), part->end());
  return dbi;
}

Bytes msf(const std::vector<std::optional<Bytes>>& streams, std::uint32_t block_size) {
  std::uint32_t next_block = 3;  // after the superblock and the two free block maps
  std::vector<Bytes> blocks(3, Bytes(block_size, 0));
  std::fill(blocks[1].begin(), blocks[1].end(), 0xFF);
  // Takes the blocks for the data, the last of them first: the data is in
  // the file in the reverse order of its blocks.
  const auto place = [&](const Bytes& data) {
    // A stream of 1200 bytes with blocks of 512 takes 3, and if it is the first one placed they
    // are numbered 5, 4, 3 in the order of its data. Empty data takes no block and gives an empty
    // list.
    const std::uint32_t count =
        (static_cast<std::uint32_t>(data.size()) + block_size - 1) / block_size;
    std::vector<std::uint32_t> numbers;
    for (std::uint32_t i = 0; i < count; ++i) numbers.push_back(next_block + count - 1 - i);
    next_block += count;
    blocks.resize(next_block, Bytes(block_size, 0));
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t from = std::size_t{i} * block_size;
      const std::size_t size = std::min<std::size_t>(block_size, data.size() - from);
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(from), size,
                  blocks[numbers[i]].begin());
      // The rest of a last block is not the stream's.
      std::fill(blocks[numbers[i]].begin() + static_cast<std::ptrdiff_t>(size),
                blocks[numbers[i]].end(), 0xAB);
    }
    return numbers;
  };

  // The directory lists the count of streams, each one's size and then their block numbers in
  // turn, so the streams must be placed before it is complete. A nil stream has the size
  // 0xFFFFFFFF and no blocks, unlike an empty one of size 0.
  Bytes directory;
  put(directory, static_cast<std::uint32_t>(streams.size()));
  std::vector<std::uint32_t> stream_blocks;
  for (const std::optional<Bytes>& stream : streams) {
    put(directory, stream ? static_cast<std::uint32_t>(stream->size()) : std::uint32_t{0xFFFFFFFF});
    if (stream)
      for (const std::uint32_t block : place(*stream)) stream_blocks.push_back(block);
  }
  for (const std::uint32_t block : stream_blocks) put(directory, block);
  Bytes block_map;
  for (const std::uint32_t block : place(directory)) put(block_map, block);
  const std::vector<std::uint32_t> block_map_at = place(block_map);
  // The superblock has room for the number of one block of the map. With blocks of 512 bytes that
  // map names 128 blocks, a directory of 64 KiB.
  if (block_map_at.size() != 1) throw std::logic_error("a PDB directory too large for one block");

  // Taken after the last call of place, which may move the blocks when it grows the vector; by
  // then next_block is also the file's full count of blocks.
  Bytes& super = blocks[0];
  // The length is given because the text ends in NULs, and the literal is split so that the D is
  // not read as a further digit of \x1a.
  const std::string_view magic(
      "Microsoft C/C++ MSF 7.00\r\n\x1a"
      "DS\0\0\0",
      32);
  std::copy(magic.begin(), magic.end(), super.begin());
  set(super, 32, block_size);
  set(super, 36, std::uint32_t{1});  // free block map
  set(super, 40, next_block);
  set(super, 44, static_cast<std::uint32_t>(directory.size()));
  set(super, 48, std::uint32_t{0});
  set(super, 52, block_map_at.front());
  Bytes file;
  for (const Bytes& block : blocks) file.insert(file.end(), block.begin(), block.end());
  return file;
}

Bytes pdb(const PdbContents& contents) {
  Bytes headers;
  for (const PdbSection& section : contents.sections)
    put_section_header(headers, section.name, section.size, section.rva, 0, 0, 0);
  Bytes info;
  put(info, std::uint32_t{20000404});
  put(info, std::uint32_t{0});
  put(info, std::uint32_t{1});
  info.resize(28, 0x11);
  // Stream 5, where the section headers often are, holds something else:
  // the tool finds them through the debug header.
  constexpr std::uint16_t kSectionHeaders = 7;
  return msf({Bytes{}, info, std::nullopt, dbi_stream(contents, kSectionHeaders), std::nullopt,
              Bytes(40, 0xEE), Bytes{}, headers},
             contents.block_size);
}

TempDir::TempDir() {
  std::string name =
      (std::filesystem::temp_directory_path() / "guard_targets_test.XXXXXX").string();
  // mkdtemp replaces the X's in the string itself, so path_ takes the name afterwards. If it
  // fails, the constructor throws and no destructor runs.
  if (mkdtemp(name.data()) == nullptr)
    throw std::runtime_error("cannot make a temporary directory");
  path_ = name;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const Bytes& bytes) const {
  std::string path = path_ + "/" + name;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  // fclose flushes what is buffered, so a write can still fail there and its result is checked.
  // release() keeps the file from being closed a second time, and after a short write the
  // unique_ptr closes it instead.
  if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
      std::fclose(file.release()) != 0)
    throw std::runtime_error("cannot write " + path);
  return path;
}

}  // namespace guard_targets::fixtures
