#include "pipes.h"

#include <gtest/gtest.h>

namespace lumvane::sys {
namespace {

// Which failed reads end a stream, and which go to the failure stop.
TEST(PipeRead, EndOfStreamCodes) {
  struct Row {
    DWORD code;
    bool at_once;
    bool on_completion;
  };
  const Row rows[] = {
      {ERROR_BROKEN_PIPE, true, true},  // 109: the writer has gone
      {ERROR_HANDLE_EOF, false, true},  // 38: only as a completion
      {ERROR_NO_DATA, false, false},    // 232
      {ERROR_PIPE_NOT_CONNECTED, false, false},
      {ERROR_OPERATION_ABORTED, false, false},
      {ERROR_ACCESS_DENIED, false, false},
      {ERROR_INVALID_HANDLE, false, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ends_stream_at_once(row.code), row.at_once) << row.code;
    EXPECT_EQ(ends_stream_on_completion(row.code), row.on_completion) << row.code;
  }
}

}  // namespace
}  // namespace lumvane::sys
