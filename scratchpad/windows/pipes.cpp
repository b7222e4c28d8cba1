/*
 * Opens the null device for a child's input and builds the pipes that carry its output.
 * open_pipe_directory comes first: its handle is the root against which make_pipe creates a pipe,
 * and one directory handle can serve several pipes. Each function returns either owned handles or
 * an OS error, with NTSTATUS failures translated to Win32 codes first. The two predicates at the
 * end sort failed reads into end of stream and real errors.
 */
#include "pipes.h"

#include "nt.h"
#include "platform/os_error.h"

namespace lumvane::platform {
namespace {

IoError status_error(NTSTATUS status) {
  return os_error(static_cast<std::int32_t>(::RtlNtStatusToDosError(status)));
}

}  // namespace

Result<Handle> open_null_input() {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle input(::CreateFileW(L"\\\\.\\NUL", GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable,
                             OPEN_EXISTING, 0, nullptr));
  if (!input) return os_error(static_cast<std::int32_t>(::GetLastError()));
  return input;
}

Result<Handle> open_pipe_directory() {
  wchar_t name[] = L"\\??\\PIPE\\";
  // Both lengths count bytes, not characters: the nine characters here give a Length of 18, and a
  // MaximumLength of 20 with the terminator.
  UNICODE_STRING path{sizeof name - sizeof(wchar_t), sizeof name, name};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &path, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE directory = nullptr;
  NTSTATUS status = ::NtOpenFile(&directory, GENERIC_READ | SYNCHRONIZE, &attributes, &io,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_SYNCHRONOUS_IO_NONALERT);
  if (!NT_SUCCESS(status)) return status_error(status);
  return Handle(directory);
}

Result<Pipe> make_pipe(const Handle& directory) {
  // An empty name under the pipe directory makes an unnamed pipe; an empty
  // name relative to its read end opens the other end.
  UNICODE_STRING no_name{0, 0, nullptr};
  OBJECT_ATTRIBUTES attributes;
  IO_STATUS_BLOCK io{};
  LARGE_INTEGER timeout;
  timeout.QuadPart = -120LL * 10'000'000;  // 120 s, relative, in 100 ns units

  InitializeObjectAttributes(&attributes, &no_name, OBJ_CASE_INSENSITIVE, directory.get(), nullptr);
  HANDLE read = nullptr;
  // The create options are 0, with no synchronous flag, which is what makes the read end
  // overlapped.
  NTSTATUS status = ::NtCreateNamedPipeFile(
      &read, GENERIC_READ | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, &attributes, &io,
      FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE, 0, kPipeByteStreamType, kPipeByteStreamMode,
      kPipeQueueOperation, 1, 65536, 65536, &timeout);
  if (!NT_SUCCESS(status)) return status_error(status);
  // The read end gets its owner before the second open, so the error return below needs no cleanup
  // of its own. The raw value stays usable as the root of that open.
  Pipe pipe{Handle(read), Handle()};

  InitializeObjectAttributes(&attributes, &no_name, OBJ_CASE_INSENSITIVE | OBJ_INHERIT, read,
                             nullptr);
  HANDLE write = nullptr;
  status = ::NtOpenFile(&write, GENERIC_WRITE | FILE_READ_ATTRIBUTES | SYNCHRONIZE, &attributes,
                        &io, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE);
  if (!NT_SUCCESS(status)) return status_error(status);
  pipe.write.reset(write);
  return pipe;
}

bool ends_stream_at_once(DWORD code) { return code == ERROR_BROKEN_PIPE; }

bool ends_stream_on_completion(DWORD code) {
  return code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF;
}

}  // namespace lumvane::platform
