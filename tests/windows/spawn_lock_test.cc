/*
 * Checks that SpawnLock admits one thread at a time, using a shared counter.
 */
#include "spawn_lock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace lumvane::windows {
namespace {

TEST(SpawnLock, KeepsContendingThreadsApart) {
  SpawnLock lock;
  long counter = 0;  // deliberately not atomic: only the lock protects it
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        std::lock_guard<SpawnLock> hold(lock);
        long seen = counter;
        // Yielding between read and write invites other threads in; without exclusion, increments
        // would be lost and the total fall below 80000.
        if (i % 64 == 0) std::this_thread::yield();
        counter = seen + 1;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, 4 * 20000);
}

}  // namespace
}  // namespace lumvane::windows
