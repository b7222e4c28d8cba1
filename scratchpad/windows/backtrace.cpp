// Stack capture on Windows: RtlCaptureStackBackTrace for the frames, and
// dbghelp, loaded from the system directory when a backtrace is asked for,
// for the names it finds in the program's PDB beside it.
#include <windows.h>

#include <cxxabi.h>
#include <dbghelp.h>  // after windows.h, whose types it uses

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "program_search.h"
#include "sys.h"
#include "wide.h"

namespace lumvane::sys {
namespace {

// Names the frames through dbghelp; names nothing when it cannot be loaded.
class Symbolizer {
 public:
  Symbolizer() {
    library_ = ::LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library_ == nullptr) return;
    auto set_options = find<DWORD(WINAPI*)(DWORD)>("SymSetOptions");
    auto initialize = find<BOOL(WINAPI*)(HANDLE, PCWSTR, BOOL)>("SymInitializeW");
    from_address_ = find<BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD64, PSYMBOL_INFO)>("SymFromAddr");
    line_from_address_ =
        find<BOOL(WINAPI*)(HANDLE, DWORD64, PDWORD, PIMAGEHLP_LINEW64)>("SymGetLineFromAddrW64");
    cleanup_ = find<BOOL(WINAPI*)(HANDLE)>("SymCleanup");
    if (set_options == nullptr || initialize == nullptr || from_address_ == nullptr) return;
    set_options(SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES);
    // The PDB ships beside the program; without a search path of its own,
    // dbghelp would look in the current directory and the symbol path
    // variables only.
    windows::SearchSystem& system = windows::process_search_system();
    std::optional<std::wstring> directory = system.executable_directory();
    ready_ =
        initialize(::GetCurrentProcess(), directory ? directory->c_str() : nullptr, TRUE) != FALSE;
    std::optional<std::wstring> current = system.full_path(L".");
    if (current) current_directory_ = windows::to_utf8(*current);
  }
  ~Symbolizer() {
    if (ready_ && cleanup_ != nullptr) cleanup_(::GetCurrentProcess());
    if (library_ != nullptr) ::FreeLibrary(library_);
  }
  Symbolizer(const Symbolizer&) = delete;
  Symbolizer& operator=(const Symbolizer&) = delete;

  void name(Frame& frame) {
    if (!ready_) return;
    // A return address points past its call; the call is what to name.
    DWORD64 address = frame.pc - 1;
    struct {
      SYMBOL_INFO info;
      char name[1024];
    } symbol{};
    symbol.info.SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol.info.MaxNameLen = sizeof symbol.name;
    DWORD64 displacement = 0;
    if (from_address_(::GetCurrentProcess(), address, &displacement, &symbol.info)) {
      frame.function = readable_name(symbol.info.Name);
    }
    if (line_from_address_ == nullptr) return;
    IMAGEHLP_LINEW64 line{};
    line.SizeOfStruct = sizeof line;
    DWORD column = 0;
    if (line_from_address_(::GetCurrentProcess(), address, &column, &line) &&
        line.FileName != nullptr) {
      frame.file = source_path(windows::to_utf8(line.FileName));
      frame.line = static_cast<int>(line.LineNumber);
    }
  }

 private:
  template <typename Function>
  Function find(const char* name) {
    // Through the generic function pointer type, which converts to any.
    return reinterpret_cast<Function>(
        reinterpret_cast<void (*)()>(::GetProcAddress(library_, name)));
  }

  // A PDB names functions in readable form already, with the anonymous
  // namespace spelt as Microsoft's tools spell it; the names come out as
  // the demangler writes them on every platform. Mangled names (public
  // symbols) are demangled.
  static std::string readable_name(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> plain(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    std::string text = status == 0 && plain ? std::string(plain.get()) : std::string(name);
    static constexpr std::string_view kMicrosoft = "`anonymous namespace'";
    static constexpr std::string_view kItanium = "(anonymous namespace)";
    for (std::size_t at = text.find(kMicrosoft); at != std::string::npos;
         at = text.find(kMicrosoft, at + kItanium.size())) {
      text.replace(at, kMicrosoft.size(), kItanium);
    }
    return text;
  }

  // The PDB holds source paths relative to the repository, with '\'
  // between the parts. Wine's dbghelp hands them out joined to the current
  // directory; that prefix goes again. The parts are joined with '/', as in
  // the rest of the report.
  std::string source_path(std::string path) const {
    std::string_view base = current_directory_;
    if (!base.empty() && path.starts_with(base)) {
      std::size_t rest = base.size();
      if (base.back() == '\\') {
        path.erase(0, rest);
      } else if (rest < path.size() && path[rest] == '\\') {
        path.erase(0, rest + 1);
      }
    }
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    return path;
  }

  HMODULE library_ = nullptr;
  bool ready_ = false;
  std::string current_directory_;
  BOOL(WINAPI* from_address_)(HANDLE, DWORD64, PDWORD64, PSYMBOL_INFO) = nullptr;
  BOOL(WINAPI* line_from_address_)(HANDLE, DWORD64, PDWORD, PIMAGEHLP_LINEW64) = nullptr;
  BOOL(WINAPI* cleanup_)(HANDLE) = nullptr;
};

}  // namespace

std::vector<Frame> capture_stack() {
  std::vector<Frame> frames;
  // 62 frames per call is what every Windows version accepts.
  constexpr ULONG kBatch = 62;
  constexpr ULONG kLimit = 256;
  void* addresses[kBatch];
  for (ULONG skip = 0; skip < kLimit;) {
    USHORT count = ::RtlCaptureStackBackTrace(skip, kBatch, addresses, nullptr);
    for (USHORT i = 0; i < count; ++i) {
      Frame frame;
      frame.pc = reinterpret_cast<std::uintptr_t>(addresses[i]);
      frames.push_back(std::move(frame));
    }
    if (count < kBatch) break;
    skip += count;
  }
  Symbolizer symbols;
  for (Frame& frame : frames) symbols.name(frame);
  return frames;
}

}  // namespace lumvane::sys
