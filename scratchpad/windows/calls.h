// The system calls of a child's run, of the standard-stream writes and of
// the lookup of an error code's text, as one type the backend's code takes
// as a template parameter: SystemCalls makes the calls themselves, with
// static dispatch; tests derive from it to fail or fake some. Each member
// is the call of its name; one that fails leaves its code where the call
// would (GetLastError, or the status it returns). It takes no error type:
// windows/os_error.h's lookup uses it.
#pragma once

#include <windows.h>

#include "nt.h"

namespace lumvane::platform {

struct SystemCalls {
  // The child's standard streams: the null device and the pipes.
  HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                     DWORD disposition, DWORD flags, HANDLE template_file) {
    return ::CreateFileW(name, access, share, security, disposition, flags, template_file);
  }
  NTSTATUS NtOpenFile(PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                      PIO_STATUS_BLOCK io, ULONG share, ULONG options) {
    return ::NtOpenFile(file, access, attributes, io, share, options);
  }
  NTSTATUS NtCreateNamedPipeFile(PHANDLE pipe, ULONG access, POBJECT_ATTRIBUTES attributes,
                                 PIO_STATUS_BLOCK io, ULONG share, ULONG disposition, ULONG options,
                                 ULONG type, ULONG read_mode, ULONG completion_mode,
                                 ULONG instances, ULONG inbound_quota, ULONG outbound_quota,
                                 PLARGE_INTEGER timeout) {
    return ::NtCreateNamedPipeFile(pipe, access, attributes, io, share, disposition, options, type,
                                   read_mode, completion_mode, instances, inbound_quota,
                                   outbound_quota, timeout);
  }

  // Starting the child.
  HANDLE CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manual_reset, BOOL initial_state,
                      LPCWSTR name) {
    return ::CreateEventW(security, manual_reset, initial_state, name);
  }
  BOOL CreateProcessW(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process,
                      LPSECURITY_ATTRIBUTES thread, BOOL inherit_handles, DWORD flags,
                      LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                      LPPROCESS_INFORMATION started) {
    return ::CreateProcessW(application, command_line, process, thread, inherit_handles, flags,
                            environment, directory, startup, started);
  }

  // Draining its pipes, and waiting for it.
  BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped) {
    return ::ReadFile(file, buffer, size, got, overlapped);
  }
  BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD got, BOOL wait) {
    return ::GetOverlappedResult(file, overlapped, got, wait);
  }
  BOOL CancelIo(HANDLE file) { return ::CancelIo(file); }
  DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL all, DWORD timeout) {
    return ::WaitForMultipleObjects(count, handles, all, timeout);
  }
  DWORD WaitForSingleObject(HANDLE handle, DWORD timeout) {
    return ::WaitForSingleObject(handle, timeout);
  }
  BOOL GetExitCodeProcess(HANDLE process, LPDWORD code) {
    return ::GetExitCodeProcess(process, code);
  }

  // The standard streams.
  HANDLE GetStdHandle(DWORD which) { return ::GetStdHandle(which); }
  BOOL GetConsoleMode(HANDLE console, LPDWORD mode) { return ::GetConsoleMode(console, mode); }
  UINT GetConsoleOutputCP() { return ::GetConsoleOutputCP(); }
  BOOL WriteConsoleW(HANDLE console, const void* units, DWORD count, LPDWORD written,
                     LPVOID reserved) {
    return ::WriteConsoleW(console, units, count, written, reserved);
  }
  NTSTATUS NtWriteFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID context,
                       PIO_STATUS_BLOCK io, PVOID buffer, ULONG length, PLARGE_INTEGER offset,
                       PULONG key) {
    return ::NtWriteFile(file, event, apc, context, io, buffer, length, offset, key);
  }

  // The system's text for an error code.
  HMODULE GetModuleHandleW(LPCWSTR name) { return ::GetModuleHandleW(name); }
  DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD id, DWORD language, LPWSTR buffer,
                       DWORD size, va_list* arguments) {
    return ::FormatMessageW(flags, source, id, language, buffer, size, arguments);
  }
};

}  // namespace lumvane::platform
