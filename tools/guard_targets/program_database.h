// What a program's PDB says of the link that made it: the input files (the
// modules), which pieces of the program each one contributed, and where
// the program's public symbols are. The PDB is an MSF file, a set of
// streams in blocks; this reads its DBI stream and the symbol records that
// it names.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace guard_targets {

struct Module {
  std::string name;         // the object, or the member of an archive
  std::string object_file;  // the file the linker read it from, as the link named it
};

struct Contribution {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
  std::uint32_t characteristics = 0;  // of the input section
  std::uint16_t module = 0;           // index into Modules
  // The CRC of the input section's contents, before relocation (LLVM's
  // JamCRC: CRC-32 from 0, not inverted; see jam_crc).
  std::uint32_t data_crc = 0;
};

struct LinkRecord {
  std::vector<Module> modules;
  std::vector<Contribution> contributions;  // by RVA
  // Each public symbol's RVA, by its name as the objects spell it: what a
  // global symbol of the link became, an import's thunk and slot too.
  std::map<std::string, std::uint32_t> publics;
};

LinkRecord read_link_record(const std::string& pdb_path);

// The CRC that the PDB records of a contribution's bytes.
std::uint32_t jam_crc(const std::vector<std::uint8_t>& bytes);

}  // namespace guard_targets
