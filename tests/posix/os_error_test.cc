// The POSIX backend's error codes and texts.
#include <gtest/gtest.h>

#include <cerrno>

#include "error_text.h"
#include "platform/os_error.h"

namespace lumvane::platform {
namespace {

TEST(PosixErrors, CodesMapToKinds) {
  struct Case {
    int code;
    ErrorKind kind;
  };
  // Codes close in meaning may share a kind, as EPERM and EACCES do. The last five rows take the
  // fallback: ENOEXEC and EIO are real errors that get no kind of their own, and 0, -1 and 100000
  // show that the lookup must also answer for numbers that are no error code, negative ones
  // included.
  const Case cases[] = {
      {EPERM, ErrorKind::PermissionDenied},
      {EACCES, ErrorKind::PermissionDenied},
      {ENOENT, ErrorKind::NotFound},
      {EINTR, ErrorKind::Interrupted},
      {E2BIG, ErrorKind::ArgumentListTooLong},
      {EAGAIN, ErrorKind::WouldBlock},
      {ENOMEM, ErrorKind::OutOfMemory},
      {EBUSY, ErrorKind::ResourceBusy},
      {EEXIST, ErrorKind::AlreadyExists},
      {EXDEV, ErrorKind::CrossesDevices},
      {ENOTDIR, ErrorKind::NotADirectory},
      {EISDIR, ErrorKind::IsADirectory},
      {EINVAL, ErrorKind::InvalidInput},
      {ETXTBSY, ErrorKind::ExecutableFileBusy},
      {EFBIG, ErrorKind::FileTooLarge},
      {ENOSPC, ErrorKind::StorageFull},
      {ESPIPE, ErrorKind::NotSeekable},
      {EROFS, ErrorKind::ReadOnlyFilesystem},
      {EMLINK, ErrorKind::TooManyLinks},
      {EPIPE, ErrorKind::BrokenPipe},
      {EDEADLK, ErrorKind::Deadlock},
      {ENAMETOOLONG, ErrorKind::InvalidFilename},
      {ENOSYS, ErrorKind::Unsupported},
      {ENOTEMPTY, ErrorKind::DirectoryNotEmpty},
      {ELOOP, ErrorKind::FilesystemLoop},
      {EADDRINUSE, ErrorKind::AddrInUse},
      {EADDRNOTAVAIL, ErrorKind::AddrNotAvailable},
      {ENETDOWN, ErrorKind::NetworkDown},
      {ENETUNREACH, ErrorKind::NetworkUnreachable},
      {ECONNABORTED, ErrorKind::ConnectionAborted},
      {ECONNRESET, ErrorKind::ConnectionReset},
      {ENOTCONN, ErrorKind::NotConnected},
      {ECONNREFUSED, ErrorKind::ConnectionRefused},
      {EHOSTUNREACH, ErrorKind::HostUnreachable},
      {ETIMEDOUT, ErrorKind::TimedOut},
      {EDQUOT, ErrorKind::QuotaExceeded},
      {ESTALE, ErrorKind::StaleNetworkFileHandle},
      {EINPROGRESS, ErrorKind::InProgress},
      {ENOEXEC, ErrorKind::Uncategorized},
      {EIO, ErrorKind::Uncategorized},
      {0, ErrorKind::Uncategorized},
      {-1, ErrorKind::Uncategorized},
      {100000, ErrorKind::Uncategorized},
  };
  // Compares the kinds by name, so a mismatch prints two readable words, and the code streamed
  // after it tells which row failed.
  for (const Case& c : cases)
    EXPECT_EQ(kind_name(os_error_kind(c.code)), kind_name(c.kind)) << c.code;
}

TEST(PosixErrors, OsFormsUseTheSystemText) {
  IoError error = platform::os_error(EPIPE);
  // EPIPE is 32 on Linux. The structured form carries the code, the kind and the message, the text
  // form just the message and the code.
  EXPECT_EQ(structured_form(error), R"(Os { code: 32, kind: BrokenPipe, message: "Broken pipe" })");
  EXPECT_EQ(text_form(error), "Broken pipe (os error 32)");
  // A number the system has no text for still gives a complete error: the code keeps its sign, the
  // kind falls back, and the message is the wording glibc uses for unknown numbers.
  EXPECT_EQ(structured_form(platform::os_error(-5)),
            R"(Os { code: -5, kind: Uncategorized, message: "Unknown error -5" })");
}

}  // namespace
}  // namespace lumvane::platform
