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

TEST(StderrLine, PiecesGoTogetherWhenTheyFit) {
  struct Case {
    std::vector<std::size_t> pieces;  // their sizes
    std::vector<std::size_t> writes;
  };
  const std::size_t fits = StderrLine::kCapacity;
  const Case cases[] = {
      {{2, 0, 3}, {5}},
      {{fits - 1, 1}, {fits}},
      {{fits}, {fits}},
      {{fits - 1, 2}, {fits - 1, 2}},
      {{1, 600, 0, 1}, {1, 600, 1}},
  };
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
  int saved = ::dup(STDERR_FILENO);
  ::dup2(ends[0], STDERR_FILENO);
  std::vector<std::vector<std::size_t>> written;
  for (const Case& c : cases) {
    std::vector<std::string> texts;
    for (std::size_t size : c.pieces) texts.emplace_back(size, 'x');
    std::vector<std::string_view> pieces(texts.begin(), texts.end());
    write_stderr_together(pieces);
    std::vector<std::size_t>& writes = written.emplace_back();
    char buffer[1024];
    for (ssize_t got; (got = ::recv(ends[1], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
      writes.push_back(static_cast<std::size_t>(got));
    }
  }
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(ends[0]);
  ::close(ends[1]);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(written[i], cases[i].writes) << "case " << i;
  }
}

}  // namespace
}  // namespace lumvane
