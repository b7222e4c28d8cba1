// The child's standard streams: the null device for input, and unnamed
// pipes for the two outputs.
#pragma once

#include "handle.h"
#include "result.h"

namespace lumvane::platform {

// The null device opened for reading, with an inheritable handle.
Result<Handle> open_null_input();

// The directory that unnamed pipes are created in.
Result<Handle> open_pipe_directory();

// A byte-stream pipe of one instance with 64 KiB quotas. The read end is
// ours: overlapped and not inheritable. The write end is the child's:
// synchronous and inheritable.
struct Pipe {
  Handle read;
  Handle write;
};
Result<Pipe> make_pipe(const Handle& directory);

// Whether a failed read of a pipe is the end of its stream rather than an
// error: a read that fails at once ends it with a broken pipe (109) only; a
// read whose completion fails, also with the end of file (38).
bool ends_stream_at_once(DWORD code);
bool ends_stream_on_completion(DWORD code);

}  // namespace lumvane::platform
