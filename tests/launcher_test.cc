/*
 * Checks that run_captured refuses a program path without a file name and a nul byte in either the
 * path or an argument, by comparing the structured form of each error with the exact text
 * expected.
 */
#include "launcher.h"

#include <gtest/gtest.h>

#include <string>

#include "error_text.h"

namespace lumvane {
namespace {

// Requests the launcher turns down before it looks for the program or
// makes anything for it.
TEST(RunCaptured, RejectsRequestsItCannotPass) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the literal's length, 3 here, so the nul stays inside the view; made from
  // a plain literal, the view would end at the nul and hold just "a".
  const std::string_view nul_arg[] = {"a\0b"sv};
  const std::string_view no_args[] = {"--version"};
  struct Case {
    std::string_view program;
    std::span<const std::string_view> args;
    const char* error;
  };
  const Case cases[] = {
      {"", no_args, R"(Error { kind: InvalidInput, message: "program path has no file name" })"},
      {"bin/", no_args,
       R"(Error { kind: InvalidInput, message: "program path has no file name" })"},
      {"t\0r"sv, no_args,
       R"(Error { kind: InvalidInput, message: "nul byte found in provided data" })"},
      {"sub/tar", nul_arg,
       R"(Error { kind: InvalidInput, message: "nul byte found in provided data" })"},
  };
  for (const Case& c : cases) {
    Result<CapturedOutput> run = run_captured(Command{.program = c.program, .args = c.args});
    ASSERT_FALSE(run) << c.program;
    EXPECT_EQ(structured_form(run.error()), c.error) << c.program;
  }
}

}  // namespace
}  // namespace lumvane
