#include "command_line.h"

#include <gtest/gtest.h>

namespace lumvane::platform {
namespace {

TEST(CommandLine, QuotesTheProgramNameAndAppendsEachArgument) {
  const std::wstring args[] = {L"--version"};
  EXPECT_EQ(build_command_line(L"tar", args), L"\"tar\" --version");
  EXPECT_EQ(build_command_line(L"tar", {}), L"\"tar\"");
  const std::wstring two[] = {L"a", L""};
  EXPECT_EQ(build_command_line(L"my tar", two), L"\"my tar\" a \"\"");
}

TEST(CommandLine, QuotesArgumentsAsTheChildParsesThem) {
  struct Case {
    const wchar_t* arg;
    const wchar_t* written;
  };
  const Case cases[] = {
      {L"plain", L"plain"},
      {L"", L"\"\""},
      {L"a b", L"\"a b\""},
      {L"a\tb", L"\"a\tb\""},
      {L"a\"b", L"a\\\"b"},
      {L"\"", L"\\\""},
      {L"a\\\"b", L"a\\\\\\\"b"},        // a\"b: the backslash before the quote doubles
      {L"a\\\\\"b", L"a\\\\\\\\\\\"b"},  // a\\"b
      {L"a\\b", L"a\\b"},                // backslashes elsewhere stay as they are
      {L"a\\", L"a\\"},                  // unquoted: a trailing backslash stays single
      {L"a b\\", L"\"a b\\\\\""},        // quoted: it doubles before the closing quote
      {L"a b\\\\", L"\"a b\\\\\\\\\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"\\\\server\\share", L"\\\\server\\share"},
  };
  for (const Case& c : cases) {
    std::wstring line;
    append_argument(line, c.arg);
    EXPECT_EQ(line, c.written) << "argument: " << testing::PrintToString(std::wstring(c.arg));
  }
}

}  // namespace
}  // namespace lumvane::platform
