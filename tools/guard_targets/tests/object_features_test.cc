/*
 * Asks ObjectFeatures whether object files and archive members were built with the guard, which
 * their @feat.00 symbol tells. The tests build the input bytes with the fixtures, write them to a
 * temporary directory and pass the file's path and a member's name to compiled_with_guard. The
 * answers come first: lone objects in both COFF forms, then the members of an archive, then
 * members that share a name. The last test damages a good archive or object and expects a refusal
 * that names the file.
 */
#include "object_features.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builders.h"
#include "refusal.h"

namespace guard_targets {
namespace {

using fixtures::archive;
using fixtures::coff_object;
using fixtures::CoffForm;
using fixtures::CoffSymbol;
using fixtures::object_with_features;
using fixtures::refused;
using fixtures::TempDir;

// Bits of the value of @feat.00. Only the first decides the answer; the second stands beside it or
// alone to show that other bits neither give nor hide it.
constexpr std::uint32_t kGuard = 0x800;
constexpr std::uint32_t kSafeSeh = 0x1;

// An auxiliary record that reads as a @feat.00 symbol with the guard's bit.
Bytes feat00_lookalike(std::size_t size) {
  // Laid out as a symbol record is: the eight characters of the name fill the short name field,
  // and the value follows at offset 8.
  Bytes record;
  fixtures::put_text(record, "@feat.00");
  fixtures::put(record, kGuard);
  // Twelve bytes are written so far, so this only adds zeros, up to the size of a symbol record:
  // 18 bytes in a regular object, 20 in a big one.
  record.resize(size);
  return record;
}

TEST(ObjectFeatures, ReadsTheGuardBitOfAnObject) {
  struct Case {
    const char* name;
    Bytes object;
    bool guarded;
  };
  // A look-alike is found only by a reader that takes each record for a symbol, without stepping
  // over as many auxiliary records as the symbol before them counts. Its @feat.00 would say
  // guarded, while the real one after it does not, so the two readings give different answers. The
  // case with two blank auxiliary records checks the other side: stepping over them must land on
  // the real symbol. An import entry has no symbol table, and is unguarded rather than refused.
  const std::vector<Case> cases = {
      {"guard bit", object_with_features(kGuard | kSafeSeh), true},
      {"other bits only", object_with_features(kSafeSeh | 0x4000), false},
      {"no @feat.00", coff_object({{".text", 0, {}}, {"main", 0, {}}}), false},
      {"look-alike in an auxiliary record",
       coff_object({{".file", 0, {feat00_lookalike(18)}}, {"@feat.00", kSafeSeh, {}}}), false},
      {"after auxiliary records",
       coff_object({{".file", 0, {Bytes(18), Bytes(18)}}, {"@feat.00", kGuard, {}}}), true},
      {"big object, guard bit", object_with_features(kGuard, CoffForm::kBig), true},
      {"big object, other bits", object_with_features(kSafeSeh, CoffForm::kBig), false},
      {"big object, look-alike in an auxiliary record",
       coff_object({{".file", 0, {feat00_lookalike(20)}}, {"@feat.00", 0, {}}}, CoffForm::kBig),
       false},
      {"import entry", fixtures::import_object("_setjmp", "msvcrt.dll"), false},
  };
  const TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("input.o", c.object);
    // New for each case, as the cases write different bytes to the same path and no answer may
    // rest on an earlier case's file.
    ObjectFeatures features;
    EXPECT_EQ(features.compiled_with_guard(path, "input.o"), c.guarded);
  }
}

TEST(ObjectFeatures, ReadsEachMemberOfAnArchive) {
  const TempDir dir;
  const std::string path =
      dir.write("libmixed.a", archive({
                                  {"guarded.o", object_with_features(kGuard)},
                                  {"plain.o", object_with_features(kSafeSeh)},
                                  {"a_member_of_a_long_name.o", object_with_features(kGuard)},
                                  {"obj/sub/nested.o", object_with_features(kGuard)},
                                  {"obj/sub/plain.o", object_with_features(0)},
                                  {"msvcrt.dll.0001.o", fixtures::import_object("f", "x.dll")},
                              }));
  struct Query {
    std::string file;
    std::string member;
    bool guarded;
  };
  // The PDB names a file as the link did, with either kind of slash, and
  // a member by its name in the archive, or by a path that ends in it.
  const std::string dos_path = dir.path() + "\\libmixed.a";
  // Guarded and unguarded members alternate, so a constant answer fails. Where a backslash is no
  // separator, dos_path names no file until its slashes are turned.
  const std::vector<Query> queries = {
      {path, "guarded.o", true},
      {path, "plain.o", false},
      {path, "a_member_of_a_long_name.o", true},
      {path, "obj/sub/nested.o", true},
      {path, "obj\\sub\\nested.o", true},
      {path, "obj\\sub\\plain.o", false},
      {path, "C:\\elsewhere\\guarded.o", true},
      {path, "msvcrt.dll.0001.o", false},
      {dos_path, "guarded.o", true},
      {dos_path, "plain.o", false},
  };
  // One reader answers all the queries, so the later ones also check that asking about one member
  // or spelling leaves the next answer alone.
  ObjectFeatures features;
  for (const Query& query : queries) {
    SCOPED_TRACE(query.file + " " + query.member);
    EXPECT_EQ(features.compiled_with_guard(query.file, query.member), query.guarded);
  }
}

// The name alone cannot tell which of the two members the link took, so one unguarded member is
// enough to make the answer false.
TEST(ObjectFeatures, AMemberNameTwoMembersShareIsGuardedOnlyWhenBothAre) {
  struct Case {
    const char* name;
    std::uint32_t first;
    std::uint32_t second;
    bool guarded;
  };
  // Both mixed orders are needed: a reader that keeps the first member fails the second case, and
  // one that keeps the last fails the third.
  const std::vector<Case> cases = {
      {"both guarded", kGuard, kGuard, true},
      {"guarded, then not", kGuard, kSafeSeh, false},
      {"not, then guarded", kSafeSeh, kGuard, false},
  };
  const TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path =
        dir.write("libdup.a", archive({{"dup.o", object_with_features(c.first)},
                                       {"other.o", object_with_features(kGuard)},
                                       {"dup.o", object_with_features(c.second)}}));
    ObjectFeatures features;
    EXPECT_EQ(features.compiled_with_guard(path, "dup.o"), c.guarded);
    // The member between the two keeps its own answer, whatever the shared name gives.
    EXPECT_TRUE(features.compiled_with_guard(path, "other.o"));
  }
}

