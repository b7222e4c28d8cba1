// Process state, threads, environment and the fast fail on Windows.
#include <windows.h>

#include <atomic>

#include "sys.h"
#include "wide.h"

namespace lumvane::sys {
namespace {

constinit std::atomic<DWORD> main_thread_id{0};

}  // namespace

void init_process() { main_thread_id.store(::GetCurrentThreadId(), std::memory_order_relaxed); }

std::uint64_t current_thread_id() { return ::GetCurrentThreadId(); }

bool on_main_thread() {
  return ::GetCurrentThreadId() == main_thread_id.load(std::memory_order_relaxed);
}

void wait_on_address(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
  ::WaitOnAddress(const_cast<std::atomic<std::uint32_t>*>(&word), &value, sizeof value, INFINITE);
}

void wake_one(std::atomic<std::uint32_t>& word) { ::WakeByAddressSingle(&word); }

bool get_env(const char* name, std::string& value) {
  std::wstring wide_name = windows::to_wide(name);
  std::wstring buffer(256, L'\0');
  for (;;) {
    // A variable that is set but empty also gives 0; only "not found"
    // leaves it unset.
    ::SetLastError(ERROR_SUCCESS);
    DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), buffer.data(),
                                             static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
      value.clear();
      return true;
    }
    if (length < buffer.size()) {
      value = windows::to_utf8({buffer.data(), length});
      return true;
    }
    buffer.resize(length);
  }
}

void fast_fail() {
  // __fastfail(FAST_FAIL_FATAL_APP_EXIT): the code goes in ecx, and the
  // interrupt ends the process without running any handler of ours.
  asm volatile("int $0x29" : : "c"(7) : "memory");
  __builtin_unreachable();
}

}  // namespace lumvane::sys
