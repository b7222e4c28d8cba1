// Where captured bytes go: a reader asks for free space, reads into it and
// then says how much the read gave. The drain of a child's pipes fills one
// for each pipe (platform/child.h); a capture buffer is one (byte_buffer.h).
#pragma once

#include <cstddef>
#include <span>

namespace lumvane {

class ByteSink {
 public:
  // Free space to read into, after what is held already; never empty.
  virtual std::span<char> spare() = 0;
  // Marks the first `count` bytes of the spare space as held.
  virtual void commit(std::size_t count) = 0;

 protected:
  ByteSink() = default;
  ByteSink(const ByteSink&) = default;
  ByteSink& operator=(const ByteSink&) = default;
  ~ByteSink() = default;
};

}  // namespace lumvane
