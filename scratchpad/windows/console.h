// Text for a console that does not take UTF-8: converted to UTF-16 in
// pieces of at most 4096 bytes, each ending on a character boundary.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "result.h"

namespace lumvane::platform {

inline constexpr std::size_t kConsoleChunk = 4096;

// How many bytes from the front of `data` to convert now: at most 4096, cut
// back so that no character is split. 0 only when `data` is nothing but the
// start of one incomplete character.
std::size_t console_chunk_length(std::string_view data);

// One piece of console output: the bytes it takes from the caller's data
// and the UTF-16 units to write for them (possibly none).
struct ConsolePiece {
  std::size_t consumed = 0;
  std::size_t units = 0;
};

// Turns a stream of UTF-8 writes into UTF-16 pieces. A character split
// between two writes is held back until its last byte arrives.
class ConsoleEncoder {
 public:
  constexpr ConsoleEncoder() = default;

  // Converts the next piece of `data` (not empty) into `out`. Invalid UTF-8
  // is the error MultiByteToWideChar reports.
  Result<ConsolePiece> next(std::string_view data, std::span<wchar_t, kConsoleChunk> out);

  std::size_t held() const { return held_size_; }

 private:
  char held_[4] = {};
  std::size_t held_size_ = 0;
};

}  // namespace lumvane::platform
