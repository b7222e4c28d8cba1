"""End-to-end tests of the built lumvane.exe, run under Wine.

Each test builds a small sandbox: a copy of lumvane.exe, and a fake tar.exe
placed where the program search finds it (beside the copy, in the system
or Windows directory of the Wine prefix, on PATH, or nowhere). The fake tar
does what its FAKE_TAR variable says (see fake_tar.c); where_tar.exe prints
the path it was started from. Wine's Windows PATH is its own, built from the
prefix's registry; WINEPATH puts entries in front of it. Every other
variable of the Unix environment Wine starts a program with passes into its
Windows environment: each run gets a Unix environment of the test's own
making, in which the Wine runner finds Wine on the system's default path.
lumvane.pdb, which the build writes beside lumvane.exe, is copied only where
a test asks for it.
"""

import argparse
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest

import expectations
from expectations import (NOT_FOUND_REPORT, NOTE, OUT_OF_MEMORY_ENDINGS, SHORT_NOTE, SPAWN_HEAD,
                          BacktraceChecks, OutputChecks, StandardOutputChecks, hexed,
                          out_of_memory_report, report_head, stdout_failure_report)

LUMVANE = ""
OBJDUMP = ""
FAKE_TAR = ""
WHERE_TAR = ""
OUT_OF_MEMORY_HARNESS = ""
FAILING_CALLS = ""
WINE_RUN = ""
PREFIX = ""
# How long one run under Wine may take, the capture of 256 MiB included.
RUN_BOUND = 120

# The Os form with a system text that has no escapes in it: no quote, no
# backslash, so no \r\n either.
OS_FORM_REPORT = re.compile(
    SPAWN_HEAD + rb'spawn tar: Os \{ code: (-?\d+), kind: (\w+), message: "([^"\\]+)" \}\n' + NOTE
    + rb"\Z")

# The fast fail: STATUS_STACK_BUFFER_OVERRUN, of which Wine passes on the
# low byte as its exit status.
FAST_FAIL_STATUS = 0xC0000409 & 0xFF

# The source tree; no path in it, nor in the build tree, is anything a user
# of the program has.
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# A frame as dbghelp names it from the PDB, with its source line.
NAMED_FRAME = rb" +\d+: %s\n +at %s:\d+\n"
UNNAMED_FRAME = rb" +\d+: 0x[0-9a-f]+\n"

# The kinds of the codes Wine and Windows give for these failures.
KIND_OF_CODE = {2: b"NotFound", 3: b"NotFound", 5: b"PermissionDenied", 6: b"Uncategorized",
                11: b"Uncategorized", 193: b"Uncategorized", 216: b"Uncategorized"}


def wine_environment(env=None):
    """A Unix environment for a Wine program of the test's own making: the
    system's default path, where the Wine runner finds Wine, what every run
    gets (RUN_VARIABLES), and `env`, in which None leaves a variable out."""
    environment = dict(expectations.RUN_VARIABLES, PATH=os.confstr("CS_PATH"))
    environment.update(env or {})
    return {k: v for k, v in environment.items() if v is not None}


