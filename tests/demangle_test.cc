#include "demangle.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace lumvane {
namespace {

// The buffer is the frame storage of the failure stop, used again for each
// frame: what an earlier, longer name left there must not show through,
// and a name that does not fit is cut, always with its NUL.
TEST(Demangle, IntoADirtyBufferCutToFit) {
  struct Case {
    const char* symbol;
    std::size_t room;
    const char* name;
  };
  const Case cases[] = {
      {"_ZN7lumvane5probeEv", 64, "lumvane::probe()"},
      {"main", 64, "main"},
      {"_Znot_a_valid_name", 64, "_Znot_a_valid_name"},  // copied as it is
      {"_ZN7lumvane5probeEv", 8, "lumvane"},
      {"main", 4, "mai"},
      {"main", 1, ""},
  };
  for (const Case& c : cases) {
    std::array<char, 65> out;
    out.fill('#');
    std::size_t length = demangle(c.symbol, std::span<char>(out.data(), c.room));
    EXPECT_EQ(std::string(out.data()), c.name) << c.symbol << " in " << c.room;
    EXPECT_EQ(length, std::strlen(c.name)) << c.symbol << " in " << c.room;
    if (c.room < out.size()) {
      EXPECT_EQ(out[c.room], '#') << "written past the room";
    }
  }
}

TEST(Demangle, IntoAnEmptyBufferWritesNothing) {
  char guard[2] = {'#', '#'};
  EXPECT_EQ(demangle("_ZN7lumvane5probeEv", std::span<char>(guard, 0)), 0u);
  EXPECT_EQ(demangle("main", std::span<char>(guard + 1, 0)), 0u);
  EXPECT_EQ(guard[0], '#');
  EXPECT_EQ(guard[1], '#');
}

}  // namespace
}  // namespace lumvane
