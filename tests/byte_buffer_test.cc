#include "byte_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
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

void fill(ByteBuffer& buffer, std::string_view bytes) {
  while (!bytes.empty()) {
    std::span<char> spare = buffer.spare();
    std::size_t count = std::min(spare.size(), bytes.size());
    std::memcpy(spare.data(), bytes.data(), count);
    buffer.commit(count);
    bytes.remove_prefix(count);
  }
}

// Assigning over a buffer that holds data: it takes the other's block
// (the old one is freed, which the leak checks of the sanitizer build
// see) and leaves the other empty, ready to grow from 16 again.
TEST(ByteBuffer, MoveAssignmentTakesTheBlockAndEmptiesTheSource) {
  ByteBuffer target;
  fill(target, std::string(40, 't'));
  ByteBuffer source;
  fill(source, "source bytes");
  const char* block = source.view().data();

  target = std::move(source);
  EXPECT_EQ(target.view(), "source bytes");
  EXPECT_EQ(target.view().data(), block);
  EXPECT_EQ(target.capacity(), 16u);
  EXPECT_EQ(source.size(), 0u);      // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(source.capacity(), 0u);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(source.view().data(), nullptr);

  // Assigning to itself keeps the data.
  ByteBuffer& alias = target;
  target = std::move(alias);
  EXPECT_EQ(target.view(), "source bytes");

  fill(source, "again");
  EXPECT_EQ(source.view(), "again");
  EXPECT_EQ(source.capacity(), 16u);
}

}  // namespace
}  // namespace lumvane