def windows_path(path: str) -> str:
    """The path Wine's Z: drive gives a Unix path."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def system_directory() -> str:
    return os.path.join(PREFIX, "drive_c", "windows", "system32")


def windows_directory() -> str:
    return os.path.join(PREFIX, "drive_c", "windows")


def remove_placed_tars():
    """Removes the tar.exe copies the tests put into the prefix."""
    for directory in (system_directory(), windows_directory()):
        path = os.path.join(directory, "tar.exe")
        if os.path.lexists(path):
            os.unlink(path)


class Sandbox(expectations.Sandbox):
    """bin/lumvane.exe (or another `program`) and, optionally, bin/tar.exe."""

    def __init__(self, tar_beside=True, program=None):
        super().__init__(program or LUMVANE, FAKE_TAR, "tar.exe", tar_beside)

    def run(self, fake=None, winepath=None, env=None, cwd=None, bound=RUN_BOUND, **kwargs):
        environment = self.environment(fake, wine_environment(env))
        if winepath is not None:
            environment["WINEPATH"] = winepath
        kwargs.setdefault("stdout", subprocess.PIPE)
        kwargs.setdefault("stderr", subprocess.PIPE)
        proc = self.run_once(environment, cwd, bound, **kwargs)
        # lumvane ends with 0 or 101, or with the fast fail; a status of 1
        # is Wine's own, when it could not start the program at all (seen
        # where it runs with the layout at random, cmake/wine-run): once more.
        if proc.returncode == 1:
            for stream in (kwargs["stdout"], kwargs["stderr"]):
                if hasattr(stream, "truncate"):  # a file: the first run's output goes
                    stream.seek(0)
                    stream.truncate()
            proc = self.run_once(environment, cwd, bound, **kwargs)
        return proc

    def run_once(self, environment, cwd, bound, **kwargs):
        with subprocess.Popen([WINE_RUN, PREFIX, self.lumvane, "ignored", "--arguments"],
                              env=environment, cwd=cwd or self.root, stdin=subprocess.DEVNULL,
                              **kwargs) as child:
            try:
                stdout, stderr = child.communicate(timeout=bound)
            except subprocess.TimeoutExpired:
                child.kill()
                stdout, stderr = child.communicate()
                raise AssertionError("lumvane.exe did not end within %d s: %s\nstdout: %r\n"
                                     "stderr: %r" % (bound, child.args, (stdout or b"")[-2000:],
                                                     (stderr or b"")[-2000:])) from None
            return subprocess.CompletedProcess(child.args, child.returncode, stdout, stderr)


class SandboxTest(expectations.SandboxTest):
    def sandbox(self):
        return Sandbox(self.tar_beside)

    def setUp(self):
        remove_placed_tars()
        self.addCleanup(remove_placed_tars)
        super().setUp()


class Output(SandboxTest, OutputChecks):
    def test_child_sees_its_command_line_streams_and_environment(self):
        cwd = self.box.dir("work")
        facts = self.start_facts(windows_path, cwd=cwd, env={"FAKE_TAR_MARK": "inherited"})
        self.assertEqual(facts["cmdline"], '"tar" --version')
        self.assertEqual(facts["argc"], "2")
        self.assertEqual(facts["argv[1]"], "--version")
        self.assertEqual(facts["stdin_type"], "2")  # FILE_TYPE_CHAR: the null device
        self.assertEqual(facts["stdin_bytes"], "0")
        self.assertEqual(facts["cwd"].lower(), windows_path(cwd).lower())
        self.assertEqual(facts["mark"], "inherited")
        # The environment is the test's and Wine's, nothing of the caller's:
        # what the fake tar has when Wine starts it directly, with the same
        # Unix environment but the mark, and the mark.
        report = os.path.join(self.box.root, "direct")
        env = wine_environment({"FAKE_TAR": "r" + windows_path(report)})
        # Status 1 is Wine's own, when it could not start the program at
        # all (as in Sandbox.run): once more.
        for _ in range(2):
            direct = subprocess.run([WINE_RUN, PREFIX, FAKE_TAR], cwd=cwd, env=env,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    timeout=RUN_BOUND)
            if direct.returncode != 1:
                break
        self.assertEqual(direct.returncode, 0)
        with open(report) as f:
            own = expectations.environment_names(
                dict(line.rstrip("\n").split("=", 1) for line in f))
        self.assertEqual(expectations.environment_names(facts) - own, {"FAKE_TAR_MARK"})


class Search(SandboxTest):
    tar_beside = False

    def place(self, directory):
        path = os.path.join(directory, "tar.exe")
        shutil.copy2(WHERE_TAR, path)
        return path

    def assertRuns(self, proc, windows_tar_path):
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        self.assertEqual(proc.stdout.decode().lower(), windows_tar_path.lower() + "\n")

    def test_order_beside_then_system_then_windows_then_path(self):
        on_path = self.box.dir("on-path")
        placed = [
            (self.place(self.box.bin), windows_path(os.path.join(self.box.bin, "tar.exe"))),
            (self.place(system_directory()), "C:\\windows\\system32\\tar.exe"),
            (self.place(windows_directory()), "C:\\windows\\tar.exe"),
            (self.place(on_path), windows_path(os.path.join(on_path, "tar.exe"))),
        ]
        for path, expected in placed:
            with self.subTest(expected):
                self.assertRuns(self.box.run(winepath=windows_path(on_path)), expected)
            os.unlink(path)
        self.assertReport(self.box.run(winepath=windows_path(on_path)), NOT_FOUND_REPORT)

    def test_quoted_path_entry_holding_a_semicolon(self):
        quoted = self.box.dir("semi;colon")
        self.place(quoted)
        self.assertRuns(self.box.run(winepath='"%s"' % windows_path(quoted)),
                        windows_path(os.path.join(quoted, "tar.exe")))

    def test_relative_path_entry(self):
        relative = self.box.dir("relative")
        self.place(relative)
        self.assertRuns(self.box.run(winepath=";;relative", cwd=self.box.root),
                        windows_path(os.path.join(relative, "tar.exe")))

    def test_not_found_and_the_current_directory_is_not_searched(self):
        self.place(self.box.root)
        self.assertReport(self.box.run(cwd=self.box.root), NOT_FOUND_REPORT)

    def test_found_but_not_startable(self):
        beside = os.path.join(self.box.bin, "tar.exe")

        def write_file(data):
            with open(beside, "wb") as f:
                f.write(data)

        cases = [
            ("a directory", lambda: os.mkdir(beside)),
            ("no program", lambda: write_file(b"not a program\r\n")),
            ("a truncated program", lambda: write_file(b"MZ")),
        ]
        for name, make in cases:
            with self.subTest(name):
                make()
                match = self.assertReport(self.box.run(), OS_FORM_REPORT)
                code, kind = int(match.group(2)), match.group(3)
                if code in KIND_OF_CODE:
                    self.assertEqual(kind, KIND_OF_CODE[code])
                self.assertEqual(match.group(4), match.group(4).strip())
                if name != "a directory":
                    self.assertEqual(code, 193)  # ERROR_BAD_EXE_FORMAT
                if os.path.isdir(beside):
                    os.rmdir(beside)
                else:
                    os.unlink(beside)


class Faults(SandboxTest):
    def test_not_found_with_standard_error_closed(self):
        os.unlink(os.path.join(self.box.bin, "tar.exe"))
        proc = self.box.run(stderr=subprocess.DEVNULL, preexec_fn=lambda: os.close(2))
        self.assertEqual((proc.returncode, proc.stdout), (101, b""))

    def test_out_of_memory_while_capturing(self):
        # Wine does not start under a 1 GiB limit; under 2 GiB a capture
        # buffer's doubling fails before the child's 2 GiB are in.
        limit = 2 << 30

        def limit_address_space():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        proc = self.box.run("x%d" % limit, preexec_fn=limit_address_space)
        # Ended by the fast fail: nothing is unwound or written out.
        self.assertEqual(proc.returncode, FAST_FAIL_STATUS)
        self.assertEqual(proc.stdout, b"")
        match = re.fullmatch(rb"memory allocation of (\d+) bytes failed\n" + NOTE, proc.stderr)
        self.assertIsNotNone(match, proc.stderr)
        size = int(match.group(1))
        self.assertEqual(size & (size - 1), 0, size)
        self.assertLess(size, limit)

    def test_out_of_memory_with_every_allocation_failing(self):
        # The harness refuses every allocation from the first of a MiB on.
        for value, ending in OUT_OF_MEMORY_ENDINGS:
            with self.subTest(backtrace=value and value[:8]):
                env = wine_environment({"LUMVANE_BACKTRACE": value})
                try:
                    proc = subprocess.run([WINE_RUN, PREFIX, OUT_OF_MEMORY_HARNESS], env=env,
                                          stdin=subprocess.DEVNULL, capture_output=True,
                                          timeout=RUN_BOUND)
                except subprocess.TimeoutExpired:
                    self.fail("the out-of-memory harness did not end within %d s" % RUN_BOUND)
                self.assertEqual((proc.returncode, proc.stdout), (FAST_FAIL_STATUS, b""))
                match = out_of_memory_report(ending).fullmatch(proc.stderr)
                self.assertIsNotNone(match, proc.stderr)
                self.assertEqual(int(match.group(1)), 1 << 20)


class Backtrace(SandboxTest, BacktraceChecks):
    """The frames are named from lumvane.pdb beside the program, in a folder
    that holds nothing else of the build."""
    tar_beside = False

    def setUp(self):
        super().setUp()
        self.pdb = os.path.join(self.box.bin, "lumvane.pdb")
        shutil.copy2(os.path.splitext(LUMVANE)[0] + ".pdb", self.pdb)

    def run_not_found(self, value, cwd=None):
        return self.box.run(env={"LUMVANE_BACKTRACE": value}, cwd=cwd)

    def assertNoBuildPath(self, output):
        for tree in (SOURCE_DIR, os.path.dirname(LUMVANE)):
            for path in (tree, windows_path(tree)):
                self.assertNotIn(path.encode().lower(), output.lower())

    def test_backtrace_setting(self):
        self.check_backtrace_setting(off_values=("0",), short_values=("", "1"))

    def test_frames_are_named_with_repository_paths(self):
        probe = NAMED_FRAME % (rb"lumvane::probe", rb"scratchpad/lumvane\.cpp")
        main = NAMED_FRAME % (rb"main", rb"scratchpad/lumvane\.cpp")
        # Wine's dbghelp puts the current directory in front of the PDB's
        # relative source paths: a folder above the program's, and its own.
        for cwd in (self.box.root, self.box.bin):
            with self.subTest(cwd=cwd):
                proc = self.run_not_found("1", cwd=cwd)
                self.assertRegex(self.trace_of(proc),
                                 rb"\Astack backtrace:\n" + probe + main + re.escape(SHORT_NOTE)
                                 + rb"\Z")
                self.assertNoBuildPath(proc.stderr)
        # In full, the failure machinery from the capture down to fail, each
        # frame named and placed in the sources.
        proc = self.run_not_found("full")
        capture = NAMED_FRAME % (rb"lumvane::platform::walk_stack",
                                 rb"scratchpad/windows/stack\.cpp")
        inner = rb"(?:" + NAMED_FRAME % (rb"lumvane::[^\n]+", rb"scratchpad/[\w/]+\.cpp") + rb")*"
        fail = NAMED_FRAME % (rb"lumvane::fail", rb"scratchpad/failure\.cpp")
        trace = self.trace_of(proc)
        self.assertRegex(trace, rb"\Astack backtrace:\n" + capture + inner + fail + probe + main)
        self.assertEndsAtTheThreadStart(trace)
        self.assertNoBuildPath(proc.stderr)

    def test_without_the_pdb_the_same_frames_as_addresses(self):
        # lumvane.exe alone in its folder: the frames are addresses, and the
        # short form still leaves out the machinery and the start.
        os.unlink(self.pdb)
        self.assertEqual(os.listdir(self.box.bin), ["lumvane.exe"])
        short = self.trace_of(self.run_not_found("1"))
        self.assertRegex(short, rb"\Astack backtrace:\n" + UNNAMED_FRAME * 2 + re.escape(SHORT_NOTE)
                         + rb"\Z")
        self.check_frames(short, short=True)
        full = self.trace_of(self.run_not_found("full"))
        self.check_frames(full, short=False)
        self.assertNotIn(b"lumvane::", full)
        self.assertNotIn(b"scratchpad/", full)
        self.assertEndsAtTheThreadStart(full)
        # The probe and main, as the full form has them after the machinery.
        probe_and_main = re.sub(rb"(?m)^ +\d+: ", b"", short.split(b"\n", 1)[1])
        probe_and_main = probe_and_main[:-len(SHORT_NOTE)]
        self.assertIn(probe_and_main, re.sub(rb"(?m)^ +\d+: ", b"", full))

    def assertEndsAtTheThreadStart(self, trace):
        """The frames of a full trace end with the thread's start, not past
        it (where a walk that does not stop at a null return address went
        on)."""
        functions = re.findall(rb"(?m)^ +\d+: (\S+)$", trace)
        self.assertNotIn(b"0x0", functions)
        self.assertEqual(functions[-1], b"RtlUserThreadStart", trace)

    def test_the_program_carries_no_dwarf(self):
        headers = subprocess.run([OBJDUMP, "-h", LUMVANE], check=True, stdout=subprocess.PIPE,
                                 text=True).stdout
        sections = re.findall(r"^ *\d+ (\S+) ", headers, re.MULTILINE)
        self.assertIn(".text", sections)
        self.assertEqual([name for name in sections if name.startswith(".debug")], [])
        self.assertLessEqual(os.path.getsize(LUMVANE), 1 << 20)


class StandardOutput(SandboxTest, StandardOutputChecks):
    # Windows gives 232; Wine 233 ("Pipe not connected.") or 109.
    broken_pipe_text = rb"[^\r\n]*[^\s] \(os error (109|232|233)\)"


def spawn_report(code, kind):
    """The report of a start or a wait that failed with the system's `code`."""
    return re.compile(SPAWN_HEAD + rb'spawn tar: Os \{ code: %d, kind: %s, '
                      rb'message: "[^"\\]+" \}\n' % (code, kind) + NOTE + rb"\Z")


