// The out-of-memory stop where the heap has truly run out: linked with the
// C library's allocation functions wrapped (-Wl,--wrap=...), so that from
// the first request of a MiB or more every allocation of this program's
// code and its C++ runtime fails. A capture buffer then grows until it
// cannot, and the stop must report that with one line and the backtrace
// part alone.
#include <cstddef>
#include <cstdlib>

#include "byte_buffer.h"
#include "sys.h"

extern "C" {

void* __real_malloc(std::size_t size);
void* __real_calloc(std::size_t count, std::size_t size);
void* __real_realloc(void* block, std::size_t size);

namespace {

bool refusing = false;

bool refuse(std::size_t size) {
  if (size >= (std::size_t{1} << 20)) refusing = true;
  return refusing;
}

}  // namespace

void* __wrap_malloc(std::size_t size) { return refuse(size) ? nullptr : __real_malloc(size); }

void* __wrap_calloc(std::size_t count, std::size_t size) {
  return refuse(count * size) ? nullptr : __real_calloc(count, size);
}

void* __wrap_realloc(void* block, std::size_t size) {
  return refuse(size) ? nullptr : __real_realloc(block, size);
}

}  // extern "C"

int main() {
  lumvane::sys::init_process();
  lumvane::ByteBuffer buffer;
  for (;;) buffer.commit(buffer.spare().size());
}
