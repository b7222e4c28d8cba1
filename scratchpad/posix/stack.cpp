// Stack walking on POSIX, symbolised from the executable's debug
// information by GCC's libbacktrace, which takes its memory from mmap,
// not from the heap; functions found by the unwinder's frame tables.
//
// libbacktrace opens every object that dl_iterate_phdr lists, by the name
// listed. The kernel's vDSO is listed as "linux-vdso.so.1", with no
// directory, which would be opened relative to the working directory: a
// FIFO of that name there would hang the failure report, and any other file
// would be read as a program. What a report shows must not depend on the
// working directory, so nothing is opened by a relative name: the
// executable is named by an absolute path where the system tells it, and
// the objects that dl_iterate_phdr lists by a relative name are left out
// (the link wraps dl_iterate_phdr with the filter below; the objects it
// leaves out have no file to read, and the unwinder needs none of them for
// our frames).
#include <backtrace.h>
#include <unistd.h>
#include <unwind.h>

#include <climits>
#include <cstdint>

#include "linux_calls.h"
#include "platform/stack.h"

#if LUMVANE_LINUX_CALLS
#include <sys/auxv.h>
#endif

#ifdef __ARM_EABI_UNWINDER__
// The C library's lookup of the unwind index that covers an address, and
// its number of entries.
extern "C" _Unwind_Ptr __gnu_Unwind_Find_exidx(_Unwind_Ptr pc, int* count);  // NOLINT
#endif

#ifdef LUMVANE_WRAP_DL_ITERATE_PHDR
#include <link.h>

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

struct Walk {
  backtrace_state* state;
  FrameVisitor visit;
  void* context;
};

void take_symbol(void* data, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t) {
  *static_cast<const char**>(data) = symbol;
}

int visit_frame(void* data, std::uintptr_t pc, const char* file, int line, const char* function) {
  // The unwinder ends the list with an address it could not resolve.
  if (pc == UINTPTR_MAX) return 0;
  auto* walk = static_cast<Walk*>(data);
  // A frame without debug information is named from the symbol table, the
  // one in .gnu_debugdata included, which libbacktrace reads for that
  // lookup alone in a dynamically linked program.
  if (function == nullptr) {
    backtrace_syminfo(walk->state, pc, take_symbol, ignore_error, &function);
  }
  return walk->visit(walk->context, pc, function, file, line) ? 0 : 1;
}

// The executable's absolute path, in static storage: libbacktrace keeps the
// pointer. On Linux, the path /proc/self/exe leads to, else the path the
// program was started by when that is absolute, else /proc/self/exe itself,
// which then cannot be opened and leaves the frames unnamed. Elsewhere, or
// with the portable calls only, no call names the executable: libbacktrace
// is given none and tries the system's own names for it.
const char* executable_path() {
#if LUMVANE_LINUX_CALLS
  static char path[PATH_MAX];
  ssize_t size = ::readlink("/proc/self/exe", path, sizeof path);
  if (size > 0 && static_cast<std::size_t>(size) < sizeof path && path[0] == '/') {
    path[size] = '\0';
    return path;
  }
  // The auxiliary vector holds the string's address as a number.
  const auto* started_as =
      reinterpret_cast<const char*>(::getauxval(AT_EXECFN));  // NOLINT(performance-no-int-to-ptr)
  if (started_as != nullptr && started_as[0] == '/') return started_as;
  return "/proc/self/exe";
#else
  return nullptr;
#endif
}

#ifdef LUMVANE_WRAP_DL_ITERATE_PHDR
struct Listing {
  ObjectVisitor visit;
  void* data;
};

int list_unless_relative(dl_phdr_info* info, std::size_t size, void* data) {
  // The executable is listed with an empty name, every other object by its
  // path; a name without a leading '/' has no place in the file system.
  const char* name = info->dlpi_name;
  if (name != nullptr && name[0] != '\0' && name[0] != '/') return 0;
  auto* listing = static_cast<Listing*>(data);
  return listing->visit(info, size, listing->data);
}
#endif

// The symboliser's state, made at first use. It lives as long as the
// process: libbacktrace has no way to free it.
backtrace_state* symbolizer() {
  static backtrace_state* state =
      backtrace_create_state(executable_path(), 0, ignore_error, nullptr);
  return state;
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
  backtrace_state* state = symbolizer();
  if (state == nullptr) return;
  Walk walk{state, visit, context};
  backtrace_full(state, 0, visit_frame, ignore_error, &walk);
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
  return __real_dl_iterate_phdr(lumvane::platform::list_unless_relative, &listing);
}
#endif