def read_report(code, kind):
    """The launcher's report of a read of the pipes, or the wait for them,
    that failed with the system's `code`."""
    return re.compile(report_head(b"scratchpad/launcher.cpp")
                      + rb"unexpected error reading the child's output: "
                      + rb'Os \{ code: %d, kind: %s, message: "[^"\\]+" \}\n' % (code, kind)
                      + NOTE + rb"\Z")


def os_text(code):
    """An error's text form: the system's text and its code."""
    return rb"[^\r\n]*[^\s] \(os error %d\)" % code


class FailingCallsTest(SandboxTest):
    """lumvane_failing_calls.exe in lumvane.exe's place: the same program
    with the system calls of its child's run and of its writes failing as
    FAIL_CALL says (failing_calls.cc). Each run gives the exact report and
    status, ends within a bound, also where the child still holds its pipes,
    and closes every handle it made (the program writes the numbers to
    standard error when it does not)."""
    # Where draining stops, the child holds its pipes for a minute longer.
    BOUND = 30
    HOLDING = ";s60000"
    VERSION = "o" + hexed(b"v1\n") + ";e10"

    def sandbox(self):
        return Sandbox(self.tar_beside, program=FAILING_CALLS)

    def run_failing(self, rules, fake=VERSION, env=None):
        # To files, not pipes: a child that holds its pipes also holds
        # lumvane's standard streams, which it inherits.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = self.box.run(fake, env={"FAIL_CALL": rules, **(env or {})}, bound=self.BOUND,
                                stdout=out, stderr=err)
            out.seek(0)
            err.seek(0)
            return subprocess.CompletedProcess(proc.args, proc.returncode, out.read(), err.read())

    def check(self, cases):
        for name, rules, fake, status, stdout, stderr in cases:
            with self.subTest(name, rules=rules):
                proc = self.run_failing(rules, fake)
                self.assertEqual((proc.returncode, proc.stdout), (status, stdout), proc.stderr)
                self.assertRegex(proc.stderr, stderr)


