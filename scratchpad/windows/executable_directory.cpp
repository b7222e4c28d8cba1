#include "executable_directory.h"

#include <windows.h>

#include <string_view>

namespace lumvane::platform {

std::optional<std::size_t> executable_directory(std::span<wchar_t> out) {
  // GetModuleFileNameW cuts the path to fit and then returns the buffer's
  // size.
  DWORD size = out.size() < MAXDWORD ? static_cast<DWORD>(out.size()) : MAXDWORD;
  DWORD length = ::GetModuleFileNameW(nullptr, out.data(), size);
  if (length == 0) return std::nullopt;
  if (length >= size) return out.size();
  std::size_t last = std::wstring_view(out.data(), length).find_last_of(L"/\\");
  if (last == std::wstring_view::npos) return std::nullopt;
  out[last] = L'\0';
  return last;
}

}  // namespace lumvane::platform
