// Result<T>: a value, or the IoError that kept an operation from producing
// one. Returning either converts implicitly:
//
//   Result<int> parse() { if (bad) return IoError::from_kind(ErrorKind::InvalidData); return 42; }
#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "assertion.h"
#include "error.h"

namespace lumvane {

template <typename T = void>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(IoError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // Only for the side that is held: the caller checks, and LUMVANE_ASSERT
  // stops the process when it did not.
  T& operator*() { return *value_of(*this); }
  const T& operator*() const { return *value_of(*this); }
  T* operator->() { return value_of(*this); }
  const T* operator->() const { return value_of(*this); }
  IoError& error() { return *error_of(*this); }
  const IoError& error() const { return *error_of(*this); }

 private:
  // For const and non-const alike: a pointer of the same constness.
  template <typename Self>
  static auto* value_of(Self& self) {
    LUMVANE_ASSERT(self.has_value());
    return std::get_if<0>(&self.state_);
  }
  template <typename Self>
  static auto* error_of(Self& self) {
    LUMVANE_ASSERT(!self.has_value());
    return std::get_if<1>(&self.state_);
  }

  std::variant<T, IoError> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(IoError error) : error_(std::move(error)) {}

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  IoError& error() {
    LUMVANE_ASSERT(!has_value());
    return *error_;
  }
  const IoError& error() const {
    LUMVANE_ASSERT(!has_value());
    return *error_;
  }

 private:
  std::optional<IoError> error_;
};

}  // namespace lumvane
