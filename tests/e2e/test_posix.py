"""End-to-end tests of the built lumvane binary on POSIX.

Each test builds a small sandbox: a copy of lumvane, and a fake tar placed
where the program search finds it (beside the copy, on PATH, or nowhere).
The fake tar does what its FAKE_TAR variable says (see fake_tar.c).

With --valgrind, every run of lumvane goes through memcheck, and each run
also fails on any memcheck error, definite leak or descriptor that lumvane
opened and left open at its exit. With --emulator, every run of lumvane goes
through that command (qemu-user for a binary of another machine).
"""

import argparse
import fcntl
import glob
import lzma
import os
import re
import resource
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import expectations
from expectations import (ADDRESS, HEAD, NOT_FOUND_REPORT, NOTE, OUT_OF_MEMORY_ENDINGS, PROBE,
                          SPAWN_HEAD, BacktraceChecks, OutputChecks, StandardOutputChecks, hexed,
                          out_of_memory_report, report_head, stdout_failure_report)

LUMVANE = ""
FAKE_TAR = ""
VALGRIND = ""  # the valgrind program, when runs go through it
EMULATOR = []  # the command line that runs lumvane, when it needs one
QEMU_ABORT = "qemu-user adds a line of its own to standard error when the program aborts"
SANITIZED = False  # the binary carries the sanitizer runtimes
DYNAMIC_LUMVANE = ""  # the same program linked dynamically against the C library
REFUSE_ALLOCATIONS = ""  # an allocator to preload into it (refuse_allocations.c)
FAIL_SPAWN_CALL = ""  # spawn calls to preload into it, one made to fail (fail_spawn_call.c)
FAIL_IO_CALL = ""  # reads, polls, waits and report writes to preload into it (fail_io_call.c)
OBJCOPY = ""  # the objcopy of the machine lumvane is built for
PORTABLE = False  # the backend's POSIX fallbacks only (LUMVANE_POSIX_PORTABLE)
MIB = 1 << 20

VALGRIND_OPTIONS = ["--leak-check=full", "--errors-for-leak-kinds=definite",
                    "--track-fds=yes", "--error-exitcode=1"]
# What valgrind adds to the environment of the program it runs, which that
# program's children inherit: its preloaded libraries, and what Debian's
# valgrind script sets (the debug libraries' path, the C++ library's
# allocator settings, and its shell's PWD).
VALGRIND_VARIABLES = {"LD_PRELOAD", "LD_LIBRARY_PATH", "GLIBCXX_FORCE_NEW", "GLIBCPP_FORCE_NEW",
                      "PWD"}


def start_lumvane(argv, log_dir, wrapper=(), **kwargs):
    """Starts lumvane (argv[0]) directly, under valgrind or an emulator,
    through the `wrapper` command when there is one (it must exec what
    follows it)."""
    log = None
    argv = EMULATOR + list(argv)
    if VALGRIND:
        # One log per process: a child that valgrind forks on lumvane's
        # behalf writes its own until it runs the program.
        log = tempfile.mktemp(prefix="valgrind-", dir=log_dir)
        argv = [VALGRIND] + VALGRIND_OPTIONS + ["--log-file=%s.%%p.log" % log] + list(argv)
    child = subprocess.Popen(list(wrapper) + list(argv), **kwargs)
    child.valgrind_log = log
    return child


def run_bound():
    """How long one run of lumvane may take: the longest, a capture of 256
    MiB, takes a second natively and far longer under memcheck or an
    emulator."""
    return 600 if VALGRIND else 180 if EMULATOR else 60


def run_helper(args, what, timeout=60, **kwargs):
    """subprocess.run of a helper command, ended and reported as `what` when
    it does not finish within `timeout` seconds."""
    try:
        return subprocess.run(args, timeout=timeout, **kwargs)
    except subprocess.TimeoutExpired:
        raise AssertionError("%s did not finish within %d s: %s" % (what, timeout, args)) from None


def finish_lumvane(child, fast_fail=False, timeout=None):
    """Waits for a run, at most `timeout` seconds (run_bound() when None);
    checks valgrind's findings when it ran under it.

    `fast_fail` marks a run that ends at once without unwinding (out of
    memory): the pipes it held are closed by the system, so descriptors open
    at its end are expected there; errors and definite leaks are not.
    """
    timeout = timeout or run_bound()
    try:
        stdout, stderr = child.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        child.kill()
        stdout, stderr = child.communicate()
        raise AssertionError("lumvane did not end within %d s: %s\nstdout: %r\nstderr: %r" % (
            timeout, child.args, (stdout or b"")[-2000:], (stderr or b"")[-2000:])) from None
    proc = subprocess.CompletedProcess(child.args, child.returncode, stdout, stderr)
    proc.pid = child.pid
    if child.valgrind_log:
        logs = {path: path == "%s.%d.log" % (child.valgrind_log, child.pid)
                for path in glob.glob(glob.escape(child.valgrind_log) + ".*.log")}
        log = ""
        for path, ours in logs.items():
            if ours:
                with open(path, errors="replace") as f:
                    log = f.read()
            os.unlink(path)
        problems = []
        if not log:
            problems.append("no log")
        if not re.search(r"ERROR SUMMARY: 0 errors", log):
            problems.append("memcheck errors")
        if not re.search(r"definitely lost: 0 bytes|All heap blocks were freed", log):
            problems.append("definite leaks")
        # Only the standard streams and valgrind's own log file come from
        # the parent; any other descriptor open at exit is lumvane's.
        opened_here = re.findall(
            r"Open file descriptor (\d+):.*\n==\d+==    (?!<inherited from parent>)", log)
        if opened_here and not fast_fail:
            problems.append("descriptors left open: " + ", ".join(opened_here))
        if problems:
            raise AssertionError("valgrind: %s\n%s" % ("; ".join(problems), log))
    return proc


def wait_for_start(child, started):
    """Waits until the fake tar that `child` (a run of lumvane) started has
    written its start file `started`; ends the run and fails when it does
    not."""
    bound = 30 if VALGRIND or EMULATOR else 10
    deadline = time.monotonic() + bound
    while not os.path.exists(started):
        if time.monotonic() > deadline or child.poll() is not None:
            child.kill()
            out, err = child.communicate()
            raise AssertionError("the fake tar did not write its start file %s within %d s "
                                 "(lumvane's status %s, stdout %r, stderr %r)"
                                 % (started, bound, child.returncode, out, err))
        time.sleep(0.01)


def spawn_report(error: bytes):
    """The whole failure report for a start that failed with `error`."""
    return re.compile(SPAWN_HEAD + re.escape(b"spawn tar: " + error + b"\n") + NOTE + rb"\Z")


def comparable(report):
    """A report without what changes from run to run: the thread id, and
    the addresses of frames that have no name."""
    return re.sub(rb"(?m)^( {0,3}\d+: 0x)[0-9a-f]+$", rb"\1",
                  re.sub(rb"\A(\nthread 'main' \()\d+", rb"\1", report))


def write_file(path, data: bytes, mode=0o644):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


PATH_MAX = os.pathconf("/", "PC_PATH_MAX")


class DeepDirectory:
    """A directory under `root` whose path is at least `length` bytes long:
    longer than PATH_MAX, no call here takes the whole of it. It is made
    and filled through a descriptor of each directory on the way."""

    def __init__(self, root, length):
        self.root, self.steps = root, []
        self.fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
        size = len(root)
        while size < length:
            name = "d" * 250
            os.mkdir(name, dir_fd=self.fd)
            inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=self.fd)
            os.close(self.fd)
            self.fd = inner
            self.steps.append(name)
            size += 1 + len(name)
        self.path = os.path.join(root, *self.steps)

    def copy(self, source, name, mode=0o755):
        with open(source, "rb") as f:
            data = f.read()
        fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode, dir_fd=self.fd)
        with os.fdopen(fd, "wb") as f:
            f.write(data)

    def enter(self):
        """Makes it the working directory, one step at a time (a
        preexec_fn)."""
        os.chdir(self.root)
        for step in self.steps:
            os.chdir(step)

    def close(self):
        os.close(self.fd)


# The size lumvane asks for its pipes (doc/performance.md).
PIPE_SIZE = MIB
F_GETPIPE_SZ = getattr(fcntl, "F_GETPIPE_SZ", 1032)
F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)


