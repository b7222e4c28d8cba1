// The process-wide lock held while inheritable handles exist for a child
// that is being started, so that no other child started at the same time
// inherits them.
#pragma once

#include <atomic>
#include <cstdint>

namespace lumvane::windows {

// A small lock on WaitOnAddress: 0 free, 1 held, 2 held with waiters.
// Meets the Lockable requirements.
class SpawnLock {
 public:
  constexpr SpawnLock() = default;
  SpawnLock(const SpawnLock&) = delete;
  SpawnLock& operator=(const SpawnLock&) = delete;

  void lock();
  void unlock();

 private:
  std::atomic<std::uint32_t> state_{0};
};

SpawnLock& spawn_lock();

}  // namespace lumvane::windows
