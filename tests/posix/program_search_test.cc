#include "posix/program_search.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "platform/program_search.h"

namespace lumvane::platform {
namespace {

// A file system of a few paths and fixed search directories.
class FakeSystem final : public SearchSystem {
 public:
  std::optional<std::string> exe_dir = "/opt/app/bin";
  std::optional<std::string> path = "/usr/bin";
  std::optional<std::string> cwd = "/home/user";
  std::set<std::string> files;
  // Every candidate in the order asked, found or not; a test that searches again with the same
  // system clears it first.
  std::vector<std::string> tested;

  std::optional<std::string> executable_directory() override { return exe_dir; }
  // The view points into the path field, so path must not change while a search still uses it.
  std::optional<std::string_view> path_variable() override { return path; }
  std::string default_path() override { return "/bin:/usr/bin"; }
  std::optional<std::string> current_directory() override { return cwd; }
  bool exists(const std::string& candidate) override {
    tested.push_back(candidate);
    return files.contains(candidate);
  }
};

std::string located(std::string_view program, FakeSystem& system) {
  return locate_program(program, system).value_or("(not found)");
}

TEST(EndsInSeparator, OnlyASlashSeparates) {
  for (std::string_view name : {"bin/", "/", "./tar/"}) {
    EXPECT_TRUE(ends_in_separator(name)) << name;
  }
  // A backslash is an ordinary character in a POSIX name.
  for (std::string_view name : {"tar", "bin/tar", "bin\\"}) {
    EXPECT_FALSE(ends_in_separator(name)) << name;
  }
}

TEST(LocateProgram, NamesWithASlashAreNotSearched) {
  FakeSystem system;
  // No file exists in this system, yet the name comes back as given: a slash means it is not even
  // tested.
  EXPECT_EQ(located("./tar", system), "./tar");
  EXPECT_EQ(located("/nowhere/tar", system), "/nowhere/tar");
  EXPECT_TRUE(system.tested.empty());
}

// The places in the order of kSearchOrder, and within a place its
// directories in order: each candidate wins over all that come after it.
TEST(LocateProgram, SearchesThePlacesInTheirOrder) {
  FakeSystem system;
  system.path = "/first::/usr/bin/:rel:";
  std::vector<std::string> order;
  for (SearchPlace place : kSearchOrder) {
    switch (place) {
      case SearchPlace::ExecutableDirectory: order.emplace_back("/opt/app/bin/tar"); break;
      case SearchPlace::PathEntries:
        order.insert(order.end(), {"/first/tar", "/usr/bin/tar", "/home/user/rel/tar"});
        break;
    }
  }
  system.files.insert(order.begin(), order.end());
  for (const std::string& expected : order) {
    system.tested.clear();
    EXPECT_EQ(located("tar", system), expected);
    EXPECT_EQ(system.tested.back(), expected);  // nothing after the winner
    system.files.erase(expected);
  }
  system.tested.clear();
  EXPECT_EQ(located("tar", system), "(not found)");
  EXPECT_EQ(system.tested, order);
}

TEST(LocateProgram, SkipsWhatItCannotAsk) {
  struct Case {
    const char* name;
    std::optional<std::string> exe_dir;
    std::optional<std::string> path;
    std::optional<std::string> cwd;
    std::vector<std::string> tested;
  };
  const Case cases[] = {
      // No /proc: the executable's directory is left out.
      {"no executable directory", std::nullopt, "/usr/bin", "/cwd", {"/usr/bin/tar"}},
      // PATH unset: the system's default path.
      {"PATH unset", "/app", std::nullopt, "/cwd", {"/app/tar", "/bin/tar", "/usr/bin/tar"}},
      // PATH set but empty: nothing more.
      {"PATH empty", "/app", "", "/cwd", {"/app/tar"}},
      // No current directory: relative entries are left out.
      {"no current directory", std::nullopt, "rel:/usr/bin", std::nullopt, {"/usr/bin/tar"}},
  };
  for (const Case& c : cases) {
    FakeSystem system;
    system.exe_dir = c.exe_dir;
    system.path = c.path;
    system.cwd = c.cwd;
    EXPECT_EQ(located("tar", system), "(not found)") << c.name;
    EXPECT_EQ(system.tested, c.tested) << c.name;
  }
}

TEST(JoinPath, AddsASlashUnlessThereIsOne) {
  EXPECT_EQ(join_path("/usr/bin", "tar"), "/usr/bin/tar");
  EXPECT_EQ(join_path("/", "tar"), "/tar");
  EXPECT_EQ(join_path("rel/", "tar"), "rel/tar");
}

}  // namespace
}  // namespace lumvane::platform
