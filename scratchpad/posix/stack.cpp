// Stack walking on POSIX: the frames from the unwinder, which reads the
// unwind tables in memory and needs no file; their names, files and lines
// from libbacktrace (its memory from mmap, not the heap), given only files
// that hold the running program and its libraries as they were loaded.
#include <backtrace.h>
#include <unwind.h>

#include <cstdint>

#include "linux_calls.h"
#include "platform/stack.h"

#if LUMVANE_LINUX_CALLS
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include "build_id.h"
#endif

#ifdef __ARM_EABI_UNWINDER__
// The C library's lookup of the unwind index that covers an address, and
// its number of entries.
extern "C" _Unwind_Ptr __gnu_Unwind_Find_exidx(_Unwind_Ptr pc, int* count);  // NOLINT
#endif

#if LUMVANE_LINUX_CALLS || defined(LUMVANE_WRAP_DL_ITERATE_PHDR)
#include <link.h>
#endif

#ifdef LUMVANE_WRAP_DL_ITERATE_PHDR
// The names the linker's --wrap=dl_iterate_phdr gives the wrapper and the
// C library's function.
using ObjectVisitor = int (*)(dl_phdr_info*, std::size_t, void*);
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
int __real_dl_iterate_phdr(ObjectVisitor visit, void* data);
int __wrap_dl_iterate_phdr(ObjectVisitor visit, void* data);
}
// NOLINTEND(bugprone-reserved-identifier)
#endif

