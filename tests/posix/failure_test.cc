// The failure report and the exit path, as a process sees them: each case
// runs in a process of its own (a death test), since the backtrace setting,
// the first-failure note and standard output's state last for a process.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "failure.h"
#include "linux_calls.h"
#include "stderr_line.h"
#include "stdout_stream.h"

namespace lumvane {
namespace {

// Runs `body` with descriptor `fd` on a file of its own and returns what it
// wrote there; `fd` is restored after.
class Redirected {
 public:
  explicit Redirected(int fd) : fd_(fd), saved_(::dup(fd)) {
    char name[] = "/tmp/lumvane-test-XXXXXX";
    file_ = ::mkstemp(name);
    ::unlink(name);
    ::dup2(file_, fd_);
  }
  Redirected(const Redirected&) = delete;
  Redirected& operator=(const Redirected&) = delete;
  ~Redirected() {
    ::dup2(saved_, fd_);
    ::close(saved_);
    ::close(file_);
  }

  std::string contents() const {
    std::string bytes;
    char buffer[4096];
    for (off_t at = 0;;) {
      ssize_t got = ::pread(file_, buffer, sizeof buffer, at);
      if (got <= 0) return bytes;
      bytes.append(buffer, static_cast<std::size_t>(got));
      at += got;
    }
  }

