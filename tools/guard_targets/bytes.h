// Little-endian fields in a file's bytes, and the files themselves. A field
// that lies past the end is a malformed file: it throws, naming the offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace guard_targets {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline void check_range(ByteView bytes, std::size_t at, std::size_t size) {
  if (at > bytes.size() || bytes.size() - at < size)
    throw std::runtime_error("truncated: " + std::to_string(size) + " bytes at offset " +
                             std::to_string(at) + " lie past the end");
}

template <typename T>
T read_le(ByteView bytes, std::size_t at) {
  check_range(bytes, at, sizeof(T));
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= std::uint64_t{bytes[at + i]} << (8 * i);
  return static_cast<T>(value);
}

template <typename T>
void write_le(std::span<std::uint8_t> bytes, std::size_t at, T value) {
  check_range(bytes, at, sizeof(T));
  for (std::size_t i = 0; i < sizeof(T); ++i)
    bytes[at + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
}

template <typename T>
void append_le(Bytes& bytes, T value) {
  bytes.resize(bytes.size() + sizeof(T));
  write_le(std::span{bytes}, bytes.size() - sizeof(T), value);
}

// The characters from `at` up to the first NUL (which must be there).
std::string read_string(ByteView bytes, std::size_t at);

// The whole file; a file that cannot be read throws, naming it.
Bytes read_file(const std::string& path);

// Writes the file over, in place: it keeps its mode.
void write_file(const std::string& path, ByteView bytes);

constexpr std::uint32_t align_up(std::uint32_t value, std::uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace guard_targets
