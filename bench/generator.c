/* The child of the capture benchmark, started under the name tar: a first
 * line, then 1 GiB on standard output and 256 MiB on standard error, written
 * interleaved in blocks of 256 KiB and 64 KiB. Standard output is ASCII text
 * in lines of 64 bytes. Sizes can be changed with GEN_OUT_MIB, GEN_ERR_MIB. */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written <= 0) exit(1);
    data += written;
    size -= (size_t)written;
  }
}

static long long mebibytes(const char* name, long long fallback) {
  const char* value = getenv(name);
  return (value ? atoll(value) : fallback) << 20;
}

int main(void) {
  static char out_block[256 << 10], err_block[64 << 10];
  for (size_t i = 0; i < sizeof out_block; ++i) out_block[i] = i % 64 == 63 ? '\n' : 'a' + i % 26;
  memset(err_block, 'e', sizeof err_block);
  const char* first = "generator 1.0\n";
  write_all(1, first, strlen(first));
  long long out = mebibytes("GEN_OUT_MIB", 1024), err = mebibytes("GEN_ERR_MIB", 256);
  while (out > 0 || err > 0) {
    if (out > 0) {
      size_t n = out < (long long)sizeof out_block ? (size_t)out : sizeof out_block;
      write_all(1, out_block, n);
      out -= (long long)n;
    }
    if (err > 0) {
      size_t n = err < (long long)sizeof err_block ? (size_t)err : sizeof err_block;
      write_all(2, err_block, n);
      err -= (long long)n;
    }
  }
  return 0;
}
