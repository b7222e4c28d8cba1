// Where a step of the program is in its source, for the failure report.
#pragma once

#include <cstddef>
#if !__has_builtin(__builtin_COLUMN)
#include <source_location>
#endif

namespace lumvane {

// Where a step of the program is in its source: the file as the build
// names it (relative to the repository), line and column.
struct SourceLocation {
  const char* file;
  unsigned line;
  unsigned column;

  // The location of a call to the function named `callee`, as a default
  // argument of that function: the call's file and line, and the column of
  // the callee's name there, its first character, whichever compiler builds
  // it.
#if __has_builtin(__builtin_COLUMN)
  // clang records that column for a call.
  template <std::size_t Size>
  static constexpr SourceLocation call_to(const char (&)[Size], const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE(),
                                          unsigned column = __builtin_COLUMN()) {
    return {file, line, column};
  }
#else
  // GCC records the column of the parenthesis that opens the arguments,
  // which comes right after the name in a call by the function's plain
  // name, as every call of ours is.
  template <std::size_t Size>
  static constexpr SourceLocation call_to(
      const char (&)[Size], std::source_location where = std::source_location::current()) {
    return {where.file_name(), where.line(), where.column() - static_cast<unsigned>(Size - 1)};
  }
#endif
};

}  // namespace lumvane
