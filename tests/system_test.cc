// The process service of the platform that the core reads the environment
// with: the whole value's length always, the value itself when it fits.
#include "platform/system.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "test_process.h"

namespace lumvane {
namespace {

constexpr char kVariable[] = "LUMVANE_TEST_READ_ENV";

TEST(ReadEnv, GivesTheWholeLengthAndWhatFits) {
  for (std::size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 100}) {
    SCOPED_TRACE(length);
    std::string value;
    for (std::size_t i = 0; i < length; ++i) value += static_cast<char>('a' + i % 26);
    test::set_environment(kVariable, value.c_str());
    char out[8];
    std::memset(out, '#', sizeof out);
    std::optional<std::size_t> got = platform::read_env(kVariable, out);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, length);
    if (length <= sizeof out) {
      EXPECT_EQ(std::string(out, length), value);
      EXPECT_EQ(std::string(out + length, sizeof out - length),
                std::string(sizeof out - length, '#'));
    } else {
      // Some of it, or none: nothing else.
      for (std::size_t i = 0; i < sizeof out; ++i) {
        EXPECT_TRUE(out[i] == '#' || out[i] == value[i]) << i;
      }
    }
  }
  test::set_environment(kVariable, nullptr);
  char out[8];
  EXPECT_EQ(platform::read_env(kVariable, out), std::nullopt);
}

// A character outside ASCII is never read as an ASCII one.
TEST(ReadEnv, NoAsciiForWhatIsNot) {
  test::set_environment(kVariable, "\xc3\xa9x");  // "ex" with an acute accent on the e
  char out[8] = {};
  std::optional<std::size_t> got = platform::read_env(kVariable, out);
  test::set_environment(kVariable, nullptr);
  ASSERT_TRUE(got);
  ASSERT_GE(*got, 2U);
  ASSERT_LE(*got, 3U);
  for (std::size_t i = 0; i + 1 < *got; ++i) {
    EXPECT_GE(static_cast<unsigned char>(out[i]), 0x80) << i;
  }
  EXPECT_EQ(out[*got - 1], 'x');
}

}  // namespace
}  // namespace lumvane
