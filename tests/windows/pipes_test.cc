#include "pipes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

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
    SystemCalls calls;
    Result<Handle> directory = open_pipe_directory(calls);
    EXPECT_TRUE(directory);
    for (Pipe* pipe : {&out, &err}) {
      Result<Pipe> made = make_pipe(calls, *directory);
      EXPECT_TRUE(made);
      *pipe = std::move(*made);
    }
    out_event.reset(::CreateEventW(nullptr, TRUE, TRUE, nullptr));
    err_event.reset(::CreateEventW(nullptr, TRUE, TRUE, nullptr));
  }

  template <typename Calls>
  Result<void> drain(Calls& calls) {
    return drain_pipes(calls, out.read, out_event, out_bytes, err.read, err_event, err_bytes);
  }

  Pipe out, err;
  Handle out_event, err_event;
  ByteBuffer out_bytes, err_bytes;
};

// Each pipe as the child sees it: a byte stream (a message pipe would hand
// it another kind), of one instance, with 64 KiB quotas; only the child's
// end, the write end, is inheritable.
TEST(MakePipe, ByteStreamsOfOneInstanceWith64KiBQuotas) {
  Pipes pipes;
  for (const Pipe* pipe : {&pipes.out, &pipes.err}) {
    for (bool write_end : {false, true}) {
      SCOPED_TRACE(write_end ? "the write end" : "the read end");
      HANDLE end = write_end ? pipe->write.get() : pipe->read.get();
      DWORD flags = 0, out_size = 0, in_size = 0, instances = 0;
      ASSERT_TRUE(::GetNamedPipeInfo(end, &flags, &out_size, &in_size, &instances));
      EXPECT_EQ(flags & PIPE_TYPE_MESSAGE, 0u);
      EXPECT_EQ(flags & PIPE_SERVER_END, write_end ? 0u : PIPE_SERVER_END);
      EXPECT_EQ(out_size, 65536u);
      EXPECT_EQ(in_size, 65536u);
      EXPECT_EQ(instances, 1u);
      DWORD state = 0;
      ASSERT_TRUE(::GetNamedPipeHandleStateW(end, &state, nullptr, nullptr, nullptr, nullptr, 0));
      EXPECT_EQ(state & (PIPE_READMODE_MESSAGE | PIPE_NOWAIT), 0u);
      DWORD handle_flags = 0;
      ASSERT_TRUE(::GetHandleInformation(end, &handle_flags));
      EXPECT_EQ(handle_flags & HANDLE_FLAG_INHERIT, write_end ? HANDLE_FLAG_INHERIT : 0u);
    }
  }
}

void write_all(const Handle& pipe, std::string_view bytes) {
  DWORD wrote = 0;
  while (!bytes.empty() &&
         ::WriteFile(pipe.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr)) {
    bytes.remove_prefix(wrote);
  }
}

// The system's calls, with a failure or a read of no bytes put in place of
// some of them.
struct ScriptedCalls : SystemCalls {
  HANDLE empty_read_on = nullptr;   // its first read completes with no bytes
  HANDLE early_event_on = nullptr;  // its first read's event is set at once
  HANDLE failing_read_on = nullptr;
  DWORD read_error = ERROR_ACCESS_DENIED;
  bool cancel_fails = false;
  bool in_empty_read = false;

  BOOL ReadFile(HANDLE pipe, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped) {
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
    BOOL started = SystemCalls::ReadFile(pipe, buffer, size, got, overlapped);
    if (pipe == early_event_on) {
      early_event_on = nullptr;
      DWORD code = ::GetLastError();
      ::SetEvent(overlapped->hEvent);
      ::SetLastError(code);
    }
    return started;
  }
  BOOL GetOverlappedResult(HANDLE pipe, LPOVERLAPPED overlapped, LPDWORD got, BOOL wait) {
    if (in_empty_read) {
      in_empty_read = false;
      *got = 0;
      return TRUE;
    }
    return SystemCalls::GetOverlappedResult(pipe, overlapped, got, wait);
  }
  BOOL CancelIo(HANDLE pipe) {
    if (!cancel_fails) return SystemCalls::CancelIo(pipe);
    ::SetLastError(ERROR_NOT_FOUND);
    return FALSE;
  }
};

// The system's calls, with the pipe of each read kept in order.
struct OrderedReads : SystemCalls {
  std::vector<HANDLE> reads;
  BOOL ReadFile(HANDLE pipe, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped) {
    reads.push_back(pipe);
    return SystemCalls::ReadFile(pipe, buffer, size, got, overlapped);
  }
};

// Both pipes ready with all they will hold: standard output is served
// first, to its end, then standard error.
TEST(PipeDrain, StandardOutputFirstWhenBothAreReady) {
  Pipes pipes;
  write_all(pipes.out.write, "out");
  write_all(pipes.err.write, "err");
  pipes.out.write.reset();
  pipes.err.write.reset();
  OrderedReads io;
  const HANDLE out = pipes.out.read.get();
  ASSERT_TRUE(pipes.drain(io));
  EXPECT_EQ(pipes.out_bytes.view(), "out");
  EXPECT_EQ(pipes.err_bytes.view(), "err");
  ASSERT_FALSE(io.reads.empty());
  auto first_of_err =
      std::find_if(io.reads.begin(), io.reads.end(), [&](HANDLE pipe) { return pipe != out; });
  EXPECT_NE(first_of_err, io.reads.begin());
  EXPECT_TRUE(std::all_of(first_of_err, io.reads.end(), [&](HANDLE pipe) { return pipe != out; }));
}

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
  ScriptedCalls io;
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
  ScriptedCalls io;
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

// A read whose event is set before it has finished: its result is not
// there yet (996), and draining stops on that error, but the read is still
// under way. It is ended before draining returns: bytes written afterwards
// stay in the pipe, with no read left to take them into the buffer.
TEST(PipeDrain, AReadNotYetFinishedIsEndedBeforeDrainingReturns) {
  Pipes pipes;
  ScriptedCalls io;
  io.early_event_on = pipes.out.read.get();
  Result<void> drained = pipes.drain(io);
  ASSERT_FALSE(drained);
  EXPECT_EQ(drained.error().os_code(), ERROR_IO_INCOMPLETE);
  write_all(pipes.out.write, "late");
  DWORD available = 0;
  ASSERT_TRUE(::PeekNamedPipe(pipes.out.read.get(), nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(available, 4u) << "a read was still pending after draining returned";
  EXPECT_EQ(pipes.out_bytes.size(), 0u);
}

// Run only when asked for: a test program that crashes must count as a
// failed test (tests/run_gtest.cmake), here after the drain's tests, after
// which Wine ends a crashed program with status 0.
TEST(TestProgram, DISABLED_Traps) { __builtin_trap(); }

}  // namespace
}  // namespace lumvane::platform
