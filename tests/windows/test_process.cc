// The unit tests' own process on Windows: a standard stream is the handle
// GetStdHandle gives, which every write fetches anew; it is put on a file
// or a pipe with SetStdHandle and put back after.
#include "test_process.h"

#include <windows.h>

#include <cstdlib>

namespace lumvane::test {
namespace {

DWORD handle_of(Stream stream) {
  return stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
}

HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }
std::intptr_t as_value(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

}  // namespace

StreamToFile::StreamToFile(Stream stream)
    : stream_(stream), saved_(as_value(::GetStdHandle(handle_of(stream)))) {
  wchar_t directory[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  if (::GetTempPathW(MAX_PATH + 1, directory) == 0 ||
      ::GetTempFileNameW(directory, L"lvt", 0, name) == 0) {
    std::abort();
  }
  HANDLE file = ::CreateFileW(
      name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) std::abort();
  file_ = as_value(file);
  ::SetStdHandle(handle_of(stream), file);
}

StreamToFile::~StreamToFile() {
  ::SetStdHandle(handle_of(stream_), as_handle(saved_));
  ::CloseHandle(as_handle(file_));
}

std::string StreamToFile::contents() const {
  // Read from the start at given offsets; that leaves the file's position
  // at its end, where the next write goes on.
  std::string bytes;
  char buffer[4096];
  for (;;) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(bytes.size());
    DWORD got = 0;
    if (!::ReadFile(as_handle(file_), buffer, sizeof buffer, &got, &at) || got == 0) return bytes;
    bytes.append(buffer, got);
  }
}

StreamToPipe::StreamToPipe(Stream stream)
    : stream_(stream), saved_(as_value(::GetStdHandle(handle_of(stream)))) {
  HANDLE read_end;
  HANDLE write_end;
  if (!::CreatePipe(&read_end, &write_end, nullptr, 4096)) std::abort();
  reader_ = as_value(read_end);
  ::SetStdHandle(handle_of(stream), write_end);
}

StreamToPipe::~StreamToPipe() {
  restore();
  close_reader();
}

std::string StreamToPipe::read(std::size_t size) {
  std::string bytes(size, '\0');
  DWORD got = 0;
  if (!::ReadFile(as_handle(reader_), bytes.data(), static_cast<DWORD>(size), &got, nullptr)) {
    got = 0;
  }
  bytes.resize(got);
  return bytes;
}

void StreamToPipe::restore() {
  if (restored_) return;
  restored_ = true;
  HANDLE write_end = ::GetStdHandle(handle_of(stream_));
  ::SetStdHandle(handle_of(stream_), as_handle(saved_));
  ::CloseHandle(write_end);
}

void StreamToPipe::close_reader() {
  if (reader_ == 0) return;
  ::CloseHandle(as_handle(reader_));
  reader_ = 0;
}

void set_environment(const char* name, const char* value) {
  ::SetEnvironmentVariableA(name, value);
}

}  // namespace lumvane::test
