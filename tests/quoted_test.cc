/*
 * Runs a table of UTF-8 texts through append_quoted and compares each result, surrounding quotes
 * included, with the exact bytes expected.
 */
#include "quoted.h"

#include <gtest/gtest.h>

#include <string>

namespace lumvane {
namespace {

TEST(Quoted, EscapesAndPrintableText) {
  struct Case {
    // A std::string rather than a C string, so that the case with a zero byte keeps all 3 of its
    // bytes.
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"no such thing", R"("no such thing")"},
      {"", R"("")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      {"tab\there", R"("tab\there")"},
      {"line\r\nfeed", R"("line\r\nfeed")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"it's", R"("it's")"},
      {"\x7F", R"("\u{7f}")"},
      {"\x1B[0m", R"("\u{1b}[0m")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"\xC2\xA0", R"("\u{a0}")"},        // no-break space is not printable
      {"e\xCC\x81", R"("e\u{301}")"},     // combining acute extends a grapheme
      {"\xE2\x80\x8B", R"("\u{200b}")"},  // zero width space, a format character
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"\xF3\xA0\x80\x81", R"("\u{e0001}")"},
      {"\xFF", "\"\xEF\xBF\xBD\""},
      {"\v\f", R"("\u{b}\u{c}")"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, since append_quoted adds to what the string holds.
    std::string out;
    append_quoted(out, c.text);
    EXPECT_EQ(out, c.quoted) << testing::PrintToString(c.text);
  }
}

}  // namespace
}  // namespace lumvane
