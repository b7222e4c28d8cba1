// Writing the failure report to standard error. Standard error is
// unbuffered: every piece goes straight out, and a failing write only loses
// the report. Nothing here takes the heap, so the report can be written
// when memory has run out.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "digits.h"

namespace lumvane {

// Writes all of `bytes`, continuing a partial write; gives up on an error.
void write_stderr_all(std::string_view bytes);

// Writes the pieces with one write when together they fit a line's
// storage, else the same bytes a piece at a time.
void write_stderr_together(std::span<const std::string_view> pieces);

// Gathers the pieces of a line or two of the report in fixed storage and
// writes them together when destroyed (or flushed). A piece that does not
// fit goes out on its own.
class StderrLine {
 public:
  static constexpr std::size_t kCapacity = 512;

  StderrLine() = default;
  StderrLine(const StderrLine&) = delete;
  StderrLine& operator=(const StderrLine&) = delete;
  ~StderrLine() { flush(); }

  StderrLine& operator<<(std::string_view piece);

  // `value` in `base`, padded with spaces in front to `width` characters.
  template <typename Int>
  StderrLine& number(Int value, int base = 10, std::size_t width = 0) {
    Digits digits(value, base);
    for (; width > digits.size(); --width) *this << " ";
    return *this << digits.view();
  }

  void flush();

 private:
  char buffer_[kCapacity];
  std::size_t size_ = 0;
};

}  // namespace lumvane
