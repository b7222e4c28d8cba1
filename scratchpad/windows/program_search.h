// The program search on Windows behind find_program (platform/program_search.h),
// with the seam its tests fake: the name rules, and the search of the
// places of kSearchOrder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumvane::platform {

// The entries of a PATH value: split at ';', where a '"' switches quoting on
// and off and is dropped, and a ';' inside quotes belongs to the entry.
// Empty entries are left out.
std::vector<std::wstring> split_path_list(std::wstring_view list);

// `directory` and `name` with a '\' between them, unless the directory
// already ends in '/' or '\'.
std::wstring join_path(std::wstring_view directory, std::wstring_view name);

// False for paths that name a drive and a root ("C:\x") or start with two
// separators ("\\server\share", "\\?\C:\x"); true for everything else.
bool is_relative_path(std::wstring_view path);

// What the search asks of the system. Each directory query gives nothing
// when its call fails, and the search then skips that directory.
class SearchSystem {
 public:
  virtual ~SearchSystem() = default;
  virtual std::optional<std::wstring> executable_directory() = 0;
  virtual std::optional<std::wstring> system_directory() = 0;
  virtual std::optional<std::wstring> windows_directory() = 0;
  virtual std::optional<std::wstring> path_variable() = 0;
  // `path` made absolute against the current directory.
  virtual std::optional<std::wstring> full_path(const std::wstring& path) = 0;
  // Whether the path has attributes at all (a directory counts).
  virtual bool exists(const std::wstring& path) = 0;
};

// The search system of the running process.
SearchSystem& process_search_system();

// Where a bare name is looked for.
enum class SearchPlace {
  ExecutableDirectory,  // the directory of the running executable
  SystemDirectory,      // GetSystemDirectoryW's
  WindowsDirectory,     // GetWindowsDirectoryW's
  PathEntries,          // each entry of PATH
};

// The search order, first to last. The manual page lists the same places
// in the same order, and a test holds the two together.
inline constexpr SearchPlace kSearchOrder[] = {
    SearchPlace::ExecutableDirectory,
    SearchPlace::SystemDirectory,
    SearchPlace::WindowsDirectory,
    SearchPlace::PathEntries,
};

// The path to start for `program`; nothing when the search finds none. A
// bare name is searched for in the places of kSearchOrder, with ".exe"
// added when it has no '.'; a name with '/' or '\' is used as given, with
// ".exe" added when that file exists.
std::optional<std::wstring> locate_program(std::string_view program, SearchSystem& system);

}  // namespace lumvane::platform
