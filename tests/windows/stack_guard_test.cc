#include <gtest/gtest.h>

#include <cstdint>

// The program's own guard (stack_guard.c).
extern "C" std::uintptr_t __stack_chk_guard;  // NOLINT(bugprone-reserved-identifier)

namespace {

// Seeded by the time any test runs: not the value it starts with, and with
// the two top bytes zero.
TEST(StackGuard, SeededAtStartUp) {
  constexpr std::uintptr_t kUnseeded = 0x2B992DDFA232;
  EXPECT_NE(__stack_chk_guard, kUnseeded);
  EXPECT_NE(__stack_chk_guard, 0u);
  EXPECT_EQ(__stack_chk_guard >> 48, 0u);
}

}  // namespace
