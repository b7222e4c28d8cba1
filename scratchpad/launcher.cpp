// The launcher's sequence, the same on every platform: check the request,
// find the program, start it, drain its pipes, wait for it.
#include "launcher.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "failure.h"
#include "lock.h"
#include "platform/child.h"
#include "platform/program_search.h"
#include "wording.h"

namespace lumvane {
namespace {

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Held while a child is being started: handles it is to inherit exist only
// then, and no child started at the same time from another thread may
// inherit them too.
constinit Lock spawn_lock;

Result<platform::OwnedChild> start_locked(const ProgramPath& path, const Command& command) {
  std::lock_guard<Lock> hold(spawn_lock);
  return platform::start(path, command.program, command.args);
}

}  // namespace

Result<CapturedOutput> run_captured(const Command& command) {
  if (command.program.empty() || platform::ends_in_separator(command.program)) {
    return IoError::simple(wording::kNoFileName);
  }
  if (has_nul(command.program)) return IoError::simple(wording::kNulByte);
  std::optional<ProgramPath> path = platform::find_program(command.program);
  if (!path) return IoError::simple(wording::kProgramNotFound);
  if (std::ranges::any_of(command.args, has_nul)) return IoError::simple(wording::kNulByte);

  Result<platform::OwnedChild> started = start_locked(*path, command);
  if (!started) return std::move(started.error());
  platform::Child& child = **started;
  CapturedOutput captured;
  if (Result<void> drained = platform::drain(child, captured.stdout_bytes, captured.stderr_bytes);
      !drained) {
    // Handles and buffers are released as the stop unwinds; the child is
    // neither killed nor waited for.
    fail(wording::kUnexpectedReadError, drained.error());
  }
  Result<std::uint32_t> status = platform::wait(child);
  if (!status) return std::move(status.error());
  captured.status = *status;
  return captured;
}

}  // namespace lumvane
