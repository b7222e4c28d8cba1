// What the fuzz targets share: a check that stops the run, a reader for the
// fuzzer's bytes, and a UTF-8 decoder written from the encoding's table of
// well-formed sequences, as the oracle the lossy decoding is compared with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

namespace fuzz {

// Takes bytes from the front of the input; zeros once it is used up.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return size_ == 0; }
  std::uint8_t byte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  std::string_view bytes(std::size_t count) {
    if (count > size_) count = size_;
    std::string_view taken(reinterpret_cast<const char*>(data_), count);
    data_ += count;
    size_ -= count;
    return taken;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The well-formed byte sequences of UTF-8: for each range of lead bytes, the
// range its second byte must fall in and the length of the sequence. Bytes
// after the second are 80..BF.
struct Form {
  unsigned lead_low, lead_high, second_low, second_high, length;
};
inline constexpr Form kForms[] = {
    {0x00, 0x7F, 0x00, 0x00, 1}, {0xC2, 0xDF, 0x80, 0xBF, 2}, {0xE0, 0xE0, 0xA0, 0xBF, 3},
    {0xE1, 0xEC, 0x80, 0xBF, 3}, {0xED, 0xED, 0x80, 0x9F, 3}, {0xEE, 0xEF, 0x80, 0xBF, 3},
    {0xF0, 0xF0, 0x90, 0xBF, 4}, {0xF1, 0xF3, 0x80, 0xBF, 4}, {0xF4, 0xF4, 0x80, 0x8F, 4},
};

// How many bytes at `at` make one well-formed character (0 when none do),
// and how many of them match before the first that does not (`matched`, at
// least 1): the maximal subpart that one U+FFFD replaces.
inline std::size_t character_at(std::string_view text, std::size_t at, std::size_t& matched) {
  unsigned lead = static_cast<unsigned char>(text[at]);
  matched = 1;
  for (const Form& form : kForms) {
    if (lead < form.lead_low || lead > form.lead_high) continue;
    for (unsigned k = 1; k < form.length; ++k) {
      if (at + k >= text.size()) return 0;
      unsigned next = static_cast<unsigned char>(text[at + k]);
      unsigned low = k == 1 ? form.second_low : 0x80;
      unsigned high = k == 1 ? form.second_high : 0xBF;
      if (next < low || next > high) return 0;
      matched = k + 1;
    }
    return form.length;
  }
  return 0;
}

// Lossy decoding, the plain way: copy each well-formed character, put one
// U+FFFD for each maximal subpart of an ill-formed one.
inline std::string reference_lossy(std::string_view bytes, std::size_t* valid_prefix = nullptr) {
  std::string text;
  bool valid_so_far = true;
  if (valid_prefix) *valid_prefix = bytes.size();
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t matched;
    std::size_t length = character_at(bytes, at, matched);
    if (length > 0) {
      text.append(bytes.substr(at, length));
      at += length;
    } else {
      if (valid_so_far && valid_prefix) *valid_prefix = at;
      valid_so_far = false;
      text.append(kReplacement);
      at += matched;
    }
  }
  return text;
}

inline bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    std::size_t matched;
    std::size_t length = character_at(text, at, matched);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// The code point of the well-formed character of `length` bytes at `p`.
inline char32_t code_point(const unsigned char* p, std::size_t length) {
  static constexpr unsigned kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t code = p[0] & kLeadMask[length];
  for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (p[k] & 0x3F);
  return code;
}

}  // namespace fuzz
