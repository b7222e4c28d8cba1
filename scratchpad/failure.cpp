#include "failure.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "demangle.h"
#include "digits.h"
#include "lock.h"
#include "sys/output.h"
#include "sys/stack.h"
#include "sys/system.h"

namespace lumvane {
namespace {

constexpr char kBacktraceVariable[] = "LUMVANE_BACKTRACE";

enum class Backtrace : int { Unknown, Off, Short, Full };

constinit std::atomic<int> backtrace_setting{static_cast<int>(Backtrace::Unknown)};
constinit std::atomic<bool> first_failure{true};
constinit std::atomic<bool> out_of_memory_entered{false};
constinit Lock report_lock;
constinit std::atomic<std::uint64_t> next_thread_number{1};
constinit thread_local std::uint64_t thread_number = 0;

Backtrace backtrace_style() {
  int cached = backtrace_setting.load(std::memory_order_relaxed);
  if (cached != static_cast<int>(Backtrace::Unknown)) return static_cast<Backtrace>(cached);
  // Read into a few bytes of stack: the setting may be needed when memory
  // has run out. A longer value is neither "0" nor "full".
  char value[8];
  std::optional<std::size_t> length = sys::read_env(kBacktraceVariable, value);
  Backtrace style = Backtrace::Off;
  if (length) {
    std::string_view seen(value, *length <= sizeof value ? *length : 0);
    style = *length > sizeof value ? Backtrace::Short
            : seen == "0"          ? Backtrace::Off
            : seen == "full"       ? Backtrace::Full
                                   : Backtrace::Short;
  }
  backtrace_setting.store(static_cast<int>(style), std::memory_order_relaxed);
  return style;
}

// Standard error is unbuffered: every piece goes straight out, and a failing
// write only loses the report.
void write_stderr_all(std::string_view bytes) {
  while (!bytes.empty()) {
    sys::WriteResult written = retry_interrupted([&] { return sys::write_stderr(bytes); });
    if (!written || *written == 0) return;
    bytes.remove_prefix(*written);
  }
}

// Gathers the pieces of a line or two of the report in fixed storage and
// writes them to standard error together: the note and the backtrace are
// also written when the heap has run out.
class StderrLine {
 public:
  StderrLine() = default;
  StderrLine(const StderrLine&) = delete;
  StderrLine& operator=(const StderrLine&) = delete;
  ~StderrLine() { flush(); }

  StderrLine& operator<<(std::string_view piece) {
    if (piece.size() > sizeof buffer_ - size_) flush();
    if (piece.size() >= sizeof buffer_) {
      write_stderr_all(piece);
    } else {
      piece.copy(buffer_ + size_, piece.size());
      size_ += piece.size();
    }
    return *this;
  }

  template <typename Int>
  StderrLine& number(Int value, int base = 10, std::size_t width = 0) {
    Digits digits(value, base);
    for (; width > digits.size(); --width) *this << " ";
    return *this << digits.view();
  }

  void flush() {
    write_stderr_all({buffer_, size_});
    size_ = 0;
  }

 private:
  char buffer_[512];
  std::size_t size_ = 0;
};

std::uint64_t report_thread_id() {
  std::uint64_t id = sys::current_thread_id();
  if (id != 0) return id;
  if (thread_number == 0) thread_number = next_thread_number.fetch_add(1);
  return thread_number;
}

// The header and message, composed in a fixed buffer and written at once;
// when they do not fit, the same pieces are written one by one.
void write_report_head(std::string_view message, const SourceLocation& where) {
  Digits id(report_thread_id()), line(where.line), column(where.column);
  std::string_view name = sys::on_main_thread() ? "main" : "<unnamed>";

  const std::string_view pieces[] = {
      "\nthread '", name, "' (",         id.view(), ") panicked at ", where.file, ":",
      line.view(),  ":",  column.view(), ":\n",     message,          "\n",
  };
  char buffer[512];
  std::size_t size = 0;
  for (std::string_view piece : pieces) {
    if (piece.size() > sizeof buffer - size) {
      for (std::string_view each : pieces) write_stderr_all(each);
      return;
    }
    piece.copy(buffer + size, piece.size());
    size += piece.size();
  }
  write_stderr_all({buffer, size});
}

// One frame of a captured stack, held in fixed storage: names cut to fit.
struct Frame {
  std::uintptr_t pc = 0;
  char function[1024] = {};  // demangled; empty when unknown
  char file[512] = {};       // empty when unknown
  int line = 0;
};

// The stack as the failure stop captures it. One report is written at a
// time (the report lock, or the out-of-memory stop that ends the process),
// so one set of frames serves them all; it is zeroed storage until used.
constexpr std::size_t kMaxFrames = 128;
constinit Frame captured_frames[kMaxFrames];

struct Capture {
  std::size_t count = 0;

