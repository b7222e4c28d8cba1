/*
 * Checks how a program name is turned into the path to run, from the text helpers up to the whole
 * search. The helpers for splitting, joining and classifying paths are tested on literal strings.
 * The search gets its directories, path list and file lookups from an in-memory FakeSystem, which
 * also records the candidates it is asked about. Tests can therefore assert which paths were
 * looked at and in what order, as well as which one won. That record grows across calls, so a test
 * that searches repeatedly clears it first.
 */
#include "windows/program_search.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/program_search.h"

namespace lumvane::platform {
namespace {

TEST(SplitPathList, SplitsAtSemicolonsOutsideQuotes) {
  struct Case {
    const wchar_t* list;
    std::vector<std::wstring> entries;
  };
  // Quotes hide semicolons and are dropped from the result, and an unclosed quote runs to the end
  // of the list. Empty entries vanish, but blanks are not trimmed: " ; " gives two entries of one
  // space each.
  const Case cases[] = {
      {L"", {}},
      {L"C:\\a;C:\\b", {L"C:\\a", L"C:\\b"}},
      {L";;C:\\a;;;C:\\b;", {L"C:\\a", L"C:\\b"}},
      {L"\"C:\\a;b\";C:\\c", {L"C:\\a;b", L"C:\\c"}},
      {L"C:\\x\"y;z\"w;v", {L"C:\\xy;zw", L"v"}},  // quotes anywhere in an entry
      {L"\"\";\"\"", {}},                          // only quotes: empty, skipped
      {L"\"C:\\open;to the end", {L"C:\\open;to the end"}},
      {L" ; ", {L" ", L" "}},
  };
  for (const Case& c : cases) {
    // The narrow test stream cannot show wide text readably, so the list is converted by
    // PrintToString.
    EXPECT_EQ(split_path_list(c.list), c.entries) << testing::PrintToString(std::wstring(c.list));
  }
}

TEST(JoinPath, AddsABackslashUnlessTheDirectoryEndsInASeparator) {
  EXPECT_EQ(join_path(L"C:\\bin", L"tar.exe"), L"C:\\bin\\tar.exe");
  EXPECT_EQ(join_path(L"C:\\", L"tar.exe"), L"C:\\tar.exe");
  // A forward slash counts as a separator too and is kept, not rewritten.
  EXPECT_EQ(join_path(L"C:/bin/", L"tar.exe"), L"C:/bin/tar.exe");
  EXPECT_EQ(join_path(L".", L"tar.exe"), L".\\tar.exe");
}

TEST(IsRelativePath, OnlyDriveRootedAndDoubleSeparatorPathsAreAbsolute) {
  for (const wchar_t* path :
       {L"C:\\x", L"c:/x", L"\\\\server\\share\\x", L"\\\\?\\C:\\x", L"//x"}) {
    EXPECT_FALSE(is_relative_path(path)) << testing::PrintToString(std::wstring(path));
  }
  // "\x" still depends on the current drive and "C:x" on that drive's current directory, so both
  // count as relative.
  for (const wchar_t* path : {L"x", L".\\x", L"..\\x", L"\\x", L"C:x"}) {
    EXPECT_TRUE(is_relative_path(path)) << testing::PrintToString(std::wstring(path));
  }
  // Views cut from a longer text: only what is in the view counts.
  const std::wstring_view rooted = L"C:\\x";
  // "C:" alone is relative; the third character, the backslash, is what makes it absolute.
  EXPECT_TRUE(is_relative_path(rooted.substr(0, 2)));
  EXPECT_FALSE(is_relative_path(rooted.substr(0, 3)));
  const std::wstring_view server = L"\\\\server";
  EXPECT_TRUE(is_relative_path(server.substr(0, 1)));
  EXPECT_FALSE(is_relative_path(server.substr(0, 2)));
}

// A file system of a few paths and fixed search directories.
class FakeSystem final : public SearchSystem {
 public:
  // An empty optional stands for a query that failed.
  std::optional<std::wstring> exe_dir = L"C:\\app";
  std::optional<std::wstring> system_dir = L"C:\\windows\\system32";
  std::optional<std::wstring> windows_dir = L"C:\\windows";
  std::optional<std::wstring> path = L"C:\\tools";
  // Matched character for character, case included, unlike a usual Windows file system.
  std::set<std::wstring> files;
  std::vector<std::wstring> tested;