class FailingCalls(FailingCallsTest):
    def test_starting_the_child(self):
        # Each call that makes the child's streams or starts it: the start's
        # error, and no child has run.
        started = os.path.join(self.box.root, "started")
        fake = "r%s;%s" % (windows_path(started), self.VERSION)
        cases = [
            ("the first event", "CreateEventW=8", spawn_report(8, b"OutOfMemory")),
            ("the second event", "CreateEventW:2=1450", spawn_report(1450, b"Uncategorized")),
            ("the null device", "CreateFileW=5", spawn_report(5, b"PermissionDenied")),
            ("the pipe directory", "NtOpenFile=0xC0000022", spawn_report(5, b"PermissionDenied")),
            ("the first pipe", "NtCreateNamedPipeFile=0xC000009A",
             spawn_report(1450, b"Uncategorized")),
            ("the first pipe's write end", "NtOpenFile:2=0xC0000022",
             spawn_report(5, b"PermissionDenied")),
            ("the second pipe", "NtCreateNamedPipeFile:2=0xC00000AB",
             spawn_report(231, b"Uncategorized")),
            ("the second pipe's write end", "NtOpenFile:3=0xC000009A",
             spawn_report(1450, b"Uncategorized")),
            ("the start: no program", "CreateProcessW=193", spawn_report(193, b"Uncategorized")),
            ("the start: elevation", "CreateProcessW=740", spawn_report(740, b"Uncategorized")),
            ("the start: not found", "CreateProcessW=2", spawn_report(2, b"NotFound")),
        ]
        for name, rules, report in cases:
            with self.subTest(name, rules=rules):
                proc = self.run_failing(rules, fake)
                self.assertEqual((proc.returncode, proc.stdout), (101, b""), proc.stderr)
                self.assertRegex(proc.stderr, report)
                self.assertFalse(os.path.exists(started))
        # No call failing: the child runs, and the run is a good one.
        proc = self.run_failing("", fake)
        self.assertPrints(proc, b"v1\n")
        self.assertTrue(os.path.exists(started))

    def test_draining_and_waiting(self):
        # A failing read, completion or wait for the pipes ends in the
        # launcher's report at once, the child still holding its pipes; a
        # read or completion that ends the stream is no error. A failing
        # wait for the child or exit code ends in the start's report.
        holding = self.VERSION + self.HOLDING
        cases = [
            ("a read", "ReadFile=5", holding, 101, b"", read_report(5, b"PermissionDenied")),
            ("a later read", "ReadFile:3=6", holding, 101, b"", read_report(6, b"Uncategorized")),
            ("a read with the end of file at once", "ReadFile=38", holding, 101, b"",
             read_report(38, b"Uncategorized")),
            # Standard output's read is pending, with nothing to come.
            ("a read, and cancelling the other", "ReadFile:2=5,CancelIo=1168", "e10" + self.HOLDING,
             101, b"", read_report(5, b"PermissionDenied")),
            ("a completion", "GetOverlappedResult=995", holding, 101, b"",
             read_report(995, b"TimedOut")),
            ("the wait for the pipes", "WaitForMultipleObjects=6", holding, 101, b"",
             read_report(6, b"Uncategorized")),
            ("a later wait for the pipes", "WaitForMultipleObjects:3=87", holding, 101, b"",
             read_report(87, b"InvalidInput")),
            ("a read ending the stream", "ReadFile=109", self.VERSION, 0, b"?\n", rb"\A\Z"),
            ("completions ending the streams", "GetOverlappedResult:*=38", self.VERSION, 0,
             b"?\n", rb"\A\Z"),
            ("the wait for the child", "WaitForSingleObject=6", self.VERSION, 101, b"",
             spawn_report(6, b"Uncategorized")),
            ("the exit code", "GetExitCodeProcess=5", self.VERSION, 101, b"",
             spawn_report(5, b"PermissionDenied")),
        ]
        self.check(cases)

    def test_writing_standard_output(self):
        # A write that fails gives the report; what the buffer still holds is
        # written out once more at exit (a long line goes out directly, and
        # its line feed is never written). An invalid or absent handle swallows
        # what is written. A console that does not take UTF-8 is written
        # UTF-16 (the fake one writes it back as UTF-8).
        console = "GetConsoleMode:*=console"
        text = "caf\u00e9 \u20ac \U0001f600\n".encode()
        long_line = "x2000;o0a"
        cases = [
            ("a write", "NtWriteFile=0xC000007F", self.VERSION, 101, b"v1\n",
             stdout_failure_report(os_text(112))),
            ("a write of a long line", "NtWriteFile=0xC000014B", long_line, 101, b"",
             stdout_failure_report(os_text(109))),
            ("every write", "NtWriteFile:*=0xC000014B", self.VERSION, 101, b"", rb"\A\Z"),
            ("a write taking nothing", "NtWriteFile=zero", self.VERSION, 101, b"v1\n",
             stdout_failure_report(rb"failed to write the buffered data")),
            ("a long line taking nothing", "NtWriteFile=zero", long_line, 101, b"",
             stdout_failure_report(rb"failed to write whole buffer")),
            ("an invalid handle", "NtWriteFile=0xC0000008", self.VERSION, 0, b"", rb"\A\Z"),
            ("no handle", "GetStdHandle=none", self.VERSION, 0, b"", rb"\A\Z"),
            ("no handle, failing", "GetStdHandle=6", self.VERSION, 0, b"", rb"\A\Z"),
            ("a console", console, "o" + hexed(text), 0, text, rb"\A\Z"),
            ("a console taking part", console + ",WriteConsoleW:*=short", "o" + hexed(text), 0,
             text, rb"\A\Z"),
            # In pieces of 4096 bytes, each ending on a character boundary.
            ("a console, a long line", console, "x4095;o" + hexed(text), 0,
             b"x" * 4095 + text, rb"\A\Z"),
            ("a console, failing", console + ",WriteConsoleW=5", self.VERSION, 101, b"v1\n",
             stdout_failure_report(os_text(5))),
            ("a console, invalid", console + ",WriteConsoleW=6", self.VERSION, 0, b"", rb"\A\Z"),
            ("a console taking nothing", console + ",WriteConsoleW=zero", self.VERSION, 101,
             b"v1\n", stdout_failure_report(rb"failed to write the buffered data")),
        ]
        self.check(cases)


