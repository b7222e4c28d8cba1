// A growable byte buffer for captured child output.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "byte_sink.h"

namespace lumvane {

// Owns a malloc'd block that grows by doubling from 16 bytes. realloc lets
// the allocator move large blocks without copying them. Growing past what
// memory or the address space allows ends in the failure stop.
class ByteBuffer final : public ByteSink {
 public:
  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  // The free space after the data, grown first when there is none: 16 bytes
  // for an empty buffer, else twice the capacity. Never empty.
  std::span<char> spare() override;
  // Marks `count` bytes of the spare space as data.
  void commit(std::size_t count) override { size_ += count; }

  std::string_view view() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

 private:
  void grow_to(std::size_t capacity);

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace lumvane
