// Draining a child's two output pipes on this thread with overlapped reads,
// over the system calls of calls.h.
#pragma once

#include <windows.h>

#include <algorithm>
#include <span>

#include "byte_sink.h"
#include "calls.h"
#include "handle.h"
#include "pipes.h"
#include "result.h"
#include "windows/os_error.h"

namespace lumvane::platform {

// One pipe being drained: at most one overlapped read outstanding, into the
// spare space of the pipe's sink. The pipe's event is manual-reset
// and created signalled: a pipe whose event is set is due for service,
// whether its read has completed or none has started yet.
template <typename Calls>
class PipeReader {
 public:
  PipeReader(Calls& calls, Handle& pipe, const Handle& event, ByteSink& sink)
      : calls_(calls), pipe_(pipe), event_(event), sink_(sink) {}
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  // A read still outstanding (when draining stops on an error) writes into
  // the sink and the record here until it completes: it is ended and
  // waited for before either can go. Cancelling ends it at once; should
  // that fail, closing the pipe does, since ours is its only handle. The
  // record tells when it is over: the event may have been set before.
  ~PipeReader() {
    if (!pending_) return;
    if (!calls_.CancelIo(pipe_.get())) pipe_.reset();
    while (!HasOverlappedIoCompleted(&overlapped_)) {
      ::ResetEvent(event_.get());
      if (!HasOverlappedIoCompleted(&overlapped_)) {
        calls_.WaitForSingleObject(event_.get(), INFINITE);
      }
    }
  }

  HANDLE event() const { return event_.get(); }
  bool done() const { return done_; }

  // Called when the event is set: takes the finished read's bytes, then
  // starts the next read unless the stream has ended.
  Result<void> serve() {
    if (pending_) {
      if (Result<void> finished = finish_read(); !finished) return finished;
    }
    if (done_) return {};
    return start_read();
  }

 private:
  // A read of no bytes is the writer's write of no bytes, not the end: a
  // pipe ends when its writer has gone, which the read reports as an
  // error. A read that is not finished after all (996) is an error too,
  // but stays pending: it still writes into the sink and the record
  // until the destructor has ended it.
  Result<void> finish_read() {
    DWORD got = 0;
    if (calls_.GetOverlappedResult(pipe_.get(), &overlapped_, &got, FALSE)) {
      pending_ = false;
      sink_.commit(got);
      return {};
    }
    DWORD code = ::GetLastError();
    if (code != ERROR_IO_INCOMPLETE) pending_ = false;
    if (!ends_stream_on_completion(code)) return error_of(code);
    done_ = true;
    return {};
  }

  Result<void> start_read() {
    std::span<char> spare = sink_.spare();
    spare = spare.first(std::min<std::size_t>(spare.size(), MAXDWORD));
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_.get();
    // Finished at once or not, the read sets the event when it is done and
    // its result is taken on the next service.
    if (calls_.ReadFile(pipe_.get(), spare.data(), static_cast<DWORD>(spare.size()), nullptr,
                        &overlapped_) ||
        ::GetLastError() == ERROR_IO_PENDING) {
      pending_ = true;
      return {};
    }
    DWORD code = ::GetLastError();
    if (!ends_stream_at_once(code)) return error_of(code);
    done_ = true;
    return {};
  }

  Calls& calls_;
  Handle& pipe_;
  const Handle& event_;
  ByteSink& sink_;
  OVERLAPPED overlapped_{};
  bool pending_ = false;
  bool done_ = false;
};

// Serves whichever pipe is ready until both have ended; standard output
// first when both are, since WaitForMultipleObjects reports the lowest. The
// error is a read that failed for another reason than the end of its
// stream, or a failed wait.
template <typename Calls>
Result<void> drain_pipes(Calls& calls, Handle& out_pipe, const Handle& out_event,
                         ByteSink& out_bytes, Handle& err_pipe, const Handle& err_event,
                         ByteSink& err_bytes) {
  PipeReader<Calls> out(calls, out_pipe, out_event, out_bytes);
  PipeReader<Calls> err(calls, err_pipe, err_event, err_bytes);
  while (!out.done() || !err.done()) {
    HANDLE events[2];
    PipeReader<Calls>* readers[2];
    DWORD count = 0;
    for (PipeReader<Calls>* reader : {&out, &err}) {
      if (reader->done()) continue;
      events[count] = reader->event();
      readers[count++] = reader;
    }
    DWORD ready = calls.WaitForMultipleObjects(count, events, FALSE, INFINITE);
    if (ready >= WAIT_OBJECT_0 + count) return last_error();
    if (Result<void> served = readers[ready - WAIT_OBJECT_0]->serve(); !served) return served;
  }
  return {};
}

}  // namespace lumvane::platform