namespace lumvane::platform {
namespace {

void ignore_error(void*, const char*, int) {}

#if LUMVANE_LINUX_CALLS
// The name of the running executable's debug file, where a debug package
// puts it (debug_file_name). libbacktrace keeps the pointer to the name it
// is given.
char debug_file[kDebugFileNameSize];

// The build ID of the first object listed, the executable.
int find_build_id(dl_phdr_info* info, std::size_t, void* data) {
  *static_cast<BuildId*>(data) = mapped_build_id(*info);
  return 1;
}

// The running executable's debug file where a debug package installed it
// (kInstalled, its name in debug_file), none there (kNone), or one that
// cannot be read for names (kUnreadable). Named by the build ID in the
// running image's own notes, the name of that content and of no other
// program, it holds the debug information and the whole symbol table, and
// is read in the program's place: libbacktrace, finding it by that name
// itself, takes only its debug information, and the names of code without
// any (the C library's start in the program) would be lost. A debug file
// that holds the program's function names too (.gnu_debugdata, which
// belongs in the stripped program) sends libbacktrace from the one to the
// other until the stack runs out, through that search of its own,
// whichever file it is given.
enum class DebugFile { kNone, kInstalled, kUnreadable };

DebugFile installed_debug_file() {
  BuildId id;
  dl_iterate_phdr(find_build_id, &id);
  if (!debug_file_name(id, debug_file)) return DebugFile::kNone;
  // Only a file is read: nothing else can stand at that name and hang the
  // report.
  struct stat file;
  if (::stat(debug_file, &file) != 0 || !S_ISREG(file.st_mode)) return DebugFile::kNone;
  return file_has_section(debug_file, ".gnu_debugdata") ? DebugFile::kUnreadable
                                                        : DebugFile::kInstalled;
}
#endif

// The file that libbacktrace is to read the running executable's names
// from, in static storage (libbacktrace keeps the pointer): its installed
// debug file, else the running file; null where no such name can be
// trusted, or where the debug file that libbacktrace would find by itself
// cannot be read. A package upgrade replaces the program while it runs: its
// old path then names another program, or nothing, and the kernel's name
// for it, "<path> (deleted)", can be taken by anything, a FIFO that would
// hang the report among them. /proc/self/exe opens the running file itself,
// deleted or not; only the kernel's /proc holds that link, and a /proc of
// anything else is not asked.
const char* running_executable() {
#if LUMVANE_LINUX_CALLS
  switch (installed_debug_file()) {
    case DebugFile::kInstalled: return debug_file;
    case DebugFile::kUnreadable: return nullptr;
    case DebugFile::kNone: break;
  }
  struct statfs proc;
  if (::statfs("/proc", &proc) == 0 && proc.f_type == PROC_SUPER_MAGIC) return kRunningExecutable;
#endif
  return nullptr;
}

#ifdef LUMVANE_WRAP_DL_ITERATE_PHDR
struct Listing {
  ObjectVisitor visit;
  void* data;
};

// Lists the executable, and every other object whose file can be read for
// it; the link wraps dl_iterate_phdr with this (the unwinder needs none of
// the objects it leaves out). libbacktrace opens each object listed by its
// name: the executable is listed with an empty name, every other object by
// its path, but for the kernel's vDSO, "linux-vdso.so.1", which would be
// opened relative to the working directory, where a FIFO of that name
// would hang the report and any other file be read as a program. A name
// without a leading '/' has no place in the file system.
int list_if_readable(dl_phdr_info* info, std::size_t size, void* data) {
  const char* name = info->dlpi_name;
  if (name != nullptr && name[0] != '\0') {
    if (name[0] != '/') return 0;
#if LUMVANE_LINUX_CALLS
    // A library replaced since it was loaded (a package upgrade) would be
    // read as the one that runs, naming its frames wrongly, and a FIFO at
    // its path would hang the report: an object is listed only while the
    // file at its path holds its build ID.
    if (!file_has_build_id(name, mapped_build_id(*info))) return 0;
#endif
  }
  auto* listing = static_cast<Listing*>(data);
  return listing->visit(info, size, listing->data);
}
#endif

// The symboliser's state, made at first use; null when there is no file to
// read the names from, or no memory for the state. It lives as long as the
// process: libbacktrace has no way to free it. Given no file name,
// libbacktrace would try names of its own: it is never made without one.
backtrace_state* symbolizer() {
  static backtrace_state* state = [] {
    const char* executable = running_executable();
    return executable == nullptr ? nullptr
                                 : backtrace_create_state(executable, 0, ignore_error, nullptr);
  }();
  return state;
}

struct Walk {
  FrameVisitor visit;
  void* context;
  backtrace_state* symbols;
  bool stopped = false;
};

// One return address as the symboliser describes it: a frame for each
// function inlined there and the one that holds them, or one frame with no
// name when nothing can be read.
struct Lookup {
  Walk* walk;
  bool described = false;
};

void take_symbol(void* data, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t) {
  *static_cast<const char**>(data) = symbol;
}

// The symbol table's name for the function that holds `pc`: the frames of
// code without debug information (the C library's start in a program
// built with it) are named there.
const char* symbol_of(backtrace_state* symbols, std::uintptr_t pc) {
  const char* symbol = nullptr;
  backtrace_syminfo(symbols, pc, take_symbol, ignore_error, &symbol);
  return symbol;
}

int describe(void* data, std::uintptr_t pc, const char* file, int line, const char* function) {
  auto* lookup = static_cast<Lookup*>(data);
  Walk& walk = *lookup->walk;
  lookup->described = true;
  if (function == nullptr) function = symbol_of(walk.symbols, pc);
  walk.stopped = !walk.visit(walk.context, pc, function, file, line);
  return walk.stopped ? 1 : 0;
}

_Unwind_Reason_Code visit_frame(_Unwind_Context* context, void* data) {
  auto* walk = static_cast<Walk*>(data);
  // The address of the call, not the return address after it, unless the
  // frame was interrupted (a signal) before the instruction it holds.
  int before_instruction = 0;
  std::uintptr_t pc = _Unwind_GetIPInfo(context, &before_instruction);
  if (before_instruction == 0) --pc;
  // The outermost frame returns to address 0, which the step above makes
  // all ones: nothing called it.
  if (pc == UINTPTR_MAX) return _URC_END_OF_STACK;
  Lookup lookup{walk};
  if (walk->symbols != nullptr)
    backtrace_pcinfo(walk->symbols, pc, describe, ignore_error, &lookup);
  if (!lookup.described) walk->stopped = !walk->visit(walk->context, pc, nullptr, nullptr, 0);
  return walk->stopped ? _URC_END_OF_STACK : _URC_NO_REASON;
}

#ifdef __ARM_EABI_UNWINDER__
// The start of the function that an entry of ARM's unwind index is for: a
// 31-bit offset from the entry itself.
std::uintptr_t indexed_function(const std::uint32_t* entry) {
  auto offset = static_cast<std::int32_t>(entry[0] << 1) >> 1;
  return (reinterpret_cast<std::uintptr_t>(entry) + static_cast<std::uintptr_t>(offset)) & ~1U;
}
#endif

}  // namespace

void walk_stack(FrameVisitor visit, void* context) {
  Walk walk{visit, context, symbolizer()};
  _Unwind_Backtrace(visit_frame, &walk);
}

std::uintptr_t function_containing(std::uintptr_t address) {
#ifdef __ARM_EABI_UNWINDER__
  // ARM's unwinder has an index of its own, sorted by function, and no
  // lookup by address: the last function that starts at or before the
  // address holds it. The Thumb bit is left out on both sides.
  address &= ~std::uintptr_t{1};
  int count = 0;
  const auto* index = reinterpret_cast<const std::uint32_t*>(  // NOLINT(performance-no-int-to-ptr)
      __gnu_Unwind_Find_exidx(address, &count));
  if (index == nullptr || count <= 0) return 0;
  std::uintptr_t start = 0;
  for (int low = 0, high = count - 1; low <= high;) {
    int middle = low + (high - low) / 2;
    std::uintptr_t function = indexed_function(index + 2 * middle);
    if (function <= address) {
      start = function;
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return start;
#else
  // The unwinder's own lookup in the program's frame tables (.eh_frame).
  // It takes a return address, and looks up the byte before it. The
  // address is only looked up, never followed.
  void* after = reinterpret_cast<void*>(address + 1);  // NOLINT(performance-no-int-to-ptr)
  return reinterpret_cast<std::uintptr_t>(_Unwind_FindEnclosingFunction(after));
#endif
}

}  // namespace lumvane::platform

#ifdef LUMVANE_WRAP_DL_ITERATE_PHDR
// NOLINTNEXTLINE(bugprone-reserved-identifier)
int __wrap_dl_iterate_phdr(ObjectVisitor visit, void* data) {
  lumvane::platform::Listing listing{visit, data};
  return __real_dl_iterate_phdr(lumvane::platform::list_if_readable, &listing);
}
#endif
