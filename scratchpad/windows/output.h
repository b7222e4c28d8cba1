// Raw writes to the standard streams on Windows, over the system calls of
// calls.h. A console that does not take UTF-8 is written UTF-16 text with
// WriteConsoleW; every other handle (a file, a pipe, a UTF-8 console) gets
// the bytes as they are. output.cpp gives the platform's writes
// (platform/output.h) with the system's calls.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string_view>

#include "calls.h"
#include "console.h"
#include "nt.h"
#include "platform/output.h"
#include "windows/os_error.h"

namespace lumvane::platform {
namespace standard_stream {

template <typename Calls>
WriteResult write_console(Calls& calls, HANDLE console, ConsoleEncoder& encoder,
                          std::string_view bytes) {
  wchar_t units[kConsoleChunk];
  Result<ConsolePiece> piece = encoder.next(bytes, units);
  if (!piece) return std::move(piece.error());
  for (std::size_t done = 0; done < piece->units;) {
    DWORD written = 0;
    if (!calls.WriteConsoleW(console, units + done, static_cast<DWORD>(piece->units - done),
                             &written, nullptr)) {
      DWORD code = ::GetLastError();
      if (code == ERROR_INVALID_HANDLE) return bytes.size();
      return error_of(code);
    }
    if (written == 0) return std::size_t{0};
    done += written;
  }
  return piece->consumed;
}

template <typename Calls>
WriteResult write_file(Calls& calls, HANDLE file, std::string_view bytes) {
  IO_STATUS_BLOCK io{};
  auto length = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), MAXLONG));
  NTSTATUS status = calls.NtWriteFile(file, nullptr, nullptr, nullptr, &io,
                                      const_cast<char*>(bytes.data()), length, nullptr, nullptr);
  // A handle opened for overlapped use finishes later; the status block is
  // ours, so wait until it has been filled in.
  if (status == kStatusPending) {
    calls.WaitForSingleObject(file, INFINITE);
    status = io.Status;
  }
  if (NT_SUCCESS(status)) return static_cast<std::size_t>(io.Information);
  DWORD code = ::RtlNtStatusToDosError(status);
  if (code == ERROR_INVALID_HANDLE) return bytes.size();
  return error_of(code);
}

}  // namespace standard_stream

// One write to the standard stream `which` (STD_OUTPUT_HANDLE or
// STD_ERROR_HANDLE); `encoder` holds that stream's character split between
// two writes to a console.
template <typename Calls>
WriteResult write_standard(Calls& calls, DWORD which, ConsoleEncoder& encoder,
                           std::string_view bytes) {
  if (bytes.empty()) return std::size_t{0};
  // Fetched for every write: the stream may be set up, or replaced, at any
  // time. An absent stream swallows what is written to it.
  HANDLE handle = calls.GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return bytes.size();
  DWORD mode = 0;
  if (calls.GetConsoleMode(handle, &mode) && calls.GetConsoleOutputCP() != CP_UTF8) {
    return standard_stream::write_console(calls, handle, encoder, bytes);
  }
  return standard_stream::write_file(calls, handle, bytes);
}

}  // namespace lumvane::platform
