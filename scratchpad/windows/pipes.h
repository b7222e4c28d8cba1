// The child's standard streams: the null device for input, and unnamed
// pipes for the two outputs.
#pragma once

#include <windows.h>

#include "calls.h"
#include "handle.h"
#include "nt.h"
#include "result.h"
#include "windows/os_error.h"

namespace lumvane::platform {

// The null device opened for reading, with an inheritable handle.
template <typename Calls>
Result<Handle> open_null_input(Calls& calls) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle input(calls.CreateFileW(L"\\\\.\\NUL", GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!input) return last_error();
  return input;
}

// The directory that unnamed pipes are created in.
template <typename Calls>
Result<Handle> open_pipe_directory(Calls& calls) {
  wchar_t name[] = L"\\??\\PIPE\\";
  UNICODE_STRING path{sizeof name - sizeof(wchar_t), sizeof name, name};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE directory = nullptr;
  NTSTATUS status =
      calls.NtOpenFile(&directory, GENERIC_READ | SYNCHRONIZE, &attributes, &io,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_SYNCHRONOUS_IO_NONALERT);
  if (!NT_SUCCESS(status)) return status_error(status);
  return Handle(directory);
}

// A byte-stream pipe of one instance with 64 KiB quotas. The read end is
// ours: overlapped and not inheritable. The write end is the child's:
// synchronous and inheritable.
struct Pipe {
  Handle read;
  Handle write;
};

template <typename Calls>
Result<Pipe> make_pipe(Calls& calls, const Handle& directory) {
  // An empty name under the pipe directory makes an unnamed pipe; an empty
  // name relative to its read end opens the other end.
  UNICODE_STRING no_name{0, 0, nullptr};
  OBJECT_ATTRIBUTES attributes;
  IO_STATUS_BLOCK io{};
  LARGE_INTEGER timeout;
  timeout.QuadPart = -120LL * 10'000'000;  // 120 s, relative, in 100 ns units

  InitializeObjectAttributes(&attributes, &no_name, OBJ_CASE_INSENSITIVE, directory.get(), nullptr);
  HANDLE read = nullptr;
  NTSTATUS status = calls.NtCreateNamedPipeFile(
      &read, GENERIC_READ | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, &attributes, &io,
      FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE, 0, kPipeByteStreamType, kPipeByteStreamMode,
      kPipeQueueOperation, 1, 65536, 65536, &timeout);
  if (!NT_SUCCESS(status)) return status_error(status);
  Pipe pipe{Handle(read), Handle()};

  InitializeObjectAttributes(&attributes, &no_name, OBJ_CASE_INSENSITIVE | OBJ_INHERIT, read,
                             nullptr);
  HANDLE write = nullptr;
  status = calls.NtOpenFile(&write, GENERIC_WRITE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes,
                            &io, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE);
  if (!NT_SUCCESS(status)) return status_error(status);
  pipe.write.reset(write);
  return pipe;
}

// Whether a failed read of a pipe is the end of its stream rather than an
// error: a read that fails at once ends it with a broken pipe (109) only; a
// read whose completion fails, also with the end of file (38).
inline bool ends_stream_at_once(DWORD code) { return code == ERROR_BROKEN_PIPE; }
inline bool ends_stream_on_completion(DWORD code) {
  return code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF;
}

}  // namespace lumvane::platform
