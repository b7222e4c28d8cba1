#include "error.h"

#include "digits.h"
#include "platform/os_error.h"
#include "quoted.h"

namespace lumvane {

namespace {

constexpr std::string_view kKindNames[] = {
#define LUMVANE_ERROR_KIND_NAME(name) #name,
    LUMVANE_ERROR_KINDS(LUMVANE_ERROR_KIND_NAME)
#undef LUMVANE_ERROR_KIND_NAME
};

}  // namespace

std::string_view kind_name(ErrorKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

void TextError::append_structured(std::string& out) const { append_quoted(out, text_); }
void TextError::append_text(std::string& out) const { out += text_; }

IoError IoError::os(std::int32_t code) {
  IoError error(Form::Os, platform::os_error_kind(code));
  error.code_ = code;
  return error;
}

IoError IoError::simple(ErrorKind kind, const char* message) {
  IoError error(Form::Simple, kind);
  error.message_ = message;
  return error;
}

IoError IoError::from_kind(ErrorKind kind) { return {Form::Kind, kind}; }

IoError IoError::custom(ErrorKind kind, std::unique_ptr<InnerError> inner) {
  IoError error(Form::Custom, kind);
  error.inner_ = std::move(inner);
  return error;
}

void IoError::append_structured(std::string& out) const {
  switch (form_) {
    case Form::Os:
      out += "Os { code: ";
      out += Digits(code_).view();
      out += ", kind: ";
      out += kind_name(kind_);
      out += ", message: ";
      append_quoted(out, platform::os_error_text(code_));
      out += " }";
      break;
    case Form::Simple:
      out += "Error { kind: ";
      out += kind_name(kind_);
      out += ", message: ";
      append_quoted(out, message_);
      out += " }";
      break;
    case Form::Kind:
      out += "Kind(";
      out += kind_name(kind_);
      out += ')';
      break;
    case Form::Custom:
      out += "Custom { kind: ";
      out += kind_name(kind_);
      out += ", error: ";
      inner_->append_structured(out);
      out += " }";
      break;
  }
}

void IoError::append_text(std::string& out) const {
  switch (form_) {
    case Form::Os:
      out += platform::os_error_text(code_);
      out += " (os error ";
      out += Digits(code_).view();
      out += ')';
      break;
    case Form::Simple: out += message_; break;
    case Form::Kind: out += kind_name(kind_); break;
    case Form::Custom: inner_->append_text(out); break;
  }
}

std::string IoError::structured() const {
  std::string out;
  append_structured(out);
  return out;
}

std::string IoError::text() const {
  std::string out;
  append_text(out);
  return out;
}

}  // namespace lumvane
