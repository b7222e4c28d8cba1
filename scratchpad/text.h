// The probe's text: lossy UTF-8 decoding and the first line.
#pragma once

#include <string>
#include <string_view>

namespace lumvane {

// Decodes bytes as UTF-8, replacing each invalid piece (a maximal subpart of
// an ill-formed sequence) with U+FFFD. Valid input comes back as the same
// view without a copy; otherwise the repaired text is built in `repaired`
// and the result views it.
std::string_view decode_lossy(std::string_view bytes, std::string& repaired);

// The text before the first line feed, without a carriage return just before
// it; the whole text when it has no line feed; wording::kNoOutput when it
// is empty.
std::string_view first_line(std::string_view text);

}  // namespace lumvane