def expected_pipe_size():
    """The size of lumvane's pipes: PIPE_SIZE where the system lets this
    process enlarge a pipe to it (its maximum, /proc/sys/fs/pipe-max-size,
    and the user's share of pipe buffers allow it, or the process is
    privileged), else a new pipe's; a new pipe's for the portable backend,
    which does not ask."""
    read, write = os.pipe()
    try:
        default = fcntl.fcntl(read, F_GETPIPE_SZ)
        if PORTABLE:
            return default
        try:
            return fcntl.fcntl(read, F_SETPIPE_SZ, PIPE_SIZE)
        except OSError:
            return default
    finally:
        os.close(read)
        os.close(write)


class Sandbox(expectations.Sandbox):
    """bin/lumvane (a copy of `lumvane`, the program under test when None)
    and, optionally, bin/tar."""

    def __init__(self, tar_beside=True, lumvane=None):
        super().__init__(lumvane or LUMVANE, FAKE_TAR, "tar", tar_beside)
        # The portable backend cannot tell its own directory on Linux: what
        # is beside it is found through PATH there.
        self.default_path = self.bin if PORTABLE else self.empty

    def script_tar(self, directory, first_line):
        """A shell-script tar that prints `first_line`."""
        path = os.path.join(directory, "tar")
        with open(path, "w") as f:
            f.write("#!/bin/sh\nprintf '%s\\n' '" + first_line + "'\n")
        os.chmod(path, 0o755)
        return path

    def start(self, fake=None, path=None, env=None, cwd=None, **kwargs):
        environment = self.environment(fake, {"PATH": self.default_path if path is None else path,
                                              **(env or {})})
        kwargs.setdefault("stdout", subprocess.PIPE)
        kwargs.setdefault("stderr", subprocess.PIPE)
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        return start_lumvane([self.lumvane, "ignored", "--arguments"], self.root, env=environment,
                             cwd=cwd or self.root, **kwargs)

    def run(self, fake=None, path=None, env=None, cwd=None, fast_fail=False, timeout=None,
            **kwargs):
        return finish_lumvane(self.start(fake, path, env, cwd, **kwargs), fast_fail, timeout)


class SandboxTest(expectations.SandboxTest):
    def sandbox(self):
        return Sandbox(self.tar_beside)


class Output(SandboxTest, OutputChecks):
    more_output_cases = [
        ("killed after output", "o" + hexed(b"v1\n") + ";k%d" % signal.SIGKILL, b"v1\n"),
        ("killed before output", "e10;k%d" % signal.SIGTERM, b"?\n"),
    ]

    def test_child_sees_its_arguments_streams_and_environment(self):
        cwd = self.box.dir("work")
        facts = self.start_facts(cwd=cwd, env={"FAKE_TAR_MARK": "inherited"})
        self.assertEqual(facts["argc"], "2")
        self.assertEqual(facts["argv[0]"], "tar")
        self.assertEqual(facts["argv[1]"], "--version")
        self.assertEqual(int(facts["stdin_rdev"]), os.stat("/dev/null").st_rdev)
        self.assertEqual(facts["stdin_bytes"], "0")
        self.assertEqual(facts["cwd"], cwd)
        fds = facts["fds"]
        if VALGRIND:
            # valgrind's log file stays open in the processes it runs.
            targets = dict(item.split(">", 1) for item in facts["fd_targets"].split("|") if item)
            fds = "".join(fd + "," for fd in fds.split(",")[:-1]
                          if not re.search(r"/valgrind-[^/]*\.log$", targets[fd]))
        self.assertEqual(fds, "0,1,2,")
        self.assertEqual(facts["mark"], "inherited")
        # Both pipes are enlarged: one wake-up per MiB of output.
        size = expected_pipe_size()
        self.assertEqual(facts["pipe_sizes"], "%d,%d" % (size, size))
        # The environment is the test's, nothing of the caller's.
        given = {"PATH", "FAKE_TAR", "FAKE_TAR_MARK"} | set(expectations.RUN_VARIABLES)
        names = expectations.environment_names(facts)
        self.assertEqual(names - VALGRIND_VARIABLES if VALGRIND else names, given)

    def test_started_with_standard_input_closed(self):
        # The first pipe made then lands on descriptor 0. It must be moved
        # above the standard streams and nothing kept there: while it
        # drains, lumvane holds its standard output and error and the read
        # ends of the two pipes, no more; tar's input is still the null
        # device.
        facts = self.start_facts(preexec_fn=lambda: os.close(0), stdin=None)
        self.assertEqual(int(facts["stdin_rdev"]), os.stat("/dev/null").st_rdev)
        targets = dict(item.split(">", 1) for item in facts["parent_fd_targets"].split("|")
                       if item)
        if VALGRIND:
            # valgrind's own descriptors: its log file, and those it keeps
            # at the top of the descriptor limit.
            targets = {fd: target for fd, target in targets.items()
                       if int(fd) < 1000 and not re.search(r"/valgrind-[^/]*\.log$", target)}
        ours = {fd: target for fd, target in targets.items() if int(fd) > 2}
        self.assertEqual(sorted(targets), sorted(["1", "2"] + list(ours)), targets)
        self.assertEqual(len(ours), 2, targets)
        self.assertTrue(all(target.startswith("pipe:") for target in ours.values()), targets)
        self.assertEqual(len(set(ours.values())), 2, targets)


def main_thread_id(proc):
    """The thread id in the report of `proc`: on Linux the main thread's is
    the process id; POSIX gives none, and the report numbers the thread 1."""
    return 1 if PORTABLE else proc.pid


