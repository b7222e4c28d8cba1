// Readable names for the symbols of C++ functions, without the heap.
#pragma once

#include <cstddef>
#include <span>

namespace lumvane {

// Writes the demangled form of `symbol` into `out` as a NUL-terminated
// string, cut to fit, and returns its length. A symbol that is not a C++
// mangled name (C functions, `main`, names a debugger already demangled)
// is copied as it is. Allocates nothing, so it serves when memory has run
// out.
std::size_t demangle(const char* symbol, std::span<char> out);

}  // namespace lumvane
