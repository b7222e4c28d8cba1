// The error vocabulary: the kinds of error and the IoError value that failing
// operations return. It needs nothing but the list of kinds. How an error
// reads, its two text forms, is in error_text.h; the system gives an error
// code its kind and text (platform/os_error.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "error_kind.h"
#include "wording.h"

namespace lumvane {

// The kind's name as the structured form prints it, e.g. "NotFound".
std::string_view kind_name(ErrorKind kind);

// The error value carried inside a Custom IoError, in its two text forms.
class InnerError {
 public:
  virtual ~InnerError() = default;
  virtual void append_structured(std::string& out) const = 0;
  virtual void append_text(std::string& out) const = 0;
};

class IoError {
 public:
  enum class Form : std::uint8_t { Os, Simple, Kind, Custom };

  // An operating-system error code and its kind. platform::os_error() makes
  // one with the kind the system gives the code.
  static IoError os(std::int32_t code, ErrorKind kind);
  // A kind with a fixed message; the text must outlive the process.
  static IoError simple(ErrorKind kind, const char* message);
  static IoError simple(const wording::FixedMessage& message) {
    return simple(message.kind, message.text);
  }
  static IoError from_kind(ErrorKind kind);
  static IoError custom(ErrorKind kind, std::unique_ptr<InnerError> inner);

  Form form() const { return form_; }
  ErrorKind kind() const { return kind_; }
  bool is_os() const { return form_ == Form::Os; }
  // The code of an Os error, the message of a Simple one, the inner error
  // of a Custom one.
  std::int32_t os_code() const { return code_; }
  const char* message() const { return message_; }
  const InnerError& inner() const { return *inner_; }

 private:
  IoError(Form form, ErrorKind kind) : form_(form), kind_(kind) {}

  Form form_;
  ErrorKind kind_;
  std::int32_t code_ = 0;
  const char* message_ = nullptr;
  std::unique_ptr<InnerError> inner_;
};

}  // namespace lumvane
