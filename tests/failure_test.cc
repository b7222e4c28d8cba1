// The failure report and the exit path, as a process sees them: each case
// runs in a process of its own (a death test), since the backtrace setting,
// the first-failure note and standard output's state last for a process.
#include "failure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "backtrace_report.h"
#include "platform/stack.h"
#include "platform/system.h"
#include "stdout_stream.h"
#include "test_process.h"
#include "wording.h"

namespace lumvane {
namespace {

using test::Stream;
using test::StreamToFile;
using test::StreamToPipe;

const std::string kHint =
    std::string(wording::kHintStart) + wording::kBacktraceVariable + wording::kHintEnd;
const std::string kShortNote = std::string(wording::kShortNoteStart) + wording::kBacktraceVariable +
                               "=" + wording::kBacktraceFull + wording::kShortNoteEnd;
constexpr std::string_view kTraceHead = wording::kBacktraceHeading;

// Ends a death test's process with status 1 after saying why.
[[noreturn]] void fail_process(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  std::_Exit(1);
}

// The checks of a case that runs in a process of its own, where a failed
// EXPECT does not reach the test: each check that fails is named on
// standard error with what it saw, and the process ends with status 1 when
// any did, 0 when all held.
class Checks {
 public:
  void that(bool holds, const std::string& what) {
    if (!holds) failed_.push_back(what);
  }

  template <typename Actual, typename Expected>
  void equal(const std::string& what, const Actual& actual, const Expected& expected) {
    if (actual == expected) return;
    failed_.push_back(what + ": " + testing::PrintToString(actual) + ", expected " +
                      testing::PrintToString(expected));
  }

  // Ends the process. `context`, what the case captured, follows the
  // failed checks.
  [[noreturn]] void finish(const std::string& context = {}) {
    if (failed_.empty()) std::_Exit(0);
    std::string why;
    for (const std::string& failed : failed_) why += "failed: " + failed + "\n";
    fail_process(why + context);
  }

