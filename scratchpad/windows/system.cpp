// Process state, threads, environment and the fast fail on Windows.
#include <windows.h>

#include <atomic>
#include <iterator>

#include "platform/system.h"

namespace lumvane::platform {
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

std::optional<std::size_t> read_env(const char* name, std::span<char> out) {
  // The names asked for are ASCII; the value comes into a few units of
  // stack, which is all that a comparison with a short value needs.
  wchar_t wide_name[64];
  std::size_t length = 0;
  for (; name[length] != '\0' && length + 1 < std::size(wide_name); ++length) {
    wide_name[length] = static_cast<unsigned char>(name[length]);
  }
  wide_name[length] = L'\0';
  wchar_t value[16];
  // A variable that is set but empty also gives 0; only "not found" leaves
  // it unset.
  ::SetLastError(ERROR_SUCCESS);
  DWORD got = ::GetEnvironmentVariableW(wide_name, value, static_cast<DWORD>(std::size(value)));
  if (got == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  // Too long for the buffer: the call gave the size it needs, with the NUL.
  if (got >= std::size(value)) return std::size_t{got - 1};
  for (DWORD i = 0; i < got && i < out.size(); ++i) {
    out[i] = value[i] < 0x80 ? static_cast<char>(value[i]) : '\x80';
  }
  return std::size_t{got};
}

void fast_fail() {
  // __fastfail(FAST_FAIL_FATAL_APP_EXIT): the code goes in ecx, and the
  // interrupt ends the process without running any handler of ours.
  asm volatile("int $0x29" : : "c"(7) : "memory");
  __builtin_unreachable();
}

}  // namespace lumvane::platform
