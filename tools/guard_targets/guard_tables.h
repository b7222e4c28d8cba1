// Completes a linked Windows program's tables for Control Flow Guard.
//
// lld writes the table of valid call targets: for an object compiled with
// the guard (-mguard=cf) the functions whose address its compiler saw taken;
// for any other object the functions that its relocations name by their own
// symbols. The mingw-w64 runtime and GCC's libraries are not compiled with
// the guard, and their code refers to its own static functions through the
// section instead (a relocation against .text and an offset), which lld
// cannot tell for a function. To what lld had, this adds:
//
//   - the TLS callbacks and the exception handlers of the unwind
//     information, which the system calls by the addresses in the program's
//     headers;
//   - each function start whose address is held, as an absolute address
//     that a base relocation marks or as a RIP-relative lea, by code or data
//     from an object not compiled with the guard, and that lies in the code
//     of such an object: the routine that the runtime hands to atexit, its
//     initialisers, the libraries' virtual functions, winpthread's thread
//     start.
//
// Nothing of the code compiled with the guard is added: a function that its
// compiler left out is never called through a pointer. A function start is
// the start of a function of the unwind information, never a piece of one
// (such as the .cold piece that GCC moves out, entered with the frame made)
// nor an address inside one; code that the unwind information does not
// describe (a leaf function needs none) is taken for a function where such
// an address points.
//
// The same for longjmp: where an object not compiled with the guard calls
// setjmp, the address that the call returns to is added to lld's longjmp
// targets (those of the guard-compiled code). The load configuration says
// that the program has a longjmp table only when it has one.
//
// The tables go into a section of their own, added at the end of the
// program and sized from their count, and the load configuration points at
// them. Each of its table fields needs a base relocation, which lld writes
// only where it put an address: when one is missing, the program's base
// relocations move into that section too, with the missing ones added.
//
// What compiled each piece of the program is read from its PDB (the
// program's name with .pdb), which names the object or archive member each
// piece came from, and from those files (object_features.h).
//
// A program not marked for the guard, or completed already, is left as it
// is.
#pragma once

#include <string>

namespace guard_targets {

// Completes the tables of the program at this path in place, reading its
// PDB beside it and the link's inputs that the PDB names. Throws, saying
// why, when they cannot be completed.
void complete_tables(const std::string& path);

}  // namespace guard_targets
