#include "text.h"

#include <array>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumvane {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool in(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// Decodes the character at p[0..n), n > 0.
Utf8Step decode_one(const unsigned char* p, std::size_t n) {
  unsigned char lead = p[0];
  if (lead < 0x80) return {lead, 1, true};

  std::size_t length;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t code;
  if (in(lead, 0xC2, 0xDF)) {
    length = 2;
    code = lead & 0x1F;
  } else if (in(lead, 0xE0, 0xEF)) {
    length = 3;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (in(lead, 0xF0, 0xF4)) {
    length = 4;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0, 1, false};
  }

  for (std::size_t i = 1; i < length; ++i) {
    if (i >= n || !in(p[i], low, high)) return {0, i, false};
    code = (code << 6) | (p[i] & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return {code, length, true};
}

// The length of the ASCII run at the front. With SSE2 (part of every
// x86-64): blocks of 64 bytes while they are all ASCII, then 16 at a time,
// where the first non-ASCII byte is found at once. Elsewhere: blocks of 32
// bytes, then 8 at a time. The last few bytes go one by one.
std::size_t ascii_prefix(const unsigned char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  while (i + 64 <= n) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) break;
    i += 64;
  }
  while (i + 16 <= n) {
    int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    if (high != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(high)));
    i += 16;
  }
#else
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  while (i + 32 <= n) {
    std::uint64_t w[4];
    std::memcpy(w, p + i, sizeof w);
    if (((w[0] | w[1] | w[2] | w[3]) & kHighBits) != 0) break;
    i += 32;
  }
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, p + i, sizeof w);
    if ((w & kHighBits) != 0) break;
    i += 8;
  }
#endif
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// Validation as a finite automaton over bytes. Each state is a bit offset
// into a 64-bit row, and the row of a byte holds, at each state's offset,
// the state that byte leads to: one load and one shift per byte, with no
// branch. kError absorbs: once there, every byte keeps it there.
enum State : unsigned {
  kAccept = 0,    // between characters
  kError = 6,     // an invalid piece was met
  kTail1 = 12,    // one continuation byte (80..BF) still needed
  kTail2 = 18,    // two
  kTail3 = 24,    // three
  kAfterE0 = 30,  // second byte must be A0..BF, then one more
  kAfterED = 36,  // 80..9F, then one more
  kAfterF0 = 42,  // 90..BF, then two more
  kAfterF4 = 48,  // 80..8F, then two more
};

constexpr State next_state(State state, unsigned byte) {
  auto within = [byte](unsigned low, unsigned high) { return byte >= low && byte <= high; };
  switch (state) {
    case kAccept:
      if (byte < 0x80) return kAccept;
      if (within(0xC2, 0xDF)) return kTail1;
      if (byte == 0xE0) return kAfterE0;
      if (byte == 0xED) return kAfterED;
      if (within(0xE1, 0xEF)) return kTail2;
      if (byte == 0xF0) return kAfterF0;
      if (byte == 0xF4) return kAfterF4;
      if (within(0xF1, 0xF3)) return kTail3;
      return kError;
    case kTail1: return within(0x80, 0xBF) ? kAccept : kError;
    case kTail2: return within(0x80, 0xBF) ? kTail1 : kError;
    case kTail3: return within(0x80, 0xBF) ? kTail2 : kError;
    case kAfterE0: return within(0xA0, 0xBF) ? kTail1 : kError;
    case kAfterED: return within(0x80, 0x9F) ? kTail1 : kError;
    case kAfterF0: return within(0x90, 0xBF) ? kTail2 : kError;
    case kAfterF4: return within(0x80, 0x8F) ? kTail2 : kError;
    case kError: return kError;
  }
  return kError;
}

