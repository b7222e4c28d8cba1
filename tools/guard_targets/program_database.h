// What a program's PDB says of the link that made it: the input files (the
// modules) and which pieces of the program each one contributed. The PDB is
// an MSF file, a set of streams in blocks; this reads its DBI stream.
#pragma once

#include <cstdint>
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
};

struct LinkRecord {
  std::vector<Module> modules;
  std::vector<Contribution> contributions;  // by RVA
};

LinkRecord read_link_record(const std::string& pdb_path);

}  // namespace guard_targets
