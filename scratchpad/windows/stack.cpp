// Stack walking on Windows: RtlCaptureStackBackTrace for the frames, the
// function tables (.pdata) for the function that holds each of them, and
// dbghelp, loaded from the system directory when a backtrace is asked for,
// for the names it finds in the program's PDB beside it. Names and paths
// are put in shape on the stack; dbghelp takes memory of its own, and when
// it cannot, the frames come without names.
#include <windows.h>

#include <dbghelp.h>  // after windows.h, whose types it uses

#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "executable_directory.h"
#include "frame_text.h"
#include "platform/stack.h"

namespace lumvane::platform {

void readable_name(std::string_view name, std::span<char> out) {
  static constexpr std::string_view kMicrosoft = "`anonymous namespace'";
  static constexpr std::string_view kItanium = "(anonymous namespace)";
  std::size_t size = 0;
  auto append = [&](std::string_view piece) {
    piece = piece.substr(0, out.size() - 1 - size);
    piece.copy(out.data() + size, piece.size());
    size += piece.size();
  };
  for (std::size_t at; (at = name.find(kMicrosoft)) != std::string_view::npos;) {
    append(name.substr(0, at));
    append(kItanium);
    name.remove_prefix(at + kMicrosoft.size());
  }
  append(name);
  out[size] = '\0';
}

bool source_path(std::wstring_view path, std::wstring_view current, std::span<char> out) {
  if (!current.empty() && path.starts_with(current)) {
    if (current.back() == L'\\') {
      path.remove_prefix(current.size());
    } else if (path.size() > current.size() && path[current.size()] == L'\\') {
      path.remove_prefix(current.size() + 1);
    }
  }
  int size = ::WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()),
                                   out.data(), static_cast<int>(out.size() - 1), nullptr, nullptr);
  if (size <= 0 && !path.empty()) return false;
  out[static_cast<std::size_t>(size)] = '\0';
  for (char* c = out.data(); *c != '\0'; ++c) {
    if (*c == '\\') *c = '/';
  }
  return true;
}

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
    wchar_t directory[kPathUnits];
    std::optional<std::size_t> directory_length = executable_directory(directory);
    bool found = directory_length && *directory_length < kPathUnits;
    ready_ = initialize(::GetCurrentProcess(), found ? directory : nullptr, TRUE) != FALSE;
    DWORD length = ::GetCurrentDirectoryW(kPathUnits, current_directory_);
    current_length_ = length < kPathUnits ? length : 0;
  }
  ~Symbolizer() {
    if (ready_ && cleanup_ != nullptr) cleanup_(::GetCurrentProcess());
    if (library_ != nullptr) ::FreeLibrary(library_);
  }
  Symbolizer(const Symbolizer&) = delete;
  Symbolizer& operator=(const Symbolizer&) = delete;

  // Looks up the frame at `pc` and hands it to `visit`; gives what the
  // visitor returns.
  bool visit(std::uintptr_t pc, FrameVisitor visit, void* context) {
    const char* function = nullptr;
    const char* file = nullptr;
    int line_number = 0;
    // A return address points past its call; the call is what to name.
    DWORD64 address = pc - 1;
    struct {
      SYMBOL_INFO info;
      char name[1024];
    } symbol{};
    char name[1024];
    char path[1024];
    if (ready_) {
      symbol.info.SizeOfStruct = sizeof(SYMBOL_INFO);
      symbol.info.MaxNameLen = sizeof symbol.name;
      DWORD64 displacement = 0;
      if (from_address_(::GetCurrentProcess(), address, &displacement, &symbol.info)) {
        readable_name(symbol.info.Name, name);
        function = name;
      }
      IMAGEHLP_LINEW64 line{};
      line.SizeOfStruct = sizeof line;
      DWORD column = 0;
      if (line_from_address_ != nullptr &&
          line_from_address_(::GetCurrentProcess(), address, &column, &line) &&
          line.FileName != nullptr &&
          source_path(line.FileName, {current_directory_, current_length_}, path)) {
        file = path;
        line_number = static_cast<int>(line.LineNumber);
      }
    }
    return visit(context, pc, function, file, line_number);
  }

 private:
  static constexpr DWORD kPathUnits = 4096;

  template <typename Function>
  Function find(const char* name) {
    // Through the generic function pointer type, which converts to any.
    return reinterpret_cast<Function>(
        reinterpret_cast<void (*)()>(::GetProcAddress(library_, name)));
  }

  HMODULE library_ = nullptr;
  bool ready_ = false;
  wchar_t current_directory_[kPathUnits] = {};
  std::size_t current_length_ = 0;
  BOOL(WINAPI* from_address_)(HANDLE, DWORD64, PDWORD64, PSYMBOL_INFO) = nullptr;
  BOOL(WINAPI* line_from_address_)(HANDLE, DWORD64, PDWORD, PIMAGEHLP_LINEW64) = nullptr;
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
    if (!symbols.visit(reinterpret_cast<std::uintptr_t>(addresses[i]), visit, context)) break;
  }
}

std::uintptr_t function_containing(std::uintptr_t address) {
  DWORD64 image = 0;
  const RUNTIME_FUNCTION* entry = ::RtlLookupFunctionEntry(address, &image, nullptr);
  // A function in several pieces has unwind information chained from each
  // later piece to the one before it; the first piece is the function's
  // start. The chain is short; the bound only guards against a broken one.
  for (int links = 0; entry != nullptr && links < 32; ++links) {
    // The unwind information is in the image, where the lookup found it.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    const auto* info = reinterpret_cast<const BYTE*>(image + entry->UnwindData);
    constexpr BYTE kChainInfo = 0x4;  // UNW_FLAG_CHAININFO, in the top five bits
    if (((info[0] >> 3) & kChainInfo) == 0) return image + entry->BeginAddress;
    // The chained entry follows the unwind codes, two bytes each, whose
    // count is kept even.
    std::size_t codes = info[2];
    entry =
        reinterpret_cast<const RUNTIME_FUNCTION*>(info + 4 + 2 * ((codes + 1) & ~std::size_t{1}));
  }
  return 0;
}

}  // namespace lumvane::platform
