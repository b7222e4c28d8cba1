// What the portable core needs of an operating system. Each backend
// (posix/, windows/) implements exactly these; the core holds no platform
// conditionals of its own. Running a child is declared in process.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"
#include "result.h"

namespace lumvane::sys {

// Bytes accepted by one write, or the error it met.
using WriteResult = Result<std::size_t>;

// One write to the process's standard output or error, fetched afresh for
// every call. May accept fewer bytes than given. An absent or invalid
// stream swallows the bytes: it reports them all as written.
WriteResult write_stdout(std::string_view bytes);
WriteResult write_stderr(std::string_view bytes);

// The kind and the system's text for an operating-system error code.
ErrorKind os_error_kind(std::int32_t code);
std::string os_error_text(std::int32_t code);

// Once, from the process entry: remembers the main thread and puts the
// process into the state the run expects.
void init_process();

// The operating system's id of the calling thread; 0 when it has none.
std::uint64_t current_thread_id();
bool on_main_thread();

// Sleeps while `word` holds `value` (it may wake early); wakes one thread
// sleeping on `word`.
void wait_on_address(const std::atomic<std::uint32_t>& word, std::uint32_t value);
void wake_one(std::atomic<std::uint32_t>& word);

// Reads an environment variable of the process; false when it is unset.
bool get_env(const char* name, std::string& value);

// Ends the process at once, without unwinding or any write-out.
[[noreturn]] void fast_fail();

struct Frame {
  std::uintptr_t pc = 0;
  std::string function;  // demangled; empty when unknown
  std::string file;      // empty when unknown
  int line = 0;
};

// The calling thread's stack, innermost frame first.
std::vector<Frame> capture_stack();

}  // namespace lumvane::sys
