// lumvane with some of its system calls failing: the program's own code,
// with the calls of the child's run and of the standard-stream writes
// (scratchpad/windows/calls.h) as FAIL_CALL says. FAIL_CALL lists, separated
// by ',', rules "name[:n]=what": name is a call of calls.h, n the number of
// its call, from 1, or '*' for every call (1 when left out); what is
//
//   a Win32 error code in decimal, or an NTSTATUS in hexadecimal (0x...)
//     for the native calls: the call fails with it;
//   zero (WriteConsoleW, NtWriteFile): the write takes no bytes;
//   short (WriteConsoleW): the write takes half of its units, or a
//     character of two;
//   none (GetStdHandle): the stream has no handle;
//   console (GetConsoleMode): the handle is taken for a console whose code
//     page is not UTF-8; its WriteConsoleW writes the text to the handle as
//     UTF-8 again.
//
// Every other call is the system's. This file gives the platform's steps
// of a child's run (platform/child.h) and its writes (platform/output.h)
// over these calls, so the core library's child.cpp and output.cpp, which
// give the same over the system's calls, are never linked in.
//
// At exit, when the process has another number of handles open than it had
// before the run's first call, both numbers go to standard error, and so
// does a symbol engine (dbghelp.dll) still loaded that was not before: a
// run, failed or not, releases everything it made.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "child.h"
#include "handle_count.h"
#include "output.h"

namespace lumvane::platform {
namespace {

enum class Call {
  CreateFileW,
  NtOpenFile,
  NtCreateNamedPipeFile,
  CreateEventW,
  CreateProcessW,
  ReadFile,
  GetOverlappedResult,
  CancelIo,
  WaitForMultipleObjects,
  WaitForSingleObject,
  GetExitCodeProcess,
  GetStdHandle,
  GetConsoleMode,
  WriteConsoleW,
  NtWriteFile,
  kCount
};
constexpr const char* kNames[] = {
    "CreateFileW",         "NtOpenFile",         "NtCreateNamedPipeFile",
    "CreateEventW",        "CreateProcessW",     "ReadFile",
    "GetOverlappedResult", "CancelIo",           "WaitForMultipleObjects",
    "WaitForSingleObject", "GetExitCodeProcess", "GetStdHandle",
    "GetConsoleMode",      "WriteConsoleW",      "NtWriteFile",
};
static_assert(std::size(kNames) == static_cast<std::size_t>(Call::kCount));

enum class Action { Fail, Zero, Short, None, Console };

struct Rule {
  Call call;
  int number;  // 0: every call
  Action action;
  DWORD code;  // a Win32 error or an NTSTATUS
};

DWORD before_count = 0;
bool symbols_loaded_before = false;

bool symbols_loaded() { return ::GetModuleHandleW(L"dbghelp.dll") != nullptr; }

void say(const char* line, int length) {
  DWORD wrote = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(length), &wrote, nullptr);
}

void check_handles() {
  std::optional<DWORD> after = test::open_handle_count();
  if (after != before_count) {
    char line[128];
    int length = std::snprintf(
        line, sizeof line, "failing_calls: %lu handles open before the run, %ld after it\n",
        static_cast<unsigned long>(before_count), after ? static_cast<long>(*after) : -1L);
    say(line, length);
  }
  if (symbols_loaded() && !symbols_loaded_before) {
    static constexpr char kLine[] = "failing_calls: dbghelp.dll still loaded after the run\n";
    say(kLine, sizeof kLine - 1);
  }
}

// The C++ runtime's state for this thread (its emulated thread-locals and
// the unwinder's), made on first use and kept: made here, before the count,
// it is not counted as the run's.
thread_local int warm = 0;
[[gnu::noinline]] void warm_up_runtime() {
  try {
    throw ++warm;
  } catch (int) {
  }
}

class Rules {
 public:
  // The rule for this call of `call`, once counted; null when it goes to
  // the system. The first call of the run counts the handles first.
  const Rule* next(Call call) {
    if (!started_) start();
    int number = ++calls_[static_cast<int>(call)];
    for (int i = 0; i < count_; ++i) {
      const Rule& rule = rules_[i];
      if (rule.call == call && (rule.number == 0 || rule.number == number)) return &rule;
    }
    return nullptr;
  }

 private:
  void start() {
    started_ = true;
    warm_up_runtime();
    before_count = test::open_handle_count().value_or(0);
    symbols_loaded_before = symbols_loaded();
    std::atexit(check_handles);
    const char* list = std::getenv("FAIL_CALL");
    while (list != nullptr && *list != '\0') {
      const char* end = std::strchr(list, ',');
      std::string text(list, end == nullptr ? std::strlen(list) : end - list);
      parse(text);
      list = end == nullptr ? nullptr : end + 1;
    }
  }

