"""What the end-to-end suites of both platforms share: the sandbox each
test runs lumvane in, and what lumvane prints, the same on every platform
(the output cases, the patterns of the failure report, the output and
backtrace checks)."""

import os
import re
import shutil
import tempfile
import unittest

# What every run of the program under test gets in its environment besides
# what the test gives: the build's own settings (the sanitizers' options),
# from the suite's --set options.
RUN_VARIABLES = {}


def set_run_variables(assignments):
    """Takes the suite's --set NAME=VALUE options into RUN_VARIABLES."""
    for assignment in assignments or ():
        name, _, value = assignment.partition("=")
        RUN_VARIABLES[name] = value


def environment_names(facts):
    """The names of the variables a fake tar's report (start_facts) lists."""
    return set(filter(None, facts["environment"].split("|")))


# The source tree: no path in a report may lead into it.
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def call_site(source, call):
    """The line and column (of its first character) of the first `call` in
    `source`, a path relative to the repository."""
    with open(os.path.join(SOURCE_DIR, source), "rb") as f:
        for line, text in enumerate(f, 1):
            if call in text:
                return line, text.index(call) + 1
    raise AssertionError("%r not in %s" % (call, source))


# Where the probe stops when tar cannot be started, and where main calls the
# probe: the report's head gives the first (the column of the failing call's
# first character), the short backtrace the lines of both, whichever
# compiler built the program.
SPAWN_FAILURE = call_site("scratchpad/lumvane.cpp", b"fail(wording::kSpawnTar")
PROBE_CALL = call_site("scratchpad/lumvane.cpp", b"lumvane::probe();")


def report_head(source=b"scratchpad/lumvane.cpp", at=None):
    """The pattern of a report's first two lines, for a failure at `source`
    on the main thread, at `at` (line and column) when given; group 1 is the
    thread id."""
    where = rb"\d+:\d+" if at is None else b"%d:%d" % at
    return rb"\A\nthread 'main' \((\d+)\) panicked at " + re.escape(source) + b":" + where + b":\n"


HEAD = report_head()
SPAWN_HEAD = report_head(at=SPAWN_FAILURE)
NOTE = rb"note: run with `LUMVANE_BACKTRACE=1` environment variable to display a backtrace\n"
NOT_FOUND_REPORT = re.compile(SPAWN_HEAD + rb'spawn tar: Error \{ kind: NotFound, message: '
                              rb'"program not found" \}\n' + NOTE + rb"\Z")
SHORT_NOTE = (b"note: Some details are omitted, run with `LUMVANE_BACKTRACE=full` "
              b"for a verbose backtrace.\n")


def stdout_failure_report(text):
    """The whole failure report for a write to standard output that failed
    with an error whose text form matches the pattern `text`."""
    return re.compile(HEAD + rb"failed printing to stdout: " + text + rb"\n" + NOTE + rb"\Z")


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


# A backtrace's lines, as check_frames reads them.
FRAME_LINE = re.compile(rb"( {0,3}\d+): (.+)")
LOCATION_LINE = re.compile(rb" {13}at (.+):([1-9]\d*)")
ADDRESS = re.compile(rb"\A0x[1-9a-f][0-9a-f]*\Z")
ALL_ONES = (b"0xffffffff", b"0xffffffffffffffff")
# The probe as the symbolizers name it: with its parameter list (DWARF) or
# without (a PDB).
PROBE_NAMES = (b"lumvane::probe()", b"lumvane::probe")
PROBE = PROBE_NAMES[0]

def same_probe(name: bytes) -> bytes:
    return PROBE if name in PROBE_NAMES else name


def printable(text: bytes) -> bool:
    try:
        return bool(text) and text.decode("utf-8").isprintable()
    except UnicodeDecodeError:
        return False


