// Integers as text, in fixed storage: nothing comes from the heap, so the
// failure report can use it when memory has run out.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <string_view>

namespace lumvane {

// The digits of `value` in `base` (2 to 36), with a '-' when negative.
class Digits {
 public:
  template <std::integral Int>
  explicit Digits(Int value, int base = 10)
      : size_(static_cast<std::size_t>(std::to_chars(text_, text_ + sizeof text_, value, base).ptr -
                                       text_)) {}

  std::string_view view() const { return {text_, size_}; }
  std::size_t size() const { return size_; }

 private:
  char text_[72];  // a 64-bit value in base 2, its sign and some to spare
  std::size_t size_;
};

}  // namespace lumvane
