// Process state, threads, environment and the fast fail on POSIX.
#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sys.h"

namespace lumvane::sys {

void init_process() {
  // A reader that has gone must show up as EPIPE on write, not as a signal.
  ::signal(SIGPIPE, SIG_IGN);
}

std::uint64_t current_thread_id() { return static_cast<std::uint64_t>(::gettid()); }

bool on_main_thread() { return ::gettid() == ::getpid(); }

bool get_env(const char* name, std::string& value) {
  const char* found = std::getenv(name);
  if (found == nullptr) return false;
  value = found;
  return true;
}

void fast_fail() { std::abort(); }

}  // namespace lumvane::sys
