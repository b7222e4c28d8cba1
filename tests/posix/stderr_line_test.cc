// The report's writes to standard error as the system sees them: which
// pieces go out together and which alone. Standard error is a socket that
// keeps each write apart.
#include "stderr_line.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace lumvane {
namespace {

// The pieces of a case written together, and through a StderrLine, with
// standard error on `socket`: the size of each write it received.
std::vector<std::size_t> writes_of(const std::vector<std::size_t>& sizes, bool through_line,
                                   int socket) {
  std::vector<std::string> texts;
  for (std::size_t size : sizes) texts.emplace_back(size, 'x');
  if (through_line) {
    StderrLine line;
    for (const std::string& text : texts) line << text;
  } else {
    std::vector<std::string_view> pieces(texts.begin(), texts.end());
    write_stderr_together(pieces);
  }
  std::vector<std::size_t> writes;
  char buffer[1024];
  for (ssize_t got; (got = ::recv(socket, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
    writes.push_back(static_cast<std::size_t>(got));
  }
  return writes;
}

// The line's storage is 512 bytes, by the sizes themselves: pieces that
// fill it exactly go out as one write, one byte more as two.
TEST(StderrLine, PiecesGoTogetherWhenTheyFit) {
  struct Case {
    std::vector<std::size_t> pieces;  // their sizes
    std::vector<std::size_t> writes;
  };
  const Case cases[] = {
      {{2, 0, 3}, {5}},     {{511, 1}, {512}},        {{256, 256}, {512}},           {{512}, {512}},
      {{511, 2}, {511, 2}}, {{300, 300}, {300, 300}}, {{1, 600, 0, 1}, {1, 600, 1}},
  };
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
  int saved = ::dup(STDERR_FILENO);
  ::dup2(ends[0], STDERR_FILENO);
  std::vector<std::vector<std::size_t>> written[2];
  for (bool through_line : {false, true}) {
    for (const Case& c : cases)
      written[through_line].push_back(writes_of(c.pieces, through_line, ends[1]));
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(ends[0]);
  ::close(ends[1]);
  for (bool through_line : {false, true}) {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      EXPECT_EQ(written[through_line][i], cases[i].writes)
          << "case " << i << (through_line ? ", through a StderrLine" : ", written together");
    }
  }
}

}  // namespace
}  // namespace lumvane