  static void add(void* context, std::uintptr_t pc, const char* function, const char* file,
                  int line) {
    auto* capture = static_cast<Capture*>(context);
    if (capture->count == kMaxFrames) return;
    Frame& frame = captured_frames[capture->count++];
    frame.pc = pc;
    frame.function[0] = '\0';
    if (function != nullptr) demangle(function, frame.function);
    std::string_view path = file == nullptr ? std::string_view{} : file;
    path = path.substr(0, sizeof frame.file - 1);
    path.copy(frame.file, path.size());
    frame.file[path.size()] = '\0';
    frame.line = line;
  }
};

// Frames of the failure machinery itself; the short backtrace starts below them.
bool is_machinery(const Frame& frame) {
  std::string_view name = frame.function;
  return name.starts_with("lumvane::fail") || name.starts_with("lumvane::out_of_memory") ||
         name.starts_with("lumvane::sys::walk_stack") ||
         name.find("lumvane::(anonymous namespace)::write_backtrace") != std::string_view::npos;
}

void write_frame(std::size_t index, const Frame& frame) {
  StderrLine out;
  out.number(index, 10, 4) << ": ";
  if (frame.function[0] == '\0') {
    out << "0x";
    out.number(frame.pc, 16);
  } else {
    out << frame.function;
  }
  out << "\n";
  if (frame.file[0] != '\0') {
    out << "             at " << frame.file << ":";
    out.number(frame.line) << "\n";
  }
}

// The report's note or backtrace, as the setting asks; `always_note`
// prints the hint even when this is not the first failure. Takes nothing
// from the heap.
void write_backtrace(Backtrace style, bool always_note) {
  bool first = first_failure.exchange(false);
  if (style == Backtrace::Off) {
    if (first || always_note) {
      StderrLine() << "note: run with `" << kBacktraceVariable
                   << "=1` environment variable to display a backtrace\n";
    }
    return;
  }

  Capture capture;
  sys::walk_stack(&Capture::add, &capture);
  std::span<const Frame> frames(captured_frames, capture.count);
  std::size_t begin = 0;
  std::size_t end = frames.size();
  if (style == Backtrace::Short) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (is_machinery(frames[i])) begin = i + 1;
    }
    for (std::size_t i = begin; i < frames.size(); ++i) {
      if (std::string_view(frames[i].function) == "main") {
        end = i + 1;
        break;
      }
    }
  }
  write_stderr_all("stack backtrace:\n");
  for (std::size_t i = begin; i < end; ++i) write_frame(i - begin, frames[i]);
  if (style == Backtrace::Short) {
    StderrLine() << "note: Some details are omitted, run with `" << kBacktraceVariable
                 << "=full` for a verbose backtrace.\n";
  }
}

[[noreturn, gnu::noinline]] void stop(std::string_view message, const SourceLocation& where) {
  {
    std::lock_guard<Lock> hold(report_lock);
    Backtrace style = backtrace_style();
    write_report_head(message, where);
    write_backtrace(style, false);
  }
  throw FailureStop{};
}

}  // namespace

void fail(std::string_view expectation, const IoError& error, SourceLocation where) {
  std::string message(expectation);
  message += ": ";
  error.append_structured(message);
  stop(message, where);
}

void fail_with(std::string_view message, SourceLocation where) { stop(message, where); }

void out_of_memory(std::size_t requested) {
  // From here to the end nothing takes the heap. Should anything still run
  // out (or fail in a way that comes back here), the process ends at once.
  if (out_of_memory_entered.exchange(true)) sys::fast_fail();
  {
    StderrLine line;
    line << "memory allocation of ";
    line.number(requested) << " bytes failed\n";
  }
  write_backtrace(backtrace_style(), true);
  sys::fast_fail();
}

}  // namespace lumvane
