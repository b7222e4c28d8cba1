#include "wide.h"

#include <gtest/gtest.h>

#include <string>

namespace lumvane::platform {
namespace {

// UTF-8 to UTF-16 around U+10000, where a character takes two units, and
// past the last one; each invalid piece is one U+FFFD.
TEST(ToWide, CharactersFromU10000OnTakeASurrogatePair) {
  struct Case {
    const char* utf8;
    std::u16string units;
  };
  const Case cases[] = {
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x90\x80\x80", {0xD800, 0xDC00}},  // U+10000
      {"\xF0\x90\x8F\xBF", {0xD800, 0xDFFF}},  // U+103FF
      {"\xF0\x90\x90\x80", {0xD801, 0xDC00}},  // U+10400
      {"\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},  // U+1F600
      {"\xF4\x8F\xBF\xBF", {0xDBFF, 0xDFFF}},  // U+10FFFF
      {"a\xF0\x90\x80\x80z", {u'a', 0xD800, 0xDC00, u'z'}},
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
      {"\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // U+FFFF, overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xF0\x90\x80", u"\uFFFD"},                        // cut short at the end
  };
  for (const Case& c : cases) {
    std::wstring wide = to_wide(c.utf8);
    EXPECT_EQ(std::u16string(wide.begin(), wide.end()), c.units)
        << testing::PrintToString(std::string(c.utf8));
  }
}

}  // namespace
}  // namespace lumvane::platform