  void parse(const std::string& text) {
    std::size_t equals = text.find('=');
    if (equals == std::string::npos || count_ == static_cast<int>(std::size(rules_))) return;
    std::string name = text.substr(0, equals);
    std::string what = text.substr(equals + 1);
    Rule rule{Call::kCount, 1, Action::Fail, 0};
    if (std::size_t colon = name.find(':'); colon != std::string::npos) {
      rule.number = name[colon + 1] == '*' ? 0 : std::atoi(name.c_str() + colon + 1);
      name.resize(colon);
    }
    for (int call = 0; call < static_cast<int>(Call::kCount); ++call) {
      if (name == kNames[call]) rule.call = static_cast<Call>(call);
    }
    if (rule.call == Call::kCount) return;
    if (what == "zero") {
      rule.action = Action::Zero;
    } else if (what == "short") {
      rule.action = Action::Short;
    } else if (what == "none") {
      rule.action = Action::None;
    } else if (what == "console") {
      rule.action = Action::Console;
    } else {
      rule.code = static_cast<DWORD>(std::strtoul(what.c_str(), nullptr, 0));
    }
    rules_[count_++] = rule;
  }

  bool started_ = false;
  int calls_[static_cast<int>(Call::kCount)] = {};
  Rule rules_[16] = {};
  int count_ = 0;
};

Rules rules;

// A failing call of the Win32 API: its error in GetLastError.
template <typename T>
T failed(const Rule& rule, T value) {
  ::SetLastError(rule.code);
  return value;
}

struct FailingCalls : SystemCalls {
  HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                     DWORD disposition, DWORD flags, HANDLE template_file) {
    if (const Rule* rule = rules.next(Call::CreateFileW))
      return failed(*rule, INVALID_HANDLE_VALUE);
    return SystemCalls::CreateFileW(name, access, share, security, disposition, flags,
                                    template_file);
  }
  NTSTATUS NtOpenFile(PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                      PIO_STATUS_BLOCK io, ULONG share, ULONG options) {
    if (const Rule* rule = rules.next(Call::NtOpenFile)) return static_cast<NTSTATUS>(rule->code);
    return SystemCalls::NtOpenFile(file, access, attributes, io, share, options);
  }
  NTSTATUS NtCreateNamedPipeFile(PHANDLE pipe, ULONG access, POBJECT_ATTRIBUTES attributes,
                                 PIO_STATUS_BLOCK io, ULONG share, ULONG disposition, ULONG options,
                                 ULONG type, ULONG read_mode, ULONG completion_mode,
                                 ULONG instances, ULONG inbound_quota, ULONG outbound_quota,
                                 PLARGE_INTEGER timeout) {
    if (const Rule* rule = rules.next(Call::NtCreateNamedPipeFile)) {
      return static_cast<NTSTATUS>(rule->code);
    }
    return SystemCalls::NtCreateNamedPipeFile(pipe, access, attributes, io, share, disposition,
                                              options, type, read_mode, completion_mode, instances,
                                              inbound_quota, outbound_quota, timeout);
  }
  HANDLE CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manual_reset, BOOL initial_state,
                      LPCWSTR name) {
    if (const Rule* rule = rules.next(Call::CreateEventW)) return failed(*rule, HANDLE{nullptr});
    return SystemCalls::CreateEventW(security, manual_reset, initial_state, name);
  }
  BOOL CreateProcessW(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process,
                      LPSECURITY_ATTRIBUTES thread, BOOL inherit_handles, DWORD flags,
                      LPVOID environment, LPCWSTR directory, LPSTARTUPINFOW startup,
                      LPPROCESS_INFORMATION started) {
    if (const Rule* rule = rules.next(Call::CreateProcessW)) return failed(*rule, FALSE);
    return SystemCalls::CreateProcessW(application, command_line, process, thread, inherit_handles,
                                       flags, environment, directory, startup, started);
  }
  BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED overlapped) {
    if (const Rule* rule = rules.next(Call::ReadFile)) return failed(*rule, FALSE);
    return SystemCalls::ReadFile(file, buffer, size, got, overlapped);
  }
  BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD got, BOOL wait) {
    // The read is over either way: its result is the system's, and then
    // replaced by the failure.
    BOOL done = SystemCalls::GetOverlappedResult(file, overlapped, got, wait);
    if (const Rule* rule = rules.next(Call::GetOverlappedResult)) return failed(*rule, FALSE);
    return done;
  }
  BOOL CancelIo(HANDLE file) {
    if (const Rule* rule = rules.next(Call::CancelIo)) return failed(*rule, FALSE);
    return SystemCalls::CancelIo(file);
  }
  DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL all, DWORD timeout) {
    if (const Rule* rule = rules.next(Call::WaitForMultipleObjects)) {
      return failed(*rule, WAIT_FAILED);
    }
    return SystemCalls::WaitForMultipleObjects(count, handles, all, timeout);
  }
  DWORD WaitForSingleObject(HANDLE handle, DWORD timeout) {
    if (const Rule* rule = rules.next(Call::WaitForSingleObject)) return failed(*rule, WAIT_FAILED);
    return SystemCalls::WaitForSingleObject(handle, timeout);
  }
  BOOL GetExitCodeProcess(HANDLE process, LPDWORD code) {
    if (const Rule* rule = rules.next(Call::GetExitCodeProcess)) return failed(*rule, FALSE);
    return SystemCalls::GetExitCodeProcess(process, code);
  }
  HANDLE GetStdHandle(DWORD which) {
    if (const Rule* rule = rules.next(Call::GetStdHandle)) {
      return rule->action == Action::None ? nullptr : failed(*rule, INVALID_HANDLE_VALUE);
    }
    return SystemCalls::GetStdHandle(which);
  }
  BOOL GetConsoleMode(HANDLE console, LPDWORD mode) {
    if (const Rule* rule = rules.next(Call::GetConsoleMode)) {
      if (rule->action != Action::Console) return failed(*rule, FALSE);
      *mode = ENABLE_PROCESSED_OUTPUT;
      return TRUE;
    }
    return SystemCalls::GetConsoleMode(console, mode);
  }
  // The console of a "console" rule; no test runs with a console of its own.
  UINT GetConsoleOutputCP() { return 437; }
  BOOL WriteConsoleW(HANDLE console, const void* units, DWORD count, LPDWORD written,
                     LPVOID reserved) {
    const Rule* rule = rules.next(Call::WriteConsoleW);
    if (rule != nullptr && rule->action == Action::Zero) {
      *written = 0;
      return TRUE;
    }
    if (rule != nullptr && rule->action == Action::Short && count > 1) {
      const auto* text = static_cast<const wchar_t*>(units);
      DWORD half = count / 2;
      if (half > 0 && IS_HIGH_SURROGATE(text[half - 1])) --half;
      count = half > 0 ? half : 2;
    } else if (rule != nullptr && rule->action != Action::Short) {
      return failed(*rule, FALSE);
    }
    static_cast<void>(reserved);
    char text[4 * kConsoleChunk];
    int length =
        ::WideCharToMultiByte(CP_UTF8, 0, static_cast<const wchar_t*>(units),
                              static_cast<int>(count), text, sizeof text, nullptr, nullptr);
    DWORD wrote = 0;
    if (!::WriteFile(console, text, static_cast<DWORD>(length), &wrote, nullptr)) return FALSE;
    *written = count;
    return TRUE;
  }
  NTSTATUS NtWriteFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc, PVOID context,
                       PIO_STATUS_BLOCK io, PVOID buffer, ULONG length, PLARGE_INTEGER offset,
                       PULONG key) {
    if (const Rule* rule = rules.next(Call::NtWriteFile)) {
      if (rule->action != Action::Zero) return static_cast<NTSTATUS>(rule->code);
      io->Status = 0;
      io->Information = 0;
      return 0;
    }
    return SystemCalls::NtWriteFile(file, event, apc, context, io, buffer, length, offset, key);
  }
};

constinit ConsoleEncoder stdout_encoder;
constinit ConsoleEncoder stderr_encoder;

}  // namespace

void ChildDeleter::operator()(Child* child) const { delete child; }

Result<OwnedChild> start(const ProgramPath& path, std::string_view program,
                         std::span<const std::string_view> args) {
  FailingCalls calls;
  return start_child(calls, path, program, args);
}

Result<void> drain(Child& child, ByteSink& out, ByteSink& err) {
  FailingCalls calls;
  return drain_child(calls, child, out, err);
}

Result<std::uint32_t> wait(Child& child) {
  FailingCalls calls;
  return wait_child(calls, child);
}

WriteResult write_stdout(std::string_view bytes) {
  FailingCalls calls;
  return write_standard(calls, STD_OUTPUT_HANDLE, stdout_encoder, bytes);
}

WriteResult write_stderr(std::string_view bytes) {
  FailingCalls calls;
  return write_standard(calls, STD_ERROR_HANDLE, stderr_encoder, bytes);
}

}  // namespace lumvane::platform
