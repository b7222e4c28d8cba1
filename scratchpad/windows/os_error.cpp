// Windows error codes: their kinds and the system's texts.
#include "platform/os_error.h"

#include <windows.h>

#include "calls.h"
#include "digits.h"
#include "wide.h"
#include "windows/os_error.h"

namespace lumvane::platform {

// The code is printed as the caller gave it, even when system_text looked it up without the bit
// 0x10000000.
std::string message_text(std::int32_t code, std::wstring_view formatted) {
  std::string text;
  if (!to_utf8_strict(formatted, text)) {
    // Assigning replaces anything the failed conversion may have left in the string.
    text = "OS Error ";
    text += Digits(code).view();
    text += " (FormatMessageW() returned invalid UTF-16)";
    return text;
  }
  std::size_t end = text.find_last_not_of("\t\n\f\r ");
  // For "Not found.\r\n" the last kept character is at index 9, so the text is cut to 10 bytes. A
  // message of nothing but these characters, or an empty one, becomes empty.
  text.resize(end == std::string::npos ? 0 : end + 1);
  return text;
}

// The two numbers differ in role: `code` is the error being described, `error` is why looking up
// its text failed. The caller must read the latter before another system call can overwrite it.
std::string format_failed_text(std::int32_t code, DWORD error) {
  std::string text = "OS Error ";
  text += Digits(code).view();
  text += " (FormatMessageW() returned error ";
  text += Digits(static_cast<std::int32_t>(error)).view();
  text += ')';
  return text;
}

// One line per kind, as in a table.
// clang-format off
ErrorKind os_error_kind(std::int32_t code) {
  // Several codes can share a kind, so a kind does not lead back to its code: 2 and 3 both give
  // NotFound.
  switch (code) {
    case 2: case 3: case 15: case 53: case 67: return ErrorKind::NotFound;
    case 5: case 10013: return ErrorKind::PermissionDenied;
    case 8: case 14: return ErrorKind::OutOfMemory;
    case 17: return ErrorKind::CrossesDevices;
    case 19: return ErrorKind::ReadOnlyFilesystem;
    case 39: case 112: return ErrorKind::StorageFull;
    case 80: case 183: return ErrorKind::AlreadyExists;
    case 87: case 10022: return ErrorKind::InvalidInput;
    case 109: case 232: return ErrorKind::BrokenPipe;
    case 120: return ErrorKind::Unsupported;
    case 121: case 258: case 594: case 995: case 1053: case 1121: case 1460: case 5910:
    case 7012: case 7040: case 8014: case 8226: case 9705: case 10060: case 13805:
    case 15402: case 15403:
      return ErrorKind::TimedOut;
    case 123: case 161: case 206: return ErrorKind::InvalidFilename;
    case 132: return ErrorKind::NotSeekable;
    case 145: return ErrorKind::DirectoryNotEmpty;
    case 170: return ErrorKind::ResourceBusy;
    case 223: return ErrorKind::FileTooLarge;
    case 267: return ErrorKind::NotADirectory;
    case 336: return ErrorKind::IsADirectory;
    case 1131: return ErrorKind::Deadlock;
    case 1142: return ErrorKind::TooManyLinks;
    case 1231: case 10051: return ErrorKind::NetworkUnreachable;
    case 1232: case 10065: return ErrorKind::HostUnreachable;
    case 1295: case 10069: return ErrorKind::QuotaExceeded;
    case 1921: return ErrorKind::FilesystemLoop;
    case 10035: return ErrorKind::WouldBlock;
    case 10048: return ErrorKind::AddrInUse;
    case 10049: return ErrorKind::AddrNotAvailable;
    case 10050: return ErrorKind::NetworkDown;
    case 10053: return ErrorKind::ConnectionAborted;
    case 10054: return ErrorKind::ConnectionReset;
    case 10057: return ErrorKind::NotConnected;
    case 10061: return ErrorKind::ConnectionRefused;
    // None of the codes above has the bit 0x10000000, so an NTSTATUS value marked with it ends up
    // here even when system_text finds a message for it.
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
