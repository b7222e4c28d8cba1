#include "utf8.h"

#include <array>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumvane {
namespace {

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

// The UTF-8 rules, as a finite automaton over bytes: next_state() is the
// one place that says which bytes make a character, and the table below,
// the decoder of one character and the lengths of sequences all follow
// from it. Each state is a bit offset into a 64-bit row, and the row of a
// byte holds, at each state's offset, the state that byte leads to: one
// load and one shift per byte, with no branch. kError absorbs: once there,
// every byte keeps it there.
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

// The invalid piece that begins at `begin` and that the automaton refused
// at `refused` (or that the end cut short, `refused` == n): the bytes
// before the one it refused, at least one.
Utf8Prefix invalid_at(std::size_t begin, std::size_t refused, std::size_t n) {
  if (refused == n) return {begin, n - begin};
  return {begin, refused > begin ? refused - begin : 1};
}

// Byte by byte from a character boundary: the end of the last complete
// character before an invalid piece or the end of the text, and the piece.
Utf8Prefix exact_prefix(const unsigned char* p, std::size_t begin, std::size_t n) {
  std::uint64_t state = kAccept;
  std::size_t last = begin;
  for (std::size_t i = begin; i < n; ++i) {
    state = step(state, p[i]);
    if (state_of(state) == kError) return invalid_at(last, i, n);
    if (state_of(state) == kAccept) last = i + 1;
  }
  return last == n ? Utf8Prefix{n, 0} : invalid_at(last, n, n);
}

const unsigned char* bytes_of(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Decodes the character at p[0..n), n > 0, by the automaton: the bytes up
// to the one that brings it back between characters, or the invalid piece
// before the first byte it refuses.
Utf8Step decode_one(const unsigned char* p, std::size_t n) {
  if (p[0] < 0x80) return {p[0], 1, true};
  std::uint64_t state = kAccept;
  char32_t code = 0;
  for (std::size_t i = 0; i < n; ++i) {
    state = step(state, p[i]);
    if (state_of(state) == kError) return {0, i == 0 ? 1 : i, false};
    code = (code << 6) | (p[i] & 0x3Fu);
    if (state_of(state) == kAccept) {
      // The lead's marker bits came in with its payload: a character of k
      // bytes carries 5k + 1 bits.
      std::size_t size = i + 1;
      return {code & ((char32_t{1} << (5 * size + 1)) - 1), size, true};
    }
  }
  return {0, n, false};
}

// How many more bytes the automaton needs from `state` to be back between
// characters: it follows the lowest byte each state takes.
constexpr std::size_t bytes_to_accept(State state) {
  std::size_t count = 0;
  while (state != kAccept && state != kError) {
    unsigned byte = 0;
    while (byte < 255 && next_state(state, byte) == kError) ++byte;
    state = next_state(state, byte);
    ++count;
  }
  return count;
}

constexpr std::array<std::uint8_t, 256> kSequenceLengths = [] {
  std::array<std::uint8_t, 256> lengths{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    lengths[byte] = static_cast<std::uint8_t>(1 + bytes_to_accept(next_state(kAccept, byte)));
  }
  return lengths;
}();

}  // namespace

Utf8Prefix utf8_prefix(std::string_view bytes) {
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
    if (i == n) return {n, 0};
    std::size_t begin = i;
    std::uint64_t state = step(kAccept, p[i++]);
    while (i < n && state_of(state) != kAccept && state_of(state) != kError) {
      state = step(state, p[i++]);
    }
    if (state_of(state) == kError) return invalid_at(begin, i - 1, n);
    if (state_of(state) != kAccept) return invalid_at(begin, n, n);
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
    if (i == n) return {n, 0};
  }
}

Utf8Step utf8_step(std::string_view bytes) { return decode_one(bytes_of(bytes), bytes.size()); }

std::size_t utf8_sequence_length(char lead) {
  return kSequenceLengths[static_cast<unsigned char>(lead)];
}

// A continuation byte is what the automaton takes when one is still due.
bool is_utf8_continuation(char byte) {
  return state_of(step(kTail1, static_cast<unsigned char>(byte))) != kError;
}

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
