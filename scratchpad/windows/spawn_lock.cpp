#include "spawn_lock.h"

#include <windows.h>

namespace lumvane::windows {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

void SpawnLock::lock() {
  std::uint32_t state = 0;
  if (state_.compare_exchange_strong(state, 1, std::memory_order_acquire)) return;
  // Contended: mark the lock as having waiters and sleep until it is free.
  if (state != 2) state = state_.exchange(2, std::memory_order_acquire);
  while (state != 0) {
    std::uint32_t waiting = 2;
    ::WaitOnAddress(&state_, &waiting, sizeof waiting, INFINITE);
    state = state_.exchange(2, std::memory_order_acquire);
  }
}

void SpawnLock::unlock() {
  if (state_.exchange(0, std::memory_order_release) == 2) ::WakeByAddressSingle(&state_);
}

SpawnLock& spawn_lock() {
  static constinit SpawnLock lock;
  return lock;
}

}  // namespace lumvane::windows
