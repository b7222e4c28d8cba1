#include "stdout_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "error_text.h"
#include "platform/os_error.h"
#include "wording.h"

namespace lumvane {
namespace {

// A raw write that records every call, accepts at most `limit` bytes per
// call and can be told to fail: from its `fail_from`-th call on (counted
// from 1, 0 for never), or by accepting nothing.
struct Recorder {
  std::vector<std::string> writes;
  std::size_t limit = SIZE_MAX;
  bool accept_nothing = false;
  int fail_with_code = 0;
  std::size_t fail_from = 0;
  std::size_t calls = 0;
};
Recorder* recorder = nullptr;

platform::WriteResult record(std::string_view bytes) {
  ++recorder->calls;
  if (recorder->fail_with_code != 0 &&
      (recorder->fail_from == 0 || recorder->calls >= recorder->fail_from)) {
    return platform::os_error(recorder->fail_with_code);
  }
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

using Writes = std::vector<std::string>;

// Data of the sizes that matter to a buffer of 1024 bytes.
const std::string kLine1023(1023, 'a');
const std::string kLine1024(1024, 'a');
const std::string kA1000(1000, 'a');
const std::string kB100(100, 'b');
const std::string kX2000(2000, 'x');

// A buffer over a fresh recorder, made unbuffered when asked, and given
// `writes`, each of which must succeed.
struct Written {
  Written(bool unbuffered, const Writes& writes, std::size_t limit = SIZE_MAX) {
    raw.limit = limit;
    recorder = &raw;
    if (unbuffered) stream.make_unbuffered();
    for (const std::string& piece : writes) EXPECT_TRUE(stream.write_all(piece).has_value());
  }
  Written(const Written&) = delete;
  Written& operator=(const Written&) = delete;
  ~Written() { recorder = nullptr; }

  // A flush that works sends all that is held, as one write after `out`.
  void expect_flush_sends(Writes out, const std::string& held) {
    raw.fail_with_code = 0;
    raw.limit = SIZE_MAX;
    ASSERT_TRUE(stream.flush().has_value());
    if (!held.empty()) out.push_back(held);
    EXPECT_EQ(raw.writes, out);
    EXPECT_EQ(stream.buffered(), 0u);
  }

  Recorder raw;
  LineBuffer stream{&record};
};

// The buffering rules, each as the writes made and what reached the raw
// write and stayed in the buffer. What stays is the tail a flush then
// sends as one write.
TEST(LineBuffer, Rules) {
  struct Case {
    const char* name;
    bool unbuffered;
    Writes in;
    Writes out;
    std::string held;
  };
  const std::string b24(24, 'b');
  const Case cases[] = {
      // The probe's pattern: the line, then a line feed as a second write.
      {"a line shorter than the buffer goes out with its line feed",
       false,
       {kLine1023, "\n"},
       {kLine1023 + "\n"},
       ""},
      {"a line of the buffer's size bypasses it", false, {kLine1024, "\n"}, {kLine1024, "\n"}, ""},
      {"an empty line writes just the line feed", false, {"", "\n"}, {"\n"}, ""},
      {"a partial line waits", false, {"abc"}, {}, "abc"},
      {"a partial line goes out with its line feed", false, {"abc", "de\nfg"}, {"abcde\n"}, "fg"},
      {"complete lines go out directly when the buffer is empty",
       false,
       {"one\ntwo\nrest"},
       {"one\ntwo\n"},
       "rest"},
      {"data that does not fit flushes first", false, {kA1000, kB100}, {kA1000}, kB100},
      {"data filling the buffer exactly is held", false, {kA1000, b24}, {}, kA1000 + b24},
      {"a line filling the buffer exactly goes out with what it held, in one write",
       false,
       {"abc", std::string(1020, 'l') + "\n"},
       {"abc" + std::string(1020, 'l') + "\n"},
       ""},
      {"data larger than the buffer follows what it held",
       false,
       {"abc", kX2000},
       {"abc", kX2000},
       ""},
      {"unbuffered writes go straight through", true, {"a", "b\nc"}, {"a", "b\nc"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Written written(c.unbuffered, c.in);
    EXPECT_EQ(written.raw.writes, c.out);
    EXPECT_EQ(written.stream.buffered(), c.held.size());
    written.expect_flush_sends(c.out, c.held);
  }
}

// A raw write that fails on each path a write can take: the error comes
// back as it is, and the buffer keeps exactly what did not go out, which a
// later flush sends.
TEST(LineBuffer, FailingRawWriteOnEachPath) {
  struct Case {
    const char* name;
    bool unbuffered;
    Writes before;          // all succeed
    std::string failing;    // the write whose raw write fails
    std::size_t fail_from;  // the raw call that fails, counted from the failing write's first
    std::size_t limit;      // bytes each raw call takes
    Writes out;             // what reached the raw write
    std::string held;       // what the buffer keeps
  };
  const Case cases[] = {
      {"the line feed of an empty line, direct", false, {""}, "\n", 1, SIZE_MAX, {}, ""},
      {"a short line's flush with its line feed", false, {"abc"}, "\n", 1, SIZE_MAX, {}, "abc\n"},
      {"a line of the buffer's size, direct", false, {}, kLine1024, 1, SIZE_MAX, {}, ""},
      {"the line feed after a long line", false, {kLine1024}, "\n", 1, SIZE_MAX, {kLine1024}, ""},
      {"a flush cut short, then failing", false, {"abcd"}, "\n", 2, 2, {"ab"}, "cd\n"},
      {"the flush before data that does not fit", false, {kA1000}, kB100, 1, SIZE_MAX, {}, kA1000},
      {"large data after the buffer went out", false, {"abc"}, kX2000, 2, SIZE_MAX, {"abc"}, ""},
      {"the flush before a partial line", false, {"abc"}, "de\nfg", 1, SIZE_MAX, {}, "abcde\n"},
      {"unbuffered", true, {}, "a", 1, SIZE_MAX, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Written written(c.unbuffered, c.before, c.limit);
    Recorder& raw = written.raw;
    raw.fail_with_code = 28;
    raw.fail_from = raw.calls + c.fail_from;
    Result<void> result = written.stream.write_all(c.failing);
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().is_os());
    EXPECT_EQ(result.error().os_code(), 28);
    EXPECT_EQ(raw.writes, c.out);
    EXPECT_EQ(written.stream.buffered(), c.held.size());
    // The exit path's flush, still failing: the same error, nothing lost.
    Result<void> again = written.stream.flush();
    EXPECT_EQ(again.has_value(), c.held.empty());
    EXPECT_EQ(written.stream.buffered(), c.held.size());
    written.expect_flush_sends(c.out, c.held);
  }
}

TEST_F(LineBufferTest, FailingFlushGivesTheErrorAndKeepsTheData) {
  ASSERT_TRUE(stream.write_all("abc").has_value());
  raw.fail_with_code = 28;
  Result<void> flushed = stream.flush();
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error().os_code(), 28);
  EXPECT_EQ(stream.buffered(), 3u);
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
  Result<void> buffered = stream.write_all("\n");
  ASSERT_FALSE(buffered.has_value());
  EXPECT_EQ(structured_form(buffered.error()),
            structured_form(IoError::simple(wording::kBufferedDataNotWritten)));

  LineBuffer direct{&record};
  Result<void> bypass = direct.write_all(std::string(2000, 'x'));
  ASSERT_FALSE(bypass.has_value());
  EXPECT_EQ(structured_form(bypass.error()),
            structured_form(IoError::simple(wording::kWholeBufferNotWritten)));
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

  // When that line fails to go out again, the new data is not taken.
  LineBuffer again{&record};
  raw.writes.clear();
  ASSERT_TRUE(again.write_all("ab").has_value());
  raw.fail_with_code = 5;
  ASSERT_FALSE(again.write_all("\n").has_value());
  ASSERT_FALSE(again.write_all("cd").has_value());
  EXPECT_EQ(again.buffered(), 3u);
}

}  // namespace
}  // namespace lumvane
