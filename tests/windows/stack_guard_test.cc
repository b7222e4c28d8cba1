#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

// The program's own guard, and the start-up's callback that seeds it
// (stack_guard.c).
extern "C" std::uintptr_t __stack_chk_guard;              // NOLINT(bugprone-reserved-identifier)
extern "C" const PIMAGE_TLS_CALLBACK lumvane_seed_guard;  // NOLINT(readability-identifier-naming)

namespace {

constexpr std::uintptr_t kUnseeded = 0x2B992DDFA232;

// Seeded by the time any test runs: not the value it starts with, and with
// the two top bytes zero.
TEST(StackGuard, SeededAtStartUp) {
  EXPECT_NE(__stack_chk_guard, kUnseeded);
  EXPECT_NE(__stack_chk_guard, 0u);
  EXPECT_EQ(__stack_chk_guard >> 48, 0u);
}

// The start-up's seeding run again, the guard put back before anything
// else runs (every function on the stack checks it on return): from the
// default, when the process attaches, a value of its own each time, its
// low bit set in some and clear in others; over a value the loader seeded,
// or when a thread attaches, nothing.
TEST(StackGuard, SeededFromTheDefaultOnly) {
  const std::uintptr_t kept = __stack_chk_guard;
  constexpr int kRuns = 64;
  std::uintptr_t seeded[kRuns];
  for (std::uintptr_t& value : seeded) {
    ::Sleep(1);  // another time, another count
    __stack_chk_guard = kUnseeded;
    lumvane_seed_guard(nullptr, DLL_PROCESS_ATTACH, nullptr);
    value = __stack_chk_guard;
  }
  constexpr std::uintptr_t kByTheLoader = 0x0000123456789ABC;
  __stack_chk_guard = kByTheLoader;
  lumvane_seed_guard(nullptr, DLL_PROCESS_ATTACH, nullptr);
  const std::uintptr_t after_the_loader = __stack_chk_guard;
  __stack_chk_guard = kUnseeded;
  lumvane_seed_guard(nullptr, DLL_THREAD_ATTACH, nullptr);
  const std::uintptr_t on_a_thread = __stack_chk_guard;
  __stack_chk_guard = kept;

  std::uintptr_t ones = 0, zeros = 0;
  for (std::uintptr_t value : seeded) {
    EXPECT_NE(value, kUnseeded);
    EXPECT_NE(value, 0u);
    EXPECT_EQ(value >> 48, 0u) << std::hex << value;
    ones |= value;
    zeros |= ~value;
  }
  EXPECT_EQ(std::set<std::uintptr_t>(seeded, seeded + kRuns).size(), std::size_t{kRuns});
  EXPECT_EQ(ones & 1, 1u) << "the low bit is never set";
  EXPECT_EQ(zeros & 1, 1u) << "the low bit is never clear";
  EXPECT_EQ(after_the_loader, kByTheLoader);
  EXPECT_EQ(on_a_thread, kUnseeded);
}

}  // namespace