// The offset of the text in the bytes, which must hold it.
std::size_t offset_of(const Bytes& bytes, std::string_view text) {
  const auto found = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
  if (found == bytes.end()) throw std::logic_error("no such text in the bytes");
  return static_cast<std::size_t>(found - bytes.begin());
}

TEST(ObjectFeatures, RefusesMalformedInputsNamingTheFile) {
  const Bytes good = archive({{"a.o", object_with_features(kGuard)},
                              {"a_member_of_a_long_name.o", object_with_features(kGuard)}});
  // A member's header begins with its name, ended by a slash, so this is also where the header
  // begins. The size is ten characters of decimal text at offset 48 in it.
  const std::size_t member = offset_of(good, "a.o/");
  // A name too long for the header is kept in a table of names, and the header holds a slash and
  // the offset there: 0 for the first.
  const std::size_t long_member = offset_of(good, "/0     ");
  // Overwrites in place, so the length and all other offsets stay as they were.
  const auto patched = [&](std::size_t at, std::string_view text) {
    Bytes bytes = good;
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return bytes;
  };
  Bytes unknown_big_object = object_with_features(kGuard, CoffForm::kBig);
  // The class identifier of a big object begins at byte 12. With one bit of it changed, the header
  // still has the form of a big object's, but of a class the reader does not know.
  unknown_big_object[12] ^= 1;
  Bytes short_symbols = object_with_features(kGuard);
  short_symbols.resize(96 + 18 + 10);  // within the first symbol's auxiliary record

  struct Case {
    const char* name;
    Bytes file;
    std::string member;
    std::string says;
  };
  // The long name's case asks for a.o, whose own header is whole: a bad name anywhere in the
  // archive is refused. Offset 99 is past a table that holds one name of 25 characters. The last
  // three files are bare objects under the name input.a, so the bytes and not the extension must
  // tell the kind of file.
  const std::vector<Case> cases = {
      {"no such member", good, "b.o", "holds no member b.o"},
      {"member size not a number", patched(member + 48, "12x"), "a.o", "no size"},
      {"member size blank", patched(member + 48, "          "), "a.o", "no size"},
      {"member past the end", patched(member + 48, "99999"), "a.o", "truncated"},
      {"long name past the names", patched(long_member, "/99 "), "a.o", "no name"},
      {"object header cut short", Bytes{0x64, 0x86, 0, 0, 0, 0}, "a.o", "truncated"},
      {"symbol table past the end", short_symbols, "a.o", "truncated"},
      {"big object of an unknown class", unknown_big_object, "a.o", "unknown kind"},
  };
  const TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("input.a", c.file);
    ObjectFeatures features;
    EXPECT_TRUE(refused([&] { features.compiled_with_guard(path, c.member); }, {path, c.says}));
  }
  ObjectFeatures features;
  const std::string missing = dir.path() + "/missing.o";
  EXPECT_TRUE(refused([&] { features.compiled_with_guard(missing, "missing.o"); },
                      {"cannot open", missing}));
}

}  // namespace
}  // namespace guard_targets
