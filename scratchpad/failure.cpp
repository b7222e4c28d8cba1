#include "failure.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "lock.h"
#include "stdout_stream.h"
#include "sys.h"
#include "text.h"

namespace lumvane {

// ---------------------------------------------------------------------------
// Error values

namespace {

constexpr std::array<std::string_view, kErrorKindCount> kKindNames = {
    "NotFound",
    "PermissionDenied",
    "ConnectionRefused",
    "ConnectionReset",
    "HostUnreachable",
    "NetworkUnreachable",
    "ConnectionAborted",
    "NotConnected",
    "AddrInUse",
    "AddrNotAvailable",
    "NetworkDown",
    "BrokenPipe",
    "AlreadyExists",
    "WouldBlock",
    "NotADirectory",
    "IsADirectory",
    "DirectoryNotEmpty",
    "ReadOnlyFilesystem",
    "FilesystemLoop",
    "StaleNetworkFileHandle",
    "InvalidInput",
    "InvalidData",
    "TimedOut",
    "WriteZero",
    "StorageFull",
    "NotSeekable",
    "QuotaExceeded",
    "FileTooLarge",
    "ResourceBusy",
    "ExecutableFileBusy",
    "Deadlock",
    "CrossesDevices",
    "TooManyLinks",
    "InvalidFilename",
    "ArgumentListTooLong",
    "Interrupted",
    "Unsupported",
    "UnexpectedEof",
    "OutOfMemory",
    "InProgress",
    "Other",
    "Uncategorized",
};

template <typename Int>
void append_number(std::string& out, Int value, int base = 10) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value, base).ptr);
}

}  // namespace

