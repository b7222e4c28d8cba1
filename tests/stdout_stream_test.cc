#include "stdout_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error_text.h"
#include "platform/os_error.h"

namespace lumvane {
namespace {

// A raw write that records every call, accepts at most `limit` bytes per
// call and can be told to fail.
struct Recorder {
  std::vector<std::string> writes;
  std::size_t limit = SIZE_MAX;
  bool accept_nothing = false;
  int fail_with_code = 0;
};
Recorder* recorder = nullptr;

platform::WriteResult record(std::string_view bytes) {
  if (recorder->fail_with_code != 0) return platform::os_error(recorder->fail_with_code);
  if (recorder->accept_nothing) return 0;
  std::size_t taken = std::min(bytes.size(), recorder->limit);
  recorder->writes.emplace_back(bytes.substr(0, taken));
  return taken;
}

class LineBufferTest : public testing::Test {
 protected:
  void SetUp() override { recorder = &raw; }
  void TearDown() override { recorder = nullptr; }

  std::vector<std::string> write(std::initializer_list<std::string> parts) {
    for (const std::string& part : parts) EXPECT_TRUE(stream.write_all(part).has_value());
    return raw.writes;
  }

  Recorder raw;
  LineBuffer stream{&record};
};

// The probe's pattern: the line, then a line feed as a second write.
TEST_F(LineBufferTest, ShortLineGoesOutWithItsLineFeedInOneWrite) {
  std::string line(1023, 'a');
  EXPECT_EQ(write({line, "\n"}), std::vector<std::string>{line + "\n"});
  EXPECT_EQ(stream.buffered(), 0u);
}

TEST_F(LineBufferTest, LineOfBufferSizeBypassesTheBuffer) {
  std::string line(1024, 'a');
  EXPECT_EQ(write({line, "\n"}), (std::vector<std::string>{line, "\n"}));
}

TEST_F(LineBufferTest, EmptyLineWritesJustTheLineFeed) {
  EXPECT_EQ(write({"", "\n"}), std::vector<std::string>{"\n"});
}

TEST_F(LineBufferTest, PartialLineWaitsForItsLineFeed) {
  EXPECT_EQ(write({"abc"}), std::vector<std::string>{});
  EXPECT_EQ(stream.buffered(), 3u);
  EXPECT_EQ(write({"de\nfg"}), std::vector<std::string>{"abcde\n"});
  EXPECT_EQ(stream.buffered(), 2u);
  ASSERT_TRUE(stream.flush().has_value());
  EXPECT_EQ(raw.writes.back(), "fg");
}

TEST_F(LineBufferTest, CompleteLinesWithAnEmptyBufferGoOutDirectly) {
  EXPECT_EQ(write({"one\ntwo\nrest"}), std::vector<std::string>{"one\ntwo\n"});
  EXPECT_EQ(stream.buffered(), 4u);
}

TEST_F(LineBufferTest, DataThatDoesNotFitFlushesFirst) {
  std::string first(1000, 'a');
  std::string second(100, 'b');
  EXPECT_EQ(write({first, second}), std::vector<std::string>{first});
  EXPECT_EQ(stream.buffered(), 100u);
}

TEST_F(LineBufferTest, DataFillingTheBufferExactlyIsHeld) {
  std::string first(1000, 'a');
  std::string second(24, 'b');
  EXPECT_EQ(write({first, second}), std::vector<std::string>{});
  EXPECT_EQ(stream.buffered(), 1024u);
}

TEST_F(LineBufferTest, PartialWritesAreContinued) {
  raw.limit = 7;
  std::string line(20, 'z');
  write({line, "\n"});
  std::string joined;
  for (const std::string& w : raw.writes) joined += w;
  EXPECT_EQ(joined, line + "\n");
  EXPECT_EQ(raw.writes.size(), 3u);
}

TEST_F(LineBufferTest, ZeroByteWritesAreErrors) {
  raw.accept_nothing = true;
  ASSERT_TRUE(stream.write_all("held").has_value());
  LineBuffer::Result buffered = stream.write_all("\n");
  ASSERT_FALSE(buffered.has_value());
  EXPECT_EQ(structured_form(buffered.error()),
            R"(Error { kind: WriteZero, message: "failed to write the buffered data" })");

  LineBuffer direct{&record};
  LineBuffer::Result bypass = direct.write_all(std::string(2000, 'x'));
  ASSERT_FALSE(bypass.has_value());
  EXPECT_EQ(text_form(bypass.error()), "failed to write whole buffer");
  EXPECT_EQ(structured_form(bypass.error()),
            R"(Error { kind: WriteZero, message: "failed to write whole buffer" })");
}

TEST_F(LineBufferTest, FailedFlushKeepsWhatWasNotWritten) {
  ASSERT_TRUE(stream.write_all("abc").has_value());
  raw.fail_with_code = 32;
  EXPECT_FALSE(stream.write_all("\n").has_value());
  EXPECT_EQ(stream.buffered(), 4u);
  raw.fail_with_code = 0;
  ASSERT_TRUE(stream.flush().has_value());
  EXPECT_EQ(raw.writes, std::vector<std::string>{"abc\n"});
}

// A flush that failed leaves a completed line in the buffer. The next write
// without a line feed sends that line out before it starts its own; a held
// partial line, even one ending in a carriage return, just grows.
TEST_F(LineBufferTest, CompletedLineLeftByAFailedFlushGoesOutFirst) {
  ASSERT_TRUE(stream.write_all("ab").has_value());
  raw.fail_with_code = 5;
  ASSERT_FALSE(stream.write_all("\n").has_value());
  EXPECT_EQ(stream.buffered(), 3u);
  raw.fail_with_code = 0;
  EXPECT_EQ(write({"cd"}), std::vector<std::string>{"ab\n"});
  EXPECT_EQ(stream.buffered(), 2u);

  LineBuffer held{&record};
  raw.writes.clear();
  ASSERT_TRUE(held.write_all("abc\r").has_value());
  ASSERT_TRUE(held.write_all("d").has_value());
  EXPECT_EQ(raw.writes, std::vector<std::string>{});
  EXPECT_EQ(held.buffered(), 5u);
}

TEST_F(LineBufferTest, UnbufferedWritesGoStraightThrough) {
  stream.make_unbuffered();
  EXPECT_EQ(write({"a", "b"}), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace lumvane
