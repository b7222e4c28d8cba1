// Raw writes to the process's standard streams. Each backend implements
// these in its output.cpp.
#pragma once

#include <cstddef>
#include <string_view>

#include "result.h"

namespace lumvane::platform {

// Bytes accepted by one write, or the error it met.
using WriteResult = Result<std::size_t>;

// One write to the process's standard output or error, fetched afresh for
// every call. May accept fewer bytes than given. An absent or invalid
// stream swallows the bytes: it reports them all as written.
WriteResult write_stdout(std::string_view bytes);
WriteResult write_stderr(std::string_view bytes);

}  // namespace lumvane::platform
