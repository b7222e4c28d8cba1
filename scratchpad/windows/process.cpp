// Running a child with captured output on Windows: the program search, the
// null device and two pipes as its standard streams, CreateProcessW under
// the spawn lock, overlapped reads draining both pipes on this thread, and
// the wait for its exit code.
#include "process.h"

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "command_line.h"
#include "handle.h"
#include "pipes.h"
#include "program_search.h"
#include "spawn_lock.h"
#include "wide.h"

namespace lumvane {
namespace {

using windows::Handle;

IoError last_error() { return IoError::os(static_cast<std::int32_t>(::GetLastError())); }

// A read error other than the end of the stream stops the process.
[[noreturn]] void fail_reading(DWORD code, SourceLocation where = SourceLocation::current()) {
  fail("unexpected error reading the child's output", IoError::os(static_cast<std::int32_t>(code)),
       where);
}

Result<std::wstring> command_line(const Command& command) {
  std::vector<std::wstring> args;
  args.reserve(command.args.size());
  for (std::string_view arg : command.args) {
    if (arg.find('\0') != std::string_view::npos) {
      return IoError::simple(ErrorKind::InvalidInput, "nul byte found in provided data");
    }
    args.push_back(windows::to_wide(arg));
  }
  return windows::build_command_line(windows::to_wide(command.program), args);
}

// A manual-reset event, created signalled: a pipe whose event is set is due
// for service, whether its read has completed or none has started yet.
Result<Handle> make_event() {
  Handle event(::CreateEventW(nullptr, TRUE, TRUE, nullptr));
  if (!event) return last_error();
  return event;
}

struct Child {
  Handle process;
  Handle thread;
  Handle stdout_read;
  Handle stderr_read;
};

// Makes the child's three standard handles and starts it. All of it happens
// under the spawn lock, and our copies of the child's handles are closed
// before the lock is let go, so no other child can inherit them.
Result<Child> spawn(const std::wstring& path, std::wstring& line) {
  std::lock_guard<Lock> hold(windows::spawn_lock());

  Result<Handle> input = windows::open_null_input();
  if (!input) return std::move(input.error());
  Result<Handle> directory = windows::open_pipe_directory();
  if (!directory) return std::move(directory.error());
  Result<windows::Pipe> out = windows::make_pipe(*directory);
  if (!out) return std::move(out.error());
  Result<windows::Pipe> err = windows::make_pipe(*directory);
  if (!err) return std::move(err.error());

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input->get();
  startup.hStdOutput = out->write.get();
  startup.hStdError = err->write.get();
  PROCESS_INFORMATION started{};
  BOOL ok = ::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup, &started);
  DWORD code = ok ? 0 : ::GetLastError();
  input->reset();
  out->write.reset();
  err->write.reset();
  if (!ok) return IoError::os(static_cast<std::int32_t>(code));

  return Child{Handle(started.hProcess), Handle(started.hThread), std::move(out->read),
               std::move(err->read)};
}

// One pipe being drained: at most one overlapped read outstanding, into
// the spare space of the pipe's capture buffer.
class PipeReader {
 public:
  PipeReader(Handle& pipe, Handle& event, ByteBuffer& buffer)
      : pipe_(pipe), event_(event), buffer_(buffer) {}
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  // A read still outstanding (when a failure unwinds) is cancelled, and
  // waited for, before the buffer it writes into can go.
  ~PipeReader() {
    if (!pending_) return;
    ::CancelIo(pipe_.get());
    DWORD ignored;
    ::GetOverlappedResult(pipe_.get(), &overlapped_, &ignored, TRUE);
  }

  HANDLE event() const { return event_.get(); }
  bool done() const { return done_; }

  // Called when the event is set: takes the finished read's bytes, then
  // starts the next read unless the stream has ended.
  void serve() {
    if (pending_) finish_read();
    if (!done_) start_read();
  }

 private:
  void finish_read() {
    pending_ = false;
    DWORD got = 0;
    if (!::GetOverlappedResult(pipe_.get(), &overlapped_, &got, FALSE)) {
      DWORD code = ::GetLastError();
      if (!windows::ends_stream_on_completion(code)) fail_reading(code);
      done_ = true;
    } else if (got == 0) {
      done_ = true;
    } else {
      buffer_.commit(got);
    }
  }

  void start_read() {
    std::span<char> spare = buffer_.spare();
    DWORD size = static_cast<DWORD>(std::min<std::size_t>(spare.size(), MAXDWORD));
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_.get();
    // Finished at once or not, the read sets the event when it is done and
    // its result is taken on the next service.
    if (::ReadFile(pipe_.get(), spare.data(), size, nullptr, &overlapped_)) {
      pending_ = true;
      return;
    }
    DWORD code = ::GetLastError();
    if (code == ERROR_IO_PENDING) {
      pending_ = true;
    } else if (windows::ends_stream_at_once(code)) {
      done_ = true;
    } else {
      fail_reading(code);
    }
  }

  Handle& pipe_;
  Handle& event_;
  ByteBuffer& buffer_;
  OVERLAPPED overlapped_{};
  bool pending_ = false;
  bool done_ = false;
};

// Serves whichever pipe is ready until both have ended; standard output
// first when both are, since WaitForMultipleObjects reports the lowest.
void drain(PipeReader& out, PipeReader& err) {
  while (!out.done() || !err.done()) {
    HANDLE events[2];
    PipeReader* readers[2];
    DWORD count = 0;
    for (PipeReader* reader : {&out, &err}) {
      if (reader->done()) continue;
      events[count] = reader->event();
      readers[count++] = reader;
    }
    DWORD ready = ::WaitForMultipleObjects(count, events, FALSE, INFINITE);
    if (ready >= WAIT_OBJECT_0 + count) fail_reading(::GetLastError());
    readers[ready - WAIT_OBJECT_0]->serve();
  }
}

Result<std::uint32_t> wait_for(Child& child) {
  DWORD code = 0;
  DWORD exit_code = 0;
  bool ended = ::WaitForSingleObject(child.process.get(), INFINITE) == WAIT_OBJECT_0 &&
               ::GetExitCodeProcess(child.process.get(), &exit_code);
  if (!ended) code = ::GetLastError();
  child.process.reset();
  child.thread.reset();
  if (code != 0) return IoError::os(static_cast<std::int32_t>(code));
  return static_cast<std::uint32_t>(exit_code);
}

}  // namespace

Result<CapturedOutput> run_captured(const Command& command) {
  Result<std::wstring> path =
      windows::locate_program(command.program, windows::process_search_system());
  if (!path) return std::move(path.error());
  Result<std::wstring> line = command_line(command);
  if (!line) return std::move(line.error());

  Result<Handle> stdout_event = make_event();
  if (!stdout_event) return std::move(stdout_event.error());
  Result<Handle> stderr_event = make_event();
  if (!stderr_event) return std::move(stderr_event.error());

  Result<Child> child = spawn(*path, *line);
  if (!child) return std::move(child.error());

  CapturedOutput captured;
  {
    PipeReader out(child->stdout_read, *stdout_event, captured.stdout_bytes);
    PipeReader err(child->stderr_read, *stderr_event, captured.stderr_bytes);
    drain(out, err);
  }
  child->stdout_read.reset();
  child->stderr_read.reset();

  Result<std::uint32_t> status = wait_for(*child);
  if (!status) return std::move(status.error());
  captured.status = *status;
  return captured;
}

}  // namespace lumvane
