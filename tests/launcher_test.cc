#include "launcher.h"

#include <gtest/gtest.h>

#include <string>

#include "error_text.h"
#include "wording.h"

namespace lumvane {
namespace {

// The structured form of a fixed message's error.
std::string form_of(const wording::FixedMessage& message) {
  return structured_form(IoError::simple(message));
}

// Requests the launcher turns down before it looks for the program or
// makes anything for it, and a name the search cannot find.
TEST(RunCaptured, RejectsRequestsItCannotPass) {
  using namespace std::string_view_literals;
  const std::string_view nul_arg[] = {"a\0b"sv};
  const std::string_view no_args[] = {"--version"};
  struct Case {
    std::string_view program;
    std::span<const std::string_view> args;
    const wording::FixedMessage& error;
  };
  const Case cases[] = {
      {"", no_args, wording::kNoFileName},
      {"bin/", no_args, wording::kNoFileName},
      {"t\0r"sv, no_args, wording::kNulByte},
      {"sub/tar", nul_arg, wording::kNulByte},
      {"lumvane-test-no-such-program", no_args, wording::kProgramNotFound},
  };
  for (const Case& c : cases) {
    Result<CapturedOutput> run = run_captured(Command{.program = c.program, .args = c.args});
    ASSERT_FALSE(run) << c.program;
    EXPECT_EQ(structured_form(run.error()), form_of(c.error)) << c.program;
  }
}

}  // namespace
}  // namespace lumvane
