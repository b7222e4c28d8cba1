#include "lock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace lumvane {
namespace {

// Whether another thread can take the lock now; it lets it go again.
bool another_thread_takes(ReentrantLock& lock) {
  bool taken = false;
  std::thread([&] {
    taken = lock.try_lock();
    if (taken) lock.unlock();
  }).join();
  return taken;
}

// Threads that contend hard must still see every increment: the counter is
// deliberately not atomic, only the lock protects it.
template <typename AnyLock>
long count_under_contention(AnyLock& lock) {
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        std::lock_guard<AnyLock> hold(lock);
        long seen = counter;
        if (i % 64 == 0) std::this_thread::yield();
        counter = seen + 1;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return counter;
}

TEST(Lock, KeepsContendingThreadsApart) {
  Lock lock;
  EXPECT_EQ(count_under_contention(lock), 4 * 20000);
  ReentrantLock reentrant;
  EXPECT_EQ(count_under_contention(reentrant), 4 * 20000);
}

TEST(Lock, TryLockFailsWhileHeld) {
  Lock lock;
  ASSERT_TRUE(lock.try_lock());
  EXPECT_FALSE(lock.try_lock());
  lock.unlock();
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

// Taken twice by its holder, with lock() or try_lock() each time, and let
// go once: still held; let go again: free.
TEST(ReentrantLock, HolderMayTakeItAgainOthersMayNot) {
  auto take = [](ReentrantLock& lock, bool by_try) {
    if (by_try) return lock.try_lock();
    lock.lock();
    return true;
  };
  for (bool first_by_try : {false, true}) {
    for (bool again_by_try : {false, true}) {
      SCOPED_TRACE(testing::Message() << "first " << (first_by_try ? "try_lock" : "lock")
                                      << ", again " << (again_by_try ? "try_lock" : "lock"));
      ReentrantLock lock;
      ASSERT_TRUE(take(lock, first_by_try));
      ASSERT_TRUE(take(lock, again_by_try));
      EXPECT_FALSE(another_thread_takes(lock));
      lock.unlock();
      EXPECT_FALSE(another_thread_takes(lock));  // still held once
      lock.unlock();
      EXPECT_TRUE(another_thread_takes(lock));
    }
  }
}

// Another thread held the lock and let it go: this one takes it with
// try_lock as its owner (it may take it again), and one unlock frees it.
TEST(ReentrantLock, TryLockAfterAnotherThreadsLockAndUnlock) {
  ReentrantLock lock;
  std::thread([&] {
    lock.lock();
    lock.unlock();
  }).join();
  ASSERT_TRUE(lock.try_lock());
  ASSERT_TRUE(lock.try_lock());
  lock.unlock();
  EXPECT_FALSE(another_thread_takes(lock));
  lock.unlock();
  EXPECT_TRUE(another_thread_takes(lock));
}

}  // namespace
}  // namespace lumvane
