// errno values: their kinds and the system's texts.
#include "platform/os_error.h"

#include <cerrno>
#include <cstring>

#include "digits.h"
#include "wording.h"

namespace lumvane::platform {

ErrorKind os_error_kind(std::int32_t code) {
  switch (code) {
    case EPERM:
    case EACCES: return ErrorKind::PermissionDenied;
    case ENOENT: return ErrorKind::NotFound;
    case EINTR: return ErrorKind::Interrupted;
    case E2BIG: return ErrorKind::ArgumentListTooLong;
    case EAGAIN: return ErrorKind::WouldBlock;
    case ENOMEM: return ErrorKind::OutOfMemory;
    case EBUSY: return ErrorKind::ResourceBusy;
    case EEXIST: return ErrorKind::AlreadyExists;
    case EXDEV: return ErrorKind::CrossesDevices;
    case ENOTDIR: return ErrorKind::NotADirectory;
    case EISDIR: return ErrorKind::IsADirectory;
    case EINVAL: return ErrorKind::InvalidInput;
    case ETXTBSY: return ErrorKind::ExecutableFileBusy;
    case EFBIG: return ErrorKind::FileTooLarge;
    case ENOSPC: return ErrorKind::StorageFull;
    case ESPIPE: return ErrorKind::NotSeekable;
    case EROFS: return ErrorKind::ReadOnlyFilesystem;
    case EMLINK: return ErrorKind::TooManyLinks;
    case EPIPE: return ErrorKind::BrokenPipe;
    case EDEADLK: return ErrorKind::Deadlock;
    case ENAMETOOLONG: return ErrorKind::InvalidFilename;
    case ENOSYS: return ErrorKind::Unsupported;
    case ENOTEMPTY: return ErrorKind::DirectoryNotEmpty;
    case ELOOP: return ErrorKind::FilesystemLoop;
    case EADDRINUSE: return ErrorKind::AddrInUse;
    case EADDRNOTAVAIL: return ErrorKind::AddrNotAvailable;
    case ENETDOWN: return ErrorKind::NetworkDown;
    case ENETUNREACH: return ErrorKind::NetworkUnreachable;
    case ECONNABORTED: return ErrorKind::ConnectionAborted;
    case ECONNRESET: return ErrorKind::ConnectionReset;
    case ENOTCONN: return ErrorKind::NotConnected;
    case ECONNREFUSED: return ErrorKind::ConnectionRefused;
    case EHOSTUNREACH: return ErrorKind::HostUnreachable;
    case ETIMEDOUT: return ErrorKind::TimedOut;
    case EDQUOT: return ErrorKind::QuotaExceeded;
    case ESTALE: return ErrorKind::StaleNetworkFileHandle;
    case EINPROGRESS: return ErrorKind::InProgress;
    default: return ErrorKind::Uncategorized;
  }
}

namespace {

// strerror_r comes in two forms: GNU's returns the text, in `buffer` or
// not; XSI's (the POSIX one) returns 0 or an error number and writes the
// text into `buffer`. The call goes through these overloads, so that it
// compiles against either declaration.
[[maybe_unused]] const char* strerror_text(const char* gnu_text, const char*) { return gnu_text; }
[[maybe_unused]] const char* strerror_text(int, const char* buffer) { return buffer; }

}  // namespace

std::string os_error_text(std::int32_t code) {
  char buffer[256] = {};
  std::string text = strerror_text(::strerror_r(code, buffer, sizeof buffer), buffer);
  // An XSI system may write nothing for a code it does not know.
  if (text.empty()) {
    text = wording::kUnknownError;
    text += Digits(code).view();
  }
  return text;
}

}  // namespace lumvane::platform
