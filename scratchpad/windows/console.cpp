/*
 * Cuts UTF-8 output into pieces and converts each to UTF-16 without splitting a character. Bytes
 * of a character left unfinished at the end of the data stay in the encoder, which reports them as
 * consumed and joins them to the start of the next call's data. Each stream therefore needs its
 * own encoder.
 */
#include "console.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "utf8.h"
#include "windows/os_error.h"

namespace lumvane::platform {
namespace {

Result<std::size_t> convert(std::string_view bytes, std::span<wchar_t, kConsoleChunk> out) {
  int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                    static_cast<int>(bytes.size()), out.data(),
                                    static_cast<int>(out.size()));
  if (units == 0) return last_error();
  return static_cast<std::size_t>(units);
}

}  // namespace

std::size_t console_chunk_length(std::string_view data) {
  std::size_t length = std::min(data.size(), kConsoleChunk);
  // Step back over the continuation bytes at the end to the last lead byte.
  std::size_t start = length;
  while (start > 0 && length - start < 3 && is_utf8_continuation(data[start - 1])) --start;
  // No lead byte was found, as with one to three stray continuation bytes: they go to the
  // conversion, which rejects them, instead of being held.
  if (start == 0) return length;
  std::size_t lead = start - 1;
  // With 4096 bytes ending in E2 82, lead is 4094 and 4094 + 3 exceeds 4096, so the piece stops at
  // 4094.
  if (lead + utf8_sequence_length(data[lead]) > length) return lead;
  return length;
}

Result<ConsolePiece> ConsoleEncoder::next(std::string_view data,
                                          std::span<wchar_t, kConsoleChunk> out) {
  if (held_size_ > 0) {
    std::size_t needed = utf8_sequence_length(held_[0]) - held_size_;
    std::size_t taken = std::min(needed, data.size());
    std::memcpy(held_ + held_size_, data.data(), taken);
    held_size_ += taken;
    if (taken < needed) return ConsolePiece{taken, 0};
    std::string_view character(held_, held_size_);
    // Cleared before converting, so an invalid character is dropped with its error and cannot
    // spoil the next call.
    held_size_ = 0;
    Result<std::size_t> units = convert(character, out);
    if (!units) return std::move(units.error());
    return ConsolePiece{taken, *units};
  }

  std::size_t length = console_chunk_length(data);
  if (length == 0) {
    std::memcpy(held_, data.data(), data.size());
    held_size_ = data.size();
    return ConsolePiece{data.size(), 0};
  }
  Result<std::size_t> units = convert(data.substr(0, length), out);
  if (!units) return std::move(units.error());
  return ConsolePiece{length, *units};
}

}  // namespace lumvane::platform
