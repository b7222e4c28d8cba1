#include "pipes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "byte_buffer.h"
#include "pipe_drain.h"

namespace lumvane::platform {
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

// Two pipes as the launcher makes them, with the events a drain waits on.
struct Pipes {
  Pipes() {
    Result<Handle> directory = open_pipe_directory();
    EXPECT_TRUE(directory);
    for (Pipe* pipe : {&out, &err}) {
      Result<Pipe> made = make_pipe(*directory);
      EXPECT_TRUE(made);
      *pipe = std::move(*made);
    }
    out_event.reset(::CreateEventW(nullptr, TRUE, TRUE, nullptr));
    err_event.reset(::CreateEventW(nullptr, TRUE, TRUE, nullptr));
  }

  template <typename Io>
  Result<void> drain(Io& io) {
    return drain_pipes(io, out.read, out_event, out_bytes, err.read, err_event, err_bytes);
  }

  Pipe out, err;
  Handle out_event, err_event;
  ByteBuffer out_bytes, err_bytes;
};

void write_all(const Handle& pipe, std::string_view bytes) {
  DWORD wrote = 0;
  while (!bytes.empty() &&
         ::WriteFile(pipe.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr)) {
    bytes.remove_prefix(wrote);
  }
}

// The system's calls, with a failure or a read of no bytes put in place of
// some of them.
struct ScriptedIo : SystemPipeIo {
  HANDLE empty_read_on = nullptr;  // its first read completes with no bytes
  HANDLE failing_read_on = nullptr;
  DWORD read_error = ERROR_ACCESS_DENIED;
  bool cancel_fails = false;
  bool in_empty_read = false;

  BOOL read(HANDLE pipe, std::span<char> into, OVERLAPPED* overlapped) {
    if (pipe == failing_read_on) {
      ::SetLastError(read_error);
      return FALSE;
    }
    if (pipe == empty_read_on) {
      empty_read_on = nullptr;
      in_empty_read = true;
      ::SetEvent(overlapped->hEvent);
      return TRUE;
    }
    return SystemPipeIo::read(pipe, into, overlapped);
  }
  BOOL result(HANDLE pipe, OVERLAPPED* overlapped, DWORD* got) {
    if (in_empty_read) {
      in_empty_read = false;
      *got = 0;
      return TRUE;
    }
    return SystemPipeIo::result(pipe, overlapped, got);
  }
  BOOL cancel(HANDLE pipe) {
    if (!cancel_fails) return SystemPipeIo::cancel(pipe);
    ::SetLastError(ERROR_NOT_FOUND);
    return FALSE;
  }
};

// A read of no bytes is the writer's write of no bytes: what follows is
// still read, more than the pipe holds at once among it, to the writer's
// end. Taken for the end, the rest would be lost and the writer would block.
TEST(PipeDrain, ReadOfNoBytesContinuesTheStream) {
  Pipes pipes;
  const std::string first = "tar (fake) 1.0\n";
  const std::string rest(3 * 65536, 'x');
  pipes.err.write.reset();
  std::thread writer([&] {
    write_all(pipes.out.write, "");  // a write of no bytes, too
    write_all(pipes.out.write, first);
    write_all(pipes.out.write, rest);
    pipes.out.write.reset();
  });
  ScriptedIo io;
  io.empty_read_on = pipes.out.read.get();
  Result<void> drained = pipes.drain(io);
  // Should draining have stopped early, the writer's next write fails now.
  pipes.out.read.reset();
  writer.join();
  ASSERT_TRUE(drained);
  EXPECT_EQ(io.empty_read_on, nullptr);
  EXPECT_EQ(pipes.out_bytes.size(), first.size() + rest.size());
  EXPECT_TRUE(pipes.out_bytes.view() == first + rest);
  EXPECT_EQ(pipes.err_bytes.view(), "");
}

// Draining stops on an unexpected read error while the other pipe has a
// read pending and its writer is still there. With cancelling failing too,
// closing our end ends that read: draining returns the error at once, not
// when the writer goes.
TEST(PipeDrain, FailedCancelStillEndsThePendingRead) {
  Pipes pipes;
  ScriptedIo io;
  io.failing_read_on = pipes.err.read.get();
  io.cancel_fails = true;
  // Stands in for a child that holds its pipes: lets them go after 30 s,
  // or as soon as draining has returned.
  Handle returned(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<bool> let_go_late{false};
  std::thread child([&] {
    let_go_late = ::WaitForSingleObject(returned.get(), 30'000) == WAIT_TIMEOUT;
    pipes.out.write.reset();
    pipes.err.write.reset();
  });
  Result<void> drained = pipes.drain(io);
  ::SetEvent(returned.get());
  child.join();
  EXPECT_FALSE(let_go_late) << "draining waited for the writer";
  ASSERT_FALSE(drained);
  EXPECT_TRUE(drained.error().is_os());
  EXPECT_EQ(drained.error().os_code(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(pipes.out.read) << "the pending read's pipe was not closed";
}

}  // namespace
}  // namespace lumvane::platform
