#include "output.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "handle.h"

namespace lumvane::platform {
namespace {

// Standard output set to a handle opened for overlapped use: the write
// finishes later, into a status block of the writer's own, which it waits
// for. Here a pipe of a small buffer, drained late, so that writes cannot
// finish at once.
TEST(StandardOutput, WritesToAHandleOpenedForOverlappedUse) {
  const std::wstring name =
      L"\\\\.\\pipe\\lumvane-output-test-" + std::to_wstring(::GetCurrentProcessId());
  Handle reader(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                   0, 512, 0, nullptr));
  ASSERT_TRUE(reader);
  Handle writer(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr));
  ASSERT_TRUE(writer);
  const std::string data(200000, 'o');
  std::string got;
  std::thread drain([&] {
    ::Sleep(200);
    char buffer[4096];
    DWORD read = 0;
    while (got.size() < data.size() &&
           ::ReadFile(reader.get(), buffer, sizeof buffer, &read, nullptr) && read > 0) {
      got.append(buffer, read);
    }
  });
  HANDLE saved = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetStdHandle(STD_OUTPUT_HANDLE, writer.get());
  std::size_t written = 0;
  while (written < data.size()) {
    WriteResult wrote = write_stdout(std::string_view(data).substr(written));
    if (!wrote || *wrote == 0) break;
    written += *wrote;
  }
  ::SetStdHandle(STD_OUTPUT_HANDLE, saved);
  writer.reset();
  drain.join();
  EXPECT_EQ(written, data.size());
  EXPECT_TRUE(got == data) << got.size() << " bytes arrived";
}

}  // namespace
}  // namespace lumvane::platform