class Search(SandboxTest):
    tar_beside = False

    def test_beside_the_executable_beats_path(self):
        if PORTABLE:
            self.skipTest("the portable backend cannot tell the executable's directory on Linux")
        shutil.copy2(FAKE_TAR, os.path.join(self.box.bin, "tar"))
        on_path = self.box.dir("on-path")
        self.box.script_tar(on_path, "from PATH")
        self.assertPrints(self.box.run(path=on_path), b"tar (fake) 1.0\n")

    def test_path_entries_in_order(self):
        first, second = self.box.dir("first"), self.box.dir("second")
        self.box.script_tar(first, "first")
        self.box.script_tar(second, "second")
        cases = [
            ("first wins", first + ":" + second, b"first\n"),
            ("order matters", second + ":" + first, b"second\n"),
            ("empty entries skipped", "::" + self.box.empty + "::" + second + ":", b"second\n"),
            ("relative entry", "empty:second", b"second\n"),
            ("relative dot entry", "./first", b"first\n"),
        ]
        for name, path, expected in cases:
            with self.subTest(name):
                self.assertPrints(self.box.run(path=path), expected)

    def test_current_directory_is_not_searched(self):
        self.box.script_tar(self.box.root, "current directory")
        proc = self.box.run(path=self.box.empty, cwd=self.box.root)
        self.assertEqual(proc.returncode, 101)
        self.assertRegex(proc.stderr, NOT_FOUND_REPORT)

    def test_empty_path_searches_nothing(self):
        proc = self.box.run(path="")
        self.assertEqual(proc.returncode, 101)
        self.assertRegex(proc.stderr, NOT_FOUND_REPORT)

    def test_unset_path_uses_the_system_default(self):
        real = run_helper("tar --version | head -n 1", "the real tar", shell=True,
                          stdout=subprocess.PIPE, env={"PATH": os.confstr("CS_PATH")}).stdout
        self.assertPrints(self.box.run(env={"PATH": None}), real)

    def test_relative_entry_in_a_removed_working_directory(self):
        # The working directory is gone: a relative entry leads nowhere and
        # is skipped, and the search goes on to the entries after it.
        # The tar that runs is the fake one: a shell would complain about
        # the working directory it finds gone.
        on_path = self.box.dir("on-path")
        shutil.copy2(FAKE_TAR, os.path.join(on_path, "tar"))
        gone = os.path.join(self.box.root, "gone")
        leave = ["/bin/sh", "-c", 'cd "$0" && "$1" -r "$0" && shift && exec "$@"', gone,
                 shutil.which("rm")]
        for path in ("rel:" + on_path, ".:rel::" + on_path):
            with self.subTest(path=path):
                os.makedirs(os.path.join(gone, "rel"), exist_ok=True)
                self.box.script_tar(os.path.join(gone, "rel"), "from the removed directory")
                proc = self.box.run("o" + hexed(b"from PATH\n"), path=path, wrapper=leave)
                if VALGRIND:
                    # Debian's valgrind command is a shell script, and its
                    # shell says so about the working directory.
                    proc.stderr = proc.stderr.replace(
                        b"sh: 0: getcwd() failed: No such file or directory\n", b"", 1)
                self.assertPrints(proc, b"from PATH\n")

    def test_relative_entry_under_a_working_directory_longer_than_path_max(self):
        # A relative entry's candidate is then longer than any path the
        # system takes: nothing is found there, and the search goes on. A
        # tar sits in the working directory all the same.
        deep = DeepDirectory(self.box.root, PATH_MAX + 200)
        self.addCleanup(deep.close)
        deep.copy(FAKE_TAR, "tar")
        on_path = self.box.dir("on-path")
        self.box.script_tar(on_path, "from PATH")
        proc = self.box.run(path=".", preexec_fn=deep.enter)
        self.assertReport(proc, NOT_FOUND_REPORT)
        self.assertPrints(self.box.run(path=".:" + on_path, preexec_fn=deep.enter),
                          b"from PATH\n")

    def test_unset_path_with_the_default_directories_hidden(self):
        # PATH unset: the system's default path is searched, and nothing
        # else; with its directories empty, tar is not found.
        if VALGRIND or EMULATOR:
            self.skipTest("valgrind's and qemu-user's own programs are in the hidden "
                          "directories")
        hidden = sorted({os.path.realpath(d) for d in os.confstr("CS_PATH").split(":")
                         if os.path.isdir(d)})
        # The mount program sits in one of them: a copy of it does the mounting.
        mount = os.path.join(self.box.root, "mount")
        shutil.copy2(shutil.which("mount") or "/bin/mount", mount)
        wrapper, reason = mount_namespace_wrapper(hidden, mount)
        if wrapper is None:
            self.skipTest(reason)
        self.assertReport(self.box.run(env={"PATH": None}, wrapper=wrapper), NOT_FOUND_REPORT)

    def test_not_found_report(self):
        proc = self.box.run()
        self.assertEqual(proc.returncode, 101)
        self.assertEqual(proc.stdout, b"")
        match = NOT_FOUND_REPORT.fullmatch(proc.stderr)
        self.assertIsNotNone(match, proc.stderr)
        self.assertEqual(int(match.group(1)), main_thread_id(proc))

    def test_not_found_with_standard_error_closed(self):
        proc = self.box.run(stderr=subprocess.DEVNULL, pass_fds=(),
                            preexec_fn=lambda: os.close(2))
        self.assertEqual(proc.returncode, 101)
        self.assertEqual(proc.stdout, b"")

    def test_found_but_not_startable(self):
        if VALGRIND:
            self.skipTest("valgrind runs the child of posix_spawn as a copy of the process, "
                          "so a failing exec in it does not reach lumvane")
        if EMULATOR:
            self.skipTest("qemu-user runs the child of posix_spawn as a plain fork, "
                          "so a failing exec in it does not reach lumvane")
        beside = os.path.join(self.box.bin, "tar")
        cases = [
            ("a directory", lambda: os.mkdir(beside),
             b'Os { code: 13, kind: PermissionDenied, message: "Permission denied" }'),
            ("not executable", lambda: write_file(beside, b"#!/bin/sh\necho no\n"),
             b'Os { code: 13, kind: PermissionDenied, message: "Permission denied" }'),
            ("no program", lambda: write_file(beside, b"\x00\x01garbage", 0o755),
             b'Os { code: 8, kind: Uncategorized, message: "Exec format error" }'),
        ]
        for name, make, error in cases:
            with self.subTest(name):
                make()
                proc = self.box.run()
                self.assertEqual(proc.returncode, 101)
                self.assertEqual(proc.stdout, b"")
                self.assertRegex(proc.stderr, SPAWN_HEAD + re.escape(b"spawn tar: " + error)
                                 + rb"\nnote: ")
                if os.path.isdir(beside):
                    os.rmdir(beside)
                else:
                    os.unlink(beside)


def elf_program(path):
    """The machine of the ELF program at `path` (its e_machine), and whether
    it is statically linked: it names no interpreter, and no shared library
    holds any of its code."""
    with open(path, "rb") as f:
        header = f.read(64)
        order = "<" if header[5] == 1 else ">"
        (machine,) = struct.unpack_from(order + "H", header, 0x12)
        if header[4] == 2:  # 64-bit
            (table,), (size, count) = (struct.unpack_from(order + "Q", header, 0x20),
                                       struct.unpack_from(order + "HH", header, 0x36))
        else:
            (table,), (size, count) = (struct.unpack_from(order + "I", header, 0x1c),
                                       struct.unpack_from(order + "HH", header, 0x2a))
        f.seek(table)
        headers = f.read(size * count)
    pt_interp = 3
    return machine, all(struct.unpack_from(order + "I", headers, i * size)[0] != pt_interp
                        for i in range(count))


def objcopy(*args):
    """Runs the objcopy of lumvane's machine."""
    proc = run_helper([OBJCOPY, *args], "objcopy", capture_output=True)
    if proc.returncode != 0:
        raise AssertionError("objcopy %s: %s" % (" ".join(args), proc.stderr.decode(errors="replace")))


def build_id(path):
    """The build ID of the ELF file at `path`, in hexadecimal."""
    with tempfile.TemporaryDirectory() as work:
        note = os.path.join(work, "note")
        objcopy("--dump-section", ".note.gnu.build-id=" + note, path, os.path.join(work, "copy"))
        with open(path, "rb") as f:
            order = "<" if f.read(6)[5] == 1 else ">"
        with open(note, "rb") as f:
            data = f.read()
    name_size, size, _ = struct.unpack_from(order + "III", data)
    start = 12 + (name_size + 3) // 4 * 4
    return data[start:start + size].hex()


# Why a run cannot be made with no descriptor beyond the standard streams.
VALGRIND_DESCRIPTORS = ("valgrind cannot start under so low a descriptor limit: it keeps "
                        "descriptors of its own below it")
SANITIZER_PIPE = ("the sanitizer runtimes test memory through a pipe of their own, for which "
                  "this limit leaves no room")
# What qemu-user does when asked for /proc/self/exe.
QEMU_EXE = "qemu-user opens the path the program was started by when asked for /proc/self/exe"


