#include "error_text.h"

#include "digits.h"
#include "platform/os_error.h"
#include "quoted.h"

namespace lumvane {

void TextError::append_structured(std::string& out) const { append_quoted(out, text_); }
void TextError::append_text(std::string& out) const { out += text_; }

void append_structured_form(std::string& out, const IoError& error) {
  switch (error.form()) {
    case IoError::Form::Os:
      out += "Os { code: ";
      out += Digits(error.os_code()).view();
      out += ", kind: ";
      out += kind_name(error.kind());
      out += ", message: ";
      append_quoted(out, platform::os_error_text(error.os_code()));
      out += " }";
      break;
    case IoError::Form::Simple:
      out += "Error { kind: ";
      out += kind_name(error.kind());
      out += ", message: ";
      append_quoted(out, error.message());
      out += " }";
      break;
    case IoError::Form::Kind:
      out += "Kind(";
      out += kind_name(error.kind());
      out += ')';
      break;
    case IoError::Form::Custom:
      out += "Custom { kind: ";
      out += kind_name(error.kind());
      out += ", error: ";
      error.inner().append_structured(out);
      out += " }";
      break;
  }
}

void append_text_form(std::string& out, const IoError& error) {
  switch (error.form()) {
    case IoError::Form::Os:
      out += platform::os_error_text(error.os_code());
      out += " (os error ";
      out += Digits(error.os_code()).view();
      out += ')';
      break;
    case IoError::Form::Simple: out += error.message(); break;
    case IoError::Form::Kind: out += kind_name(error.kind()); break;
    case IoError::Form::Custom: error.inner().append_text(out); break;
  }
}

std::string structured_form(const IoError& error) {
  std::string out;
  append_structured_form(out, error);
  return out;
}

std::string text_form(const IoError& error) {
  std::string out;
  append_text_form(out, error);
  return out;
}

}  // namespace lumvane
