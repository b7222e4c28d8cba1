// run_captured with real children: what they wrote and how they ended.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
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

// The wait is for the child the run started: another child of the process
// that has ended and is not yet reaped is neither taken for it nor reaped.
TEST(RunCapturedChild, WaitsForItsOwnChildOnly) {
  pid_t other = ::fork();
  if (other == 0) ::_exit(42);
  ASSERT_GT(other, 0);
  // Ended; WNOWAIT leaves it to be reaped.
  siginfo_t ended{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(other), &ended, WEXITED | WNOWAIT), 0);
  const std::string_view args[] = {"-c", "exit 3"};
  Result<CapturedOutput> run = run_captured(Command{.program = "/bin/sh", .args = args});
  int status = 0;
  pid_t reaped = ::waitpid(other, &status, WNOHANG);
  // Whatever else is left is reaped too, so that no case after this one
  // finds it; there should be nothing.
  int left = 0;
  while (::waitpid(-1, nullptr, 0) > 0) ++left;
  EXPECT_EQ(errno, ECHILD);
  ASSERT_TRUE(run) << structured_form(run.error());
  EXPECT_EQ(run->status, 3U);
  EXPECT_EQ(reaped, other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42) << status;
  EXPECT_EQ(left, 0);
}

}  // namespace
}  // namespace lumvane
