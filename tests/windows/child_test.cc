#include "child.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "byte_buffer.h"
#include "handle_count.h"

namespace lumvane::platform {
namespace {

// The fake tar (tests/e2e/fake_tar.c), which the build puts beside this
// program. What it does comes from its FAKE_TAR variable, which it
// inherits from here.
std::wstring fake_tar() {
  wchar_t path[MAX_PATH];
  DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring directory(path, length);
  return directory.substr(0, directory.find_last_of(L'\\') + 1) + L"tar.exe";
}

DWORD handle_count() {
  std::optional<DWORD> count = test::open_handle_count();
  EXPECT_TRUE(count) << "the handles cannot be counted";
  return count.value_or(0);
}

class ChildRun : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(::GetFileAttributesW(fake_tar().c_str()), INVALID_FILE_ATTRIBUTES);
  }
  void TearDown() override { ::SetEnvironmentVariableW(L"FAKE_TAR", nullptr); }

  static void act(const wchar_t* steps) { ::SetEnvironmentVariableW(L"FAKE_TAR", steps); }

  static constexpr std::string_view kArgs[] = {"--version"};
};

// Started, drained and waited for: both streams in full, the exit code as
// the child gave it, and every handle of the run closed. The pipes go once
// drained, the process and thread handles once waited for.
TEST_F(ChildRun, RunsToItsExitCodeAndClosesEveryHandle) {
  act(L"o76310a;e70000;o6d6f72650a;q3");  // "v1\n", 70000 bytes of 'e', "more\n"
  DWORD before = handle_count();
  {
    Result<OwnedChild> child = start(fake_tar(), "tar", kArgs);
    ASSERT_TRUE(child);
    ByteBuffer out, err;
    ASSERT_TRUE(drain(**child, out, err));
    EXPECT_EQ(out.view(), "v1\nmore\n");
    EXPECT_EQ(err.view(), std::string(70000, 'e'));
    EXPECT_FALSE((*child)->stdout_read);
    EXPECT_FALSE((*child)->stderr_read);

    Result<std::uint32_t> status = wait(**child);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 3u);
    EXPECT_FALSE((*child)->process);
    EXPECT_FALSE((*child)->thread);
  }
  EXPECT_EQ(handle_count(), before);
}

// The system's calls, with what the start asks of them kept.
struct RecordingCalls : SystemCalls {
  struct Event {
    BOOL manual_reset;
    BOOL initially_set;
  };
  std::vector<Event> events;
  std::wstring null_device;
  DWORD null_access = 0, null_share = 0, null_disposition = 0;
  BOOL null_inheritable = FALSE;
  HANDLE null_handle = nullptr;
  std::wstring application, command_line;
  BOOL inherit_handles = FALSE;
  DWORD flags = 0;
  void* environment = this;
  const wchar_t* directory = L"";
  STARTUPINFOW startup{};

  HANDLE CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manual_reset, BOOL initial_state,
                      LPCWSTR name) {
    events.push_back({manual_reset, initial_state});
    return SystemCalls::CreateEventW(security, manual_reset, initial_state, name);
  }
  HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                     DWORD disposition, DWORD file_flags, HANDLE template_file) {
    null_device = name;
    null_access = access;
    null_share = share;
    null_disposition = disposition;
    null_inheritable = security != nullptr && security->bInheritHandle;
    null_handle = SystemCalls::CreateFileW(name, access, share, security, disposition, file_flags,
                                           template_file);
    return null_handle;
  }
  BOOL CreateProcessW(LPCWSTR app, LPWSTR line, LPSECURITY_ATTRIBUTES process,
                      LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD creation_flags, LPVOID env,
                      LPCWSTR dir, LPSTARTUPINFOW info, LPPROCESS_INFORMATION started) {
    application = app != nullptr ? app : L"";
    command_line = line;
    inherit_handles = inherit;
    flags = creation_flags;
    environment = env;
    directory = dir;
    startup = *info;
    return SystemCalls::CreateProcessW(app, line, process, thread, inherit, creation_flags, env,
                                       dir, info, started);
  }
};

// What the start asks of the system: two manual-reset events, set; the
// null device, inheritable, for reading; the program at its path, by the
// command line of the quoted name and the arguments, inheriting handles,
// with the environment and working directory of ours, and only the three
// standard handles in its start-up record, whose copies are ours no more
// once it has started.
TEST_F(ChildRun, StartsWithTheStreamsAndFlagsItAsksFor) {
  act(L"o76310a");
  RecordingCalls calls;
  const std::wstring path = fake_tar();
  Result<OwnedChild> child = start_child(calls, path, "tar", kArgs);
  ASSERT_TRUE(child);
  const HANDLE given[] = {calls.startup.hStdInput, calls.startup.hStdOutput,
                          calls.startup.hStdError};
  DWORD handle_flags = 0;
  for (HANDLE handle : given) EXPECT_FALSE(::GetHandleInformation(handle, &handle_flags));
  ByteBuffer out, err;
  ASSERT_TRUE(drain_child(calls, **child, out, err));
  ASSERT_TRUE(wait_child(calls, **child));
  EXPECT_EQ(out.view(), "v1\n");

  ASSERT_EQ(calls.events.size(), 2u);
  for (const RecordingCalls::Event& event : calls.events) {
    EXPECT_TRUE(event.manual_reset);
    EXPECT_TRUE(event.initially_set);
  }
  EXPECT_EQ(calls.null_device, L"\\\\.\\NUL");
  EXPECT_EQ(calls.null_access, static_cast<DWORD>(GENERIC_READ));
  EXPECT_EQ(calls.null_share,
            static_cast<DWORD>(FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  EXPECT_EQ(calls.null_disposition, static_cast<DWORD>(OPEN_EXISTING));
  EXPECT_TRUE(calls.null_inheritable);
  EXPECT_EQ(calls.application, path);
  EXPECT_EQ(calls.command_line, L"\"tar\" --version");
  EXPECT_TRUE(calls.inherit_handles);
  EXPECT_EQ(calls.flags, static_cast<DWORD>(CREATE_UNICODE_ENVIRONMENT));
  EXPECT_EQ(calls.environment, nullptr);
  EXPECT_EQ(calls.directory, nullptr);
  EXPECT_EQ(calls.startup.cb, sizeof(STARTUPINFOW));
  EXPECT_EQ(calls.startup.dwFlags, static_cast<DWORD>(STARTF_USESTDHANDLES));
  EXPECT_EQ(calls.startup.hStdInput, calls.null_handle);
  EXPECT_NE(calls.startup.hStdOutput, calls.startup.hStdError);
}

// A start that fails, for a path that is no program: the system's code,
// and nothing left open.
TEST_F(ChildRun, AFailedStartLeavesNoHandle) {
  DWORD before = handle_count();
  std::wstring directory = fake_tar();
  directory.resize(directory.find_last_of(L'\\'));
  Result<OwnedChild> child = start(directory, "tar", kArgs);
  ASSERT_FALSE(child);
  EXPECT_TRUE(child.error().is_os());
  EXPECT_EQ(handle_count(), before);
}

}  // namespace
}  // namespace lumvane::platform
