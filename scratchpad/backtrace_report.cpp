#include "backtrace_report.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <string_view>

#include "demangle.h"
#include "platform/stack.h"
#include "platform/system.h"
#include "stderr_line.h"
#include "wording.h"

namespace lumvane {
namespace {

// Unknown until first read.
constinit std::atomic<int> backtrace_setting{-1};

// A return address in the process entry, once it has marked itself.
constinit std::atomic<std::uintptr_t> entry_return_address{0};

// One frame of a captured stack, held in fixed storage: names cut to fit.
struct Frame {
  std::uintptr_t pc = 0;
  std::uintptr_t function_start = 0;  // 0 when unknown
  char function[1024] = {};           // demangled; empty when unknown
  char file[512] = {};                // empty when unknown
  int line = 0;
};

// The stack as the failure stop captures it. One report is written at a
// time (the report lock, or the out-of-memory stop that ends the process),
// so one set of frames serves them all; it is zeroed storage until used.
constexpr std::size_t kMaxFrames = 128;
constinit Frame captured_frames[kMaxFrames];

// The function that made the call a return address returns to: the
// address just before it is the call's own.
std::uintptr_t caller_of(std::uintptr_t return_address) {
  return platform::function_containing(return_address - 1);
}

struct Capture {
  std::size_t count = 0;

  // The walk ends at the first null return address: nothing called the
  // frame before it.
  static bool add(void* context, std::uintptr_t pc, const char* function, const char* file,
                  int line) {
    auto* capture = static_cast<Capture*>(context);
    if (pc == 0 || capture->count == kMaxFrames) return false;
    Frame& frame = captured_frames[capture->count++];
    frame.pc = pc;
    frame.function_start = caller_of(pc);
    frame.function[0] = '\0';
    if (function != nullptr) demangle(function, frame.function);
    std::string_view path = file == nullptr ? std::string_view{} : file;
    path = path.substr(0, sizeof frame.file - 1);
    path.copy(frame.file, path.size());
    frame.file[path.size()] = '\0';
    frame.line = line;
    return true;
  }
};

void write_frame(std::size_t index, const Frame& frame) {
  StderrLine out;
  out.number(index, 10, 4) << ": ";
  if (frame.function[0] == '\0') {
    out << "0x";
    out.number(frame.pc, 16);
  } else {
    out << frame.function;
  }
  out << "\n";
  if (frame.file[0] != '\0') {
    out << "             at " << frame.file << ":";
    out.number(frame.line) << "\n";
  }
}

// The frames of the short form: from below the innermost frame of the
// machinery to the process entry's frame, with the frames inlined into it
// (which share its return address).
std::span<const Frame> short_form(std::span<const Frame> frames,
                                  std::span<const std::uintptr_t> machinery) {
  // The functions' starts as the frames' are found: an entry address and
  // the start its unwind information records are the same.
  constexpr std::size_t kMaxMachinery = 16;
  std::uintptr_t starts[kMaxMachinery];
  std::size_t count = 0;
  for (std::uintptr_t function :
       {code_address(&write_backtrace), code_address(&platform::walk_stack)}) {
    starts[count++] = platform::function_containing(function);
  }
  for (std::uintptr_t function : machinery.first(std::min(machinery.size(), kMaxMachinery - 2))) {
    starts[count++] = platform::function_containing(function);
  }
  auto is_machinery = [&](std::uintptr_t start) {
    return start != 0 && std::find(starts, starts + count, start) != starts + count;
  };
  std::size_t begin = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (is_machinery(frames[i].function_start)) begin = i + 1;
  }
  std::uintptr_t marker = entry_return_address.load(std::memory_order_relaxed);
  std::uintptr_t entry = marker == 0 ? 0 : caller_of(marker);
  std::size_t end = frames.size();
  for (std::size_t i = begin; entry != 0 && i < frames.size(); ++i) {
    if (frames[i].function_start != entry) continue;
    end = i + 1;
    while (end < frames.size() && frames[end].pc == frames[i].pc) ++end;
    break;
  }
  return frames.subspan(begin, end - begin);
}

// The style the variable's value asks for: unset or kBacktraceOff, none;
// kBacktraceFull, every frame; any other value, the short form.
BacktraceStyle read_backtrace_style() {
  // Read into a few bytes of stack: the setting may be needed when memory
  // has run out. A value longer than those is neither of the two words.
  char value[8];
  static_assert(sizeof wording::kBacktraceOff <= sizeof value &&
                sizeof wording::kBacktraceFull <= sizeof value);
  std::optional<std::size_t> length = platform::read_env(wording::kBacktraceVariable, value);
  if (!length) return BacktraceStyle::Off;
  if (*length > sizeof value) return BacktraceStyle::Short;
  std::string_view seen(value, *length);
  if (seen == wording::kBacktraceOff) return BacktraceStyle::Off;
  if (seen == wording::kBacktraceFull) return BacktraceStyle::Full;
  return BacktraceStyle::Short;
}

}  // namespace

BacktraceStyle backtrace_style() {
  int cached = backtrace_setting.load(std::memory_order_relaxed);
  if (cached >= 0) return static_cast<BacktraceStyle>(cached);
  BacktraceStyle style = read_backtrace_style();
  backtrace_setting.store(static_cast<int>(style), std::memory_order_relaxed);
  return style;
}

[[gnu::noinline]] void mark_process_entry() {
  entry_return_address.store(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)),
                             std::memory_order_relaxed);
}

void write_backtrace(BacktraceStyle style, std::span<const std::uintptr_t> machinery) {
  Capture capture;
  platform::walk_stack(&Capture::add, &capture);
  std::span<const Frame> frames(captured_frames, capture.count);
  if (style == BacktraceStyle::Short) frames = short_form(frames, machinery);
  write_stderr_all(wording::kBacktraceHeading);
  for (std::size_t i = 0; i < frames.size(); ++i) write_frame(i, frames[i]);
  if (style == BacktraceStyle::Short) {
    StderrLine() << wording::kShortNoteStart << wording::kBacktraceVariable << "="
                 << wording::kBacktraceFull << wording::kShortNoteEnd;
  }
}

void write_backtrace_hint() {
  StderrLine() << wording::kHintStart << wording::kBacktraceVariable << wording::kHintEnd;
}

}  // namespace lumvane
