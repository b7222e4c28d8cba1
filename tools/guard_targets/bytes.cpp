/*
 * Loads and stores whole files and takes NUL-terminated strings from their bytes, throwing when a
 * step fails.
 */
#include "bytes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace guard_targets {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void fail_on(const std::string& what, const std::string& path) {
  throw std::runtime_error("cannot " + what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

std::string read_string(ByteView bytes, std::size_t at) {
  // A size of 0 lets `at` equal the end, where the search finds no NUL and throws; a larger `at`
  // would form an iterator outside the bytes.
  check_range(bytes, at, 0);
  auto end = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(), 0);
  if (end == bytes.end())
    throw std::runtime_error("truncated: no end to the string at offset " + std::to_string(at));
  return {bytes.begin() + static_cast<std::ptrdiff_t>(at), end};
}

Bytes read_file(const std::string& path) {
  File file{std::fopen(path.c_str(), "rb")};
  if (!file) fail_on("open", path);
  Bytes bytes;
  std::uint8_t chunk[1 << 16];
  std::size_t count;
  while ((count = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
    bytes.insert(bytes.end(), chunk, chunk + count);
  // fread returns 0 both at the end of the file and on an error.
  if (std::ferror(file.get())) fail_on("read", path);
  return bytes;
}

void write_file(const std::string& path, ByteView bytes) {
  File file{std::fopen(path.c_str(), "wb")};
  if (!file) fail_on("open", path);
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  // fclose writes out what is still buffered, so its result counts too; release() keeps the File
  // from closing the stream a second time.
  if (!written || std::fclose(file.release()) != 0) fail_on("write", path);
}

}  // namespace guard_targets
