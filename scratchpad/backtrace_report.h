// The backtrace of the failure report: the setting that asks for it, and
// capturing, cutting and writing the calling thread's frames. The short
// form is cut by the functions that hold the frames (from the unwind
// information), so it is the same list whether names are found or not.
#pragma once

#include <cstdint>
#include <span>

namespace lumvane {

enum class BacktraceStyle { Off, Short, Full };

// The backtrace variable's setting (wording::kBacktraceVariable), read at
// first use and then kept. Takes nothing from the heap.
BacktraceStyle backtrace_style();

// Called by the process entry itself, which then holds the outermost frame
// that a short backtrace shows.
void mark_process_entry();

// The entry address of a function, as the backtrace compares it.
template <typename Function>
std::uintptr_t code_address(Function* function) {
  return reinterpret_cast<std::uintptr_t>(function);
}

// Writes "stack backtrace:" and the calling thread's frames to standard
// error. The short form starts below the innermost frame of one of the
// `machinery` functions (the caller's own, those that led to it and called
// this) and ends at the process entry, then says what it left out. Takes
// nothing from the heap.
void write_backtrace(BacktraceStyle style, std::span<const std::uintptr_t> machinery);

// The line that tells how to ask for a backtrace.
void write_backtrace_hint();

}  // namespace lumvane
