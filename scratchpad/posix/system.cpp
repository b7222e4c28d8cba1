// Process state, threads, environment and the fast fail on POSIX.
#include "platform/system.h"

#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string_view>

#include "linux_calls.h"

#if LUMVANE_LINUX_CALLS
#include <linux/futex.h>
#include <sys/syscall.h>
#elif defined(__FreeBSD__)
#include <pthread_np.h>
#endif

namespace lumvane::platform {

#if !LUMVANE_LINUX_CALLS
namespace {

// Without a futex, every waiter sleeps on one condition, and a wake wakes
// them all: each looks at its own word again. Both are constant-initialised
// and take nothing from the heap.
constinit pthread_mutex_t waiters_mutex = PTHREAD_MUTEX_INITIALIZER;
constinit pthread_cond_t waiters = PTHREAD_COND_INITIALIZER;

// The thread that started the process, remembered by init_process().
constinit pthread_t main_thread{};
constinit std::atomic<bool> main_thread_known{false};

}  // namespace
#endif

void init_process() {
  // A reader that has gone must show up as EPIPE on write, not as a signal.
  ::signal(SIGPIPE, SIG_IGN);
  // The child is waited for: an ignored SIGCHLD, inherited from whoever
  // started us, would have the system reap it before the wait.
  ::signal(SIGCHLD, SIG_DFL);
#if !LUMVANE_LINUX_CALLS
  main_thread = ::pthread_self();
  main_thread_known.store(true, std::memory_order_release);
#endif
}

#if LUMVANE_LINUX_CALLS

std::uint64_t current_thread_id() { return static_cast<std::uint64_t>(::gettid()); }

bool on_main_thread() { return ::gettid() == ::getpid(); }

void wait_on_address(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
  ::syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void wake_one(std::atomic<std::uint32_t>& word) {
  ::syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

#else

std::uint64_t current_thread_id() {
#if defined(__FreeBSD__)
  // The kernel's id of the thread.
  return static_cast<std::uint64_t>(::pthread_getthreadid_np());
#elif defined(__APPLE__)
  // The system's id of the thread, unique across the system's threads; it
  // cannot fail for the calling thread.
  std::uint64_t id = 0;
  ::pthread_threadid_np(nullptr, &id);
  return id;
#else
  // POSIX gives threads no number of their own.
  constinit static std::atomic<std::uint64_t> next_number{1};
  constinit thread_local std::uint64_t number = 0;
  if (number == 0) number = next_number.fetch_add(1, std::memory_order_relaxed);
  return number;
#endif
}

bool on_main_thread() {
  return main_thread_known.load(std::memory_order_acquire) &&
         ::pthread_equal(::pthread_self(), main_thread) != 0;
}

void wait_on_address(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
  // The word is looked at under the mutex that wake_one() takes before it
  // signals, so a change made before the wake is never missed.
  ::pthread_mutex_lock(&waiters_mutex);
  if (word.load(std::memory_order_acquire) == value) ::pthread_cond_wait(&waiters, &waiters_mutex);
  ::pthread_mutex_unlock(&waiters_mutex);
}

void wake_one(std::atomic<std::uint32_t>&) {
  ::pthread_mutex_lock(&waiters_mutex);
  ::pthread_cond_broadcast(&waiters);
  ::pthread_mutex_unlock(&waiters_mutex);
}

#endif

std::optional<std::size_t> read_env(const char* name, std::span<char> out) {
  const char* found = std::getenv(name);
  if (found == nullptr) return std::nullopt;
  std::string_view value(found);
  value.copy(out.data(), out.size());
  return value.size();
}

void fast_fail() { std::abort(); }

}  // namespace lumvane::platform
