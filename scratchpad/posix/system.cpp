// Process state, threads, environment and the fast fail on POSIX.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <csignal>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sys/system.h"

namespace lumvane::sys {

void init_process() {
  // A reader that has gone must show up as EPIPE on write, not as a signal.
  ::signal(SIGPIPE, SIG_IGN);
  // The child is waited for: an ignored SIGCHLD, inherited from whoever
  // started us, would have the system reap it before the wait.
  ::signal(SIGCHLD, SIG_DFL);
}

std::uint64_t current_thread_id() { return static_cast<std::uint64_t>(::gettid()); }

bool on_main_thread() { return ::gettid() == ::getpid(); }

void wait_on_address(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
  ::syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void wake_one(std::atomic<std::uint32_t>& word) {
  ::syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

std::optional<std::size_t> read_env(const char* name, std::span<char> out) {
  const char* found = std::getenv(name);
  if (found == nullptr) return std::nullopt;
  std::string_view value(found);
  value.copy(out.data(), out.size());
  return value.size();
}

void fast_fail() { std::abort(); }

}  // namespace lumvane::sys
