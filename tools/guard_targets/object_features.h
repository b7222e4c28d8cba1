// Whether an input of the link was compiled for Control Flow Guard, as the
// linker itself tells: by the @feat.00 symbol of the COFF object. An object
// so compiled lists every function whose address it takes, and the linker
// puts those in the table; for any other object the linker can only guess
// from its relocations.
#pragma once

#include <map>
#include <string>

namespace guard_targets {

class ObjectFeatures {
 public:
  // The object file, or the member of an archive file, as the PDB names
  // them; a relative path is taken from the current directory, where the
  // link ran. Throws when the file cannot be read or holds no such member.
  bool compiled_with_guard(const std::string& file, const std::string& member);

 private:
  // Per archive: each member's answer; a name that two members share with
  // different answers counts as not compiled with the guard.
  std::map<std::string, std::map<std::string, bool>> archives_;
};

}  // namespace guard_targets
