// What the system says about its own error codes (errno on POSIX, a Win32
// error on Windows). Each backend implements these in its os_error.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "error.h"

namespace lumvane::platform {

// The kind of an error code, and the system's text for it.
ErrorKind os_error_kind(std::int32_t code);
std::string os_error_text(std::int32_t code);

// The error value for a code the system gave: its Os form, with the kind
// the system gives that code.
inline IoError os_error(std::int32_t code) { return IoError::os(code, os_error_kind(code)); }

}  // namespace lumvane::platform
