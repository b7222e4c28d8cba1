// The fixed texts, each pinned to its value: users' scripts read them, so a
// new wording is a change of the interface and must fail here, by name. This
// is the one place the unit tests spell them; every other test takes them
// from wording.h.
#include "wording.h"

#include <gtest/gtest.h>

#include <string_view>

#include "error.h"

namespace lumvane {
namespace {

// The one name given serves twice, as the string a failure prints and as the constant read from
// wording::, so the two cannot disagree: PINNED(kMainThread, "main") becomes { "kMainThread",
// wording::kMainThread, "main" }.
#define PINNED(name, text) \
  { #name, wording::name, text }
// Takes the bare enumerator, such as InvalidInput, and puts ErrorKind:: before it, so a row holds
// the expected kind beside the expected text.
#define PINNED_MESSAGE(name, text, kind) \
  { #name, wording::name, text, ErrorKind::kind }

TEST(Wording, EachTextIsPinned) {
  struct Pinned {
    const char* name;
    std::string_view text;
    std::string_view fixed;
  };
  const Pinned pinned[] = {
      PINNED(kNoOutput, "?"),
      PINNED(kSpawnTar, "spawn tar"),
      PINNED(kUnexpectedReadError, "unexpected error reading the child's output"),
      PINNED(kFailedPrintingToStdout, "failed printing to stdout: "),
      PINNED(kCapacityOverflow, "capacity overflow"),
      PINNED(kHeadStart, "\nthread '"),
      PINNED(kHeadBeforeId, "' ("),
      PINNED(kHeadBeforeLocation, ") panicked at "),
      PINNED(kLocationSeparator, ":"),
      PINNED(kHeadEnd, ":\n"),
      PINNED(kMainThread, "main"),
      PINNED(kUnnamedThread, "<unnamed>"),
      PINNED(kBacktraceVariable, "LUMVANE_BACKTRACE"),
      PINNED(kBacktraceOff, "0"),
      PINNED(kBacktraceFull, "full"),
      PINNED(kHintStart, "note: run with `"),
      PINNED(kHintEnd, "=1` environment variable to display a backtrace\n"),
      PINNED(kBacktraceHeading, "stack backtrace:\n"),
      PINNED(kShortNoteStart, "note: Some details are omitted, run with `"),
      PINNED(kShortNoteEnd, "` for a verbose backtrace.\n"),
      PINNED(kAllocationStart, "memory allocation of "),
      PINNED(kAllocationEnd, " bytes failed\n"),
      PINNED(kOsErrorStart, "OS Error "),
      PINNED(kFormatMessageFailed, " (FormatMessageW() returned error "),
      PINNED(kFormatMessageFailedEnd, ")"),
      PINNED(kFormatMessageInvalid, " (FormatMessageW() returned invalid UTF-16)"),
      PINNED(kUnknownError, "Unknown error "),
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports each text that changed.
  // String views compare length and characters, so a lost trailing space or line feed fails too.
  for (const Pinned& p : pinned) EXPECT_EQ(p.text, p.fixed) << "wording::" << p.name;
}

TEST(Wording, EachFixedMessageIsPinnedWithItsKind) {
  struct Pinned {
    const char* name;
    // Bound to the message object in wording:: itself, so the row reads its text and kind without
    // a copy.
    const wording::FixedMessage& message;
    std::string_view fixed;
    ErrorKind kind;
  };
  const Pinned pinned[] = {
      PINNED_MESSAGE(kNoFileName, "program path has no file name", InvalidInput),
      PINNED_MESSAGE(kNulByte, "nul byte found in provided data", InvalidInput),
      PINNED_MESSAGE(kProgramNotFound, "program not found", NotFound),
      PINNED_MESSAGE(kBufferedDataNotWritten, "failed to write the buffered data", WriteZero),
      PINNED_MESSAGE(kWholeBufferNotWritten, "failed to write whole buffer", WriteZero),
  };
  for (const Pinned& p : pinned) {
    // Made a string view so that characters are compared, not addresses, whatever type the text
    // has.
    EXPECT_EQ(std::string_view(p.message.text), p.fixed) << "wording::" << p.name;
    // Checked apart from the text, so a changed kind fails even when the wording still matches.
    EXPECT_EQ(kind_name(p.message.kind), kind_name(p.kind)) << "wording::" << p.name;
  }
}

}  // namespace
}  // namespace lumvane
