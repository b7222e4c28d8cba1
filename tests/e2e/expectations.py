"""What lumvane prints, the same on every platform: the output cases, the
patterns of the failure report, and the backtrace checks that the end-to-end
suites of both platforms share."""

import re

HEAD = rb"\A\nthread 'main' \((\d+)\) panicked at scratchpad/lumvane\.cpp:\d+:\d+:\n"
NOTE = rb"note: run with `LUMVANE_BACKTRACE=1` environment variable to display a backtrace\n"
NOT_FOUND_REPORT = re.compile(
    HEAD + rb'spawn tar: Error \{ kind: NotFound, message: "program not found" \}\n' + NOTE + rb"\Z")
SHORT_NOTE = (b"note: Some details are omitted, run with `LUMVANE_BACKTRACE=full` "
              b"for a verbose backtrace.\n")


def hexed(data: bytes) -> str:
    return data.hex()


_FF = "\ufffd".encode()

# (name, the fake tar's steps, what lumvane prints)
OUTPUT_CASES = [
    ("several lines", "o" + hexed(b"tar 1.2\nsecond\nthird\n"), b"tar 1.2\n"),
    ("crlf", "o" + hexed(b"tar 1.2\r\nsecond\r\n"), b"tar 1.2\n"),
    ("no line feed", "o" + hexed(b"abc"), b"abc\n"),
    ("lone cr", "o" + hexed(b"abc\r"), b"abc\r\n"),
    ("cr cr lf", "o" + hexed(b"abc\r\r\n"), b"abc\r\n"),
    ("lone lf", "o0a", b"\n"),
    ("nothing", "", b"?\n"),
    ("overlong", "oc0af0a", _FF + _FF + b"\n"),
    ("surrogate", "oeda0800a", _FF * 3 + b"\n"),
    ("truncated at end", "o6162e282", b"ab" + _FF + b"\n"),
    ("valid utf-8", "o" + hexed("caf\u00e9 \u20ac\n".encode()), "caf\u00e9 \u20ac\n".encode()),
    ("nul byte", "o61006200", b"a\x00b\x00\n"),
    ("only stderr, failing", "e100;q2", b"?\n"),
    ("crash after output", "o" + hexed(b"v1\n") + ";a", b"v1\n"),
    ("crash before output", "e10;a", b"?\n"),
    ("stdout closed early, stderr goes on", "o76;c;e300000", b"v\n"),
    ("much stderr first", "e300000;o" + hexed(b"version\nmore\n"), b"version\n"),
]

# First lines around the stream's buffer size, and one of several MiB.
LONG_FIRST_LINES = (1023, 1024, 5 * 1024 * 1024)


class BacktraceChecks:
    """For a unittest.TestCase whose `run_not_found(value)` runs lumvane with
    tar missing and LUMVANE_BACKTRACE set to `value` (None: unset)."""

    def check_backtrace_setting(self, off_values, short_values):
        for value in off_values:
            with self.subTest(value=value):
                proc = self.run_not_found(value)
                self.assertIsNotNone(NOT_FOUND_REPORT.fullmatch(proc.stderr), proc.stderr)
        for value in short_values:
            with self.subTest(value=value):
                trace = self.trace_of(self.run_not_found(value))
                self.assertTrue(trace.endswith(SHORT_NOTE), trace)
                self.assertIn(b"lumvane::probe", trace)
                self.assertNotIn(b"lumvane::fail", trace)
                self.assertNotIn(b"note: run with", trace)
        trace = self.trace_of(self.run_not_found("full"))
        self.assertIn(b"lumvane::fail", trace)
        self.assertIn(b"lumvane::probe", trace)
        self.assertNotIn(b"note:", trace)

    def trace_of(self, proc):
        self.assertEqual(proc.returncode, 101)
        self.assertEqual(proc.stdout, b"")
        trace = proc.stderr.partition(b'"program not found" }\n')[2]
        self.assertTrue(trace.startswith(b"stack backtrace:\n"), proc.stderr)
        return trace


# A backtrace's frames: "   N: function", and "             at file:line" when known.
FRAMES = rb"(?: {0,3}\d+: [^\n]+\n(?: {13}at [^\n]+:\d+\n)?)*"

# The backtrace variable's values and the part of the out-of-memory report
# that follows its line for each: the note, or the backtrace with the
# closing note of the short form.
OUT_OF_MEMORY_PARTS = [
    (None, NOTE),
    ("0", NOTE),
    ("1", rb"stack backtrace:\n" + FRAMES + re.escape(SHORT_NOTE)),
    ("x" * 10000, rb"stack backtrace:\n" + FRAMES + re.escape(SHORT_NOTE)),
    ("full", rb"stack backtrace:\n" + FRAMES),
]


def out_of_memory_report(backtrace_part):
    """The whole of standard error after an out-of-memory stop: one line
    naming the request, then the backtrace part, nothing more."""
    return re.compile(rb"\Amemory allocation of (\d+) bytes failed\n" + backtrace_part + rb"\Z")
