// Stack walking on Windows: RtlCaptureStackBackTrace for the frames, and
// dbghelp, loaded from the system directory when a backtrace is asked for,
// for the names it can find. dbghelp takes memory of its own; when it
// cannot, the frames come without names.
#include <windows.h>

#include <dbghelp.h>  // after windows.h, whose types it uses

#include "sys.h"

namespace lumvane::sys {
namespace {

// Names the frames through dbghelp; names nothing when it cannot be loaded.
class Symbolizer {
 public:
  Symbolizer() {
    library_ = ::LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library_ == nullptr) return;
    auto set_options = find<DWORD(WINAPI*)(DWORD)>("SymSetOptions");
    auto initialize = find<BOOL(WINAPI*)(HANDLE, PCSTR, BOOL)>("SymInitialize");
    from_address_ = find<BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD64, PSYMBOL_INFO)>("SymFromAddr");
    line_from_address_ =
        find<BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD, PIMAGEHLP_LINE64)>("SymGetLineFromAddr64");
    cleanup_ = find<BOOL(WINAPI*)(HANDLE)>("SymCleanup");
    if (set_options == nullptr || initialize == nullptr || from_address_ == nullptr) return;
    set_options(SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES);
    ready_ = initialize(::GetCurrentProcess(), nullptr, TRUE) != FALSE;
  }
  ~Symbolizer() {
    if (ready_ && cleanup_ != nullptr) cleanup_(::GetCurrentProcess());
    if (library_ != nullptr) ::FreeLibrary(library_);
  }
  Symbolizer(const Symbolizer&) = delete;
  Symbolizer& operator=(const Symbolizer&) = delete;

  // Looks up the frame at `pc` and hands it to `visit`.
  void visit(std::uintptr_t pc, FrameVisitor visit, void* context) {
    const char* function = nullptr;
    const char* file = nullptr;
    int line_number = 0;
    // A return address points past its call; the call is what to name.
    DWORD64 address = pc - 1;
    struct {
      SYMBOL_INFO info;
      char name[1024];
    } symbol{};
    IMAGEHLP_LINE64 line{};
    if (ready_) {
      symbol.info.SizeOfStruct = sizeof(SYMBOL_INFO);
      symbol.info.MaxNameLen = sizeof symbol.name;
      DWORD64 displacement = 0;
      if (from_address_(::GetCurrentProcess(), address, &displacement, &symbol.info)) {
        function = symbol.info.Name;
      }
      line.SizeOfStruct = sizeof line;
      DWORD column = 0;
      if (line_from_address_ != nullptr &&
          line_from_address_(::GetCurrentProcess(), address, &column, &line) &&
          line.FileName != nullptr) {
        file = line.FileName;
        line_number = static_cast<int>(line.LineNumber);
      }
    }
    visit(context, pc, function, file, line_number);
  }

 private:
  template <typename Function>
  Function find(const char* name) {
    // Through the generic function pointer type, which converts to any.
    return reinterpret_cast<Function>(
        reinterpret_cast<void (*)()>(::GetProcAddress(library_, name)));
  }

  HMODULE library_ = nullptr;
  bool ready_ = false;
  BOOL(WINAPI* from_address_)(HANDLE, DWORD64, PDWORD64, PSYMBOL_INFO) = nullptr;
  BOOL(WINAPI* line_from_address_)(HANDLE, DWORD64, PDWORD, PIMAGEHLP_LINE64) = nullptr;
  BOOL(WINAPI* cleanup_)(HANDLE) = nullptr;
};

}  // namespace

void walk_stack(FrameVisitor visit, void* context) {
  // 62 frames per call is what every Windows version accepts.
  constexpr ULONG kBatch = 62;
  constexpr ULONG kLimit = 248;
  void* addresses[kLimit];
  ULONG count = 0;
  while (count < kLimit) {
    USHORT got = ::RtlCaptureStackBackTrace(count, kBatch, addresses + count, nullptr);
    count += got;
    if (got < kBatch) break;
  }
  Symbolizer symbols;
  for (ULONG i = 0; i < count; ++i) {
    symbols.visit(reinterpret_cast<std::uintptr_t>(addresses[i]), visit, context);
  }
}

}  // namespace lumvane::sys
