// Draining a child's two output pipes on this thread with overlapped reads.
//
// The reads go through an Io type: SystemPipeIo, the system's calls, in
// the program; the tests put failures in their place. It is a template
// parameter, so the program's reads cost no more than the calls themselves.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <span>

#include "byte_sink.h"
#include "handle.h"
#include "pipes.h"
#include "platform/os_error.h"
#include "result.h"

namespace lumvane::platform {

struct SystemPipeIo {
  BOOL read(HANDLE pipe, std::span<char> into, OVERLAPPED* overlapped) {
    return ::ReadFile(pipe, into.data(), static_cast<DWORD>(into.size()), nullptr, overlapped);
  }
  BOOL result(HANDLE pipe, OVERLAPPED* overlapped, DWORD* got) {
    return ::GetOverlappedResult(pipe, overlapped, got, FALSE);
  }
  BOOL cancel(HANDLE pipe) { return ::CancelIo(pipe); }
};

// One pipe being drained: at most one overlapped read outstanding, into the
// spare space of the pipe's sink. The pipe's event is manual-reset
// and created signalled: a pipe whose event is set is due for service,
// whether its read has completed or none has started yet.
template <typename Io>
class PipeReader {
 public:
  PipeReader(Io& io, Handle& pipe, const Handle& event, ByteSink& sink)
      : io_(io), pipe_(pipe), event_(event), sink_(sink) {}
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  // A read still outstanding (when draining stops on an error) writes into
  // the sink and the record here until it completes: it is ended and
  // waited for before either can go. Cancelling ends it at once; should
  // that fail, closing the pipe does, since ours is its only handle.
  ~PipeReader() {
    if (!pending_) return;
    if (!io_.cancel(pipe_.get())) pipe_.reset();
    ::WaitForSingleObject(event_.get(), INFINITE);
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
  // error.
  Result<void> finish_read() {
    pending_ = false;
    DWORD got = 0;
    if (io_.result(pipe_.get(), &overlapped_, &got)) {
      sink_.commit(got);
      return {};
    }
    DWORD code = ::GetLastError();
    if (!ends_stream_on_completion(code)) return os_error(static_cast<std::int32_t>(code));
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
    if (io_.read(pipe_.get(), spare, &overlapped_) || ::GetLastError() == ERROR_IO_PENDING) {
      pending_ = true;
      return {};
    }
    DWORD code = ::GetLastError();
    if (!ends_stream_at_once(code)) return os_error(static_cast<std::int32_t>(code));
    done_ = true;
    return {};
  }

  Io& io_;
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
template <typename Io>
Result<void> drain_pipes(Io& io, Handle& out_pipe, const Handle& out_event, ByteSink& out_bytes,
                         Handle& err_pipe, const Handle& err_event, ByteSink& err_bytes) {
  PipeReader<Io> out(io, out_pipe, out_event, out_bytes);
  PipeReader<Io> err(io, err_pipe, err_event, err_bytes);
  while (!out.done() || !err.done()) {
    HANDLE events[2];
    PipeReader<Io>* readers[2];
    DWORD count = 0;
    for (PipeReader<Io>* reader : {&out, &err}) {
      if (reader->done()) continue;
      events[count] = reader->event();
      readers[count++] = reader;
    }
    DWORD ready = ::WaitForMultipleObjects(count, events, FALSE, INFINITE);
    if (ready >= WAIT_OBJECT_0 + count)
      return os_error(static_cast<std::int32_t>(::GetLastError()));
    if (Result<void> served = readers[ready - WAIT_OBJECT_0]->serve(); !served) return served;
  }
  return {};
}

}  // namespace lumvane::platform
