// The unit tests' own process on POSIX: a standard stream is a descriptor,
// put on a file or a pipe with dup2 and put back from a copy.
#include "test_process.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace lumvane::test {
namespace {

int descriptor_of(Stream stream) {
  return stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

StreamToFile::StreamToFile(Stream stream) : stream_(stream), saved_(::dup(descriptor_of(stream))) {
  char name[] = "/tmp/lumvane-test-XXXXXX";
  // The name is unlinked right after this: the open descriptors keep the file alive, and it goes
  // away when the last of them closes.
  file_ = ::mkstemp(name);
  ::unlink(name);
  ::dup2(static_cast<int>(file_), descriptor_of(stream));
}

StreamToFile::~StreamToFile() {
  ::dup2(static_cast<int>(saved_), descriptor_of(stream_));
  ::close(static_cast<int>(saved_));
  ::close(static_cast<int>(file_));
}

std::string StreamToFile::contents() const {
  std::string bytes;
  char buffer[4096];
  // pread takes its own offset, so reading here does not move the file position that the stream's
  // writes share through dup2.
  for (off_t at = 0;;) {
    ssize_t got = ::pread(static_cast<int>(file_), buffer, sizeof buffer, at);
    if (got <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
}

StreamToPipe::StreamToPipe(Stream stream) : stream_(stream), saved_(::dup(descriptor_of(stream))) {
  int ends[2];
  if (::pipe(ends) != 0) std::abort();
  // The dup2 and close that follow leave the stream's descriptor as this process's only write end,
  // so that after restore a reader can reach the end of the pipe instead of blocking.
  reader_ = ends[0];
  ::dup2(ends[1], descriptor_of(stream));
  ::close(ends[1]);
}

StreamToPipe::~StreamToPipe() {
  restore();
  close_reader();
}

// Makes one successful read at most, so it may return fewer than size bytes; the end of the pipe
// and an error both give an empty string.
std::string StreamToPipe::read(std::size_t size) {
  std::string bytes(size, '\0');
  ssize_t got;
  do {
    got = ::read(static_cast<int>(reader_), bytes.data(), size);
  } while (got < 0 && errno == EINTR);
  bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return bytes;
}

void StreamToPipe::restore() {
  // The destructor calls this too; without the flag a second call would copy from and close a
  // descriptor number that may by then belong to another file.
  if (restored_) return;
  restored_ = true;
  ::dup2(static_cast<int>(saved_), descriptor_of(stream_));
  ::close(static_cast<int>(saved_));
}

void StreamToPipe::close_reader() {
  if (reader_ < 0) return;
  ::close(static_cast<int>(reader_));
  reader_ = -1;
}

void set_environment(const char* name, const char* value) {
  if (value == nullptr) {
    ::unsetenv(name);
  } else {
    ::setenv(name, value, 1);
  }
}

}  // namespace lumvane::test
