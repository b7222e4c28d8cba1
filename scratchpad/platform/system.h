// The process, its threads, its environment and its abrupt end. Each
// backend implements these in its system.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace lumvane::platform {

// Once, from the process entry: remembers the main thread and puts the
// process into the state the run expects.
void init_process();

// The calling thread's id, never 0: the operating system's (Linux and
// Windows give no thread 0), or, where the system gives threads none, a
// number of the process's own, counted from 1 in the order the threads
// first ask and kept for the thread.
std::uint64_t current_thread_id();
bool on_main_thread();

// Sleeps while `word` holds `value` (it may wake early); wakes one thread
// sleeping on `word`.
void wait_on_address(const std::atomic<std::uint32_t>& word, std::uint32_t value);
void wake_one(std::atomic<std::uint32_t>& word);

// Looks up an environment variable without taking the heap: copies its
// value into `out` when it fits there (some of it, or none, when it does
// not) and returns the length of the whole value, in the system's own
// characters; nothing when it is unset. Characters outside ASCII may be
// copied as other bytes, but never as ASCII ones: the value serves for
// comparing with ASCII texts.
std::optional<std::size_t> read_env(const char* name, std::span<char> out);

// Ends the process at once, without unwinding or any write-out.
[[noreturn]] void fast_fail();

}  // namespace lumvane::platform
