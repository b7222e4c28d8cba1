// The inputs of a program's link, as its PDB names them: object files and
// members of archives, each read as a COFF object (coff_object.h), and
// whether each was compiled for Control Flow Guard, as the linker itself
// tells: by the guard's bit of the object's @feat.00 symbol. An object so
// compiled lists every function whose address it takes, and the linker
// puts those in the table; for any other object the linker can only guess
// from its relocations.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "coff_object.h"

namespace guard_targets {

class LinkInputs {
 public:
  // The object file, or the members of an archive file of that name, as
  // the PDB names them: more than one where members share the name. A
  // relative path is taken from the current directory, where the link ran.
  // Throws when the file cannot be read or holds no such member.
  std::vector<const CoffObject*> objects(const std::string& file, const std::string& member);
  // Of two members that share a name, only when both were.
  bool compiled_with_guard(const std::string& file, const std::string& member);

 private:
  struct Member {
    Bytes bytes;
    CoffObject object;
  };
  // The members of that name in the file (one for an object file).
  const std::vector<Member>& members(const std::string& file, const std::string& member);

  // Per file: its members by name; an object file is one member of no name.
  std::map<std::string, std::map<std::string, std::vector<Member>>> files_;
};

}  // namespace guard_targets
