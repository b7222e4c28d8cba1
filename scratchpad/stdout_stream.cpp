#include "stdout_stream.h"

#include <cstring>
#include <mutex>
#include <string>

#include "error_text.h"
#include "failure.h"
#include "lock.h"
#include "retry_interrupted.h"
#include "wording.h"

namespace lumvane {

Result<void> LineBuffer::write_direct(std::string_view data) {
  while (!data.empty()) {
    platform::WriteResult written = retry_interrupted([&] { return raw_(data); });
    if (!written) return std::move(written.error());
    if (*written == 0) {
      return IoError::simple(wording::kWholeBufferNotWritten);
    }
    data.remove_prefix(*written);
  }
  return {};
}

Result<void> LineBuffer::flush() {
  std::size_t done = 0;
  Result<void> result;
  while (done < size_) {
    platform::WriteResult written = retry_interrupted([&] {
      return raw_({buffer_ + done, size_ - done});
    });
    if (!written) {
      result = std::move(written.error());
      break;
    }
    if (*written == 0) {
      result = IoError::simple(wording::kBufferedDataNotWritten);
      break;
    }
    done += *written;
  }
  // Whatever went out leaves the buffer, even when the rest failed.
  std::memmove(buffer_, buffer_ + done, size_ - done);
  size_ -= done;
  return result;
}

void LineBuffer::append(std::string_view data) {
  std::memcpy(buffer_ + size_, data.data(), data.size());
  size_ += data.size();
}

Result<void> LineBuffer::write_buffered(std::string_view data) {
  if (data.size() >= kCapacity) {
    // As large as the whole buffer: what it holds goes out first, then the
    // data itself, past it.
    if (Result<void> flushed = flush(); !flushed) return flushed;
    return write_direct(data);
  }
  if (data.size() > spare()) {
    // More than the room left: what the buffer holds goes out, and the
    // data starts it anew.
    if (Result<void> flushed = flush(); !flushed) return flushed;
  }
  // The data fits, exactly or with room to spare.
  append(data);
  return {};
}

Result<void> LineBuffer::write_all(std::string_view data) {
  if (unbuffered_) return write_direct(data);

  std::size_t last_newline = data.rfind('\n');
  if (last_newline == std::string_view::npos) {
    // A completed line waiting in the buffer goes out before a new one starts.
    if (size_ > 0 && buffer_[size_ - 1] == '\n') {
      if (Result<void> flushed = flush(); !flushed) return flushed;
    }
    return write_buffered(data);
  }

  std::string_view lines = data.substr(0, last_newline + 1);
  std::string_view tail = data.substr(last_newline + 1);
  if (size_ == 0) {
    if (Result<void> written = write_direct(lines); !written) return written;
  } else {
    if (Result<void> appended = write_buffered(lines); !appended) return appended;
    if (Result<void> flushed = flush(); !flushed) return flushed;
  }
  return write_buffered(tail);
}

namespace {

// Standard output's buffer and its re-entrant lock. Both are constant
// initialised; the buffer costs nothing until the first write touches it.
constinit ReentrantLock stdout_lock;
constinit LineBuffer stdout_buffer{&platform::write_stdout};
constinit bool stdout_finished = false;

}  // namespace

void print_stdout(std::string_view data, SourceLocation where) {
  Result<void> result;
  {
    std::lock_guard<ReentrantLock> hold(stdout_lock);
    result = stdout_buffer.write_all(data);
  }
  if (!result) {
    std::string message = wording::kFailedPrintingToStdout;
    append_text_form(message, result.error());
    fail_with(message, where);
  }
}

void finish_stdout() {
  // Waiting for the lock could hang the exit if its holder never lets go.
  std::unique_lock<ReentrantLock> hold(stdout_lock, std::try_to_lock);
  if (!hold.owns_lock() || stdout_finished) return;
  stdout_finished = true;
  (void)stdout_buffer.flush();
  stdout_buffer.make_unbuffered();
}

}  // namespace lumvane