class Backtrace(SandboxTest, BacktraceChecks):
    tar_beside = False

    @property
    def frames_named(self):
        # Only Linux can open the running file itself: the portable backend
        # reads no names.
        return not PORTABLE

    @property
    def start_frames_named(self):
        # In a static program the C library's start is the program's own
        # code, named by its symbol table.
        return self.frames_named and elf_program(self.box.lumvane)[1]

    @property
    def entry_unnamed(self):
        # s390x's C library gives its entry, _start, a symbol of no size,
        # which holds no address for the symbol table's lookup.
        em_s390 = 22
        return elf_program(self.box.lumvane)[0] == em_s390

    def run_not_found(self, value):
        return self.box.run(env={"LUMVANE_BACKTRACE": value})

    def run_replaced(self, box, value, replace=None, wrapper=(), program=None, replaced=None,
                     env=None):
        """A run of `box`, its program a fresh copy of `program` (the one
        under test when None), that fails writing its first line to the full
        device, after `replace(path)` has done its work on the file at
        `replaced` (the program's when None; the run is held until then); a
        run without replacement when `replace` is None."""
        started, go = os.path.join(box.root, "started"), os.path.join(box.root, "go")
        for path in (started, go, box.lumvane + " (deleted)"):
            if os.path.lexists(path):
                os.unlink(path)
        shutil.copy2(program or LUMVANE, box.lumvane)
        if replace is None:
            write_file(go, b"")
        full = os.open("/dev/full", os.O_WRONLY)
        try:
            child = box.start("r%s;w%s;o%s" % (started, go, hexed(b"v1\n")),
                              env={"LUMVANE_BACKTRACE": value, **(env or {})}, stdout=full,
                              wrapper=wrapper)
        finally:
            os.close(full)
        if replace is not None:
            wait_for_start(child, started)
            replace(replaced or box.lumvane)
            write_file(go, b"")
        # A bounded wait: a hang is a failure, not a stuck suite.
        return finish_lumvane(child, timeout=max(60, run_bound()))

    def replaced_trace(self, proc):
        return self.trace_of(proc, b"(os error 28)")

    def test_backtrace_of_a_replaced_program(self):
        # A package upgrade replaces the program while it runs: its path then
        # holds another program, and the kernel's name for the running file,
        # "<path> (deleted)", can be taken by anything, a FIFO or a program
        # among them. The report shows the running program's frames all the
        # same, as in a run where the file stays. The other program is the
        # other build of lumvane, whose functions lie where the running
        # one's do, under other names; the fake tar where there is none.
        other = DYNAMIC_LUMVANE if DYNAMIC_LUMVANE != LUMVANE else FAKE_TAR

        def fifo_at_the_deleted_name(path):
            os.unlink(path)
            os.mkfifo(path + " (deleted)")

        def another_program_at_both_names(path):
            shutil.copy2(other, path + ".new")
            os.rename(path + ".new", path)
            shutil.copy2(other, path + " (deleted)")

        cases = [("a FIFO at the deleted file's name", fifo_at_the_deleted_name),
                 ("another program at its path and the deleted file's name",
                  another_program_at_both_names)]
        box = Sandbox()
        self.addCleanup(box.close)
        for value in ("1", "full"):
            clean = self.run_replaced(box, value)
            self.replaced_trace(clean)
            for name, replace in cases:
                with self.subTest(name, backtrace=value):
                    proc = self.run_replaced(box, value, replace)
                    trace = self.replaced_trace(proc)
                    if EMULATOR:
                        # The run ends; which file the names come from is
                        # qemu's choice.
                        self.check_frames(trace, short=value == "1")
                        continue
                    self.assertEqual(comparable(proc.stderr), comparable(clean.stderr))
        if EMULATOR:
            self.skipTest("the runs end, but the names cannot be checked: " + QEMU_EXE)

    def test_backtrace_of_a_replaced_shared_library(self):
        # An upgrade of the C library replaces its file while the program
        # runs: its path then holds another library, or anything. A library
        # is read for names only while the file at its path is the one
        # loaded: the C library's frames are named as in a run where the
        # file stays, or show their addresses, never with another library's
        # names; a FIFO there does not hang the report. The C library is a
        # copy of the system's (the emulated one's, under qemu-user), found
        # first on LD_LIBRARY_PATH.
        if not DYNAMIC_LUMVANE:
            self.skipTest("no build linked dynamically against the C library")
        if not self.frames_named:
            self.skipTest("the portable backend reads no names")
        # The C library as the dynamic loader lists it for the program.
        listing = subprocess.run(EMULATOR + [DYNAMIC_LUMVANE], capture_output=True, check=True,
                                 env=self.box.environment(env={"LD_TRACE_LOADED_OBJECTS": "1"}),
                                 timeout=run_bound()).stdout
        libc = re.search(rb"(?m)^\s*libc\.so\.6 => (/\S+)", listing).group(1).decode()
        if EMULATOR:
            libc = EMULATOR[EMULATOR.index("-L") + 1] + libc
        other = os.path.join(os.path.dirname(libc), "libm.so.6")

        def loaded(path):
            # The copy is what the held run has mapped, not the system's.
            for maps in glob.glob("/proc/[0-9]*/maps"):
                try:
                    with open(maps) as lines:
                        if any(line.rstrip().endswith(" " + path) for line in lines):
                            return True
                except OSError:
                    pass
            self.fail("no process has %s mapped" % path)

        def fifo_at_its_path(path):
            loaded(path)
            os.unlink(path)
            os.mkfifo(path)

        def another_library_at_its_path(path):
            loaded(path)
            shutil.copy2(other, path + ".new")
            os.rename(path + ".new", path)

        box = Sandbox()
        self.addCleanup(box.close)
        libraries = box.dir("lib")
        copy = os.path.join(libraries, "libc.so.6")

        def run(replace=None):
            if os.path.lexists(copy):
                os.unlink(copy)
            shutil.copy2(libc, copy)
            proc = self.run_replaced(box, "full", replace, program=DYNAMIC_LUMVANE, replaced=copy,
                                     env={"LD_LIBRARY_PATH": libraries})
            return self.check_frames(self.replaced_trace(proc), short=False)

        clean = run()
        # The C library read for names: its start, which called main, is
        # named, by its symbol table or its debug file.
        names = [name for name, _, _ in clean]
        self.assertTrue(any(name.startswith(b"__libc_start")
                            for name in names[names.index(b"main") + 1:]), clean)
        for name, replace in [("a FIFO", fifo_at_its_path),
                              ("another library", another_library_at_its_path)]:
            with self.subTest(name):
                frames = run(replace)
                self.assertEqual(len(frames), len(clean), frames)
                for frame, kept in zip(frames, clean):
                    if not ADDRESS.fullmatch(frame[0]):
                        self.assertEqual(frame, kept, frames)

    def test_backtrace_without_proc(self):
        # Without /proc (a container, a chroot) the running file cannot be
        # opened, and no name stands in for it: neither the path the program
        # was started by, which another program has taken, nor a
        # /proc/self/exe that is not the kernel's, here a FIFO. The frames
        # show their addresses.
        if VALGRIND or SANITIZED:
            self.skipTest(NO_PROC_RUNTIMES)
        if EMULATOR:
            self.skipTest(QEMU_EXE + ", with or without /proc")
        wrapper, reason = proc_masking_wrapper(
            "%s /proc/self && %s /proc/self/exe" % (shutil.which("mkdir"), shutil.which("mkfifo")))
        if wrapper is None:
            self.skipTest(reason)
        other = DYNAMIC_LUMVANE if DYNAMIC_LUMVANE != LUMVANE else FAKE_TAR

        def another_program_at_its_path(path):
            shutil.copy2(other, path + ".new")
            os.rename(path + ".new", path)

        box = Sandbox(tar_beside=False)
        self.addCleanup(box.close)
        box.default_path = box.dir("on-path")
        shutil.copy2(FAKE_TAR, os.path.join(box.default_path, "tar"))
        for value in ("1", "full"):
            with self.subTest(backtrace=value):
                proc = self.run_replaced(box, value, another_program_at_its_path, wrapper)
                self.check_unnamed_frames(self.replaced_trace(proc), short=value == "1",
                                          failing=(b"lumvane::print_stdout", PROBE))

    def test_backtrace_with_no_descriptor_to_spare(self):
        # The standard streams take the whole descriptor limit: the program
        # cannot be opened for its names, but the unwinder needs no file, and
        # every frame is there, shown by its address.
        if VALGRIND:
            self.skipTest(VALGRIND_DESCRIPTORS)
        if SANITIZED:
            self.skipTest(SANITIZER_PIPE)
        if EMULATOR:
            self.skipTest("qemu-user opens the program's file itself, for which this limit "
                          "leaves no room")
        if not elf_program(LUMVANE)[1]:
            self.skipTest("a dynamically linked program cannot start there "
                          "(test_dynamic_program_with_no_descriptor_to_spare)")
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        for value in ("1", "full"):
            with self.subTest(backtrace=value):
                proc = self.box.run(env={"LUMVANE_BACKTRACE": value}, preexec_fn=lambda: (
                    resource.setrlimit(resource.RLIMIT_NOFILE, (3, hard))))
                self.check_unnamed_frames(self.trace_of(proc), short=value == "1")

    def test_dynamic_program_with_no_descriptor_to_spare(self):
        # The program linked dynamically against the C library (a
        # distribution's package) does not start at all: the dynamic loader
        # needs a descriptor to open the C library, says so and ends the
        # process with 127, before any code of lumvane runs.
        if VALGRIND:
            self.skipTest(VALGRIND_DESCRIPTORS)
        if SANITIZED:
            self.skipTest(SANITIZER_PIPE)
        if EMULATOR:
            self.skipTest("qemu-user opens the program's file itself, for which this limit "
                          "leaves no room")
        if elf_program(DYNAMIC_LUMVANE)[1]:
            self.skipTest("no build linked dynamically against the C library")
        self.box = Sandbox(tar_beside=False, lumvane=DYNAMIC_LUMVANE)
        self.addCleanup(self.box.close)
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
        proc = self.box.run(env={"LUMVANE_BACKTRACE": "1"}, preexec_fn=lambda: (
            resource.setrlimit(resource.RLIMIT_NOFILE, (3, hard))))
        self.assertEqual((proc.returncode, proc.stdout), (127, b""), proc.stderr)
        # The first shared library the loader opens: libc.so.6, or with
        # clang's link libm.so.6, which it names first.
        self.assertRegex(proc.stderr, rb"\A[^\n]*/lumvane: error while loading shared libraries: "
                                      rb"lib[a-z]+\.so\.6: cannot open shared object file: "
                                      rb"Error 24\n\Z")

    def test_backtrace_setting(self):
        self.check_backtrace_setting(off_values=(None, "0"), short_values=("", "1", "yes"))

    def test_backtrace_from_the_installed_debug_file(self):
        # A debug package installs the program's debug file under
        # /usr/lib/debug/.build-id/, named by its build ID. The program
        # stripped of everything names its frames from it as the program as
        # linked does, files and lines, the start's frames by the debug
        # file's symbol table, the full list too. A debug file that holds
        # the function names' section as well (.gnu_debugdata, as a debug
        # file made from a program that has the section does) is not read:
        # the report is whole, its frames shown by their addresses. Each
        # debug file is put in place in a mount namespace of the run's own,
        # over what /usr/lib/debug holds (the C library's debug files, which
        # valgrind needs).
        if not self.frames_named:
            self.skipTest("the portable backend reads no names")
        if not OBJCOPY:
            self.skipTest("no objcopy for lumvane's machine")
        work = self.box.dir("debug-files")

        def made(name):
            return os.path.join(work, name)

        objcopy("--only-keep-debug", LUMVANE, made("proper.debug"))
        objcopy("--strip-all", LUMVANE, made("stripped"))
        # The function names' section as a shipped program carries it: the
        # symbols, xz-compressed.
        objcopy("--strip-debug", made("proper.debug"), made("symbols"))
        with open(made("symbols"), "rb") as f:
            write_file(made("symbols.xz"),
                       lzma.compress(f.read(), format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC32))
        objcopy("--add-section", ".gnu_debugdata=" + made("symbols.xz"), LUMVANE, made("named"))
        objcopy("--only-keep-debug", made("named"), made("looping.debug"))
        objcopy("--strip-all", made("named"), made("shipped"))
        identity = build_id(LUMVANE)
        mount = shutil.which("mount")

        def installed(debug_file):
            """A wrapper that runs the rest of its command line with the
            debug file where a debug package puts it, an overlay on
            /usr/lib/debug."""
            root = self.box.dir(os.path.basename(debug_file) + "-root")
            folder = os.path.join(root, ".build-id", identity[:2])
            os.makedirs(folder)
            shutil.copy2(debug_file, os.path.join(folder, identity[2:] + ".debug"))
            wrapper, reason = mount_namespace_wrapper([], then=(
                "%s -t overlay overlay -o lowerdir=%s:/usr/lib/debug /usr/lib/debug" % (
                    shlex.quote(mount), shlex.quote(root))))
            if wrapper is not None:
                probe = run_helper(wrapper + ["true"], "the overlay on /usr/lib/debug",
                                   stdin=subprocess.DEVNULL, capture_output=True)
                reason = "no overlay on /usr/lib/debug: " + probe.stderr.decode(errors="replace")
            if wrapper is None or probe.returncode != 0:
                self.skipTest(reason)
            return wrapper

        def run(program, value, wrapper=()):
            shutil.copy2(program, self.box.lumvane)
            return self.box.run(env={"LUMVANE_BACKTRACE": value}, wrapper=wrapper)

        proper, looping = installed(made("proper.debug")), installed(made("looping.debug"))
        for value in ("1", "full"):
            with self.subTest(backtrace=value):
                linked = run(LUMVANE, value)
                if value == "1":
                    self.check_short_frames(self.trace_of(linked))
                else:
                    self.check_full_frames(self.trace_of(linked))
                proc = run(made("stripped"), value, proper)
                self.assertEqual(comparable(proc.stderr), comparable(linked.stderr))
                proc = run(made("shipped"), value, looping)
                self.assertRegex(proc.stderr, SPAWN_HEAD + re.escape(
                    b'spawn tar: Error { kind: NotFound, message: "program not found" }\n'
                    b"stack backtrace:\n"))
                self.check_unnamed_frames(self.trace_of(proc), short=value == "1")

    def test_backtrace_setting_of_the_dynamic_build(self):
        # Symbolised from the program and the shared C library it loads;
        # its unwinder ends the list differently from the static one's.
        if DYNAMIC_LUMVANE == LUMVANE:
            self.skipTest("the program under test is the dynamically linked one")
        self.box = Sandbox(tar_beside=False, lumvane=DYNAMIC_LUMVANE)
        self.addCleanup(self.box.close)
        self.check_backtrace_setting(off_values=(None,), short_values=("1",))

    def test_backtrace_of_a_program_whose_path_is_longer_than_path_max(self):
        # Started by a relative name from a working directory deeper than
        # PATH_MAX: the system gives no path for the program (readlink of
        # /proc/self/exe fails), but /proc/self/exe still opens it, and the
        # frames have their names.
        if PORTABLE:
            self.skipTest("the portable backend reads no names")
        deep = DeepDirectory(self.box.root, PATH_MAX)
        self.addCleanup(deep.close)
        deep.copy(LUMVANE, "lumvane")
        env = self.box.environment(env={"PATH": self.box.empty})
        for value in ("1", "full"):
            with self.subTest(backtrace=value):
                proc = finish_lumvane(start_lumvane(
                    ["./lumvane"], self.box.root, env=dict(env, LUMVANE_BACKTRACE=value),
                    cwd=self.box.root, preexec_fn=deep.enter, stdin=subprocess.DEVNULL,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE))
                trace = self.trace_of(proc)
                if value == "1":
                    self.check_short_frames(trace)
                else:
                    self.check_full_frames(trace)

    def test_backtrace_reads_no_file_of_the_working_directory(self):
        # The kernel's vDSO is listed by the name linux-vdso.so.1, without a
        # directory: a FIFO of that name in the working directory hangs a
        # symboliser that opens it.
        programs = [LUMVANE] + ([DYNAMIC_LUMVANE] if DYNAMIC_LUMVANE else [])
        for program in programs:
            box = self.box = Sandbox(tar_beside=False, lumvane=program)
            self.addCleanup(box.close)
            clean = finish_lumvane(box.start(env={"LUMVANE_BACKTRACE": "1"}, cwd=box.dir("clean")))
            self.check_short_frames(self.trace_of(clean))
            cwd = box.dir("fifo")
            os.mkfifo(os.path.join(cwd, "linux-vdso.so.1"))
            for value in ("1", "full"):
                with self.subTest(program=program, backtrace=value):
                    # A bounded wait: a hang is a failure, not a stuck suite.
                    proc = finish_lumvane(box.start(env={"LUMVANE_BACKTRACE": value}, cwd=cwd),
                                          timeout=60)
                    self.assertEqual(proc.returncode, 101)
                    self.assertEqual(proc.stdout, b"")
                    if value == "1":
                        self.assertEqual(comparable(proc.stderr), comparable(clean.stderr))
                    else:
                        # Frames the debug information does not cover show
                        # their addresses, which differ from run to run.
                        self.check_full_frames(self.trace_of(proc))