 private:
  std::vector<std::string> failed_;
};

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

// One failure report as standard error received it.
struct Report {
  std::string thread;
  long id = -1;
  std::string location;  // file:line:column
  std::string message;
  std::string rest;  // after the message's line: the note, the backtrace, or nothing
};

// The reports that standard error received, one after the other; empty
// when the text is not a sequence of whole reports.
std::vector<Report> reports_in(std::string_view text) {
  constexpr std::string_view kStart = wording::kHeadStart;
  constexpr std::string_view kBeforeId = wording::kHeadBeforeId;
  constexpr std::string_view kEnd = wording::kHeadEnd;
  std::vector<Report> reports;
  while (!text.empty()) {
    Report report;
    std::size_t name_end = text.find(kBeforeId);
    if (!take(text, kStart) || name_end == std::string_view::npos) return {};
    report.thread = std::string(text.substr(0, name_end - kStart.size()));
    text.remove_prefix(name_end - kStart.size());
    if (!take(text, kBeforeId) || (report.id = take_number(text)) < 0 ||
        !take(text, wording::kHeadBeforeLocation)) {
      return {};
    }
    std::size_t header_end = text.find(kEnd);
    std::size_t message_end = text.find('\n', header_end + kEnd.size());
    if (header_end == std::string_view::npos || message_end == std::string_view::npos) return {};
    report.location = std::string(text.substr(0, header_end));
    report.message =
        std::string(text.substr(header_end + kEnd.size(), message_end - header_end - kEnd.size()));
    text.remove_prefix(message_end + 1);
    std::size_t next = text.find(kStart);
    report.rest = std::string(text.substr(0, next));
    text.remove_prefix(next == std::string_view::npos ? text.size() : next);
    reports.push_back(std::move(report));
  }
  return reports;
}

// A location for a failure of the tests' own: this file, at `line`.
SourceLocation in_this_file(unsigned line) { return {__FILE__, line, 1}; }

std::string location_text(const SourceLocation& where) {
  return std::string(where.file) + wording::kLocationSeparator + std::to_string(where.line) +
         wording::kLocationSeparator + std::to_string(where.column);
}

// The frames of a backtrace (`Report::rest`, which must start with the
// list): what each names, a function or an address.
std::vector<std::string> frames_of(std::string_view trace) {
  std::vector<std::string> frames;
  if (!take(trace, kTraceHead)) return frames;
  while (!trace.empty()) {
    std::string_view line = trace.substr(0, trace.find('\n'));
    trace.remove_prefix(std::min(trace.size(), line.size() + 1));
    if (line.size() > 6 && line[4] == ':' && line[5] == ' ') frames.emplace_back(line.substr(6));
  }
  return frames;
}

// Whether a frame is one of `function`, whose name holds `name`: by that
// name where the frame has one, else by the function its address is in.
template <typename Function>
bool frame_of(const std::string& frame, Function* function, std::string_view name) {
  if (!frame.starts_with("0x")) return frame.find(name) != std::string::npos;
  std::uintptr_t address = std::stoull(frame.substr(2), nullptr, 16);
  return platform::function_containing(address) ==
         platform::function_containing(code_address(function));
}

// A failure from a frame of its own, the first the short backtrace shows.
[[gnu::noinline]] void stop_here(const char* message, SourceLocation where) {
  fail_with(message, where);
}

// A short backtrace starts with the frame of stop_here; a full one has it
// somewhere after the machinery's.
bool is_failing_frame_in(std::string_view trace, bool is_short) {
  std::vector<std::string> frames = frames_of(trace);
  auto is_failing = [](const std::string& frame) {
    return frame_of(frame, &stop_here, "stop_here");
  };
  if (is_short) return !frames.empty() && is_failing(frames[0]);
  return std::any_of(frames.begin() + std::min<std::size_t>(frames.size(), 1), frames.end(),
                     is_failing);
}

// Runs `body` in a process of its own, set up as the program's entry sets
// up the program's, and checks that it ends with status 0. The backtrace
// setting is the case's own: unset unless the case sets it, whatever the
// test program was started with.
void expect_in_own_process(const std::function<void()>& body) {
  EXPECT_EXIT(
      {
        test::set_environment("LUMVANE_BACKTRACE", nullptr);
        platform::init_process();
        body();
      },
      testing::ExitedWithCode(0), "");
}

// Ends the process with a failure unless it is dropped within a minute:
// a wait that never ends fails the test instead of hanging it.
class Watchdog {
 public:
  explicit Watchdog(const char* what)
      : thread_([this, what] {
          std::unique_lock<std::mutex> hold(mutex_);
          if (!done_changed_.wait_for(hold, std::chrono::minutes(1), [this] { return done_; })) {
            fail_process(std::string("did not end: ") + what);
          }
        }) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      done_ = true;
    }
    done_changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  std::thread thread_;
};

// Threads that take turns: each waits for its number to come up, and
// passes the turn on to the next.
class Turns {
 public:
  void wait_for(int turn) {
    std::unique_lock<std::mutex> hold(mutex_);
    changed_.wait(hold, [&] { return turn_ == turn; });
  }
  void pass() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ++turn_;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int turn_ = 0;
};

// Each thread's report names it "<unnamed>" and gives the thread's own id,
// kept for the thread. Only the first failure of the process has the note.
// The threads live at the same time, so the system cannot give the second
// the first one's id again.
TEST(FailureReport, EachThreadHasItsOwnId) {
  expect_in_own_process([] {
    test::set_environment(wording::kBacktraceVariable, nullptr);
    const SourceLocation where = in_this_file(__LINE__);
    std::string captured;
    std::uint64_t ids[2] = {};
    {
      StreamToFile err(Stream::Error);
      Turns turns;
      auto fail_on_turns = [&](int thread, std::vector<int> turns_to_fail) {
        ids[thread] = platform::current_thread_id();
        for (int turn : turns_to_fail) {
          turns.wait_for(turn);
          try {
            fail_with("stopped elsewhere", where);
          } catch (const FailureStop&) {
          }
          turns.pass();
        }
      };
      std::thread first(fail_on_turns, 0, std::vector<int>{0, 2});
      std::thread second(fail_on_turns, 1, std::vector<int>{1});
      first.join();
      second.join();
      captured = err.contents();
    }
    std::vector<Report> reports = reports_in(captured);
    Checks checks;
    checks.equal("reports", reports.size(), 3U);
    for (std::size_t i = 0; i < reports.size(); ++i) {
      const std::string report = "report " + std::to_string(i) + ": ";
      checks.equal(report + "thread", reports[i].thread, wording::kUnnamedThread);
      checks.equal(report + "location", reports[i].location, location_text(where));
      checks.equal(report + "message", reports[i].message, "stopped elsewhere");
      checks.equal(report + "after the message", reports[i].rest, i == 0 ? kHint : "");
    }
    checks.that(ids[0] != 0 && ids[1] != 0 && ids[0] != ids[1], "two threads, two ids");
    const std::uint64_t id_of_report[] = {ids[0], ids[1], ids[0]};
    for (std::size_t i = 0; i < reports.size() && i < std::size(id_of_report); ++i) {
      checks.equal("report " + std::to_string(i) + ": id", reports[i].id,
                   static_cast<long>(id_of_report[i]));
    }
    checks.finish("reports: " + captured);
  });
}

// Failures one after the other in the same process: the note comes with
// the first only; a backtrace, short or full, comes with each, the same
// frames for the same stack.
TEST(FailureReport, SecondFailureOfTheProcess) {
  for (const char* setting : {static_cast<const char*>(nullptr), "1", wording::kBacktraceFull}) {
    SCOPED_TRACE(setting == nullptr ? "unset" : setting);
    expect_in_own_process([setting] {
      test::set_environment(wording::kBacktraceVariable, setting);
      const SourceLocation where = in_this_file(__LINE__);
      std::string captured;
      {
        StreamToFile err(Stream::Error);
        // One call for both, in a loop the compiler cannot unroll: the
        // same stack each time.
        const volatile int rounds = 2;
        for (int i = 0; i < rounds; ++i) {
          try {
            stop_here("stopped twice", where);
          } catch (const FailureStop&) {
          }
        }
        captured = err.contents();
      }
      std::vector<Report> reports = reports_in(captured);
      Checks checks;
      checks.equal("reports", reports.size(), 2U);
      for (std::size_t i = 0; i < reports.size(); ++i) {
        const std::string report = "report " + std::to_string(i) + ": ";
        checks.equal(report + "thread", reports[i].thread, wording::kMainThread);
        checks.equal(report + "location", reports[i].location, location_text(where));
        checks.equal(report + "message", reports[i].message, "stopped twice");
      }
      if (reports.size() == 2 && setting == nullptr) {
        checks.equal("the first report's hint", reports[0].rest, kHint);
        checks.equal("after the second report's message", reports[1].rest, "");
      } else if (reports.size() == 2) {
        const std::string& trace = reports[0].rest;
        bool is_short = std::strcmp(setting, "1") == 0;
        checks.equal("the second report's backtrace", reports[1].rest, trace);
        checks.that(trace.ends_with(is_short ? kShortNote : "\n"), "the backtrace's last line");
        checks.equal("where the short form's note is", trace.find(kShortNote),
                     is_short ? trace.size() - kShortNote.size() : std::string::npos);
        checks.that(is_failing_frame_in(trace, is_short), "the failing frame in its place");
      }
      checks.finish("reports: " + captured);
    });
  }
}

// The backtrace setting is read when the first report needs it and kept:
// later reports of the process follow it whatever the variable says then.
TEST(FailureReport, BacktraceSettingKeptFromTheFirstReport) {
  expect_in_own_process([] {
    const SourceLocation where = in_this_file(__LINE__);
    std::string captured;
    {
      StreamToFile err(Stream::Error);
      test::set_environment(wording::kBacktraceVariable, "1");
      // What the variable says after each report.
      const char* const later[] = {wording::kBacktraceFull, wording::kBacktraceOff, nullptr, ""};
      // One call for all, in a loop the compiler cannot unroll: the same
      // stack each time.
      const volatile int rounds = static_cast<int>(std::size(later));
      for (int i = 0; i < rounds; ++i) {
        try {
          stop_here("stopped again", where);
        } catch (const FailureStop&) {
        }
        test::set_environment(wording::kBacktraceVariable, later[i]);
      }
      captured = err.contents();
    }
    std::vector<Report> reports = reports_in(captured);
    Checks checks;
    checks.equal("reports", reports.size(), 4U);
    if (!reports.empty()) {
      checks.that(
          reports[0].rest.ends_with(kShortNote) && is_failing_frame_in(reports[0].rest, true),
          "the first report's short backtrace");
    }
    for (std::size_t i = 1; i < reports.size(); ++i) {
      checks.equal("report " + std::to_string(i) + "'s backtrace", reports[i].rest,
                   reports[0].rest);
    }
    checks.finish("reports: " + captured);
  });
}

// A short backtrace on a thread other than main starts below the failure
// machinery as on main, though the frame it ends at on main, the process
// entry, is not on this thread's stack.
TEST(FailureReport, ShortBacktraceOnAnotherThread) {
  expect_in_own_process([] {
    test::set_environment(wording::kBacktraceVariable, "1");
    mark_process_entry();
    std::string captured;
    {
      StreamToFile err(Stream::Error);
      std::thread([] {
        try {
          stop_here("stopped on a thread", in_this_file(__LINE__));
        } catch (const FailureStop&) {
        }
      }).join();
      captured = err.contents();
    }
    std::vector<Report> reports = reports_in(captured);
    Checks checks;
    checks.equal("reports", reports.size(), 1U);
    if (!reports.empty()) {
      checks.equal("thread", reports[0].thread, wording::kUnnamedThread);
      checks.equal("message", reports[0].message, "stopped on a thread");
      checks.that(is_failing_frame_in(reports[0].rest, true), "the failing frame first");
      checks.that(reports[0].rest.ends_with(kShortNote), "the short form's note last");
    }
    checks.finish("reports: " + captured);
  });
}

// The header and message are composed in a buffer of 512 bytes; what does
// not fit is written piece by piece, with the same bytes.
TEST(FailureReport, LongerThanItsComposeBuffer) {
  expect_in_own_process([] {
    test::set_environment(wording::kBacktraceVariable, nullptr);
    const SourceLocation where{"tests/failure_test.cc", 4321, 17};
    const std::string head =
        wording::kHeadStart + std::string(wording::kMainThread) + wording::kHeadBeforeId +
        std::to_string(platform::current_thread_id()) + wording::kHeadBeforeLocation +
        location_text(where) + wording::kHeadEnd;
    std::string expected;
    std::string captured;
    {
      StreamToFile err(Stream::Error);
      // The header, the message and its line feed: one byte short of the
      // buffer, filling it, one byte over, and several times its size.
      for (std::size_t size : {511, 512, 513, 3000}) {
        std::string message(size - head.size() - 1, 'm');
        message.back() = '.';
        expected += head + message + "\n";
        if (size == 511) expected += kHint;
        try {
          fail_with(message, where);
        } catch (const FailureStop&) {
        }
      }
      captured = err.contents();
    }
    Checks checks;
    checks.equal("standard error", captured, expected);
    checks.finish();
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
    test::set_environment(wording::kBacktraceVariable, wording::kBacktraceFull);
    std::string report;
    {
      StreamToFile err(Stream::Error);
      try {
        fail_deep_down(300);
      } catch (const FailureStop&) {
      }
      report = err.contents();
    }
    const std::string message_and_heading = "deep down\n" + std::string(kTraceHead);
    std::size_t trace = report.find(message_and_heading);
    if (trace == std::string::npos) fail_process("no backtrace: " + report);
    std::string frames = report.substr(trace + message_and_heading.size());
    int count = 0;
    std::size_t at = 0;
    while (at < frames.size()) {
      std::size_t end = frames.find('\n', at);
      if (end == std::string::npos) fail_process("an unfinished line: " + frames);
      std::string_view line(frames.data() + at, end - at);
      at = end + 1;
      // "   N: name", the number right-aligned in four columns, or
      // "             at file:line" after it.
      std::string_view rest = line;
      if (take(rest, "             at ")) {
        std::size_t colon = rest.rfind(':');
        if (count == 0 || colon == std::string_view::npos || colon == 0) {
          fail_process("not a location: " + std::string(line));
        }
        rest.remove_prefix(colon + 1);
        if (take_number(rest) <= 0 || !rest.empty()) {
          fail_process("not a location: " + std::string(line));
        }
        continue;
      }
      while (take(rest, " ")) {
      }
      if (take_number(rest) != count || line.size() - rest.size() != 4 || !take(rest, ": ") ||
          rest.empty()) {
        fail_process("frame " + std::to_string(count) + ": " + std::string(line));
      }
      ++count;
    }
    Checks checks;
    checks.equal("frames", count, 128);
    checks.finish(frames);
  });
}

// The exit path writes out what standard output holds; what is written
// after it goes straight out.
TEST(ExitPath, WritesOutAndThenGoesUnbuffered) {
  expect_in_own_process([] {
    StreamToFile out(Stream::Output);
    print_stdout("held");
    std::string before = out.contents();
    finish_stdout();
    std::string at_exit = out.contents();
    print_stdout("after");
    std::string after = out.contents();
    finish_stdout();  // once only: nothing more to write, nothing written twice
    Checks checks;
    checks.equal("before the exit path", before, "");
    checks.equal("at the exit path", at_exit, "held");
    checks.equal("written after it", after, "heldafter");
    checks.equal("after the exit path again", out.contents(), "heldafter");
    checks.finish();
  });
}

// While another thread is inside a write, the exit path leaves standard
// output alone and returns at once: neither the buffer nor its mode is
// touched, so what that write holds back when it is done waits for the
// exit path's next call, which does its work once the stream is free.
TEST(ExitPath, LeavesTheStreamToAThreadThatHoldsIt) {
  expect_in_own_process([] {
    StreamToPipe out(Stream::Output);
    print_stdout("held");
    // More than the pipe takes: the writer sends out what was held, then
    // waits inside its write, holding the stream, until it is read; the
    // last line's end goes out with it, and the rest is held.
    const std::string large(1 << 20, 'x');
    std::thread writer([&] { print_stdout(large + "\ntail"); });
    std::string received = out.read_exactly(4);
    {
      Watchdog watchdog("finish_stdout while another thread writes");
      finish_stdout();
    }
    received += out.read_exactly(large.size() + 1);
    writer.join();
    finish_stdout();
    print_stdout("after");  // unbuffered now, so out at once
    out.restore();
    received += out.read_exactly(100);
    Checks checks;
    checks.that(received == "held" + large + "\ntailafter",
                "what standard output received: " + std::to_string(received.size()) +
                    " bytes, ending in " +
                    received.substr(received.size() > 20 ? received.size() - 20 : 0));
    checks.finish();
  });
}

// A write to standard output that failed stops the run; the exit path's
// write-out then fails too, which is ignored, and the stream goes
// unbuffered all the same: what failed is dropped, what follows goes out.
TEST(ExitPath, AfterAFailedWrite) {
  expect_in_own_process([] {
    bool stopped = false;
    std::string after;
    std::string report;
    {
      StreamToFile err(Stream::Error);
      {
        StreamToPipe out(Stream::Output);
        out.close_reader();
        print_stdout("abc");
        try {
          print_stdout("\n");
        } catch (const FailureStop&) {
          stopped = true;
        }
        finish_stdout();
      }
      StreamToFile out(Stream::Output);
      print_stdout("after");
      after = out.contents();
      report = err.contents();
    }
    std::vector<Report> reports = reports_in(report);
    Checks checks;
    checks.that(stopped, "the failed write stopped the run");
    checks.equal("written after the exit path", after, "after");
    checks.equal("reports", reports.size(), 1U);
    if (!reports.empty()) {
      checks.that(reports[0].message.starts_with(wording::kFailedPrintingToStdout),
                  "the message's start");
      checks.that(reports[0].message.find(" (os error ") != std::string::npos,
                  "the message's system error");
      checks.equal("after the message", reports[0].rest, kHint);
    }
    checks.finish("report: " + report);
  });
}

}  // namespace
}  // namespace lumvane
