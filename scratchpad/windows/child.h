// Running a child on Windows, over the system calls of calls.h: the null
// device and two pipes as its standard streams, CreateProcessW, overlapped
// reads draining both pipes on this thread, and the wait for its exit
// code. child.cpp gives the platform's steps
// (platform/child.h) with the system's calls.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "byte_sink.h"
#include "calls.h"
#include "command_line.h"
#include "handle.h"
#include "pipe_drain.h"
#include "pipes.h"
#include "platform/child.h"
#include "result.h"
#include "wide.h"
#include "windows/os_error.h"

namespace lumvane::platform {

struct Child {
  Handle stdout_event;
  Handle stderr_event;
  Handle process;
  Handle thread;
  Handle stdout_read;  // our ends of the pipes, once it has started
  Handle stderr_read;
};

namespace child_steps {

// A manual-reset event, created signalled: a pipe whose event is set is due
// for service, whether its read has completed or none has started yet.
template <typename Calls>
Result<Handle> make_event(Calls& calls) {
  Handle event(calls.CreateEventW(nullptr, TRUE, TRUE, nullptr));
  if (!event) return last_error();
  return event;
}

// Makes the child's three standard handles and starts it. The launcher
// holds its spawn lock around start(), and our copies of the child's
// handles are closed before spawn() returns, so no other child can inherit
// them.
template <typename Calls>
Result<void> spawn(Calls& calls, Child& child, const ProgramPath& path, std::wstring& line) {
  Result<Handle> input = open_null_input(calls);
  if (!input) return std::move(input.error());
  Result<Handle> directory = open_pipe_directory(calls);
  if (!directory) return std::move(directory.error());
  Result<Pipe> out = make_pipe(calls, *directory);
  if (!out) return std::move(out.error());
  Result<Pipe> err = make_pipe(calls, *directory);
  if (!err) return std::move(err.error());

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input->get();
  startup.hStdOutput = out->write.get();
  startup.hStdError = err->write.get();
  PROCESS_INFORMATION started{};
  BOOL ok = calls.CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE,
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

}  // namespace child_steps

template <typename Calls>
Result<OwnedChild> start_child(Calls& calls, const ProgramPath& path, std::string_view program,
                               std::span<const std::string_view> args) {
  OwnedChild child(new Child);
  std::vector<std::wstring> wide_args;
  wide_args.reserve(args.size());
  for (std::string_view arg : args) wide_args.push_back(to_wide(arg));
  std::wstring line = build_command_line(to_wide(program), wide_args);

  Result<Handle> stdout_event = child_steps::make_event(calls);
  if (!stdout_event) return std::move(stdout_event.error());
  Result<Handle> stderr_event = child_steps::make_event(calls);
  if (!stderr_event) return std::move(stderr_event.error());
  child->stdout_event = std::move(*stdout_event);
  child->stderr_event = std::move(*stderr_event);
  if (Result<void> spawned = child_steps::spawn(calls, *child, path, line); !spawned) {
    return std::move(spawned.error());
  }
  return child;
}

template <typename Calls>
Result<void> drain_child(Calls& calls, Child& child, ByteSink& out, ByteSink& err) {
  Result<void> drained = drain_pipes(calls, child.stdout_read, child.stdout_event, out,
                                     child.stderr_read, child.stderr_event, err);
  if (!drained) return drained;
  child.stdout_read.reset();
  child.stderr_read.reset();
  return {};
}

// The process and thread handles are closed after the wait, whatever it
// gave.
template <typename Calls>
Result<std::uint32_t> wait_child(Calls& calls, Child& child) {
  DWORD exit_code = 0;
  bool ended = calls.WaitForSingleObject(child.process.get(), INFINITE) == WAIT_OBJECT_0 &&
               calls.GetExitCodeProcess(child.process.get(), &exit_code);
  DWORD code = ended ? 0 : ::GetLastError();
  child.process.reset();
  child.thread.reset();
  if (!ended) return error_of(code);
  return static_cast<std::uint32_t>(exit_code);
}

}  // namespace lumvane::platform
