#include "child.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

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
