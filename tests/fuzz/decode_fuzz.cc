// Lossy decoding and the first line, against the reference decoder.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "text.h"
#include "utf8.h"
#include "wording.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::size_t expected_prefix;
  std::string expected = fuzz::reference_lossy(bytes, &expected_prefix);

  FUZZ_CHECK(lumvane::valid_utf8_prefix(bytes) == expected_prefix);
  std::string repaired;
  std::string_view text = lumvane::decode_lossy(bytes, repaired);
  FUZZ_CHECK(text == expected);
  // Valid input is handed back as it is, not copied.
  if (expected_prefix == size) FUZZ_CHECK(text.data() == bytes.data());

  std::string_view line = lumvane::first_line(text);
  if (text.empty()) {
    FUZZ_CHECK(line == lumvane::wording::kNoOutput);
  } else {
    std::size_t end = expected.find('\n');
    if (end == std::string::npos) {
      end = expected.size();
    } else if (end > 0 && expected[end - 1] == '\r') {
      --end;
    }
    FUZZ_CHECK(line == std::string_view(expected).substr(0, end));
    // A view into the decoded text, not a copy.
    FUZZ_CHECK(line.data() == text.data());
  }
  FUZZ_CHECK(fuzz::is_valid_utf8(line));
  return 0;
}