class BacktraceChecks:
    """For a unittest.TestCase whose `run_not_found(value)` runs lumvane with
    tar missing and LUMVANE_BACKTRACE set to `value` (None: unset);
    `frames_after_main` is how many frames of the process start the full
    list has at least, `start_frames_named` whether each of those has a
    name (but the outermost, the C library's entry, when `entry_unnamed`),
    and `frames_named` whether the program can read names at all (when
    not, every frame shows its address)."""
    frames_after_main = 1
    start_frames_named = False
    entry_unnamed = False
    frames_named = True

    def check_backtrace_setting(self, off_values, short_values):
        for value in off_values:
            with self.subTest(value=value):
                proc = self.run_not_found(value)
                self.assertIsNotNone(NOT_FOUND_REPORT.fullmatch(proc.stderr), proc.stderr)
        for value in short_values:
            with self.subTest(value=value):
                trace = self.trace_of(self.run_not_found(value))
                self.assertTrue(trace.endswith(SHORT_NOTE), trace)
                self.assertNotIn(b"note: run with", trace)
                self.check_short_frames(trace)
        trace = self.trace_of(self.run_not_found("full"))
        self.assertNotIn(b"note:", trace)
        self.check_full_frames(trace)

    def check_frames(self, trace, short):
        """Checks every line of a backtrace (`trace_of`'s result) and gives
        its frames as (name, path, line), path and line None when the frame
        has no location. Frames are numbered from 0 without a gap, the number
        right-aligned in four columns; each is named by a printable name or
        by a non-zero address written without leading zeros; a location is
        "at path:line" with a printable path, repository-relative for the
        program's own sources. The short form ends with its note."""
        body = trace[len(b"stack backtrace:\n"):]
        if short:
            self.assertTrue(body.endswith(SHORT_NOTE), trace)
            body = body[:-len(SHORT_NOTE)]
        self.assertTrue(body.endswith(b"\n") or not body, trace)
        frames = []
        for line in body.split(b"\n")[:-1]:
            location = LOCATION_LINE.fullmatch(line)
            if location:
                self.assertTrue(frames and frames[-1][1] is None, b"a stray location: " + trace)
                path = location.group(1)
                self.assertTrue(printable(path), b"path not printable: " + line)
                self.assertFalse(path.startswith(SOURCE_DIR.encode()) or b"\\" in path,
                                 b"a path of the build machine: " + line)
                if path.startswith(b"scratchpad/") or frames[-1][0].startswith(
                        (b"lumvane::", b"main")):
                    self.assertRegex(path, rb"\Ascratchpad/[\w/]+\.(?:cpp|h)\Z", line)
                frames[-1] = (frames[-1][0], path, int(location.group(2)))
                continue
            frame = FRAME_LINE.fullmatch(line)
            self.assertIsNotNone(frame, b"not a frame line: %r in\n%s" % (line, trace))
            self.assertEqual(frame.group(1), b"%4d" % len(frames), trace)
            name = frame.group(2)
            # No symbol starts with a digit: such a name is an address, and
            # then in the address form only.
            if name[:1].isdigit():
                self.assertRegex(name, ADDRESS, trace)
                self.assertNotIn(name, ALL_ONES, trace)
            else:
                self.assertTrue(printable(name) and name == name.strip(),
                                b"name not printable: %r" % name)
            frames.append((name, None, None))
        self.assertTrue(frames, trace)
        return frames

    def check_short_frames(self, trace):
        """The short list is exactly the probe, then main, located at the
        probe's failing call and at main's call of the probe."""
        if not self.frames_named:
            return self.check_unnamed_frames(trace, short=True)
        frames = self.check_frames(trace, short=True)
        self.assertEqual([(same_probe(name), path, line) for name, path, line in frames],
                         [(PROBE, b"scratchpad/lumvane.cpp", SPAWN_FAILURE[0]),
                          (b"main", b"scratchpad/lumvane.cpp", PROBE_CALL[0])], trace)

    def check_full_frames(self, trace):
        """The full list runs from the stack walk, through the stop, the
        probe and main, to the process start."""
        if not self.frames_named:
            return self.check_unnamed_frames(trace, short=False)
        frames = self.check_frames(trace, short=False)
        names = [same_probe(name) for name, _, _ in frames]
        self.assertTrue(names[0].startswith(b"lumvane::platform::walk_stack"), trace)
        self.assertIn(PROBE, names, trace)
        main = names.index(b"main")
        self.assertEqual(names[main - 1], PROBE, trace)
        self.assertTrue(any(name.startswith(b"lumvane::fail") for name in names[:main]), trace)
        self.assertGreaterEqual(len(names) - main - 1, self.frames_after_main, trace)
        if self.start_frames_named:
            for name in names[main + 1:len(names) - int(self.entry_unnamed)]:
                self.assertIsNone(ADDRESS.fullmatch(name), b"a start frame without a name: " + trace)

    def check_unnamed_frames(self, trace, short, failing=(PROBE,)):
        """The frames of a program that reads no names: the same walk, every
        frame shown by its address alone. The short list is that of the
        `failing` functions (innermost first) and main; the full one has at
        least the stack walk's, the report's and the stop's before them, and
        the process start's after."""
        frames = self.check_frames(trace, short)
        for name, path, _ in frames:
            self.assertTrue(ADDRESS.fullmatch(name) and path is None, trace)
        if short:
            self.assertEqual(len(frames), len(failing) + 1, trace)
        else:
            self.assertGreaterEqual(len(frames), 4 + len(failing) + self.frames_after_main, trace)

    def trace_of(self, proc, message=b'"program not found" }'):
        """The backtrace of a report whose message ends in `message`."""
        self.assertEqual(proc.returncode, 101, proc.stderr)
        self.assertFalse(proc.stdout)
        trace = proc.stderr.partition(message + b"\n")[2]
        self.assertTrue(trace.startswith(b"stack backtrace:\n"), proc.stderr)
        return trace


# A backtrace's frames: "   N: function", and "             at file:line" when known.
FRAMES = rb"(?: {0,3}\d+: [^\n]+\n(?: {13}at [^\n]+:\d+\n)?)*"

