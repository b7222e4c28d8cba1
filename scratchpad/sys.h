// What the portable core needs of an operating system. Each backend
// (posix/, windows/) implements exactly these; the core holds no platform
// conditionals of its own. Running a child is declared in child.h, and
// what error codes mean in error.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "result.h"

namespace lumvane::sys {

// Bytes accepted by one write, or the error it met.
using WriteResult = Result<std::size_t>;

// One write to the process's standard output or error, fetched afresh for
// every call. May accept fewer bytes than given. An absent or invalid
// stream swallows the bytes: it reports them all as written.
WriteResult write_stdout(std::string_view bytes);
WriteResult write_stderr(std::string_view bytes);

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

// Looks up an environment variable without taking the heap: copies up to
// `out.size()` characters of its value into `out` and returns the length of
// the whole value, in the system's own characters; nothing when it is
// unset. Characters outside ASCII may be copied as other bytes, but never
// as ASCII ones: the value serves for comparing with ASCII texts.
std::optional<std::size_t> read_env(const char* name, std::span<char> out);

// Ends the process at once, without unwinding or any write-out.
[[noreturn]] void fast_fail();

// Called for each frame of a stack, innermost first: its return address,
// and the function's symbol (possibly mangled), the source file and line
// when they are known (null and 0 when not). The strings last only for the
// call.
using FrameVisitor = void (*)(void* context, std::uintptr_t pc, const char* function,
                              const char* file, int line);

// Walks the calling thread's stack. Takes nothing from the process heap of
// its own; where the system's symbol lookup cannot work without it, frames
// come without names.
void walk_stack(FrameVisitor visit, void* context);

}  // namespace lumvane::sys
