// Windows error codes: their kinds and the system's texts.
#include "platform/os_error.h"

#include <windows.h>

#include "calls.h"
#include "digits.h"
#include "wide.h"
#include "windows/os_error.h"
#include "wording.h"

namespace lumvane::platform {

std::string message_text(std::int32_t code, std::wstring_view formatted) {
  std::string text;
  if (!to_utf8_strict(formatted, text)) {
    text = wording::kOsErrorStart;
    text += Digits(code).view();
    text += wording::kFormatMessageInvalid;
    return text;
  }
  std::size_t end = text.find_last_not_of("\t\n\f\r ");
  text.resize(end == std::string::npos ? 0 : end + 1);
  return text;
}

std::string format_failed_text(std::int32_t code, DWORD error) {
  std::string text = wording::kOsErrorStart;
  text += Digits(code).view();
  text += wording::kFormatMessageFailed;
  text += Digits(static_cast<std::int32_t>(error)).view();
  text += wording::kFormatMessageFailedEnd;
  return text;
}

// Codes the mingw-w64 headers do not name, under the names the Windows SDK
// gives them.
#ifndef ERROR_DRIVER_CANCEL_TIMEOUT
#define ERROR_DRIVER_CANCEL_TIMEOUT 594L
#endif
#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L
#endif
#ifndef ERROR_DISK_QUOTA_EXCEEDED
#define ERROR_DISK_QUOTA_EXCEEDED 1295L
#endif
#ifndef ERROR_RESOURCE_CALL_TIMED_OUT
#define ERROR_RESOURCE_CALL_TIMED_OUT 5910L
#endif

// One line per kind, as in a table.
// clang-format off
ErrorKind os_error_kind(std::int32_t code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH: case ERROR_BAD_NET_NAME:
      return ErrorKind::NotFound;
    case ERROR_ACCESS_DENIED: case WSAEACCES: return ErrorKind::PermissionDenied;
    case ERROR_NOT_ENOUGH_MEMORY: case ERROR_OUTOFMEMORY: return ErrorKind::OutOfMemory;
    case ERROR_NOT_SAME_DEVICE: return ErrorKind::CrossesDevices;
    case ERROR_WRITE_PROTECT: return ErrorKind::ReadOnlyFilesystem;
    case ERROR_HANDLE_DISK_FULL: case ERROR_DISK_FULL: return ErrorKind::StorageFull;
    case ERROR_FILE_EXISTS: case ERROR_ALREADY_EXISTS: return ErrorKind::AlreadyExists;
    case ERROR_INVALID_PARAMETER: case WSAEINVAL: return ErrorKind::InvalidInput;
    case ERROR_BROKEN_PIPE: case ERROR_NO_DATA: return ErrorKind::BrokenPipe;
    case ERROR_CALL_NOT_IMPLEMENTED: return ErrorKind::Unsupported;
    case ERROR_SEM_TIMEOUT: case WAIT_TIMEOUT: case ERROR_DRIVER_CANCEL_TIMEOUT:
    case ERROR_OPERATION_ABORTED: case ERROR_SERVICE_REQUEST_TIMEOUT: case ERROR_COUNTER_TIMEOUT:
    case ERROR_TIMEOUT: case ERROR_RESOURCE_CALL_TIMED_OUT: case ERROR_CTX_MODEM_RESPONSE_TIMEOUT:
    case ERROR_CTX_CLIENT_QUERY_TIMEOUT: case FRS_ERR_SYSVOL_POPULATE_TIMEOUT:
    case ERROR_DS_TIMELIMIT_EXCEEDED: case DNS_ERROR_RECORD_TIMED_OUT: case WSAETIMEDOUT:
    case ERROR_IPSEC_IKE_TIMED_OUT: case ERROR_RUNLEVEL_SWITCH_TIMEOUT:
    case ERROR_RUNLEVEL_SWITCH_AGENT_TIMEOUT:
      return ErrorKind::TimedOut;
    case ERROR_INVALID_NAME: case ERROR_BAD_PATHNAME: case ERROR_FILENAME_EXCED_RANGE:
      return ErrorKind::InvalidFilename;
    case ERROR_SEEK_ON_DEVICE: return ErrorKind::NotSeekable;
    case ERROR_DIR_NOT_EMPTY: return ErrorKind::DirectoryNotEmpty;
    case ERROR_BUSY: return ErrorKind::ResourceBusy;
    case ERROR_FILE_TOO_LARGE: return ErrorKind::FileTooLarge;
    case ERROR_DIRECTORY: return ErrorKind::NotADirectory;
    case ERROR_DIRECTORY_NOT_SUPPORTED: return ErrorKind::IsADirectory;
    case ERROR_POSSIBLE_DEADLOCK: return ErrorKind::Deadlock;
    case ERROR_TOO_MANY_LINKS: return ErrorKind::TooManyLinks;
    case ERROR_NETWORK_UNREACHABLE: case WSAENETUNREACH: return ErrorKind::NetworkUnreachable;
    case ERROR_HOST_UNREACHABLE: case WSAEHOSTUNREACH: return ErrorKind::HostUnreachable;
    case ERROR_DISK_QUOTA_EXCEEDED: case WSAEDQUOT: return ErrorKind::QuotaExceeded;
    case ERROR_CANT_RESOLVE_FILENAME: return ErrorKind::FilesystemLoop;
    case WSAEWOULDBLOCK: return ErrorKind::WouldBlock;
    case WSAEADDRINUSE: return ErrorKind::AddrInUse;
    case WSAEADDRNOTAVAIL: return ErrorKind::AddrNotAvailable;
    case WSAENETDOWN: return ErrorKind::NetworkDown;
    case WSAECONNABORTED: return ErrorKind::ConnectionAborted;
    case WSAECONNRESET: return ErrorKind::ConnectionReset;
    case WSAENOTCONN: return ErrorKind::NotConnected;
    case WSAECONNREFUSED: return ErrorKind::ConnectionRefused;
    default: return ErrorKind::Uncategorized;
  }
}
// clang-format on

std::string os_error_text(std::int32_t code) {
  // The lookup is a template over its calls, so this function only supplies the system's own.
  SystemCalls calls;
  return system_text(calls, code);
}

}  // namespace lumvane::platform