# The backtrace variable's values and what the out-of-memory report holds
# after its line for each: the note, or the backtrace with the closing note
# of the short form.
OUT_OF_MEMORY_ENDINGS = [
    (None, NOTE),
    ("0", NOTE),
    ("1", rb"stack backtrace:\n" + FRAMES + re.escape(SHORT_NOTE)),
    ("x" * 10000, rb"stack backtrace:\n" + FRAMES + re.escape(SHORT_NOTE)),
    ("full", rb"stack backtrace:\n" + FRAMES),
]


def out_of_memory_report(ending):
    """The whole of standard error after an out-of-memory stop: one line
    naming the request, then the note or the backtrace, nothing more."""
    return re.compile(rb"\Amemory allocation of (\d+) bytes failed\n" + ending + rb"\Z")


class Sandbox:
    """A temporary tree: bin/ with a copy of the program under test and,
    unless `tar_beside` is false, the fake tar beside it (as `tar_name`);
    `empty`, a directory with nothing in it."""

    def __init__(self, program, fake_tar, tar_name, tar_beside=True):
        self.root = tempfile.mkdtemp(prefix="lumvane-e2e-")
        self.bin = self.dir("bin")
        self.lumvane = os.path.join(self.bin, os.path.basename(program))
        shutil.copy2(program, self.lumvane)
        self.empty = self.dir("empty")
        if tar_beside:
            shutil.copy2(fake_tar, os.path.join(self.bin, tar_name))

    def dir(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path, exist_ok=True)
        return path

    def environment(self, fake=None, env=None):
        """The environment of a run, of the test's own making: nothing of
        this process's (the caller's LUMVANE_BACKTRACE, PATH, HOME, WINEPATH
        and the rest change nothing), but RUN_VARIABLES, the fake tar's
        steps and `env`, in which None leaves a variable out."""
        environment = dict(RUN_VARIABLES)
        if fake is not None:
            environment["FAKE_TAR"] = fake
        environment.update(env or {})
        return {k: v for k, v in environment.items() if v is not None}

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


class SandboxTest(unittest.TestCase):
    """A test with a fresh sandbox, `box`, made by the driver's `sandbox()`."""
    tar_beside = True

    def sandbox(self):
        raise NotImplementedError

    def setUp(self):
        self.box = self.sandbox()
        self.addCleanup(self.box.close)

    def assertPrints(self, proc, stdout):
        self.assertEqual(proc.stderr, b"", proc.stderr)
        self.assertEqual(proc.stdout, stdout)
        self.assertEqual(proc.returncode, 0)

    def start_facts(self, tar_path=lambda path: path, **run_options):
        """Runs lumvane with the fake tar reporting how it was started (its
        `r` step, to a file named as `tar_path` gives it) and returns what it
        reported, after checking that lumvane printed "?"."""
        report = os.path.join(self.box.root, "report")
        self.assertPrints(self.box.run("r" + tar_path(report), **run_options), b"?\n")
        with open(report) as f:
            return dict(line.rstrip("\n").split("=", 1) for line in f)

    def assertReport(self, proc, pattern):
        self.assertEqual(proc.returncode, 101)
        self.assertEqual(proc.stdout, b"")
        match = pattern.fullmatch(proc.stderr)
        self.assertIsNotNone(match, proc.stderr)
        return match


class OutputChecks:
    """For a SandboxTest whose box runs lumvane with `run(fake)`, the fake tar
    beside it; `more_output_cases` adds cases of the platform's own."""
    more_output_cases = []

    def test_first_line_of_standard_output(self):
        for name, fake, expected in OUTPUT_CASES + self.more_output_cases:
            with self.subTest(name):
                self.assertPrints(self.box.run(fake), expected)

    def test_long_first_lines(self):
        for length in LONG_FIRST_LINES:
            with self.subTest(length=length):
                proc = self.box.run("x%d;o0a78" % length)
                self.assertPrints(proc, b"x" * length + b"\n")

    def test_long_output_without_line_feed(self):
        size = 256 << 20
        proc = self.box.run("x%d;e1000000" % size)
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        self.assertEqual(len(proc.stdout), size + 1)
        self.assertEqual(proc.stdout.count(b"x"), size)
        self.assertTrue(proc.stdout.endswith(b"xx\n"))


class StandardOutputChecks:
    """For a SandboxTest whose box runs lumvane with `run(**popen_options)`."""

    def test_closed_standard_output_is_not_an_error(self):
        proc = self.box.run(stdout=None, preexec_fn=lambda: os.close(1))
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))

    def test_reader_gone_stops_with_the_system_text(self):
        read, write = os.pipe()
        os.close(read)
        try:
            proc = self.box.run(stdout=write)
        finally:
            os.close(write)
        self.assertEqual(proc.returncode, 101)
        self.assertRegex(proc.stderr, stdout_failure_report(self.broken_pipe_text))