std::string_view kind_name(ErrorKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

void TextError::append_structured(std::string& out) const { append_quoted(out, text_); }
void TextError::append_text(std::string& out) const { out += text_; }

IoError IoError::os(std::int32_t code) {
  IoError error(Form::Os, sys::os_error_kind(code));
  error.code_ = code;
  return error;
}

IoError IoError::simple(ErrorKind kind, const char* message) {
  IoError error(Form::Simple, kind);
  error.message_ = message;
  return error;
}

IoError IoError::from_kind(ErrorKind kind) { return {Form::Kind, kind}; }

IoError IoError::custom(ErrorKind kind, std::unique_ptr<InnerError> inner) {
  IoError error(Form::Custom, kind);
  error.inner_ = std::move(inner);
  return error;
}

void IoError::append_structured(std::string& out) const {
  switch (form_) {
    case Form::Os:
      out += "Os { code: ";
      append_number(out, code_);
      out += ", kind: ";
      out += kind_name(kind_);
      out += ", message: ";
      append_quoted(out, sys::os_error_text(code_));
      out += " }";
      break;
    case Form::Simple:
      out += "Error { kind: ";
      out += kind_name(kind_);
      out += ", message: ";
      append_quoted(out, message_);
      out += " }";
      break;
    case Form::Kind:
      out += "Kind(";
      out += kind_name(kind_);
      out += ')';
      break;
    case Form::Custom:
      out += "Custom { kind: ";
      out += kind_name(kind_);
      out += ", error: ";
      inner_->append_structured(out);
      out += " }";
      break;
  }
}

void IoError::append_text(std::string& out) const {
  switch (form_) {
    case Form::Os:
      out += sys::os_error_text(code_);
      out += " (os error ";
      append_number(out, code_);
      out += ')';
      break;
    case Form::Simple: out += message_; break;
    case Form::Kind: out += kind_name(kind_); break;
    case Form::Custom: inner_->append_text(out); break;
  }
}

std::string IoError::structured() const {
  std::string out;
  append_structured(out);
  return out;
}

std::string IoError::text() const {
  std::string out;
  append_text(out);
  return out;
}

// ---------------------------------------------------------------------------
// The failure report

namespace {

constexpr const char* kBacktraceVariable = "LUMVANE_BACKTRACE";

enum class Backtrace : int { Unknown, Off, Short, Full };

constinit std::atomic<int> backtrace_setting{static_cast<int>(Backtrace::Unknown)};
constinit std::atomic<bool> first_failure{true};
constinit std::atomic<unsigned> failure_count{0};
constinit thread_local unsigned thread_failure_count = 0;
constinit Lock report_lock;
constinit std::atomic<std::uint64_t> next_thread_number{1};
constinit thread_local std::uint64_t thread_number = 0;

Backtrace backtrace_style() {
  int cached = backtrace_setting.load(std::memory_order_relaxed);
  if (cached != static_cast<int>(Backtrace::Unknown)) return static_cast<Backtrace>(cached);
  std::string value;
  Backtrace style = Backtrace::Off;
  if (sys::get_env(kBacktraceVariable, value)) {
    style = value == "0" ? Backtrace::Off : value == "full" ? Backtrace::Full : Backtrace::Short;
  }
  backtrace_setting.store(static_cast<int>(style), std::memory_order_relaxed);
  return style;
}

// Standard error is unbuffered: every piece goes straight out, and a failing
// write only loses the report.
void write_stderr_all(std::string_view bytes) {
  while (!bytes.empty()) {
    sys::WriteResult written = sys::write_stderr(bytes);
    if (!written) {
      if (written.error().kind() == ErrorKind::Interrupted) continue;
      return;
    }
    if (*written == 0) return;
    bytes.remove_prefix(*written);
  }
}

std::uint64_t report_thread_id() {
  std::uint64_t id = sys::current_thread_id();
  if (id != 0) return id;
  if (thread_number == 0) thread_number = next_thread_number.fetch_add(1);
  return thread_number;
}

// The header and message, composed in a fixed buffer and written at once;
// when they do not fit, the same pieces are written one by one.
void write_report_head(std::string_view message, const SourceLocation& where) {
  char id[24], line[16], column[16];
  std::string_view id_text(id, std::to_chars(id, id + sizeof id, report_thread_id()).ptr);
  std::string_view line_text(line, std::to_chars(line, line + sizeof line, where.line).ptr);
  std::string_view column_text(column,
                               std::to_chars(column, column + sizeof column, where.column).ptr);
  std::string_view name = sys::on_main_thread() ? "main" : "<unnamed>";

  const std::string_view pieces[] = {
      "\nthread '", name, "' (",       id_text, ") panicked at ", where.file, ":",
      line_text,    ":",  column_text, ":\n",   message,          "\n",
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

// Frames of the failure machinery itself; the short backtrace starts below them.
bool is_machinery(const sys::Frame& frame) {
  std::string_view name = frame.function;
  return name.starts_with("lumvane::fail") || name.starts_with("lumvane::out_of_memory") ||
         name.starts_with("lumvane::sys::capture_stack") ||
         name.find("lumvane::(anonymous namespace)::write_backtrace") != std::string_view::npos;
}

void write_frame(std::size_t index, const sys::Frame& frame) {
  std::string out;
  char number[24];
  std::string_view digits(number, std::to_chars(number, number + sizeof number, index).ptr);
  out.append(digits.size() < 4 ? 4 - digits.size() : 0, ' ');
  out += digits;
  out += ": ";
  if (frame.function.empty()) {
    out += "0x";
    append_number(out, frame.pc, 16);
  } else {
    out += frame.function;
  }
  out += '\n';
  if (!frame.file.empty()) {
    out += "             at ";
    out += frame.file;
    out += ':';
    append_number(out, frame.line);
    out += '\n';
  }
  write_stderr_all(out);
}

// The backtrace part of the report, as the setting asks; `always_note`
// prints the hint even when this is not the first failure.
void write_backtrace(Backtrace style, bool always_note) {
  bool first = first_failure.exchange(false);
  if (style == Backtrace::Off) {
    if (first || always_note) {
      std::string note = "note: run with `";
      note += kBacktraceVariable;
      note += "=1` environment variable to display a backtrace\n";
      write_stderr_all(note);
    }
    return;
  }

  std::vector<sys::Frame> frames = sys::capture_stack();
  std::size_t begin = 0;
  std::size_t end = frames.size();
  if (style == Backtrace::Short) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (is_machinery(frames[i])) begin = i + 1;
    }
    for (std::size_t i = begin; i < frames.size(); ++i) {
      if (frames[i].function == "main") {
        end = i + 1;
        break;
      }
    }
  }
  write_stderr_all("stack backtrace:\n");
  for (std::size_t i = begin; i < end; ++i) write_frame(i - begin, frames[i]);
  if (style == Backtrace::Short) {
    std::string note = "note: Some details are omitted, run with `";
    note += kBacktraceVariable;
    note += "=full` for a verbose backtrace.\n";
    write_stderr_all(note);
  }
}

[[noreturn, gnu::noinline]] void stop(std::string_view message, const SourceLocation& where) {
  failure_count.fetch_add(1, std::memory_order_relaxed);
  ++thread_failure_count;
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
  // Composed on the stack: the heap is what ran out.
  char line[64] = "memory allocation of ";
  std::size_t size = std::char_traits<char>::length(line);
  size = static_cast<std::size_t>(std::to_chars(line + size, line + 48, requested).ptr - line);
  std::string_view tail = " bytes failed\n";
  tail.copy(line + size, tail.size());
  write_stderr_all({line, size + tail.size()});
  write_backtrace(backtrace_style(), true);
  sys::fast_fail();
}

void start_main_thread() { sys::init_process(); }

int exit_process(int status) {
  finish_stdout();
  return status;
}

}  // namespace lumvane
