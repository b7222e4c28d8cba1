// How many handles the calling process has open.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

namespace lumvane::test {

// GetProcessHandleCount, where it counts. Wine's always gives 0 (a process
// has handles, so 0 is no count): there, each value a handle can have is
// asked about with GetHandleInformation, up to a bound. Wine hands out the
// lowest free value, so a process's few dozen handles sit far below it;
// nothing when one sits near it, since a count can then no longer be sure.
inline std::optional<DWORD> open_handle_count() {
  DWORD count = 0;
  if (!::GetProcessHandleCount(::GetCurrentProcess(), &count)) return std::nullopt;
  if (count != 0) return count;
  constexpr std::uintptr_t kBound = 2048;
  std::uintptr_t highest = 0;
  for (std::uintptr_t value = 4; value < kBound; value += 4) {
    DWORD flags = 0;
    if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++count;
      highest = value;
    }
  }
  if (highest >= kBound / 2) return std::nullopt;
  return count;
}

}  // namespace lumvane::test