class FailingReportCalls(FailingCallsTest):
    tar_beside = False

    def test_writing_the_report(self):
        # tar not found: the report's pieces are lost as their writes fail,
        # and the status is 101 whatever happens.
        head = NOT_FOUND_REPORT.pattern[:-len(NOTE + rb"\Z")]
        cases = [
            ("the report's first write", "NtWriteFile=0xC000014B", "", 101, b"",
             rb"\A" + NOTE + rb"\Z"),
            ("the note's write", "NtWriteFile:2=0xC000014B", "", 101, b"", head + rb"\Z"),
            ("every write", "NtWriteFile:*=0xC000014B", "", 101, b"", rb"\A\Z"),
            ("to a console", "GetConsoleMode:*=console", "", 101, b"", NOT_FOUND_REPORT.pattern),
        ]
        self.check(cases)

    def test_backtraces_release_what_they_open(self):
        # The symbol engine that names the frames, loaded for the report,
        # reads the program's PDB beside it: it is cleaned up and unloaded,
        # and a backtrace leaves no handle open.
        shutil.copy2(os.path.splitext(FAILING_CALLS)[0] + ".pdb", self.box.bin)
        for value in ("1", "full"):
            with self.subTest(backtrace=value):
                proc = self.run_failing("", "", env={"LUMVANE_BACKTRACE": value})
                self.assertEqual((proc.returncode, proc.stdout), (101, b""), proc.stderr)
                self.assertRegex(proc.stderr, NOT_FOUND_REPORT.pattern[:-len(NOTE + rb"\Z")]
                                 + rb"stack backtrace:\n(?:.*\n)* +\d+: lumvane::probe\n")
                self.assertNotIn(b"failing_calls:", proc.stderr)


