// Result<T>: a value, or the IoError that kept an operation from producing
// one. Returning either converts implicitly:
//
//   Result<int> parse() { if (bad) return IoError::os(EINVAL); return 42; }
#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "error.h"

namespace lumvane {

template <typename T = void>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(IoError error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // Only for the side that is held: checked by the caller, not here.
  T& operator*() { return *std::get_if<0>(&state_); }
  const T& operator*() const { return *std::get_if<0>(&state_); }
  T* operator->() { return std::get_if<0>(&state_); }
  const T* operator->() const { return std::get_if<0>(&state_); }
  IoError& error() { return *std::get_if<1>(&state_); }
  const IoError& error() const { return *std::get_if<1>(&state_); }

 private:
  std::variant<T, IoError> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(IoError error) : error_(std::move(error)) {}

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  IoError& error() { return *error_; }
  const IoError& error() const { return *error_; }

 private:
  std::optional<IoError> error_;
};

}  // namespace lumvane
