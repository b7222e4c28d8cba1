// How an IoError reads: the single-line structured form the failure report
// shows, and the plain text form. An Os error's message is the system's
// text for its code (platform/os_error.h).
#pragma once

#include <string>
#include <utility>

#include "error.h"

namespace lumvane {

// Os { code: .., kind: .., message: ".." }, Error { kind: .., message: ".." },
// Kind(..) or Custom { kind: .., error: .. }.
std::string structured_form(const IoError& error);
void append_structured_form(std::string& out, const IoError& error);

// "<system text> (os error N)" for an Os error, the message itself for
// the others.
std::string text_form(const IoError& error);
void append_text_form(std::string& out, const IoError& error);

// An inner error that is nothing but a text: quoted in the structured
// form, as it is in the text form.
class TextError final : public InnerError {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  void append_structured(std::string& out) const override;
  void append_text(std::string& out) const override;

 private:
  std::string text_;
};

}  // namespace lumvane