def main():
    global LUMVANE, OBJDUMP, FAKE_TAR, WHERE_TAR, WINE_RUN, PREFIX, OUT_OF_MEMORY_HARNESS
    global FAILING_CALLS
    parser = argparse.ArgumentParser()
    parser.add_argument("--lumvane", required=True)
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--fake-tar", required=True)
    parser.add_argument("--where-tar", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--out-of-memory-harness", required=True)
    parser.add_argument("--failing-calls", required=True)
    parser.add_argument("--set", action="append", metavar="NAME=VALUE",
                        help="a variable every run gets, besides the test's own")
    args, rest = parser.parse_known_args()
    expectations.set_run_variables(args.set)
    LUMVANE, FAKE_TAR = os.path.abspath(args.lumvane), os.path.abspath(args.fake_tar)
    OBJDUMP = args.objdump
    WHERE_TAR, WINE_RUN = os.path.abspath(args.where_tar), os.path.abspath(args.wine_run)
    OUT_OF_MEMORY_HARNESS = os.path.abspath(args.out_of_memory_harness)
    FAILING_CALLS = os.path.abspath(args.failing_calls)
    PREFIX = os.path.abspath(args.prefix)
    # Makes the prefix before the first test, so no test pays for it.
    subprocess.run([WINE_RUN, PREFIX, "cmd", "/c", "exit"], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600,
                   env=wine_environment())
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
