/*
 * Builds a blocking lock from one atomic word and the platform's address wait, then a reentrant
 * lock on top of it that tracks the owning thread and its depth.
 */
#include "lock.h"

#include "platform/system.h"

namespace lumvane {

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

void Lock::lock() {
  std::uint32_t state = 0;
  if (state_.compare_exchange_strong(state, 1, std::memory_order_acquire)) return;
  // Contended: mark the lock as waited for and sleep until it is let go.
  if (state != 2) state = state_.exchange(2, std::memory_order_acquire);
  // Taking the lock here leaves 2, not 1, because other threads may still be asleep; the cost is
  // at most one needless wake.
  while (state != 0) {
    platform::wait_on_address(state_, 2);
    state = state_.exchange(2, std::memory_order_acquire);
  }
}

bool Lock::try_lock() {
  std::uint32_t state = 0;
  return state_.compare_exchange_strong(state, 1, std::memory_order_acquire);
}

void Lock::unlock() {
  if (state_.exchange(0, std::memory_order_release) == 2) platform::wake_one(state_);
}

void ReentrantLock::lock() {
  std::uint64_t me = platform::current_thread_id();
  // Relaxed order is enough: only this thread stores its own id, so a match means it already holds
  // the lock.
  if (owner_.load(std::memory_order_relaxed) == me) {
    ++depth_;
    return;
  }
  lock_.lock();
  owner_.store(me, std::memory_order_relaxed);
  depth_ = 1;
}

bool ReentrantLock::try_lock() {
  std::uint64_t me = platform::current_thread_id();
  if (owner_.load(std::memory_order_relaxed) == me) {
    ++depth_;
    return true;
  }
  if (!lock_.try_lock()) return false;
  owner_.store(me, std::memory_order_relaxed);
  depth_ = 1;
  return true;
}

void ReentrantLock::unlock() {
  if (--depth_ != 0) return;
  // Cleared before the release, as a later store could erase the next holder's id.
  owner_.store(0, std::memory_order_relaxed);
  lock_.unlock();
}

}  // namespace lumvane
