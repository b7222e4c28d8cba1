// The UTF-8 rules: which bytes make a character. They are stated once, as
// the automaton in utf8.cpp; every function here follows from it.
#pragma once

#include <cstddef>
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

// The longest valid UTF-8 prefix of `bytes`, and the size of the invalid
// piece after it (0 when the prefix is all of `bytes`): where lossy
// decoding cuts.
struct Utf8Prefix {
  std::size_t valid;
  std::size_t invalid;
};
Utf8Prefix utf8_prefix(std::string_view bytes);

inline std::size_t valid_utf8_prefix(std::string_view bytes) { return utf8_prefix(bytes).valid; }

// The length of the sequence a byte begins: 2 to 4 for the lead bytes
// C2..F4, 1 for anything else.
std::size_t utf8_sequence_length(char lead);
bool is_utf8_continuation(char byte);

// Appends the character (a Unicode scalar value) encoded as UTF-8.
void append_utf8(std::string& out, char32_t c);

}  // namespace lumvane
