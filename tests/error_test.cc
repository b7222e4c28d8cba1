/*
 * Pins down the names of the error kinds, the two ways an IoError is written out, and what a
 * Result does when misread. The name table is compared with the enumeration value by value. Errors
 * built in three ways then go through the structured form, and two of them through the plain text
 * form as well. The last case reads each Result's wrong side in a child process, which must die.
 */
#include "error.h"

#include <gtest/gtest.h>

#include <memory>

#include "error_text.h"
#include "result.h"

namespace lumvane {
namespace {

TEST(ErrorKind, NamesInOrder) {
  // Position is the enumerator's value: a kind added in the middle needs its name at the same
  // place here.
  const char* names[] = {
      "NotFound",
      "PermissionDenied",
      "ConnectionRefused",
      "ConnectionReset",
      "HostUnreachable",
      "NetworkUnreachable",
      "ConnectionAborted",
      "NotConnected",
      "AddrInUse",
      "AddrNotAvailable",
      "NetworkDown",
      "BrokenPipe",
      "AlreadyExists",
      "WouldBlock",
      "NotADirectory",
      "IsADirectory",
      "DirectoryNotEmpty",
      "ReadOnlyFilesystem",
      "FilesystemLoop",
      "StaleNetworkFileHandle",
      "InvalidInput",
      "InvalidData",
      "TimedOut",
      "WriteZero",
      "StorageFull",
      "NotSeekable",
      "QuotaExceeded",
      "FileTooLarge",
      "ResourceBusy",
      "ExecutableFileBusy",
      "Deadlock",
      "CrossesDevices",
      "TooManyLinks",
      "InvalidFilename",
      "ArgumentListTooLong",
      "Interrupted",
      "Unsupported",
      "UnexpectedEof",
      "OutOfMemory",
      "InProgress",
      "Other",
      "Uncategorized",
  };
  // The loop indexes names up to kErrorKindCount, so a shorter table would be read past its end.
  static_assert(std::size(names) == kErrorKindCount);
  for (int i = 0; i < kErrorKindCount; ++i)
    EXPECT_EQ(kind_name(static_cast<ErrorKind>(i)), names[i]);
  // With 42 names, Uncategorized must be 41, the last value.
  EXPECT_EQ(static_cast<int>(ErrorKind::Uncategorized), kErrorKindCount - 1);
}

TEST(IoError, StructuredAndTextForms) {
  IoError simple = IoError::simple(ErrorKind::NotFound, "no such thing");
  EXPECT_EQ(structured_form(simple), R"(Error { kind: NotFound, message: "no such thing" })");
  EXPECT_EQ(text_form(simple), "no such thing");

  IoError kind = IoError::from_kind(ErrorKind::WriteZero);
  EXPECT_EQ(structured_form(kind), "Kind(WriteZero)");

  IoError custom =
      IoError::custom(ErrorKind::Other, std::make_unique<TextError>("bad \"thing\"\n"));
  // The structured form escapes the quotes and the line feed; the text form below keeps them raw.
  EXPECT_EQ(structured_form(custom), R"(Custom { kind: Other, error: "bad \"thing\"\n" })");
  EXPECT_EQ(text_form(custom), "bad \"thing\"\n");
  EXPECT_EQ(custom.kind(), ErrorKind::Other);
}

// Reading the side a Result does not hold stops the process.
TEST(ResultDeathTest, TheSideNotHeldCannotBeRead) {
#if defined(LUMVANE_DISABLE_ASSERTIONS)
  // Returns from the test, so no death is expected below.
  GTEST_SKIP() << "configured with LUMVANE_ASSERTIONS=OFF";
#endif
  Result<int> failed = IoError::from_kind(ErrorKind::Other);
  Result<int> held = 7;
  Result<void> done;
  EXPECT_EQ(*held, 7);
  EXPECT_EQ(failed.error().kind(), ErrorKind::Other);
  // The empty pattern accepts whatever the dying process prints.
  EXPECT_DEATH(static_cast<void>(*failed), "");
  EXPECT_DEATH(static_cast<void>(held.error()), "");
  EXPECT_DEATH(static_cast<void>(done.error()), "");
}

}  // namespace
}  // namespace lumvane