  std::optional<std::wstring> executable_directory() override { return exe_dir; }
  std::optional<std::wstring> system_directory() override { return system_dir; }
  std::optional<std::wstring> windows_directory() override { return windows_dir; }
  std::optional<std::wstring> path_variable() override { return path; }
  std::optional<std::wstring> full_path(const std::wstring& relative) override {
    // Only a prefix is added: "." and ".." stay in the result as they are.
    return L"C:\\cwd\\" + relative;
  }
  bool exists(const std::wstring& candidate) override {
    tested.push_back(candidate);
    return files.contains(candidate);
  }
};

// Folds "no result" into a text, so that one string comparison covers both outcomes.
std::wstring located(std::string_view program, FakeSystem& system) {
  return locate_program(program, system).value_or(L"(not found)");
}

TEST(EndsInSeparator, OnlyBackslashEndsAVerbatimName) {
  for (std::string_view name : {"bin\\", "bin/", "\\\\?\\C:\\bin\\"}) {
    EXPECT_TRUE(ends_in_separator(name)) << name;
  }
  // Behind "\\?\" a '/' is part of the name.
  for (std::string_view name : {"tar", "bin\\tar", "\\\\?\\C:\\bin/"}) {
    EXPECT_FALSE(ends_in_separator(name)) << name;
  }
}

TEST(LocateProgram, NamesWithADirectoryAreNotSearched) {
  FakeSystem system;
  // The first file is bait: were "./tar" searched for, it would be found in the executable's
  // directory.
  system.files = {L"C:\\app\\tar.exe", L"sub\\tool.exe"};
  EXPECT_EQ(located("D:\\x\\tar.EXE", system), L"D:\\x\\tar.EXE");  // used unchanged
  EXPECT_TRUE(system.tested.empty());
  EXPECT_EQ(located("sub\\tool", system), L"sub\\tool.exe");  // extended when that exists
  EXPECT_EQ(located("sub/other", system), L"sub/other");      // else handed on as given
  EXPECT_EQ(located("./tar", system), L"./tar");
}

// The places in the order of kSearchOrder, and within a place its
// directories in order: each candidate wins over all that come after it.
TEST(LocateProgram, SearchesThePlacesInTheirOrder) {
  FakeSystem system;
  system.path = L"C:\\first;\"C:\\semi;colon\";C:\\last";
  std::vector<std::wstring> order;
  for (SearchPlace place : kSearchOrder) {
    switch (place) {
      case SearchPlace::ExecutableDirectory: order.emplace_back(L"C:\\app\\tar.exe"); break;
      case SearchPlace::SystemDirectory:
        order.emplace_back(L"C:\\windows\\system32\\tar.exe");
        break;
      case SearchPlace::WindowsDirectory: order.emplace_back(L"C:\\windows\\tar.exe"); break;
      case SearchPlace::PathEntries:
        order.insert(order.end(),
                     {L"C:\\first\\tar.exe", L"C:\\semi;colon\\tar.exe", L"C:\\last\\tar.exe"});
        break;
    }
  }
  system.files.insert(order.begin(), order.end());
  for (const std::wstring& expected : order) {
    system.tested.clear();
    EXPECT_EQ(located("tar", system), expected);
    // Nothing after the winner is looked at.
    EXPECT_EQ(system.tested.back(), expected);
    // With the winner gone, the next candidate in order must win the next round.
    system.files.erase(expected);
  }
  system.tested.clear();
  EXPECT_EQ(located("tar", system), L"(not found)");
  // A failed search has tried every candidate once, in order, and nothing else.
  EXPECT_EQ(system.tested, order);
}

TEST(LocateProgram, SkipsDirectoriesWhoseQueryFails) {
  FakeSystem system;
  system.exe_dir.reset();
  system.windows_dir.reset();
  system.path.reset();
  system.files = {L"C:\\windows\\system32\\tar.exe"};
  EXPECT_EQ(located("tar", system), L"C:\\windows\\system32\\tar.exe");
  system.system_dir.reset();
  EXPECT_EQ(located("tar", system), L"(not found)");
}

TEST(LocateProgram, RelativePathEntriesAreMadeAbsolute) {
  FakeSystem system;
  system.path = L".;bin";
  system.files = {L"C:\\cwd\\bin\\tar.exe"};
  EXPECT_EQ(located("tar", system), L"C:\\cwd\\bin\\tar.exe");
  // The last path tested is the hit, so the one before it comes from the "." entry.
  EXPECT_EQ(system.tested.end()[-2], L"C:\\cwd\\.\\tar.exe");
}

TEST(LocateProgram, AddsExeOnlyToNamesWithoutADot) {
  FakeSystem system;
  // "gnu.tar" already has a dot, so it is looked for as it stands and gnu.tar.exe does not match.
  system.files = {L"C:\\tools\\tar.cmd", L"C:\\tools\\gnu.tar.exe"};
  EXPECT_EQ(located("tar.cmd", system), L"C:\\tools\\tar.cmd");
  EXPECT_EQ(located("gnu.tar", system), L"(not found)");
}

}  // namespace
}  // namespace lumvane::platform
