// run_captured with real children: what they wrote and how they ended.
#include <gtest/gtest.h>

#include <string>

#include "error_text.h"
#include "launcher.h"

namespace lumvane {
namespace {

TEST(RunCapturedChild, GivesItsOutputAndExitStatus) {
  struct Case {
    const char* script;
    std::uint32_t status;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"printf out; printf err >&2", 0, "out", "err"},
      {"printf 'v3\\n'; exit 3", 3, "v3\n", ""},
      {"exit 255", 255, "", ""},
      {"kill -9 $$", 128 + 9, "", ""},  // ended by a signal: 128 and its number
  };
  for (const Case& c : cases) {
    const std::string_view args[] = {"-c", c.script};
    Result<CapturedOutput> run = run_captured(Command{.program = "/bin/sh", .args = args});
    ASSERT_TRUE(run) << c.script << ": " << structured_form(run.error());
    EXPECT_EQ(run->status, c.status) << c.script;
    EXPECT_EQ(run->stdout_bytes.view(), c.out) << c.script;
    EXPECT_EQ(run->stderr_bytes.view(), c.err) << c.script;
  }
}

}  // namespace
}  // namespace lumvane
