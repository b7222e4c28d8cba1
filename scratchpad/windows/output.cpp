// The platform's writes to the standard streams (platform/output.h), with
// the system's calls.
#include "output.h"

namespace lumvane::platform {
namespace {

// Each stream's character held back between two writes. Writes to one
// stream are serialised by the core (the standard-output lock, the report
// lock).
constinit ConsoleEncoder stdout_encoder;
constinit ConsoleEncoder stderr_encoder;

}  // namespace

WriteResult write_stdout(std::string_view bytes) {
  SystemCalls calls;
  return write_standard(calls, STD_OUTPUT_HANDLE, stdout_encoder, bytes);
}

WriteResult write_stderr(std::string_view bytes) {
  SystemCalls calls;
  return write_standard(calls, STD_ERROR_HANDLE, stderr_encoder, bytes);
}

}  // namespace lumvane::platform
