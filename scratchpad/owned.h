// A move-only owner of a system resource that a plain value names (a file
// descriptor, a handle), released when the owner goes.
#pragma once

#include <utility>

namespace lumvane {

// Traits give the value's type, the value that names nothing, whether a
// value names something, and how that is released.
template <typename Traits>
class Owned {
 public:
  using Value = typename Traits::Value;

  Owned() = default;
  explicit Owned(Value value) : value_(value) {}
  Owned(Owned&& other) noexcept : value_(std::exchange(other.value_, Traits::kNone)) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) reset(std::exchange(other.value_, Traits::kNone));
    return *this;
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }

  Value get() const { return value_; }
  explicit operator bool() const { return Traits::valid(value_); }
  void reset(Value value = Traits::kNone) {
    if (Traits::valid(value_)) Traits::release(value_);
    value_ = value;
  }

 private:
  Value value_ = Traits::kNone;
};

}  // namespace lumvane
