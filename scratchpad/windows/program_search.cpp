// Finding the program on Windows: the name rules, and the search of the
// places of kSearchOrder.
#include "platform/program_search.h"

#include <windows.h>

#include <utility>
#include <vector>

#include "executable_directory.h"
#include "wide.h"
#include "windows/program_search.h"

namespace lumvane::platform {
namespace {

bool is_separator(wchar_t c) { return c == L'/' || c == L'\\'; }

// Folds ASCII capitals only, so "TOOL.EXE" matches; a name of exactly ".exe" matches too.
bool ends_with_exe(std::string_view name) {
  if (name.size() < 4) return false;
  std::string_view tail = name.substr(name.size() - 4);
  static constexpr std::string_view kExe = ".exe";
  for (std::size_t i = 0; i < 4; ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kExe[i]) return false;
  }
  return true;
}

// Calls `query(buffer, size)`, a Windows call that returns the length of its
// text, or the size it needs when the buffer is too small, or 0 on failure.
template <typename Query>
std::optional<std::wstring> query_text(Query query) {
  // Loops instead of retrying once, because the text can grow between two calls. An empty text
  // also has length 0 and so comes back as nothing.
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = query(buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    // A length that fits leaves out the terminator, while a needed size includes it, so only a
    // strictly smaller value means success. With 260 units, a text of 300 returns 301; the buffer
    // grows to 301, the next call returns 300, and the string is trimmed to that.
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length);
  }
}

// Keeps no state: each query asks Windows afresh, so a changed PATH or current directory shows in
// the next search.
class ProcessSearchSystem final : public SearchSystem {
 public:
  // The buffer grows until the path fits.
  std::optional<std::wstring> executable_directory() override {
    std::wstring directory(MAX_PATH, L'\0');
    for (;;) {
      std::optional<std::size_t> length = platform::executable_directory(directory);
      if (!length) return std::nullopt;
      // A length that reaches the buffer size counts as not fitting. It is not used as the size
      // needed, so the buffer doubles instead: 260, 520, 1040.
      if (*length < directory.size()) {
        directory.resize(*length);
        return directory;
      }
      directory.resize(directory.size() * 2);
    }
  }

  std::optional<std::wstring> system_directory() override {
    return query_text(
        [](wchar_t* buffer, DWORD size) { return ::GetSystemDirectoryW(buffer, size); });
  }

  std::optional<std::wstring> windows_directory() override {
    return query_text(
        [](wchar_t* buffer, DWORD size) { return ::GetWindowsDirectoryW(buffer, size); });
  }

  std::optional<std::wstring> path_variable() override {
    return query_text([](wchar_t* buffer, DWORD size) {
      return ::GetEnvironmentVariableW(L"PATH", buffer, size);
    });
  }

  std::optional<std::wstring> full_path(const std::wstring& path) override {
    return query_text([&path](wchar_t* buffer, DWORD size) {
      return ::GetFullPathNameW(path.c_str(), size, buffer, nullptr);
    });
  }

  bool exists(const std::wstring& path) override {
    // Any failure to read the attributes counts as absence, whatever its cause.
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }
};

// The candidate for `name` in `directory`, made absolute when the directory
// is relative; nothing when that fails.
std::optional<std::wstring> candidate_in(std::wstring_view directory, std::wstring_view name,
                                         SearchSystem& system) {
  std::wstring candidate = join_path(directory, name);
  // An absolute candidate skips the system call; a PATH entry such as "tools" goes through
  // full_path, so the result no longer depends on the current directory.
  if (!is_relative_path(candidate)) return candidate;
  return system.full_path(candidate);
}

// The directories of a place of the search, in order: none when the
// system's query fails.
std::vector<std::wstring> directories_at(SearchPlace place, SearchSystem& system) {
  std::optional<std::wstring> directory;
  switch (place) {
    case SearchPlace::ExecutableDirectory: directory = system.executable_directory(); break;
    case SearchPlace::SystemDirectory: directory = system.system_directory(); break;
    case SearchPlace::WindowsDirectory: directory = system.windows_directory(); break;
    case SearchPlace::PathEntries: {
      std::optional<std::wstring> path = system.path_variable();
      return path ? split_path_list(*path) : std::vector<std::wstring>{};
    }
  }
  std::vector<std::wstring> directories;
  if (directory) directories.push_back(std::move(*directory));
  return directories;
}

}  // namespace

// For example, "C:\a;b";;D:\c with the quotes as shown gives C:\a;b and D:\c. An unclosed quote
// makes the rest of the list, semicolons included, part of one entry.
std::vector<std::wstring> split_path_list(std::wstring_view list) {
  std::vector<std::wstring> entries;
  std::wstring entry;
  bool quoted = false;
  for (wchar_t c : list) {
    if (c == L'"') {
      quoted = !quoted;
    } else if (c == L';' && !quoted) {
      if (!entry.empty()) entries.push_back(std::move(entry));
      // A moved-from string has an unspecified value, so it must be cleared before the next entry
      // is collected.
      entry.clear();
    } else {
      entry += c;
    }
  }
  if (!entry.empty()) entries.push_back(std::move(entry));
  return entries;
}

std::wstring join_path(std::wstring_view directory, std::wstring_view name) {
  std::wstring path(directory);
  // The empty check must come first, since back() needs a character; an empty directory yields
  // "\name".
  if (path.empty() || !is_separator(path.back())) path += L'\\';
  path += name;
  return path;
}

// "\x" and "C:x" count as relative, since they still depend on the current drive or on a drive's
// current directory.
bool is_relative_path(std::wstring_view path) {
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) return false;
  if (path.size() >= 3 && path[1] == L':' && is_separator(path[2])) return false;
  return true;
}

SearchSystem& process_search_system() {
  // Constant initialization makes the object usable from other static initializers, whatever their
  // order.
  static constinit ProcessSearchSystem system;
  return system;
}

std::optional<std::wstring> locate_program(std::string_view program, SearchSystem& system) {
  std::wstring name = to_wide(program);
  if (program.find_first_of("/\\") != std::string_view::npos) {
    if (ends_with_exe(program)) return name;
    std::wstring extended = name + L".exe";
    if (system.exists(extended)) return extended;
    return name;
  }

  if (program.find('.') == std::string_view::npos) name += L".exe";
  for (SearchPlace place : kSearchOrder) {
    for (const std::wstring& directory : directories_at(place, system)) {
      std::optional<std::wstring> candidate = candidate_in(directory, name, system);
      if (candidate && system.exists(*candidate)) return std::move(*candidate);
    }
  }
  return std::nullopt;
}

// "C:\a/" ends in a separator, while "\\?\C:\a/" does not; an empty string gives false.
bool ends_in_separator(std::string_view program) {
  // Behind "\\?\" only '\' separates: '/' is an ordinary character there.
  bool verbatim = program.starts_with(R"(\\?\)");
  return program.ends_with('\\') || (!verbatim && program.ends_with('/'));
}

std::optional<ProgramPath> find_program(std::string_view program) {
  return locate_program(program, process_search_system());
}

}  // namespace lumvane::platform
