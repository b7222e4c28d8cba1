// The out-of-memory stop where the heap has truly run out: linked with the
// C library's allocation functions wrapped (-Wl,--wrap=...), so that from
// the first request of a MiB or more every allocation of this program's
// code and its C++ runtime fails. A capture buffer then grows until it
// cannot, and the stop must report that with one line and the note or
// backtrace alone. Until then the process heap serves: the wrapped functions
// cannot reach the C library's own (the linker would send them back here).
#include <windows.h>

#include <cstddef>

#include "byte_buffer.h"
#include "platform/system.h"

namespace {

bool refusing = false;

bool refuse(std::size_t size) {
  if (size >= (std::size_t{1} << 20)) refusing = true;
  return refusing;
}

}  // namespace

extern "C" {

void* __wrap_malloc(std::size_t size) {
  return refuse(size) ? nullptr : ::HeapAlloc(::GetProcessHeap(), 0, size == 0 ? 1 : size);
}

void* __wrap_calloc(std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  std::size_t bytes = count * size;
  return refuse(bytes) ? nullptr
                       : ::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, bytes == 0 ? 1 : bytes);
}

void __wrap_free(void* block) {
  if (block != nullptr) ::HeapFree(::GetProcessHeap(), 0, block);
}

void* __wrap_realloc(void* block, std::size_t size) {
  if (block == nullptr) return __wrap_malloc(size);
  if (size == 0) {
    __wrap_free(block);
    return nullptr;
  }
  return refuse(size) ? nullptr : ::HeapReAlloc(::GetProcessHeap(), 0, block, size);
}

}  // extern "C"

int main() {
  lumvane::platform::init_process();
  lumvane::ByteBuffer buffer;
  for (;;) buffer.commit(buffer.spare().size());
}
