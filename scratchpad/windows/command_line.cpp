/*
 * Joins a program name and its arguments into one string, holding back each run of backslashes
 * until what follows it shows whether the run must be doubled.
 */
#include "command_line.h"

namespace lumvane::platform {

void append_argument(std::wstring& line, std::wstring_view arg) {
  bool quote = arg.empty() || arg.find_first_of(L" \t") != std::wstring_view::npos;
  if (quote) line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Backslashes count as escapes only before a quote, so a\"b is written a\\\"b: one backslash
      // becomes two, plus one for the quote.
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  if (quote) {
    line.append(backslashes * 2, L'\\');
    line += L'"';
  } else {
    line.append(backslashes, L'\\');
  }
}

std::wstring build_command_line(std::wstring_view program, std::span<const std::wstring> args) {
  std::wstring line;
  line += L'"';
  line += program;
  line += L'"';
  for (const std::wstring& arg : args) {
    line += L' ';
    append_argument(line, arg);
  }
  return line;
}

}  // namespace lumvane::platform
