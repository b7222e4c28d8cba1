// The running executable's directory, into storage of the caller's.
#include "executable_directory.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumvane::platform {
namespace {

// The directory as the whole path gives it, and what storage of each size
// around the path's own receives: the directory, with a NUL after it, when
// the path fits with its NUL; the storage's size when it does not.
TEST(ExecutableDirectory, TheDirectoryWhenThePathFits) {
  std::vector<wchar_t> whole(32768);
  DWORD length = ::GetModuleFileNameW(nullptr, whole.data(), static_cast<DWORD>(whole.size()));
  ASSERT_GT(length, 0u);
  const std::wstring path(whole.data(), length);
  const std::wstring directory = path.substr(0, path.find_last_of(L"\\/"));
  ASSERT_LT(directory.size(), path.size());
  for (std::size_t size : {path.size() + 1, path.size() + 2, std::size_t{MAX_PATH} + path.size()}) {
    std::vector<wchar_t> out(size, L'#');
    std::optional<std::size_t> got = executable_directory(out);
    ASSERT_TRUE(got) << size;
    EXPECT_EQ(*got, directory.size()) << size;
    EXPECT_EQ(std::wstring(out.data(), directory.size()), directory) << size;
    EXPECT_EQ(out[directory.size()], L'\0') << size;
  }
  for (std::size_t size : {std::size_t{1}, directory.size(), path.size()}) {
    std::vector<wchar_t> out(size, L'#');
    EXPECT_EQ(executable_directory(out), size) << size;
  }
}

}  // namespace
}  // namespace lumvane::platform
