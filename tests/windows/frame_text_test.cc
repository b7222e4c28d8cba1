// A backtrace's names and paths as the report shows them.
#include "frame_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace lumvane::platform {
namespace {

TEST(ReadableName, TheAnonymousNamespaceSpeltAsElsewhereCutToFit) {
  char out[64];
  readable_name("`anonymous namespace'::stop", out);
  EXPECT_STREQ(out, "(anonymous namespace)::stop");
  readable_name("a::`anonymous namespace'::b::`anonymous namespace'::c", out);
  EXPECT_STREQ(out, "a::(anonymous namespace)::b::(anonymous namespace)::c");
  readable_name("lumvane::probe", out);
  EXPECT_STREQ(out, "lumvane::probe");
  char small[8];
  readable_name("`anonymous namespace'::stop", small);
  EXPECT_STREQ(small, "(anonym");
  readable_name("lumvane::probe", small);
  EXPECT_STREQ(small, "lumvane");
}

// What a path becomes; "(refused)" when it does not fit. The storage past the
// path's end is left as it was.
std::string shaped(std::wstring_view path, std::wstring_view current, std::size_t size = 64) {
  char out[64];
  std::memset(out, '\\', sizeof out);
  if (!source_path(path, current, {out, size})) return "(refused)";
  std::size_t length = std::strlen(out);
  EXPECT_EQ(std::string(out + length + 1, sizeof out - length - 1),
            std::string(sizeof out - length - 1, '\\'))
      << "written past the path's end";
  return out;
}

TEST(SourcePath, RepositoryRelativeWithSlashes) {
  EXPECT_EQ(shaped(L"scratchpad\\windows\\stack.cpp", L""), "scratchpad/windows/stack.cpp");
  // Wine's dbghelp joins it to the current directory, with or without a
  // separator at its end; a directory that only starts alike stays.
  EXPECT_EQ(shaped(L"C:\\work\\scratchpad\\lumvane.cpp", L"C:\\work"), "scratchpad/lumvane.cpp");
  EXPECT_EQ(shaped(L"C:\\work\\scratchpad\\lumvane.cpp", L"C:\\work\\"), "scratchpad/lumvane.cpp");
  EXPECT_EQ(shaped(L"C:\\workshop\\lumvane.cpp", L"C:\\work"), "C:/workshop/lumvane.cpp");
  EXPECT_EQ(shaped(L"caf\u00e9\\x.cpp", L""), "caf\xc3\xa9/x.cpp");
  EXPECT_EQ(shaped(L"", L""), "");
  // One byte too long for its storage, with the NUL: refused.
  EXPECT_EQ(shaped(L"scratchpad\\a.cpp", L"", 17), "scratchpad/a.cpp");
  EXPECT_EQ(shaped(L"scratchpad\\ab.cpp", L"", 17), "(refused)");
}

}  // namespace
}  // namespace lumvane::platform
