// Raw writes to the standard streams on POSIX.
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"
#include "platform/output.h"

namespace lumvane::platform {
namespace {

WriteResult write_fd(int fd, std::string_view bytes) {
  if (bytes.empty()) return 0;
  ssize_t written = ::write(fd, bytes.data(), bytes.size());
  if (written >= 0) return static_cast<std::size_t>(written);
  // A closed stream swallows what is written to it.
  if (errno == EBADF) return bytes.size();
  return os_error(errno);
}

}  // namespace

WriteResult write_stdout(std::string_view bytes) { return write_fd(STDOUT_FILENO, bytes); }
WriteResult write_stderr(std::string_view bytes) { return write_fd(STDERR_FILENO, bytes); }

}  // namespace lumvane::platform
