/*
 * Manages one heap block that a reader fills by taking spare() and committing what it used; only a
 * full buffer reallocates. Moving hands the block over and leaves the source empty and reusable,
 * so each block has one owner to free it.
 */
#include "byte_buffer.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "failure.h"
#include "wording.h"

namespace lumvane {

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  // Without this check a self-move would free the block and then keep pointing at it.
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() { std::free(data_); }

std::span<char> ByteBuffer::spare() {
  if (capacity_ == 0) {
    grow_to(16);
  } else if (size_ == capacity_) {
    // An allocation larger than half the address space cannot be made.
    if (capacity_ > static_cast<std::size_t>(PTRDIFF_MAX) / 2)
      fail_with(wording::kCapacityOverflow);
    grow_to(capacity_ * 2);
  }
  return {data_ + size_, capacity_ - size_};
}

// The block may move, so spans and views taken earlier become invalid. With data_ still null,
// realloc acts as malloc.
void ByteBuffer::grow_to(std::size_t capacity) {
  void* grown = std::realloc(data_, capacity);
  if (grown == nullptr) out_of_memory(capacity);
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
}

}  // namespace lumvane
