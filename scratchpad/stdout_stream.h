// The process-wide, line-buffered standard output.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/output.h"
#include "result.h"
#include "source_location.h"

namespace lumvane {

// A 1024-byte line buffer in front of a raw write. Complete lines go out at
// once; a trailing partial line is held until a line feed or the buffer's
// capacity forces it out. Data too large for the buffer bypasses it.
class LineBuffer {
 public:
  using RawWrite = platform::WriteResult (*)(std::string_view);
  static constexpr std::size_t kCapacity = 1024;

  constexpr explicit LineBuffer(RawWrite raw) : raw_(raw) {}

  // Writes all of `data` through the buffer.
  Result<void> write_all(std::string_view data);
  // Writes out whatever the buffer holds.
  Result<void> flush();
  // After this, every write goes straight to the raw write.
  void make_unbuffered() { unbuffered_ = true; }

  std::size_t buffered() const { return size_; }

 private:
  // The plain buffered write: append when it fits, bypass when it is big.
  Result<void> write_buffered(std::string_view data);
  Result<void> write_direct(std::string_view data);
  void append(std::string_view data);
  std::size_t spare() const { return kCapacity - size_; }

  RawWrite raw_;
  bool unbuffered_ = false;
  std::size_t size_ = 0;
  char buffer_[kCapacity] = {};
};

// Writes `data` to standard output as one locked write. A failure stops the
// process with "failed printing to stdout: " and the error's text.
void print_stdout(std::string_view data,
                  SourceLocation where = SourceLocation::call_to("print_stdout"));

// Exit-path write-out: flushes what standard output buffers (ignoring a
// failure) and makes it unbuffered. Skipped when another thread holds it.
void finish_stdout();

}  // namespace lumvane
