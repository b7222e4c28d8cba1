// Stack walking on POSIX, symbolised from the executable's debug
// information by GCC's libbacktrace, which takes its memory from mmap,
// not from the heap; functions found by the unwinder's frame tables.
#include <backtrace.h>
#include <unwind.h>

#include "sys/stack.h"

namespace lumvane::sys {
namespace {

void ignore_error(void*, const char*, int) {}

struct Walk {
  FrameVisitor visit;
  void* context;
};

int visit_frame(void* data, std::uintptr_t pc, const char* file, int line, const char* function) {
  // The unwinder ends the list with an address it could not resolve.
  if (pc == UINTPTR_MAX) return 0;
  auto* walk = static_cast<Walk*>(data);
  return walk->visit(walk->context, pc, function, file, line) ? 0 : 1;
}

}  // namespace

void walk_stack(FrameVisitor visit, void* context) {
  // The state lives as long as the process: libbacktrace has no way to free it.
  static backtrace_state* state = backtrace_create_state(nullptr, 0, ignore_error, nullptr);
  if (state == nullptr) return;
  Walk walk{visit, context};
  backtrace_full(state, 0, visit_frame, ignore_error, &walk);
}

std::uintptr_t function_containing(std::uintptr_t address) {
  // The unwinder's own lookup in the program's frame tables (.eh_frame).
  // It takes a return address, and looks up the byte before it. The
  // address is only looked up, never followed.
  void* after = reinterpret_cast<void*>(address + 1);  // NOLINT(performance-no-int-to-ptr)
  return reinterpret_cast<std::uintptr_t>(_Unwind_FindEnclosingFunction(after));
}

}  // namespace lumvane::sys
