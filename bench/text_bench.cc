// Microbenchmarks of the text helpers on the probe's path: lossy decoding
// and the first-line search, on ASCII, on mixed valid UTF-8 and on text with
// invalid pieces (sparse, and Latin-1 text with one in every few bytes), at
// 1 KiB, 1 MiB and 64 MiB. Each input has its only line
// feed at the very end, so the first-line search scans all of it.
//
// Decoding time must grow with the input, not with its square: text with
// an invalid piece every 62.5 bytes (in mixed text, so that the 64-byte
// blocks and the byte-at-a-time search behind them do the work) at 250 kB and at 2.5 MB (4,000 and
// 40,000 pieces) takes ten times as long at the larger size, where a decoder
// that looks past each piece to the end of the text takes a hundred.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "text.h"

namespace {

enum class Kind { Ascii, Mixed, Invalid, Latin1, Scattered };

std::string make_input(Kind kind, std::size_t size) {
  // Words of one to four bytes per character: Latin, Greek, Cyrillic, CJK,
  // emoji, with ASCII spaces and punctuation between them.
  static constexpr std::string_view kAscii =
      "tar (GNU tar) 1.34 Copyright (C) 2021 Free Software Foundation, Inc. ";
  // Latin-1 text read as UTF-8: every accented letter an invalid piece.
  static constexpr std::string_view kLatin1 =
      "Gr\xFC\xDF"
      "e, d\xE9j\xE0 vu, na\xEFve \xE7"
      "a ";
  static constexpr std::string_view kMixed =
      "Gr\xC3\xBC\xC3\x9F"
      "e \xCE\xB5\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC "
      "\xD0\xBF\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE4\xBD\xA0\xE5\xA5\xBD\xE4\xB8\x96"
      "\xE7\x95\x8C \xF0\x9F\x98\x80\xF0\x9F\x93\xA6 tar 1.34, ";
  std::string_view unit = kind == Kind::Ascii ? kAscii : kind == Kind::Latin1 ? kLatin1 : kMixed;
  std::string text;
  text.reserve(size);
  while (text.size() + unit.size() < size) text += unit;
  while (text.size() + 1 < size) text += 'x';
  text += '\n';
  if (kind == Kind::Invalid) {
    // An invalid piece about every 64 bytes, of the three shapes: a stray
    // continuation byte, a byte that never occurs, a truncated sequence.
    static constexpr std::string_view kPieces[] = {"\x80", "\xFF", "\xE2\x82"};
    std::size_t n = 0;
    for (std::size_t at = 40; at + 4 < size; at += 64, ++n) {
      std::string_view piece = kPieces[n % 3];
      text.replace(at, piece.size(), piece);
    }
  }
  if (kind == Kind::Scattered) {
    // Mixed text and 4 invalid pieces in every 250 bytes, of four shapes.
    static constexpr std::string_view kPieces[] = {"\x80", "\xFF", "\xE2\x82", "\xF0\x9F\x98"};
    std::size_t count = size * 4 / 250;
    for (std::size_t n = 0; n < count; ++n) {
      std::string_view piece = kPieces[n % 4];
      std::size_t at = n * size / count;
      if (at + piece.size() < size) text.replace(at, piece.size(), piece);
    }
  }
  return text;
}

void BM_DecodeLossy(benchmark::State& state, Kind kind) {
  std::string input = make_input(kind, static_cast<std::size_t>(state.range(0)));
  std::string repaired;
  for (auto _ : state) {
    std::string_view text = lumvane::decode_lossy(input, repaired);
    benchmark::DoNotOptimize(text.data());
    benchmark::DoNotOptimize(text.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
}

void BM_FirstLine(benchmark::State& state, Kind kind) {
  std::string input = make_input(kind, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string_view line = lumvane::first_line(input);
    benchmark::DoNotOptimize(line.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(input.size()));
}

void sizes(benchmark::internal::Benchmark* b) { b->Arg(1 << 10)->Arg(1 << 20)->Arg(64 << 20); }

BENCHMARK_CAPTURE(BM_DecodeLossy, ascii, Kind::Ascii)->Apply(sizes);
BENCHMARK_CAPTURE(BM_DecodeLossy, mixed, Kind::Mixed)->Apply(sizes);
BENCHMARK_CAPTURE(BM_DecodeLossy, invalid, Kind::Invalid)->Apply(sizes);
BENCHMARK_CAPTURE(BM_DecodeLossy, latin1, Kind::Latin1)->Apply(sizes);
BENCHMARK_CAPTURE(BM_DecodeLossy, scattered, Kind::Scattered)->Arg(250000)->Arg(2500000);
BENCHMARK_CAPTURE(BM_FirstLine, ascii, Kind::Ascii)->Apply(sizes);
BENCHMARK_CAPTURE(BM_FirstLine, mixed, Kind::Mixed)->Apply(sizes);
BENCHMARK_CAPTURE(BM_FirstLine, invalid, Kind::Invalid)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
