/*
 * Renders an IoError as structured or plain text by switching on its form and appending to the
 * caller's string. The structured form goes through Record, which places separators and braces
 * while callers append the values. A Custom error passes the string on to its inner error, so
 * nested text is written in place. The functions that return a string only wrap the appending
 * ones.
 */
#include "error_text.h"

#include <string_view>

#include "digits.h"
#include "platform/os_error.h"
#include "quoted.h"

namespace lumvane {

void TextError::append_structured(std::string& out) const { append_quoted(out, text_); }
void TextError::append_text(std::string& out) const { out += text_; }

namespace {

// A record of the structured form, "Name { field: value, field: value }":
// opened when made, closed when it goes.
class Record {
 public:
  Record(std::string& out, std::string_view name) : out_(out) {
    out_ += name;
    out_ += " { ";
  }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  // Closing happens on scope exit, so each value must be appended while its record is alive.
  ~Record() { out_ += " }"; }

  // Starts the next field; its value goes after what this gives.
  std::string& field(std::string_view name) {
    // The separator goes before a field, not after it, so the last one leaves no trailing comma.
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    return out_;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace

// Keeps what `out` already holds; fail() relies on this to put its expectation in front.
void append_structured_form(std::string& out, const IoError& error) {
  switch (error.form()) {
    case IoError::Form::Os: {
      // Code 2 with kind NotFound starts as `Os { code: 2, kind: NotFound, message: `, then the
      // quoted system text.
      Record record(out, "Os");
      record.field("code") += Digits(error.os_code()).view();
      record.field("kind") += kind_name(error.kind());
      append_quoted(record.field("message"), platform::os_error_text(error.os_code()));
      break;
    }
    case IoError::Form::Simple: {
      Record record(out, "Error");
      record.field("kind") += kind_name(error.kind());
      append_quoted(record.field("message"), error.message());
      break;
    }
    case IoError::Form::Kind:
      out += "Kind(";
      out += kind_name(error.kind());
      out += ')';
      break;
    case IoError::Form::Custom: {
      Record record(out, "Custom");
      record.field("kind") += kind_name(error.kind());
      error.inner().append_structured(record.field("error"));
      break;
    }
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
