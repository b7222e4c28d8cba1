// Raw writes to the standard streams on Windows. A console that does not
// take UTF-8 is written UTF-16 text with WriteConsoleW; every other handle
// (a file, a pipe, a UTF-8 console) gets the bytes as they are.
#include <windows.h>

#include <algorithm>

#include "console.h"
#include "nt.h"
#include "platform/os_error.h"
#include "platform/output.h"

namespace lumvane::platform {
namespace {

// Each stream's character held back between two writes. Writes to one
// stream are serialised by the core (the standard-output lock, the report
// lock).
constinit ConsoleEncoder stdout_encoder;
constinit ConsoleEncoder stderr_encoder;

WriteResult write_console(HANDLE console, ConsoleEncoder& encoder, std::string_view bytes) {
  wchar_t units[kConsoleChunk];
  Result<ConsolePiece> piece = encoder.next(bytes, units);
  if (!piece) return std::move(piece.error());
  for (std::size_t done = 0; done < piece->units;) {
    DWORD written = 0;
    if (!::WriteConsoleW(console, units + done, static_cast<DWORD>(piece->units - done), &written,
                         nullptr)) {
      DWORD code = ::GetLastError();
      if (code == ERROR_INVALID_HANDLE) return bytes.size();
      return os_error(static_cast<std::int32_t>(code));
    }
    if (written == 0) return std::size_t{0};
    done += written;
  }
  return piece->consumed;
}

WriteResult write_file(HANDLE file, std::string_view bytes) {
  IO_STATUS_BLOCK io{};
  auto length = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), MAXLONG));
  NTSTATUS status = ::NtWriteFile(file, nullptr, nullptr, nullptr, &io,
                                  const_cast<char*>(bytes.data()), length, nullptr, nullptr);
  // A handle opened for overlapped use finishes later; the status block is
  // ours, so wait until it has been filled in.
  if (status == kStatusPending) {
    ::WaitForSingleObject(file, INFINITE);
    status = io.Status;
  }
  if (NT_SUCCESS(status)) return static_cast<std::size_t>(io.Information);
  DWORD code = ::RtlNtStatusToDosError(status);
  if (code == ERROR_INVALID_HANDLE) return bytes.size();
  return os_error(static_cast<std::int32_t>(code));
}

WriteResult write_standard(DWORD which, ConsoleEncoder& encoder, std::string_view bytes) {
  if (bytes.empty()) return std::size_t{0};
  // Fetched for every write: the stream may be set up, or replaced, at any
  // time. An absent stream swallows what is written to it.
  HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return bytes.size();
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode) && ::GetConsoleOutputCP() != CP_UTF8) {
    return write_console(handle, encoder, bytes);
  }
  return write_file(handle, bytes);
}

}  // namespace

WriteResult write_stdout(std::string_view bytes) {
  return write_standard(STD_OUTPUT_HANDLE, stdout_encoder, bytes);
}

WriteResult write_stderr(std::string_view bytes) {
  return write_standard(STD_ERROR_HANDLE, stderr_encoder, bytes);
}

}  // namespace lumvane::platform
