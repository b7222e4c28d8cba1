#include "source_location.h"

#include <gtest/gtest.h>

#include <string_view>

namespace lumvane {
namespace {

SourceLocation located_call(SourceLocation where = SourceLocation::call_to("located_call")) {
  return where;
}

TEST(SourceLocation, CallIsAtTheCalleesName) {
  // Every compiler gives the column of the name's first character.
  SourceLocation where = located_call();
  unsigned line = __LINE__ - 1;
  EXPECT_EQ(std::string_view(where.file), "tests/source_location_test.cc");
  EXPECT_EQ(where.line, line);
  EXPECT_EQ(where.column, std::string_view("  SourceLocation where = ").size() + 1);
}

}  // namespace
}  // namespace lumvane