constexpr std::array<std::uint64_t, 256> kTransitions = [] {
  constexpr State kStates[] = {kAccept,  kError,   kTail1,   kTail2,  kTail3,
                               kAfterE0, kAfterED, kAfterF0, kAfterF4};
  std::array<std::uint64_t, 256> rows{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    for (State state : kStates) {
      rows[byte] |= std::uint64_t{next_state(state, byte)} << state;
    }
  }
  return rows;
}();

// The state is kept as the whole shifted row; only its low six bits count.
// The mask on the shift count costs nothing where the hardware masks it.
inline std::uint64_t step(std::uint64_t state, unsigned char byte) {
  return kTransitions[byte] >> (state & 63);
}

inline unsigned state_of(std::uint64_t state) { return static_cast<unsigned>(state & 63); }

// Byte by byte from a character boundary: the end of the last complete
// character before an invalid piece or the end of the text.
std::size_t exact_prefix(const unsigned char* p, std::size_t begin, std::size_t n) {
  std::uint64_t state = kAccept;
  std::size_t last = begin;
  for (std::size_t i = begin; i < n; ++i) {
    state = step(state, p[i]);
    if (state_of(state) == kError) break;
    if (state_of(state) == kAccept) last = i + 1;
  }
  return last;
}

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view bytes) {
  const unsigned char* p = bytes_of(bytes);
  std::size_t n = bytes.size();
  std::size_t i = 0;
  // Runs of ASCII are skipped in bulk. The character that ends a run is
  // checked on its own, so that text broken there (Latin-1 read as UTF-8)
  // stops at once. Other text goes through the automaton in blocks of 64
  // bytes, checked once per block; a block that ends in an error, or inside
  // the last character, is gone over again one byte at a time to find where
  // the valid text ends.
  constexpr std::size_t kBlock = 64;
  for (;;) {
    i += ascii_prefix(p + i, n - i);
    if (i == n) return n;
    std::size_t begin = i;
    std::uint64_t state = step(kAccept, p[i++]);
    while (i < n && state_of(state) != kAccept && state_of(state) != kError) {
      state = step(state, p[i++]);
    }
    if (state_of(state) != kAccept) return begin;
    begin = i;
    if (n - i >= kBlock) {
      const unsigned char* q = p + i;
      for (std::size_t k = 0; k < kBlock; k += 4) {
        state = step(state, q[k]);
        state = step(state, q[k + 1]);
        state = step(state, q[k + 2]);
        state = step(state, q[k + 3]);
      }
      i += kBlock;
    }
    // The rest of the block's last character, or a short tail.
    while (i < n && state_of(state) != kAccept && state_of(state) != kError) {
      state = step(state, p[i++]);
    }
    if (i == begin) {
      while (i < n && state_of(state) != kError) state = step(state, p[i++]);
    }
    if (state_of(state) != kAccept) return exact_prefix(p, begin, n);
    if (i == n) return n;
  }
}

std::string_view decode_lossy(std::string_view bytes, std::string& repaired) {
  std::size_t valid = valid_utf8_prefix(bytes);
  if (valid == bytes.size()) return bytes;

  repaired.clear();
  repaired.reserve(bytes.size() + kReplacement.size());
  const unsigned char* p = bytes_of(bytes);
  std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    std::size_t good = i + valid_utf8_prefix(bytes.substr(i));
    repaired.append(bytes.data() + i, good - i);
    if (good == n) break;
    repaired.append(kReplacement);
    i = good + decode_one(p + good, n - good).size;
  }
  return repaired;
}

std::string_view first_line(std::string_view text) {
  if (text.empty()) return "?";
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
  if (i > 0 && p[i - 1] == '\r') --i;
  return text.substr(0, i);
}

Utf8Step utf8_step(std::string_view bytes) {
  return decode_one(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::size_t utf8_sequence_length(char lead) {
  auto byte = static_cast<unsigned char>(lead);
  return in(byte, 0xC2, 0xDF) ? 2 : in(byte, 0xE0, 0xEF) ? 3 : in(byte, 0xF0, 0xF4) ? 4 : 1;
}

bool is_utf8_continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace lumvane
