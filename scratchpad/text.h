// Text helpers: the UTF-8 stepper, lossy UTF-8 decoding and the first line.
#pragma once

#include <string>
#include <string_view>

namespace lumvane {

// One step through UTF-8: the character at the front of the bytes, or the
// invalid piece there, which is the longest prefix that could still have
// begun a valid sequence (at least one byte; the end of the bytes counts
// as a failing byte).
struct Utf8Step {
  char32_t code;     // the character, valid only when `valid`
  std::size_t size;  // bytes taken: the character or the invalid piece
  bool valid;
};
Utf8Step utf8_step(std::string_view bytes);  // `bytes` not empty

// The length of the sequence a byte begins: 2 to 4 for the lead bytes
// C2..F4, 1 for anything else.
std::size_t utf8_sequence_length(char lead);
bool is_utf8_continuation(char byte);

// Appends the character (a Unicode scalar value) encoded as UTF-8.
void append_utf8(std::string& out, char32_t c);

// Decodes bytes as UTF-8, replacing each invalid piece (a maximal subpart of
// an ill-formed sequence) with U+FFFD. Valid input comes back as the same
// view without a copy; otherwise the repaired text is built in `repaired`
// and the result views it.
std::string_view decode_lossy(std::string_view bytes, std::string& repaired);

// Length of the longest valid UTF-8 prefix of `bytes`.
std::size_t valid_utf8_prefix(std::string_view bytes);

// The text before the first line feed, without a carriage return just before
// it; the whole text when it has no line feed; "?" when it is empty.
std::string_view first_line(std::string_view text);

}  // namespace lumvane
