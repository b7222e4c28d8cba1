// The fixed texts that reach lumvane's users, each written once: the
// program composes its output from them, and users' scripts read them, so
// none may change by accident (the unit tests pin each one, and a test holds
// the manual page and README to them).
#pragma once

#include "error_kind.h"

namespace lumvane::wording {

// A fixed message of an error value, with the kind it always comes with.
struct FixedMessage {
  ErrorKind kind;
  const char* text;
};

// Printed in place of the first line when tar wrote nothing to its
// standard output.
inline constexpr char kNoOutput[] = "?";

// The launcher's errors: the program's name names no file, or holds a NUL
// (so does an argument), or the search found no such program.
inline constexpr FixedMessage kNoFileName{ErrorKind::InvalidInput, "program path has no file name"};
inline constexpr FixedMessage kNulByte{ErrorKind::InvalidInput, "nul byte found in provided data"};
inline constexpr FixedMessage kProgramNotFound{ErrorKind::NotFound, "program not found"};

// A write to standard output that accepted no byte: while the buffer was
// being written out, and while data went out directly.
inline constexpr FixedMessage kBufferedDataNotWritten{ErrorKind::WriteZero,
                                                      "failed to write the buffered data"};
inline constexpr FixedMessage kWholeBufferNotWritten{ErrorKind::WriteZero,
                                                     "failed to write whole buffer"};

// The failure report's messages. An expectation text is followed by ": "
// and the error's structured form; kFailedPrintingToStdout by the error's
// text form.
inline constexpr char kSpawnTar[] = "spawn tar";
inline constexpr char kUnexpectedReadError[] = "unexpected error reading the child's output";
inline constexpr char kFailedPrintingToStdout[] = "failed printing to stdout: ";
inline constexpr char kCapacityOverflow[] = "capacity overflow";

// The report's head, an empty line and then
// "thread '<name>' (<id>) panicked at <file>:<line>:<column>:", and the
// message on the line after it.
inline constexpr char kHeadStart[] = "\nthread '";
inline constexpr char kHeadBeforeId[] = "' (";
inline constexpr char kHeadBeforeLocation[] = ") panicked at ";
inline constexpr char kLocationSeparator[] = ":";
inline constexpr char kHeadEnd[] = ":\n";
inline constexpr char kMainThread[] = "main";
inline constexpr char kUnnamedThread[] = "<unnamed>";

// The variable that asks for a backtrace. Unset or kBacktraceOff: none;
// kBacktraceFull: every frame; any other value: the short form.
inline constexpr char kBacktraceVariable[] = "LUMVANE_BACKTRACE";
inline constexpr char kBacktraceOff[] = "0";
inline constexpr char kBacktraceFull[] = "full";

// The lines around the frames: the hint when no backtrace is asked for,
// its start, the variable's name and its end; the first line of a
// backtrace; and the note that ends a short one, its start, the variable's
// name, "=", kBacktraceFull and its end.
inline constexpr char kHintStart[] = "note: run with `";
inline constexpr char kHintEnd[] = "=1` environment variable to display a backtrace\n";
inline constexpr char kBacktraceHeading[] = "stack backtrace:\n";
inline constexpr char kShortNoteStart[] = "note: Some details are omitted, run with `";
inline constexpr char kShortNoteEnd[] = "` for a verbose backtrace.\n";

// Memory ran out: "memory allocation of <size> bytes failed".
inline constexpr char kAllocationStart[] = "memory allocation of ";
inline constexpr char kAllocationEnd[] = " bytes failed\n";

// An error code's text when the system gives none. Windows:
// "OS Error <code> (FormatMessageW() returned error <error>)" or
// "OS Error <code> (FormatMessageW() returned invalid UTF-16)"; POSIX:
// "Unknown error <code>".
inline constexpr char kOsErrorStart[] = "OS Error ";
inline constexpr char kFormatMessageFailed[] = " (FormatMessageW() returned error ";
inline constexpr char kFormatMessageFailedEnd[] = ")";
inline constexpr char kFormatMessageInvalid[] = " (FormatMessageW() returned invalid UTF-16)";
inline constexpr char kUnknownError[] = "Unknown error ";

}  // namespace lumvane::wording
