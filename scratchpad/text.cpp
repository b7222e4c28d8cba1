/*
 * Cleans up raw bytes for display, copying only when a repair is needed: the views returned point
 * into the input, the caller's `repaired` or a fixed wording, so these must outlive them.
 */
#include "text.h"

#include <cstring>

#include "utf8.h"
#include "wording.h"

namespace lumvane {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string_view decode_lossy(std::string_view bytes, std::string& repaired) {
  std::size_t valid = valid_utf8_prefix(bytes);
  if (valid == bytes.size()) return bytes;

  repaired.clear();
  repaired.reserve(bytes.size() + kReplacement.size());
  for (std::size_t i = 0; i < bytes.size();) {
    Utf8Prefix cut = utf8_prefix(bytes.substr(i));
    repaired.append(bytes.substr(i, cut.valid));
    // The rest was valid to its end, so no U+FFFD may follow it.
    if (cut.invalid == 0) break;
    repaired.append(kReplacement);
    i += cut.valid + cut.invalid;
  }
  return repaired;
}

std::string_view first_line(std::string_view text) {
  if (text.empty()) return wording::kNoOutput;
  const char* p = text.data();
  std::size_t n = text.size();
  std::size_t i = 0;
  // A bulk search pays off only on longer texts.
  if (n >= 16) {
    const void* found = std::memchr(p, '\n', n);
    i = found ? static_cast<std::size_t>(static_cast<const char*>(found) - p) : n;
  } else {
    while (i < n && p[i] != '\n') ++i;
  }
  if (i == n) return text;
  // For "ab\r\ncd", i drops from 3 to 2, giving "ab"; i > 0 keeps a leading line feed from reading
  // before the text.
  if (i > 0 && p[i - 1] == '\r') --i;
  return text.substr(0, i);
}

}  // namespace lumvane
