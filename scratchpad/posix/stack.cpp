// Stack walking on POSIX, symbolised from the executable's debug
// information by GCC's libbacktrace, which takes its memory from mmap,
// not from the heap.
#include <backtrace.h>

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
  walk->visit(walk->context, pc, function, file, line);
  return 0;
}

}  // namespace

void walk_stack(FrameVisitor visit, void* context) {
  // The state lives as long as the process: libbacktrace has no way to free it.
  static backtrace_state* state = backtrace_create_state(nullptr, 0, ignore_error, nullptr);
  if (state == nullptr) return;
  Walk walk{visit, context};
  backtrace_full(state, 0, visit_frame, ignore_error, &walk);
}

}  // namespace lumvane::sys
