// The failure stop and its report: a caller that cannot recover from an
// IoError hands it to fail(), which writes the report to standard error and
// unwinds (FailureStop) to the process entry, which then exits with 101.
// Running out of memory is the one exception: it ends the process at once.
#pragma once

#include <cstddef>
#include <string_view>

#include "error.h"
#include "source_location.h"

namespace lumvane {

// Thrown by the failure stop once the report is written; caught only by the
// process entry. Carries nothing: everything it needs was already reported.
struct FailureStop {};

// The failure stop. Writes "<expectation>: <structured error>" as the report
// and unwinds.
[[noreturn]] void fail(std::string_view expectation, const IoError& error,
                       SourceLocation where = SourceLocation::call_to("fail"));

// The failure stop with a message composed by the caller.
[[noreturn]] void fail_with(std::string_view message,
                            SourceLocation where = SourceLocation::call_to("fail_with"));

// Memory ran out: writes "memory allocation of N bytes failed", the report's
// note or backtrace, and ends the process at once, without unwinding.
[[noreturn]] void out_of_memory(std::size_t requested);

}  // namespace lumvane