class FrameChecks(unittest.TestCase, BacktraceChecks):
    """The frame checks themselves, on lists made by hand: a fault in them
    would let a broken backtrace pass every test that reads one."""

    def test_frame_lines(self):
        good = [b"lumvane::probe()", b"0x1", b"0x7f1234abcd", b"main", b"_start"]
        bad = [b"0y1234", b"1234", b"0X1f", b"0x", b"0x0", b"0x0123", b"0xffffffff",
               b"0xffffffffffffffff", b"0x12g", b"9lives", b" main", b"main ", b"\x01"]
        for name, accepted in [(name, True) for name in good] + [(name, False) for name in bad]:
            with self.subTest(name=name):
                trace = b"stack backtrace:\n   0: " + name + b"\n"
                if accepted:
                    self.assertEqual(self.check_frames(trace, short=False), [(name, None, None)])
                else:
                    self.assertRaises(AssertionError, self.check_frames, trace, short=False)
        for trace in (b"stack backtrace:\n", b"stack backtrace:\n   1: main\n",
                      b"stack backtrace:\n   0: main\n   0: main\n",
                      b"stack backtrace:\n  0: main\n",
                      b"stack backtrace:\n             at scratchpad/lumvane.cpp:3\n"):
            with self.subTest(trace=trace):
                self.assertRaises(AssertionError, self.check_frames, trace, short=False)


class StandardOutput(SandboxTest, StandardOutputChecks):
    broken_pipe_text = re.escape(b"Broken pipe (os error 32)")

    def test_device_full_stops_with_the_system_text(self):
        # Every way the first line reaches the raw write: the line feed
        # alone, the buffer's flush with the line feed, the line directly;
        # then the exit path's write-out, which fails again.
        report = stdout_failure_report(re.escape(b"No space left on device (os error 28)"))
        cases = [
            ("empty line", "o0a"),
            ("short line", "o" + hexed(b"v1\n")),
            ("line of the buffer's size", "x1024;o0a"),
            ("longer line", "x1025;o0a"),
            ("nothing, so a question mark", ""),
        ]
        fd = os.open("/dev/full", os.O_WRONLY)
        self.addCleanup(os.close, fd)
        for name, fake in cases:
            with self.subTest(name):
                proc = self.box.run(fake, stdout=fd)
                self.assertEqual(proc.returncode, 101)
                self.assertRegex(proc.stderr, report)


