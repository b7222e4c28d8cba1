// Running a child on Windows: the null device and two pipes as its standard
// streams, CreateProcessW, overlapped reads draining both pipes on this
// thread, and the wait for its exit code.
#include "platform/child.h"

#include <windows.h>

#include <string>
#include <vector>

#include "command_line.h"
#include "handle.h"
#include "pipe_drain.h"
#include "pipes.h"
#include "platform/os_error.h"
#include "wide.h"

namespace lumvane::platform {
namespace {

IoError error_of(DWORD code) { return os_error(static_cast<std::int32_t>(code)); }
IoError last_error() { return error_of(::GetLastError()); }

// A manual-reset event, created signalled: a pipe whose event is set is due
// for service, whether its read has completed or none has started yet.
Result<Handle> make_event() {
  Handle event(::CreateEventW(nullptr, TRUE, TRUE, nullptr));
  if (!event) return last_error();
  return event;
}

}  // namespace

struct Child {
  Handle stdout_event;
  Handle stderr_event;
  Handle process;
  Handle thread;
  Handle stdout_read;  // our ends of the pipes, once it has started
  Handle stderr_read;
};

void ChildDeleter::operator()(Child* child) const { delete child; }

namespace {

// Makes the child's three standard handles and starts it. The launcher
// holds its spawn lock around start(), and our copies of the child's
// handles are closed before spawn() returns, so no other child can inherit
// them.
Result<void> spawn(Child& child, const ProgramPath& path, std::wstring& line) {
  Result<Handle> input = open_null_input();
  if (!input) return std::move(input.error());
  Result<Handle> directory = open_pipe_directory();
  if (!directory) return std::move(directory.error());
  Result<Pipe> out = make_pipe(*directory);
  if (!out) return std::move(out.error());
  Result<Pipe> err = make_pipe(*directory);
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
  if (!ok) return error_of(code);

  child.process.reset(started.hProcess);
  child.thread.reset(started.hThread);
  child.stdout_read = std::move(out->read);
  child.stderr_read = std::move(err->read);
  return {};
}

}  // namespace

Result<OwnedChild> start(const ProgramPath& path, std::string_view program,
                         std::span<const std::string_view> args) {
  OwnedChild child(new Child);
  std::vector<std::wstring> wide_args;
  wide_args.reserve(args.size());
  for (std::string_view arg : args) wide_args.push_back(to_wide(arg));
  std::wstring line = build_command_line(to_wide(program), wide_args);

  Result<Handle> stdout_event = make_event();
  if (!stdout_event) return std::move(stdout_event.error());
  Result<Handle> stderr_event = make_event();
  if (!stderr_event) return std::move(stderr_event.error());
  child->stdout_event = std::move(*stdout_event);
  child->stderr_event = std::move(*stderr_event);
  if (Result<void> spawned = spawn(*child, path, line); !spawned) return std::move(spawned.error());
  return child;
}

Result<void> drain(Child& child, ByteSink& out_bytes, ByteSink& err_bytes) {
  SystemPipeIo io;
  Result<void> drained = drain_pipes(io, child.stdout_read, child.stdout_event, out_bytes,
                                     child.stderr_read, child.stderr_event, err_bytes);
  if (!drained) return drained;
  child.stdout_read.reset();
  child.stderr_read.reset();
  return {};
}

// The process and thread handles are closed after the wait, whatever it
// gave.
Result<std::uint32_t> wait(Child& child) {
  DWORD code = 0;
  DWORD exit_code = 0;
  bool ended = ::WaitForSingleObject(child.process.get(), INFINITE) == WAIT_OBJECT_0 &&
               ::GetExitCodeProcess(child.process.get(), &exit_code);
  if (!ended) code = ::GetLastError();
  child.process.reset();
  child.thread.reset();
  if (code != 0) return error_of(code);
  return static_cast<std::uint32_t>(exit_code);
}

}  // namespace lumvane::platform
