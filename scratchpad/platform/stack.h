// Walking the calling thread's stack. Each backend implements this in its
// stack.cpp.
#pragma once

#include <cstdint>

namespace lumvane::platform {

// Called for each frame of a stack, innermost first: its return address,
// and the function's symbol (possibly mangled), the source file and line
// when they are known (null and 0 when not). The strings last only for the
// call. Returns false to end the walk there.
using FrameVisitor = bool (*)(void* context, std::uintptr_t pc, const char* function,
                              const char* file, int line);

// Walks the calling thread's stack. Takes nothing from the process heap of
// its own; where the system's symbol lookup cannot work without it, frames
// come without names.
void walk_stack(FrameVisitor visit, void* context);

// The start of the function whose code holds `address`, as the program's
// unwind information records it; 0 when it records none. Needs neither
// symbols nor debug information, and takes nothing from the heap.
std::uintptr_t function_containing(std::uintptr_t address);

}  // namespace lumvane::platform