class Faults(SandboxTest, BacktraceChecks):
    def preloading_box(self, library, option, clash, tar_beside=True):
        """A sandbox with the dynamically linked lumvane, into which `library`
        (given by `option`) is preloaded; the test is skipped where it cannot
        be, `clash` saying what valgrind and the sanitizer runtimes do."""
        if VALGRIND or SANITIZED:
            self.skipTest("valgrind and the sanitizer runtimes %s" % clash)
        if not library:
            self.skipTest("no %s library" % option)
        box = Sandbox(tar_beside, lumvane=DYNAMIC_LUMVANE)
        self.addCleanup(box.close)
        return box

    def test_out_of_memory_while_capturing(self):
        if SANITIZED:
            self.skipTest("the sanitizer runtimes need more address space than the limit")
        if EMULATOR:
            self.skipTest(QEMU_ABORT)
        limit = 256 * MIB

        def limit_address_space():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        head = re.compile(rb"\Amemory allocation of (\d+) bytes failed\n")
        note = b"note: run with `LUMVANE_BACKTRACE=1` environment variable to display a backtrace\n"
        for backtrace in (None, "1"):
            with self.subTest(backtrace=backtrace):
                proc = self.box.run("x%d" % (1024 * MIB), env={"LUMVANE_BACKTRACE": backtrace},
                                    preexec_fn=limit_address_space, fast_fail=True)
                # Ended at once by SIGABRT: no unwinding, no write-out.
                self.assertEqual(proc.returncode, -signal.SIGABRT)
                self.assertEqual(proc.stdout, b"")
                match = head.match(proc.stderr)
                self.assertIsNotNone(match, proc.stderr)
                size = int(match.group(1))
                # The capture buffer's doubling that crossed the limit; under
                # valgrind its own mappings make that an earlier one.
                self.assertEqual(size & (size - 1), 0, size)
                if not VALGRIND:
                    self.assertEqual(size, limit)
                rest = proc.stderr[match.end():]
                if backtrace is None:
                    self.assertEqual(rest, note)
                else:
                    self.assertTrue(rest.startswith(b"stack backtrace:\n"), rest)
                    if not PORTABLE:
                        self.assertIn(b"lumvane::ByteBuffer", rest)
                        self.assertIn(b"lumvane::probe", rest)
                    self.assertTrue(rest.endswith(
                        b"note: Some details are omitted, run with `LUMVANE_BACKTRACE=full` "
                        b"for a verbose backtrace.\n"), rest)

    def test_out_of_memory_with_every_allocation_failing(self):
        # Unlike under an address-space limit, the small allocations fail
        # too once the capture buffer cannot grow: the stop must take
        # nothing from the heap.
        if EMULATOR:
            self.skipTest(QEMU_ABORT)
        box = self.preloading_box(REFUSE_ALLOCATIONS, "--refuse-allocations",
                                  "replace the allocator: the refusing one cannot stand in")
        refusing = {"LD_PRELOAD": REFUSE_ALLOCATIONS, "REFUSE_ALLOCATIONS_FROM": str(MIB)}
        for value, ending in OUT_OF_MEMORY_ENDINGS:
            with self.subTest(backtrace=value and value[:8]):
                proc = box.run("x%d" % (8 * MIB), env=dict(refusing, LUMVANE_BACKTRACE=value),
                               fast_fail=True)
                # One line, never a second one from inside the stop.
                self.assertEqual(proc.stderr.count(b"memory allocation of"), 1, proc.stderr[:2000])
                match = out_of_memory_report(ending).fullmatch(proc.stderr)
                self.assertIsNotNone(match, proc.stderr)
                # The capture buffer's doubling that reached the threshold.
                self.assertEqual(int(match.group(1)), MIB)
                self.assertEqual((proc.returncode, proc.stdout), (-signal.SIGABRT, b""))

    def test_failing_spawn_calls(self):
        # Each call that sets up the start, and the start itself, made to
        # fail: the report names the error, no child runs, and every
        # descriptor is released (the preloaded library reports any left
        # open at exit).
        box = self.preloading_box(FAIL_SPAWN_CALL, "--fail-spawn-call",
                                  "interpose on the C library themselves: the preloaded "
                                  "spawn calls cannot stand in")
        started = os.path.join(box.root, "started")
        report = spawn_report(
            b'Os { code: 12, kind: OutOfMemory, message: "Cannot allocate memory" }')
        calls = ["posix_spawn_file_actions_init", "posix_spawn_file_actions_addopen",
                 "posix_spawn_file_actions_adddup2", "posix_spawn_file_actions_adddup2:2",
                 "posix_spawnattr_init", "posix_spawnattr_setsigdefault",
                 "posix_spawnattr_setflags", "posix_spawn"]
        for call in calls:
            with self.subTest(call):
                proc = box.run("r" + started + ";o" + hexed(b"v1\n"),
                               env={"LD_PRELOAD": FAIL_SPAWN_CALL, "FAIL_SPAWN_CALL": call})
                self.assertEqual((proc.returncode, proc.stdout), (101, b""))
                self.assertIsNotNone(report.fullmatch(proc.stderr), proc.stderr)
                self.assertFalse(os.path.exists(started))
        # The same library with no call failing: the run is a good one.
        proc = box.run("r" + started + ";o" + hexed(b"v1\n"),
                       env={"LD_PRELOAD": FAIL_SPAWN_CALL})
        self.assertPrints(proc, b"v1\n")
        self.assertTrue(os.path.exists(started))

    IO_CLASH = "interpose on the C library themselves: the preloaded calls cannot stand in"

    def test_failing_reads_polls_and_waits(self):
        # A read or poll that fails while the pipes are drained ends in the
        # launcher's own report, a failing wait in the probe's; an
        # interrupted call is made again. Each run is bounded: a call
        # retried for ever shows up as a hang. The preloaded library reports
        # any descriptor left open at exit.
        box = self.preloading_box(FAIL_IO_CALL, "--fail-io-call", self.IO_CLASH)
        read_error = report_head(b"scratchpad/launcher.cpp") + re.escape(
            b"unexpected error reading the child's output: ")
        out_of_memory = b'Os { code: 12, kind: OutOfMemory, message: "Cannot allocate memory" }'
        cases = [
            ("read fails", "read=5", read_error + re.escape(
                b'Os { code: 5, kind: Uncategorized, message: "Input/output error" }')),
            ("a later read fails", "read:2=12", read_error + re.escape(out_of_memory)),
            ("poll fails", "poll=12", read_error + re.escape(out_of_memory)),
            ("poll fails every time", "poll:*=12", read_error + re.escape(out_of_memory)),
            ("a later poll fails", "poll:2=5", read_error + re.escape(
                b'Os { code: 5, kind: Uncategorized, message: "Input/output error" }')),
            ("wait fails", "wait=10", SPAWN_HEAD + re.escape(
                b'spawn tar: Os { code: 10, kind: Uncategorized, message: "No child processes" }')),
            ("each interrupted once", "read=4,poll=4,wait=4", None),
            ("interrupted again and again", "read:2=4,read:3=4,poll:2=4,poll:3=4,wait:2=4", None),
        ]
        for name, rules, report in cases:
            with self.subTest(name):
                proc = box.run("o" + hexed(b"v1\nmore\n") + ";e10",
                               env={"LD_PRELOAD": FAIL_IO_CALL, "FAIL_IO_CALL": rules},
                               timeout=10)
                if report is None:
                    self.assertPrints(proc, b"v1\n")
                else:
                    self.assertEqual((proc.returncode, proc.stdout), (101, b""))
                    self.assertRegex(proc.stderr, report + rb"\n" + NOTE + rb"\Z")

    def test_failing_pipe_calls(self):
        # Making either pipe fails, or one of the calls that set a pipe's
        # end up: the report names the error and every descriptor made so
        # far is released (the preloaded library reports any left open).
        # Standard input closed puts the first pipe's read end on
        # descriptor 0, from where it is moved. The portable backend sets
        # close-on-exec on each end itself (setfd); the Linux one enlarges
        # the pipe and keeps the default size when refused (setpipe).
        box = self.preloading_box(FAIL_IO_CALL, "--fail-io-call", self.IO_CLASH)
        many = spawn_report(
            b'Os { code: 24, kind: Uncategorized, message: "Too many open files" }')
        in_system = spawn_report(
            b'Os { code: 23, kind: Uncategorized, message: "Too many open files in system" }')
        invalid = spawn_report(
            b'Os { code: 22, kind: InvalidInput, message: "Invalid argument" }')
        cases = [
            ("the first pipe", "pipe=24", False, many),
            ("the second pipe", "pipe:2=23", False, in_system),
            ("moving the first pipe's read end", "dupfd=24", True, many),
            ("moving the second pipe's read end", "dupfd:2=24", True, many),
            ("close-on-exec of the first read end", "setfd=22", False,
             invalid if PORTABLE else None),
            ("close-on-exec of the second write end", "setfd:4=22", False,
             invalid if PORTABLE else None),
            ("the larger pipe refused", "setpipe:*=1", False, None),
        ]
        for name, rules, stdin_closed, report in cases:
            with self.subTest(name):
                proc = box.run("o" + hexed(b"v1\n"), timeout=10,
                               env={"LD_PRELOAD": FAIL_IO_CALL, "FAIL_IO_CALL": rules},
                               stdin=None if stdin_closed else subprocess.DEVNULL,
                               preexec_fn=(lambda: os.close(0)) if stdin_closed else None)
                if report is None:
                    self.assertPrints(proc, b"v1\n")
                else:
                    self.assertReport(proc, report)

    def test_symboliser_without_memory(self):
        # Every mapping refused: the symboliser cannot make its state, but
        # the unwinder needs none of it, and every frame is there, shown by
        # its address. Nothing is left open.
        box = self.preloading_box(FAIL_IO_CALL, "--fail-io-call", self.IO_CLASH,
                                  tar_beside=False)
        head = re.compile(SPAWN_HEAD + rb'spawn tar: Error \{ kind: NotFound, message: '
                          rb'"program not found" \}\nstack backtrace:\n')
        for value in ("1", "full"):
            with self.subTest(backtrace=value):
                proc = box.run(env={"LD_PRELOAD": FAIL_IO_CALL, "FAIL_IO_CALL": "mmap:*=12",
                                    "LUMVANE_BACKTRACE": value}, timeout=10)
                self.assertRegex(proc.stderr, head)
                self.check_unnamed_frames(self.trace_of(proc), short=value == "1")

    def test_failing_report_writes(self):
        # Standard error is written until the report is out: an interrupted
        # or short write goes on with the rest, a failing one or one that
        # takes nothing gives up that piece (the note is a piece of its
        # own), and the status is 101 whatever happens.
        box = self.preloading_box(FAIL_IO_CALL, "--fail-io-call", self.IO_CLASH,
                                  tar_beside=False)
        whole = NOT_FOUND_REPORT.pattern
        cases = [
            ("interrupted", "stderr=4", whole),
            ("interrupted every other time", ",".join("stderr:%d=4" % n for n in range(1, 9, 2)),
             whole),
            ("a byte at a time", "stderr:*=short", whole),
            ("the first write fails", "stderr=5", rb"\A" + NOTE + rb"\Z"),
            ("the note's write fails", "stderr:2=5", whole[:-len(NOTE + rb"\Z")] + rb"\Z"),
            ("nothing is ever taken", "stderr:*=zero", rb"\A\Z"),
            ("every write fails", "stderr:*=5", rb"\A\Z"),
        ]
        for name, rules, pattern in cases:
            with self.subTest(name):
                proc = box.run(env={"LD_PRELOAD": FAIL_IO_CALL, "FAIL_IO_CALL": rules}, timeout=10)
                self.assertEqual((proc.returncode, proc.stdout), (101, b""))
                self.assertRegex(proc.stderr, pattern)
        # A backtrace a byte at a time: the same bytes as when every write
        # goes through, but for what changes from run to run.
        env = {"LD_PRELOAD": FAIL_IO_CALL, "LUMVANE_BACKTRACE": "1"}
        runs = [box.run(env=dict(env, FAIL_IO_CALL=rules), timeout=10)
                for rules in ("stderr:*=short", "")]
        for proc in runs:
            self.assertEqual((proc.returncode, proc.stdout), (101, b""))
        self.assertIn(b"stack backtrace:\n", runs[1].stderr)
        self.assertEqual(*(comparable(proc.stderr) for proc in runs))

    def test_signals_during_the_wait_do_not_end_the_run(self):
        # Signals whose default is to be ignored, and a stop and continue,
        # while lumvane waits for output and while it waits for the exit.
        started = os.path.join(self.box.root, "started")
        version = "o" + hexed(b"v1\nmore\n")
        cases = [
            ("draining the pipes", "r%s;s700;%s" % (started, version)),
            ("waiting for the exit", "r%s;%s;c;d;s700" % (started, version)),
        ]
        for name, fake in cases:
            with self.subTest(name):
                if os.path.exists(started):
                    os.unlink(started)
                child = self.box.start(fake)
                wait_for_start(child, started)
                time.sleep(0.05)
                try:
                    for _ in range(5):
                        for sig in (signal.SIGWINCH, signal.SIGCHLD, signal.SIGURG):
                            os.kill(child.pid, sig)
                        os.kill(child.pid, signal.SIGSTOP)
                        time.sleep(0.02)
                        os.kill(child.pid, signal.SIGCONT)
                        time.sleep(0.02)
                finally:
                    os.kill(child.pid, signal.SIGCONT)
                self.assertPrints(finish_lumvane(child), b"v1\n")


