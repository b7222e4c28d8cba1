// The error vocabulary: the kinds of error, the IoError value that failing
// operations return, and its two text forms. Everything else builds on it;
// it needs nothing but the text helpers and what the system says about its
// own error codes (platform/os_error.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "error_kind.h"

namespace lumvane {

// The kind's name as the structured form prints it, e.g. "NotFound".
std::string_view kind_name(ErrorKind kind);

// The error value carried inside a Custom IoError.
class InnerError {
 public:
  virtual ~InnerError() = default;
  virtual void append_structured(std::string& out) const = 0;
  virtual void append_text(std::string& out) const = 0;
};

// An inner error that is nothing but a text.
class TextError final : public InnerError {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  void append_structured(std::string& out) const override;
  void append_text(std::string& out) const override;

 private:
  std::string text_;
};

class IoError {
 public:
  // An operating-system error code, its kind found by platform::os_error_kind().
  static IoError os(std::int32_t code);
  // A kind with a fixed message; the text must outlive the process.
  static IoError simple(ErrorKind kind, const char* message);
  static IoError from_kind(ErrorKind kind);
  static IoError custom(ErrorKind kind, std::unique_ptr<InnerError> inner);

  ErrorKind kind() const { return kind_; }
  bool is_os() const { return form_ == Form::Os; }
  std::int32_t os_code() const { return code_; }

  // Single-line structured form: Os { code: .., kind: .., message: ".." }.
  std::string structured() const;
  void append_structured(std::string& out) const;
  // Plain text form: "<system text> (os error N)" or the message itself.
  std::string text() const;
  void append_text(std::string& out) const;

 private:
  enum class Form : std::uint8_t { Os, Simple, Kind, Custom };
  IoError(Form form, ErrorKind kind) : form_(form), kind_(kind) {}

  Form form_;
  ErrorKind kind_;
  std::int32_t code_ = 0;
  const char* message_ = nullptr;
  std::unique_ptr<InnerError> inner_;
};

}  // namespace lumvane
