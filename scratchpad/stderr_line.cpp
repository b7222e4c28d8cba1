/*
 * Joins small pieces in a fixed buffer and sends all output through one loop that finishes partial
 * writes.
 */
#include "stderr_line.h"

#include "platform/output.h"
#include "retry_interrupted.h"

namespace lumvane {

void write_stderr_all(std::string_view bytes) {
  while (!bytes.empty()) {
    platform::WriteResult written =
        retry_interrupted([&] { return platform::write_stderr(bytes); });
    // A write of 0 bytes makes no progress, so retrying could loop forever.
    if (!written || *written == 0) return;
    bytes.remove_prefix(*written);
  }
}

void write_stderr_together(std::span<const std::string_view> pieces) {
  std::size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  if (size > StderrLine::kCapacity) {
    for (std::string_view piece : pieces) write_stderr_all(piece);
    return;
  }
  // Pieces of 500 and 12 bytes just fit; the destructor writes them at once.
  StderrLine line;
  for (std::string_view piece : pieces) line << piece;
}

StderrLine& StderrLine::operator<<(std::string_view piece) {
  // Held bytes go out first, so a large piece written directly cannot overtake them.
  if (piece.size() > sizeof buffer_ - size_) flush();
  if (piece.size() >= sizeof buffer_) {
    write_stderr_all(piece);
  } else {
    piece.copy(buffer_ + size_, piece.size());
    size_ += piece.size();
  }
  return *this;
}

void StderrLine::flush() {
  write_stderr_all({buffer_, size_});
  size_ = 0;
}

}  // namespace lumvane
