// Global allocation: running out of memory ends the process through the
// out-of-memory stop, which names the size that could not be allocated,
// instead of throwing std::bad_alloc into code that cannot handle it.
#include <cstdlib>
#include <new>

#include "failure.h"

void* operator new(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  lumvane::out_of_memory(size);
}

void* operator new[](std::size_t size) { return ::operator new(size); }

void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