 private:
  int fd_;
  int saved_;
  int file_;
};

// Ends a death test's process: status 0 when `ok`, else 1 after `why`.
[[noreturn]] void finish(bool ok, const std::string& why) {
  if (!ok) std::fprintf(stderr, "%s\n", why.c_str());
  std::_Exit(ok ? 0 : 1);
}

// Takes the text `prefix` from the front of `text`; false when it is not there.
bool take(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// Takes a decimal number from the front of `text`; -1 when there is none.
long take_number(std::string_view& text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return -1;
  long value = std::stol(std::string(text.substr(0, digits)));
  text.remove_prefix(digits);
  return value;
}

// The death test's process is a fork of this one, which runs no failure of
// its own: each case starts from a process that has never reported.
void expect_in_own_process(const std::function<void()>& body) {
  EXPECT_EXIT(body(), testing::ExitedWithCode(0), "");
}

TEST(FailureReport, AnotherThreadIsUnnamedWithItsOwnId) {
  expect_in_own_process([] {
    ::unsetenv("LUMVANE_BACKTRACE");
    std::string report;
    long id = 0;
    {
      Redirected err(STDERR_FILENO);
      std::thread([&] {
        id = ::syscall(SYS_gettid);
        try {
          fail_with("stopped elsewhere");
        } catch (const FailureStop&) {
        }
      }).join();
      report = err.contents();
    }
    std::string_view rest = report;
    bool matched = take(rest, "\nthread '<unnamed>' (");
    long reported = take_number(rest);
    matched = matched && take(rest, ") panicked at tests/posix/failure_test.cc:") &&
              take_number(rest) > 0 && take(rest, ":") && take_number(rest) > 0 &&
              rest ==
                  ":\nstopped elsewhere\nnote: run with `LUMVANE_BACKTRACE=1` environment "
                  "variable to display a backtrace\n";
    // Without Linux's thread ids, the report numbers the threads from 1.
    long expected = LUMVANE_LINUX_CALLS ? id : 1;
    finish(matched && reported == expected && id != ::getpid(),
           "report: " + report + "thread id " + std::to_string(id));
  });
}

int fail_deep_down(int depth);
// Called through a pointer the compiler cannot see through: each call stays
// a frame of its own.
int (*volatile next_level)(int) = fail_deep_down;

[[gnu::noinline]] int fail_deep_down(int depth) {
  if (depth == 0) fail_with("deep down");
  return next_level(depth - 1) + 1;
}

// A stack deeper than the frames the stop keeps: the list has exactly
// that many, numbered from 0 without a gap, and nothing after them.
TEST(FailureReport, BacktraceKeepsTheFirst128Frames) {
  expect_in_own_process([] {
    ::setenv("LUMVANE_BACKTRACE", "full", 1);
    std::string report;
    {
      Redirected err(STDERR_FILENO);
      try {
        fail_deep_down(300);
      } catch (const FailureStop&) {
      }
      report = err.contents();
    }
    std::size_t trace = report.find("deep down\nstack backtrace:\n");
    if (trace == std::string::npos) finish(false, "no backtrace: " + report);
    std::string frames = report.substr(trace + std::strlen("deep down\nstack backtrace:\n"));
    int count = 0;
    std::size_t at = 0;
    while (at < frames.size()) {
      std::size_t end = frames.find('\n', at);
      if (end == std::string::npos) finish(false, "an unfinished line: " + frames);
      std::string_view line(frames.data() + at, end - at);
      at = end + 1;
      // "   N: name", the number right-aligned in four columns, or
      // "             at file:line" after it.
      std::string_view rest = line;
      if (take(rest, "             at ")) {
        std::size_t colon = rest.rfind(':');
        if (count == 0 || colon == std::string_view::npos || colon == 0) {
          finish(false, "not a location: " + std::string(line));
        }
        rest.remove_prefix(colon + 1);
        if (take_number(rest) <= 0 || !rest.empty()) {
          finish(false, "not a location: " + std::string(line));
        }
        continue;
      }
      while (take(rest, " ")) {
      }
      if (take_number(rest) != count || line.size() - rest.size() != 4 || !take(rest, ": ") ||
          rest.empty()) {
        finish(false, "frame " + std::to_string(count) + ": " + std::string(line));
      }
      ++count;
    }
    finish(count == 128, "frames: " + std::to_string(count) + "\n" + frames);
  });
}

// The exit path writes out what standard output holds; what is written
// after it goes straight out.
TEST(ExitPath, WritesOutAndThenGoesUnbuffered) {
  expect_in_own_process([] {
    Redirected out(STDOUT_FILENO);
    print_stdout("held");
    std::string before = out.contents();
    finish_stdout();
    std::string at_exit = out.contents();
    print_stdout("after");
    std::string after = out.contents();
    finish_stdout();  // once only: nothing more to write, nothing written twice
    finish(before.empty() && at_exit == "held" && after == "heldafter" &&
               out.contents() == "heldafter",
           "before: " + before + ", at exit: " + at_exit + ", after: " + after);
  });
}

// The report's head goes out in one write when its pieces fit a line's
// storage, and a piece at a time when they do not. Standard error is a
// socket that keeps each write apart.
TEST(StderrLine, PiecesGoTogetherWhenTheyFit) {
  struct Case {
    std::vector<std::size_t> pieces;  // their sizes
    std::vector<std::size_t> writes;
  };
  const std::size_t fits = StderrLine::kCapacity;
  const Case cases[] = {
      {{2, 0, 3}, {5}},
      {{fits - 1, 1}, {fits}},
      {{fits}, {fits}},
      {{fits - 1, 2}, {fits - 1, 2}},
      {{1, 600, 0, 1}, {1, 600, 1}},
  };
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
  int saved = ::dup(STDERR_FILENO);
  ::dup2(ends[0], STDERR_FILENO);
  std::vector<std::vector<std::size_t>> written;
  for (const Case& c : cases) {
    std::vector<std::string> texts;
    for (std::size_t size : c.pieces) texts.emplace_back(size, 'x');
    std::vector<std::string_view> pieces(texts.begin(), texts.end());
    write_stderr_together(pieces);
    std::vector<std::size_t>& writes = written.emplace_back();
    char buffer[1024];
    for (ssize_t got; (got = ::recv(ends[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
      writes.push_back(static_cast<std::size_t>(got));
    }
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(ends[0]);
  ::close(ends[1]);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(written[i], cases[i].writes) << "case " << i;
  }
}

}  // namespace
}  // namespace lumvane
