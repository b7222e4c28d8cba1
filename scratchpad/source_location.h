// Where a step of the program is in its source, for the failure report.
#pragma once

#if !__has_builtin(__builtin_COLUMN)
#include <source_location>
#endif

namespace lumvane {

// Where a step of the program is in its source: the file as the build
// names it (relative to the repository), line and column. As a default
// argument it records the caller's location.
struct SourceLocation {
  const char* file;
  unsigned line;
  unsigned column;

#if __has_builtin(__builtin_COLUMN)
  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE(),
                                          unsigned column = __builtin_COLUMN()) {
    return {file, line, column};
  }
#else
  static constexpr SourceLocation current(
      std::source_location where = std::source_location::current()) {
    return {where.file_name(), where.line(), where.column()};
  }
#endif
};

}  // namespace lumvane
