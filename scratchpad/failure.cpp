#include "failure.h"

#include <atomic>
#include <mutex>
#include <string>

#include "backtrace_report.h"
#include "digits.h"
#include "error_text.h"
#include "lock.h"
#include "platform/system.h"
#include "stderr_line.h"
#include "wording.h"

namespace lumvane {
namespace {

constinit std::atomic<bool> first_failure{true};
constinit std::atomic<bool> out_of_memory_entered{false};
constinit Lock report_lock;

// The header and message, written at once when they fit a line's storage.
void write_report_head(std::string_view message, const SourceLocation& where) {
  using namespace wording;
  Digits id(platform::current_thread_id()), line(where.line), column(where.column);
  std::string_view name = platform::on_main_thread() ? kMainThread : kUnnamedThread;

  const std::string_view pieces[] = {
      kHeadStart,
      name,
      kHeadBeforeId,
      id.view(),
      kHeadBeforeLocation,
      where.file,
      kLocationSeparator,
      line.view(),
      kLocationSeparator,
      column.view(),
      kHeadEnd,
      message,
      "\n",
  };
  write_stderr_together(pieces);
}

// Whether the hint that tells how to ask for a backtrace comes with the
// first failure of the process only, or with every one.
enum class Hint { FirstFailureOnly, Always };

void write_backtrace_part(BacktraceStyle style, Hint hint);

[[noreturn, gnu::noinline]] void stop(std::string_view message, const SourceLocation& where) {
  {
    std::lock_guard<Lock> hold(report_lock);
    BacktraceStyle style = backtrace_style();
    write_report_head(message, where);
    write_backtrace_part(style, Hint::FirstFailureOnly);
  }
  throw FailureStop{};
}

// The report's hint or backtrace, as the setting asks. Takes nothing from
// the heap. A short backtrace starts below the stop's own frames.
void write_backtrace_part(BacktraceStyle style, Hint hint) {
  bool first = first_failure.exchange(false);
  if (style == BacktraceStyle::Off) {
    if (first || hint == Hint::Always) write_backtrace_hint();
    return;
  }
  const std::uintptr_t machinery[] = {
      code_address(&fail),
      code_address(&fail_with),
      code_address(&out_of_memory),
      code_address(&stop),
      code_address(&write_backtrace_part),
  };
  write_backtrace(style, machinery);
}

}  // namespace

void fail(std::string_view expectation, const IoError& error, SourceLocation where) {
  std::string message(expectation);
  message += ": ";
  append_structured_form(message, error);
  stop(message, where);
}

void fail_with(std::string_view message, SourceLocation where) { stop(message, where); }

void out_of_memory(std::size_t requested) {
  // From here to the end nothing takes the heap. Should anything still run
  // out (or fail in a way that comes back here), the process ends at once.
  if (out_of_memory_entered.exchange(true)) platform::fast_fail();
  {
    StderrLine line;
    line << wording::kAllocationStart;
    line.number(requested) << wording::kAllocationEnd;
  }
  write_backtrace_part(backtrace_style(), Hint::Always);
  platform::fast_fail();
}

}  // namespace lumvane
