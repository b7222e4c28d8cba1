/* Preloaded (LD_PRELOAD) into a dynamically linked lumvane: memory that runs
 * out for good. Every allocation goes to the C library's allocator until the
 * first request of at least REFUSE_ALLOCATIONS_FROM bytes (1 MiB when unset);
 * from that request on, every allocation fails with ENOMEM, whatever its
 * size. Freeing goes on working. */
#include <errno.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>

/* The C library's allocator under its own names. */
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);

static atomic_bool refusing;

/* True when the request must fail; sets errno then. */
static int refused(size_t size) {
  if (!atomic_load(&refusing)) {
    /* getenv and strtoull take nothing from the heap. */
    const char* text = getenv("REFUSE_ALLOCATIONS_FROM");
    size_t threshold = text ? (size_t)strtoull(text, NULL, 10) : (size_t)1 << 20;
    if (size < threshold) return 0;
    atomic_store(&refusing, 1);
  }
  errno = ENOMEM;
  return 1;
}

void* malloc(size_t size) { return refused(size) ? NULL : __libc_malloc(size); }

void* calloc(size_t count, size_t size) {
  size_t total = count > 0 && size > SIZE_MAX / count ? SIZE_MAX : count * size;
  return refused(total) ? NULL : __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
  /* A size of 0 frees the block: nothing is allocated. */
  if (block != NULL && size == 0) return __libc_realloc(block, 0);
  return refused(size) ? NULL : __libc_realloc(block, size);
}

void* reallocarray(void* block, size_t count, size_t size) {
  if (count > 0 && size > SIZE_MAX / count) {
    errno = ENOMEM;
    return NULL;
  }
  return realloc(block, count * size);
}

void free(void* block) { __libc_free(block); }

void* memalign(size_t alignment, size_t size) {
  return refused(size) ? NULL : __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** result, size_t alignment, size_t size) {
  if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* block = memalign(alignment, size);
  if (block == NULL) return ENOMEM;
  *result = block;
  return 0;
}
