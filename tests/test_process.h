// What the unit tests change in their own process, the same way on every
// platform: a standard stream put on a file or a pipe of the test's own,
// and the environment. Each platform implements these in its
// test_process.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lumvane::test {

enum class Stream { Output, Error };

// The stream on a temporary file while this lives; put back after.
class StreamToFile {
 public:
  explicit StreamToFile(Stream stream);
  StreamToFile(const StreamToFile&) = delete;
  StreamToFile& operator=(const StreamToFile&) = delete;
  ~StreamToFile();

  // Everything written to the stream since it was put on the file.
  std::string contents() const;

 private:
  Stream stream_;
  std::intptr_t saved_;  // the stream before, and the file: a descriptor or a handle
  std::intptr_t file_;
};

// The stream on a pipe whose reading end the test holds, while this lives.
class StreamToPipe {
 public:
  explicit StreamToPipe(Stream stream);
  StreamToPipe(const StreamToPipe&) = delete;
  StreamToPipe& operator=(const StreamToPipe&) = delete;
  ~StreamToPipe();

  // Reads at most `size` bytes, waiting until there are some; empty at the
  // end of the stream.
  std::string read(std::size_t size);
  // Reads exactly `size` bytes, fewer only at the end of the stream.
  std::string read_exactly(std::size_t size);
  // Puts the stream back, which closes the pipe's writing end: once what
  // was written is read, reads come to the end.
  void restore();
  // Closes the reading end: writes then fail as to a reader that has gone.
  void close_reader();

 private:
  Stream stream_;
  std::intptr_t saved_;
  std::intptr_t reader_;
  bool restored_ = false;
};

inline std::string StreamToPipe::read_exactly(std::size_t size) {
  std::string bytes;
  while (bytes.size() < size) {
    std::string more = read(size - bytes.size());
    if (more.empty()) break;
    bytes += more;
  }
  return bytes;
}

// Sets an environment variable of this process; null unsets it.
void set_environment(const char* name, const char* value);

}  // namespace lumvane::test
