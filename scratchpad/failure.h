// Error values, their two text forms, the failure stop and the exit path.
//
// Operations that can fail return an IoError. Callers that cannot recover
// hand it to fail(), which writes the failure report to standard error and
// unwinds to the process entry with a FailureStop exception; the entry then
// runs exit_process(101).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#if !__has_builtin(__builtin_COLUMN)
#include <source_location>
#endif

namespace lumvane {

enum class ErrorKind : std::uint8_t {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  HostUnreachable,
  NetworkUnreachable,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  NetworkDown,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  FilesystemLoop,
  StaleNetworkFileHandle,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  StorageFull,
  NotSeekable,
  QuotaExceeded,
  FileTooLarge,
  ResourceBusy,
  ExecutableFileBusy,
  Deadlock,
  CrossesDevices,
  TooManyLinks,
  InvalidFilename,
  ArgumentListTooLong,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  InProgress,
  Other,
  Uncategorized,
};

inline constexpr int kErrorKindCount = 42;

// The kind's name as the structured form prints it, e.g. "NotFound".
std::string_view kind_name(ErrorKind kind);

// The error value carried inside a Custom IoError.
class InnerError {
 public:
  virtual ~InnerError() = default;
  virtual void append_structured(std::string& out) const = 0;
  virtual void append_text(std::string& out) const = 0;
};

// An inner error that is nothing but a text.
class TextError final : public InnerError {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  void append_structured(std::string& out) const override;
  void append_text(std::string& out) const override;

 private:
  std::string text_;
};

class IoError {
 public:
  // An operating-system error code (errno on POSIX, a Win32 error on Windows).
  static IoError os(std::int32_t code);
  // A kind with a fixed message; the text must outlive the process.
  static IoError simple(ErrorKind kind, const char* message);
  static IoError from_kind(ErrorKind kind);
  static IoError custom(ErrorKind kind, std::unique_ptr<InnerError> inner);

  ErrorKind kind() const { return kind_; }
  bool is_os() const { return form_ == Form::Os; }
  std::int32_t os_code() const { return code_; }

  // Single-line structured form: Os { code: .., kind: .., message: ".." }.
  std::string structured() const;
  void append_structured(std::string& out) const;
  // Plain text form: "<system text> (os error N)" or the message itself.
  std::string text() const;
  void append_text(std::string& out) const;

 private:
  enum class Form : std::uint8_t { Os, Simple, Kind, Custom };
  IoError(Form form, ErrorKind kind) : form_(form), kind_(kind) {}

  Form form_;
  ErrorKind kind_;
  std::int32_t code_ = 0;
  const char* message_ = nullptr;
  std::unique_ptr<InnerError> inner_;
};

// Where a step of the program is in its source: the file as the build
// names it (relative to the repository), line and column. As a default
// argument it records the caller's location.
struct SourceLocation {
  const char* file;
  unsigned line;
  unsigned column;

#if __has_builtin(__builtin_COLUMN)
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE(),
                                          unsigned column = __builtin_COLUMN()) {
    return {file, line, column};
  }
#else
  static constexpr SourceLocation current(
      std::source_location where = std::source_location::current()) {
    return {where.file_name(), where.line(), where.column()};
  }
#endif
};

// Thrown by the failure stop once the report is written; caught only by the
// process entry. Carries nothing: everything it needs was already reported.
struct FailureStop {};

// The failure stop. Writes "<expectation>: <structured error>" as the report
// and unwinds.
[[noreturn]] void fail(std::string_view expectation, const IoError& error,
                       SourceLocation where = SourceLocation::current());

// The failure stop with a message composed by the caller.
[[noreturn]] void fail_with(std::string_view message,
                            SourceLocation where = SourceLocation::current());

// Memory ran out: writes "memory allocation of N bytes failed", the backtrace
// part of the report and ends the process at once, without unwinding.
[[noreturn]] void out_of_memory(std::size_t requested);

// Records the calling thread as the process's main thread. Called first
// thing by the process entry.
void start_main_thread();

// The exit path: writes out what standard output still buffers (once per
// process, failures ignored) and returns the status for the entry to return.
int exit_process(int status);

}  // namespace lumvane
