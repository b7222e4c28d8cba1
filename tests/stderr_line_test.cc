// The report's lines, gathered in fixed storage and written to standard
// error (the pieces that go out together, as the system sees them, are
// the POSIX backend's tests/posix/stderr_line_test.cc).
#include "stderr_line.h"

#include <gtest/gtest.h>

#include <string>

#include "test_process.h"

namespace lumvane {
namespace {

using test::Stream;
using test::StreamToFile;

// The report's lines are gathered in 512 bytes of their own: pieces that
// fill them, overflow them or are larger still come out whole, in order.
TEST(StderrLine, PiecesOfAnySizeComeOutInOrder) {
  std::string expected;
  std::string captured;
  {
    StreamToFile err(Stream::Error);
    {
      StderrLine line;
      for (std::size_t size : {3, 508, 1, 1, 512, 0, 511, 2000, 7}) {
        std::string piece(size, static_cast<char>('a' + size % 26));
        line << piece;
        expected += piece;
      }
      line.number(42, 10, 6) << "|";
      line.number(0xbeef, 16);
      expected += "    42|beef";
    }
    captured = err.contents();
  }
  EXPECT_EQ(captured, expected);
}

}  // namespace
}  // namespace lumvane
