// Running a program to completion with both of its output streams captured.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "byte_buffer.h"
#include "result.h"

namespace lumvane {

// A program to run: a bare name is searched for, a name with a directory
// separator is used as it is (on Windows with ".exe" added when that file
// exists; see platform/program_search.h). The child inherits environment and
// working directory; its standard input is the null device.
struct Command {
  std::string_view program;
  std::span<const std::string_view> args;
};

// What a finished child wrote and how it ended.
struct CapturedOutput {
  ByteBuffer stdout_bytes;
  ByteBuffer stderr_bytes;
  std::uint32_t status = 0;
};

// Locates and starts the program, drains both output pipes together until
// the child closes them, waits for it without a time-out and returns what it
// wrote. Errors locating or starting it, or waiting for it, are returned; an
// unexpected read error stops the process.
Result<CapturedOutput> run_captured(const Command& command);

}  // namespace lumvane