CATCHABLE = signal.valid_signals() - {signal.SIGKILL, signal.SIGSTOP}


def inherited_signals(ignored=(), blocked=()):
    """A preexec_fn: every catchable signal at its default and unblocked,
    then `ignored` ignored and `blocked` blocked."""
    def set_up():
        for sig in CATCHABLE:
            signal.signal(sig, signal.SIG_IGN if sig in ignored else signal.SIG_DFL)
        signal.pthread_sigmask(signal.SIG_SETMASK, blocked)
    return set_up


def listed(signals):
    return "".join("%d," % sig for sig in sorted(signals))


class InheritedState(SandboxTest):
    """What the process that starts lumvane hands it: signal dispositions
    and mask, and the descriptor limit."""

    def test_signal_state(self):
        # lumvane gets its own SIGPIPE and SIGCHLD right and hands tar the
        # defaults of both; every other disposition and the mask pass on.
        # valgrind handles SIGCHLD itself (the kernel never reaps for it, and
        # tar gets the default from it): under it, these cases show memcheck's
        # findings in these states, not what lumvane does with SIGCHLD.
        if EMULATOR:
            self.skipTest("qemu-user keeps signal dispositions and a signal mask of its own "
                          "in the host process, and tar, started by the host, inherits those")
        report = os.path.join(self.box.root, "report")
        cases = [
            ("SIGCHLD ignored", {signal.SIGCHLD}, (), (), ()),
            ("every signal ignored", CATCHABLE, (),
             CATCHABLE - {signal.SIGPIPE, signal.SIGCHLD}, ()),
            ("every signal blocked", (), CATCHABLE, (), CATCHABLE),
            ("SIGHUP, SIGPIPE and SIGCHLD ignored, SIGUSR1 blocked",
             {signal.SIGHUP, signal.SIGPIPE, signal.SIGCHLD}, {signal.SIGUSR1},
             {signal.SIGHUP}, {signal.SIGUSR1}),
        ]
        for name, ignored, blocked, tar_ignores, tar_blocks in cases:
            # Signals that lumvane's runtime keeps for itself: what it
            # inherits for them does not reach tar. valgrind's is the highest
            # real-time signal; the sanitizers handle the faults.
            if VALGRIND:
                tar_ignores = set(tar_ignores) - {signal.SIGRTMAX}
            if SANITIZED:
                tar_ignores = set(tar_ignores) - {signal.SIGBUS, signal.SIGFPE, signal.SIGSEGV}
            with self.subTest(name):
                proc = self.box.run("r%s;o%s" % (report, hexed(b"v1\nmore\n")),
                                    preexec_fn=inherited_signals(ignored, blocked))
                self.assertPrints(proc, b"v1\n")
                with open(report) as f:
                    facts = dict(line.rstrip("\n").split("=", 1) for line in f)
                os.unlink(report)
                self.assertEqual((facts["ignored"], facts["blocked"]),
                                 (listed(tar_ignores), listed(tar_blocks)))

    def test_no_descriptors_for_the_pipes(self):
        if VALGRIND:
            self.skipTest(VALGRIND_DESCRIPTORS)
        report = spawn_report(
            b'Os { code: 24, kind: Uncategorized, message: "Too many open files" }')
        hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]

        def limited(limit, stdin_closed):
            def set_up():
                if stdin_closed:
                    os.close(0)
                resource.setrlimit(resource.RLIMIT_NOFILE, (limit, hard))
            return set_up

        # With standard input open: room for no pipe, for the first, for the
        # first and one end of the second, for both exactly. With it closed,
        # the first pipe lands on descriptor 0 and is moved above the
        # standard streams: no room to move it, room for it but not the
        # second, room for the second but not to move it, for both exactly
        # (only an end on 0 is moved, and its place is given back).
        for limit in (4, 5, 6, 7):
            for stdin_closed in (False, True):
                with self.subTest(limit=limit, stdin_closed=stdin_closed):
                    if SANITIZED and limit == 4:
                        self.skipTest(SANITIZER_PIPE)
                    proc = self.box.run(preexec_fn=limited(limit, stdin_closed),
                                        stdin=None if stdin_closed else subprocess.DEVNULL)
                    if limit == 7:
                        self.assertPrints(proc, b"tar (fake) 1.0\n")
                        continue
                    self.assertEqual((proc.returncode, proc.stdout), (101, b""))
                    self.assertIsNotNone(report.fullmatch(proc.stderr), proc.stderr)


