#include "stderr_line.h"

#include "platform/output.h"
#include "retry_interrupted.h"

namespace lumvane {

void write_stderr_all(std::string_view bytes) {
  while (!bytes.empty()) {
    platform::WriteResult written =
        retry_interrupted([&] { return platform::write_stderr(bytes); });
    if (!written || *written == 0) return;
    bytes.remove_prefix(*written);
  }
}

StderrLine& StderrLine::operator<<(std::string_view piece) {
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
