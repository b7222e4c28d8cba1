#include "byte_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace lumvane {
namespace {

TEST(ByteBuffer, StartsAtSixteenAndDoublesWhenFull) {
  ByteBuffer buffer;
  EXPECT_EQ(buffer.capacity(), 0u);
  std::vector<std::size_t> capacities;
  std::string expected;
  for (int i = 0; i < 100; ++i) {
    std::span<char> spare = buffer.spare();
    ASSERT_FALSE(spare.empty());
    // Fill at most 5 bytes at a time, like short reads from a pipe.
    std::size_t count = std::min<std::size_t>(spare.size(), 5);
    std::memset(spare.data(), 'a' + i % 26, count);
    expected.append(count, static_cast<char>('a' + i % 26));
    buffer.commit(count);
    if (capacities.empty() || capacities.back() != buffer.capacity())
      capacities.push_back(buffer.capacity());
  }
  EXPECT_EQ(capacities, (std::vector<std::size_t>{16, 32, 64, 128, 256, 512}));
  EXPECT_EQ(buffer.view(), expected);

  ByteBuffer moved = std::move(buffer);
  EXPECT_EQ(moved.view(), expected);
  EXPECT_EQ(buffer.size(), 0u);
}

}  // namespace
}  // namespace lumvane