def mount_namespace_wrapper(hidden, mount=None, then=""):
    """A command that runs the rest of its command line in a mount namespace
    of its own with an empty tmpfs over each directory of `hidden`, mounted
    by the `mount` program (found on PATH when None), and the shell command
    `then` run after the mounts; None and the reason when this machine
    cannot make one."""
    unshare, mount = shutil.which("unshare"), mount or shutil.which("mount")
    if not (unshare and mount):
        return None, "no unshare or mount command"
    mounts = "".join("%s -t tmpfs none %s && " % (shlex.quote(mount), shlex.quote(directory))
                     for directory in hidden)
    # Checked by this Python, which none of the hidden directories holds.
    empty = [sys.executable, "-c",
             "import os, sys; sys.exit(any(os.listdir(d) for d in sys.argv[1:]))"] + list(hidden)
    errors = []
    # As root (or with CAP_SYS_ADMIN); else as root of a user namespace.
    for namespaces in (["--mount"], ["--user", "--map-root-user", "--mount"]):
        wrapper = lambda script: [unshare, *namespaces, "--propagation", "private", "/bin/sh",
                                  "-c", script + 'exec "$@"', "sh"]
        probe = run_helper(wrapper(mounts) + empty, "a command in a mount namespace",
                           stdin=subprocess.DEVNULL, capture_output=True)
        if probe.returncode == 0:
            return wrapper(mounts + (then and then + " && ")), None
        errors.append("unshare %s: %s" % (" ".join(namespaces), probe.stderr.decode(
            errors="replace").strip() or "exit status %d" % probe.returncode))
    return None, "cannot mount a tmpfs over %s in a new mount namespace (%s)" % (
        ", ".join(hidden), "; ".join(errors))


def proc_masking_wrapper(then=""):
    """mount_namespace_wrapper with /proc hidden."""
    return mount_namespace_wrapper(["/proc"], then=then)


NO_PROC_RUNTIMES = ("valgrind and the sanitizer runtimes cannot run without /proc: they read "
                    "/proc/self/maps and /proc/<pid>/task")


class ProcNotMounted(SandboxTest):
    def test_path_still_serves(self):
        # Without /proc, lumvane cannot tell its own directory: the tar
        # beside it is not found, PATH still is. A tar is beside it in both
        # runs.
        if VALGRIND or SANITIZED:
            self.skipTest(NO_PROC_RUNTIMES)
        if EMULATOR:
            self.skipTest("qemu-user answers readlink of /proc/self/exe itself, without /proc")
        if PORTABLE:
            self.skipTest("the portable backend does not read /proc")
        wrapper, reason = proc_masking_wrapper()
        if wrapper is None:
            self.skipTest(reason)
        on_path = self.box.dir("on-path")
        self.box.script_tar(on_path, "from PATH")
        proc = self.box.run(path=on_path, wrapper=wrapper)
        self.assertPrints(proc, b"from PATH\n")
        proc = self.box.run(wrapper=wrapper)
        self.assertEqual((proc.returncode, proc.stdout), (101, b""))
        match = NOT_FOUND_REPORT.fullmatch(proc.stderr)
        self.assertIsNotNone(match, proc.stderr)
        self.assertEqual(int(match.group(1)), main_thread_id(proc))


class RealTar(unittest.TestCase):
    def test_matches_tar_version_head(self):
        # The system's tar, on its default path.
        path = os.confstr("CS_PATH")
        if shutil.which("tar", path=path) is None:
            self.skipTest("no tar on the system's default path, " + path)
        expected = run_helper("tar --version | head -n 1", "the real tar", shell=True,
                              stdout=subprocess.PIPE, env={"PATH": path}).stdout
        proc = finish_lumvane(start_lumvane([LUMVANE], tempfile.gettempdir(),
                                            env=dict(expectations.RUN_VARIABLES, PATH=path),
                                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                            stdin=subprocess.DEVNULL))
        self.assertEqual((proc.returncode, proc.stderr, proc.stdout), (0, b"", expected))


def main():
    global LUMVANE, FAKE_TAR, VALGRIND, EMULATOR, SANITIZED
    global DYNAMIC_LUMVANE, REFUSE_ALLOCATIONS, FAIL_SPAWN_CALL, FAIL_IO_CALL, PORTABLE, OBJCOPY
    parser = argparse.ArgumentParser()
    parser.add_argument("--lumvane", required=True)
    parser.add_argument("--fake-tar", required=True)
    parser.add_argument("--valgrind", metavar="PROGRAM", help="run lumvane under memcheck")
    parser.add_argument("--emulator", metavar="COMMAND",
                        help="run lumvane through this command line (split as a shell does)")
    parser.add_argument("--sanitized", action="store_true",
                        help="lumvane carries the sanitizer runtimes: they need more address "
                             "space and /proc, replace malloc and handle the fault signals")
    parser.add_argument("--dynamic-lumvane", default="",
                        help="lumvane linked dynamically, for the libraries to preload")
    parser.add_argument("--refuse-allocations", metavar="LIBRARY", default="",
                        help="an allocator to preload that refuses everything once memory runs out")
    parser.add_argument("--fail-spawn-call", metavar="LIBRARY", default="",
                        help="spawn calls to preload, the one named by FAIL_SPAWN_CALL failing")
    parser.add_argument("--fail-io-call", metavar="LIBRARY", default="",
                        help="reads, polls, waits and standard-error writes to preload, those "
                             "FAIL_IO_CALL names failing")
    parser.add_argument("--objcopy", metavar="PROGRAM", default="",
                        help="the objcopy of lumvane's machine, to make debug files")
    parser.add_argument("--posix-portable", action="store_true",
                        help="lumvane's backend has the POSIX fallbacks only: no executable's "
                             "directory in the search, no thread id from the system")
    parser.add_argument("--set", action="append", metavar="NAME=VALUE",
                        help="a variable every run of lumvane gets, besides the test's own")
    args, rest = parser.parse_known_args()
    expectations.set_run_variables(args.set)
    LUMVANE, FAKE_TAR = os.path.abspath(args.lumvane), os.path.abspath(args.fake_tar)
    if args.valgrind:
        # Resolved now: the runs get PATHs that do not lead to it.
        VALGRIND = shutil.which(args.valgrind) or sys.exit("no valgrind: " + args.valgrind)
    if args.emulator:
        EMULATOR = shlex.split(args.emulator)
        EMULATOR[0] = shutil.which(EMULATOR[0]) or sys.exit("no emulator: " + EMULATOR[0])
    SANITIZED = args.sanitized
    OBJCOPY = args.objcopy
    PORTABLE = args.posix_portable
    DYNAMIC_LUMVANE = os.path.abspath(args.dynamic_lumvane or args.lumvane)
    if args.refuse_allocations:
        REFUSE_ALLOCATIONS = os.path.abspath(args.refuse_allocations)
    if args.fail_spawn_call:
        FAIL_SPAWN_CALL = os.path.abspath(args.fail_spawn_call)
    if args.fail_io_call:
        FAIL_IO_CALL = os.path.abspath(args.fail_io_call)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
