// The owner of a Windows HANDLE.
#pragma once

#include <windows.h>

#include "owned.h"

namespace lumvane::platform {

struct HandleTraits {
  using Value = HANDLE;
  static constexpr HANDLE kNone = nullptr;
  // Null and INVALID_HANDLE_VALUE both mean "no handle": the calls that make
  // handles give one or the other on failure.
  static bool valid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static void release(HANDLE handle) { ::CloseHandle(handle); }
};

using Handle = Owned<HandleTraits>;

}  // namespace lumvane::platform
