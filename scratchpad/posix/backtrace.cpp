// Stack capture on POSIX, symbolised from the executable's debug
// information by GCC's libbacktrace.
#include <backtrace.h>
#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "sys.h"

namespace lumvane::sys {
namespace {

void ignore_error(void*, const char*, int) {}

std::string demangle(const char* name) {
  if (name == nullptr) return {};
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> plain(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && plain ? std::string(plain.get()) : std::string(name);
}

int add_frame(void* data, std::uintptr_t pc, const char* file, int line, const char* function) {
  auto* frames = static_cast<std::vector<Frame>*>(data);
  Frame frame;
  frame.pc = pc;
  frame.function = demangle(function);
  if (file != nullptr) frame.file = file;
  frame.line = line;
  frames->push_back(std::move(frame));
  return 0;
}

}  // namespace

std::vector<Frame> capture_stack() {
  // The state lives as long as the process: libbacktrace has no way to free it.
  static backtrace_state* state = backtrace_create_state(nullptr, 0, ignore_error, nullptr);
  std::vector<Frame> frames;
  if (state != nullptr) backtrace_full(state, 0, add_frame, ignore_error, &frames);
  // The unwinder ends the list with an address it could not resolve.
  while (!frames.empty() && frames.back().pc == UINTPTR_MAX) frames.pop_back();
  return frames;
}

}  // namespace lumvane::sys
