#include "demangle.h"

#include <cstring>
#include <string_view>

// The GNU C++ runtime's demangler, in the form that streams the readable
// name to a callback and works on the stack alone; abi::__cxa_demangle
// builds it on the heap instead. The name is the runtime's.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" int __gcclibcxx_demangle_callback(const char* mangled,
                                             void (*sink)(const char*, std::size_t, void*),
                                             void* context);

namespace lumvane {
namespace {

struct Sink {
  std::span<char> out;
  std::size_t size = 0;

  static void append(const char* text, std::size_t length, void* context) {
    auto* sink = static_cast<Sink*>(context);
    std::size_t room = sink->out.size() - 1 - sink->size;
    std::size_t taken = length < room ? length : room;
    std::memcpy(sink->out.data() + sink->size, text, taken);
    sink->size += taken;
  }
};

}  // namespace

std::size_t demangle(const char* symbol, std::span<char> out) {
  if (out.empty()) return 0;
  Sink sink{out};
  std::string_view name(symbol);
  if (!name.starts_with("_Z") || __gcclibcxx_demangle_callback(symbol, &Sink::append, &sink) != 0) {
    sink.size = 0;
    Sink::append(name.data(), name.size(), &sink);
  }
  out[sink.size] = '\0';
  return sink.size;
}

}  // namespace lumvane
