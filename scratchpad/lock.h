// Locks that need no set-up: constant-initialised words that wait through
// the platform's wait-on-address only when contended. Both meet the
// Lockable requirements (std::lock_guard, std::unique_lock).
#pragma once

#include <atomic>
#include <cstdint>

namespace lumvane {

// 0 free, 1 held, 2 held with a waiter.
class Lock {
 public:
  constexpr Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void lock();
  bool try_lock();
  void unlock();

 private:
  std::atomic<std::uint32_t> state_{0};
};

// A lock its holder may take again; it is free once every lock() has had
// its unlock().
class ReentrantLock {
 public:
  constexpr ReentrantLock() = default;

  void lock();
  bool try_lock();
  void unlock();

 private:
  Lock lock_;
  std::atomic<std::uint64_t> owner_{0};
  std::uint32_t depth_ = 0;
};

}  // namespace lumvane
