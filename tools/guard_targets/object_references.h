// What the inputs of a program's link refer to, read from their objects'
// relocations and placed in the program.
//
// lld puts in the table of valid call targets every function that a
// relocation of an object not compiled for the guard names by its symbol,
// whatever the relocation is. The rel32 of a direct call or jump (call,
// jmp, jcc) takes no address: the function it reaches cannot be called
// through a pointer because of it. Any other relocation may: an absolute
// address, an RVA, a RIP-relative operand other than a branch's. So this
// sorts the relocations of those objects into the two kinds, and lists the
// functions that the objects compiled for the guard say they take the
// address of (their .gfids$y sections).
//
// A section of an object is placed in the program by the PDB's
// contributions of its module: the same characteristics, size and CRC of
// the contents. Sections of an object that are alike in all three, and in
// where and of what type their relocations are, are placed together: each
// of their contributions is then read at those places. Where a relocation
// lies in a placed section, what it refers to is read from the program's
// own bytes there; elsewhere it is its symbol's place (a public symbol of
// the PDB, or a placed section of the object) and the addend.
//
// Relocations of the unwind table (.pdata) and of what the program does not
// load (debug information, the linker's directives) take no address; nor
// does a relative field in data, which is the difference of two labels
// (the entries of GCC's jump tables), where the field's place and value give
// no address that code could call.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "link_inputs.h"
#include "pe_image.h"
#include "program_database.h"

namespace guard_targets {

struct CodeRange {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
};

struct ObjectReferences {
  // Where a direct call or jump of an object not compiled for the guard
  // goes.
  std::set<std::uint32_t> branch_targets;
  // The addresses that any other relocation of such an object refers to,
  // and the functions whose address an object compiled for the guard takes.
  std::set<std::uint32_t> address_taken;
  // The code of the objects with a relocation that may take an address but
  // that could not be placed: whatever lies there may be referred to.
  std::vector<CodeRange> unplaced;
};

ObjectReferences read_object_references(const PeImage& image, const LinkRecord& record,
                                        LinkInputs& inputs);

}  // namespace guard_targets
