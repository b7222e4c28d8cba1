// The program search on POSIX behind find_program (platform/program_search.h),
// with the seam its tests fake: a name with a '/' is used as given; a bare
// name is searched for in the places of kSearchOrder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumvane::platform {

// `directory` and `name` with a '/' between them, unless the directory
// already ends in one.
std::string join_path(std::string_view directory, std::string_view name);

// What the search asks of the system. A query that fails gives nothing, and
// the search then skips what depended on it.
class SearchSystem {
 public:
  virtual ~SearchSystem() = default;
  // The directory of the running executable, where the system can tell it.
  virtual std::optional<std::string> executable_directory() = 0;
  // PATH as the process has it; nothing when it is unset.
  virtual std::optional<std::string_view> path_variable() = 0;
  // The system's default path, for when PATH is unset.
  virtual std::string default_path() = 0;
  virtual std::optional<std::string> current_directory() = 0;
  // Whether anything exists at the path (a directory counts).
  virtual bool exists(const std::string& path) = 0;
};

// The search system of the running process.
SearchSystem& process_search_system();

// Where a bare name is looked for.
enum class SearchPlace {
  ExecutableDirectory,  // the running executable's directory
  PathEntries,          // each entry of PATH, or of the system's default path when it is unset
};

// The search order, first to last. The manual page lists the same places
// in the same order, and a test holds the two together.
inline constexpr SearchPlace kSearchOrder[] = {
    SearchPlace::ExecutableDirectory,
    SearchPlace::PathEntries,
};

// The path to start for `program`; nothing when the search finds none.
// Relative PATH entries count from the current directory; empty ones are
// skipped.
std::optional<std::string> locate_program(std::string_view program, SearchSystem& system);

}  // namespace lumvane::platform
