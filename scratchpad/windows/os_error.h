// Windows error codes: the error values of the backend's failing calls, and
// the lookup of the system's text for a code over the system calls of
// calls.h (os_error.cpp gives platform/os_error.h's os_error_text with the
// system's calls).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "nt.h"
#include "platform/os_error.h"

namespace lumvane::platform {

// The IoError of a Win32 error code; of the calling thread's last one; of a
// failing NTSTATUS, as the Win32 code the system maps it to.
inline IoError error_of(DWORD code) { return os_error(static_cast<std::int32_t>(code)); }
inline IoError last_error() { return error_of(::GetLastError()); }
inline IoError status_error(NTSTATUS status) { return error_of(::RtlNtStatusToDosError(status)); }

// The text of a FormatMessageW result: converted to UTF-8 with the trailing
// tab, line feed, form feed, carriage return and space characters removed;
// "OS Error <code> (FormatMessageW() returned invalid UTF-16)" when it is
// not valid UTF-16.
std::string message_text(std::int32_t code, std::wstring_view formatted);

// "OS Error <code> (FormatMessageW() returned error <error>)".
std::string format_failed_text(std::int32_t code, DWORD error);

// The system's text for `code`. A code with the bit 0x10000000 is an
// NTSTATUS value (HRESULT_FROM_NT): its text is ntdll's, looked up without
// the bit, when ntdll is found.
template <typename Calls>
std::string system_text(Calls& calls, std::int32_t code) {
  constexpr DWORD kUnits = 2048;
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  auto lookup = static_cast<DWORD>(code);
  HMODULE source = nullptr;
  if ((lookup & 0x10000000) != 0) {
    source = calls.GetModuleHandleW(L"NTDLL.DLL");
    if (source != nullptr) {
      flags |= FORMAT_MESSAGE_FROM_HMODULE;
      lookup &= ~DWORD{0x10000000};
    }
  }
  wchar_t buffer[kUnits];
  DWORD length = calls.FormatMessageW(flags, source, lookup, 0, buffer, kUnits, nullptr);
  if (length == 0) return format_failed_text(code, ::GetLastError());
  return message_text(code, {buffer, length});
}

}  // namespace lumvane::platform
