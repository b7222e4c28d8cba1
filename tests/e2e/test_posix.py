"""End-to-end tests of the built lumvane binary on POSIX.

Each test builds a small sandbox: a copy of lumvane, and a fake tar placed
where the program search finds it (beside the copy, on PATH, or nowhere).
The fake tar does what its FAKE_TAR variable says (see fake_tar.c).
"""

import argparse
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

LUMVANE = ""
FAKE_TAR = ""

NOT_FOUND_REPORT = re.compile(
    rb"\nthread 'main' \((\d+)\) panicked at scratchpad/lumvane\.cpp:\d+:\d+:\n"
    rb'spawn tar: Error \{ kind: NotFound, message: "program not found" \}\n'
    rb"note: run with `LUMVANE_BACKTRACE=1` environment variable to display a backtrace\n"
)


def hexed(data: bytes) -> str:
    return data.hex()


def write_file(path, data: bytes, mode=0o644):
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


class Sandbox:
    """A temporary tree with bin/lumvane and, optionally, bin/tar."""

    def __init__(self, tar_beside=True):
        self.root = tempfile.mkdtemp(prefix="lumvane-e2e-")
        self.bin = os.path.join(self.root, "bin")
        os.mkdir(self.bin)
        self.lumvane = os.path.join(self.bin, "lumvane")
        shutil.copy2(LUMVANE, self.lumvane)
        self.empty = self.dir("empty")
        if tar_beside:
            shutil.copy2(FAKE_TAR, os.path.join(self.bin, "tar"))

    def dir(self, name):
        path = os.path.join(self.root, name)
        os.makedirs(path, exist_ok=True)
        return path

    def script_tar(self, directory, first_line):
        """A shell-script tar that prints `first_line`."""
        path = os.path.join(directory, "tar")
        with open(path, "w") as f:
            f.write("#!/bin/sh\nprintf '%s\\n' '" + first_line + "'\n")
        os.chmod(path, 0o755)
        return path

    def run(self, fake=None, path=None, env=None, cwd=None, **kwargs):
        environment = {k: v for k, v in os.environ.items() if not k.startswith(("FAKE_TAR", "LUMVANE_"))}
        environment["PATH"] = self.empty if path is None else path
        if fake is not None:
            environment["FAKE_TAR"] = fake
        environment.update(env or {})
        for key in [k for k, v in environment.items() if v is None]:
            del environment[key]
        kwargs.setdefault("stdout", subprocess.PIPE)
        kwargs.setdefault("stderr", subprocess.PIPE)
        with subprocess.Popen([self.lumvane, "ignored", "--arguments"], env=environment,
                              cwd=cwd or self.root, stdin=subprocess.DEVNULL,
                              **kwargs) as child:
            stdout, stderr = child.communicate(timeout=120)
            proc = subprocess.CompletedProcess(child.args, child.returncode, stdout, stderr)
            proc.pid = child.pid
            return proc

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


class SandboxTest(unittest.TestCase):
    tar_beside = True

    def setUp(self):
        self.box = Sandbox(self.tar_beside)
        self.addCleanup(self.box.close)

    def assertPrints(self, proc, stdout):
        self.assertEqual(proc.stderr, b"")
        self.assertEqual(proc.stdout, stdout)
        self.assertEqual(proc.returncode, 0)


class Output(SandboxTest):
    def test_first_line_of_standard_output(self):
        ff = "\ufffd".encode()
        cases = [
            ("several lines", "o" + hexed(b"tar 1.2\nsecond\nthird\n"), b"tar 1.2\n"),
            ("crlf", "o" + hexed(b"tar 1.2\r\nsecond\r\n"), b"tar 1.2\n"),
            ("no line feed", "o" + hexed(b"abc"), b"abc\n"),
            ("lone cr", "o" + hexed(b"abc\r"), b"abc\r\n"),
            ("cr cr lf", "o" + hexed(b"abc\r\r\n"), b"abc\r\n"),
            ("lone lf", "o0a", b"\n"),
            ("nothing", "", b"?\n"),
            ("overlong", "oc0af0a", ff + ff + b"\n"),
            ("surrogate", "oeda0800a", ff * 3 + b"\n"),
            ("truncated at end", "o6162e282", b"ab" + ff + b"\n"),
            ("valid utf-8", "o" + hexed("caf\u00e9 \u20ac\n".encode()), "caf\u00e9 \u20ac\n".encode()),
            ("nul byte", "o61006200", b"a\x00b\x00\n"),
            ("only stderr, failing", "e100;q2", b"?\n"),
            ("crash after output", "o" + hexed(b"v1\n") + ";a", b"v1\n"),
            ("stdout closed early, stderr goes on", "o76;c;e300000", b"v\n"),
            ("much stderr first", "e300000;o" + hexed(b"version\nmore\n"), b"version\n"),
        ]
        for name, fake, expected in cases:
            with self.subTest(name):
                self.assertPrints(self.box.run(fake), expected)

    def test_long_first_lines(self):
        for length in (1023, 1024, 5 * 1024 * 1024):
            with self.subTest(length=length):
                proc = self.box.run("x%d;o0a78" % length)
                self.assertPrints(proc, b"x" * length + b"\n")

    def test_long_output_without_line_feed(self):
        proc = self.box.run("x%d;e1000000" % (64 * 1024 * 1024))
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(len(proc.stdout), 64 * 1024 * 1024 + 1)
        self.assertTrue(proc.stdout.endswith(b"xx\n"))

    def test_child_sees_its_arguments_streams_and_environment(self):
        report = os.path.join(self.box.root, "report")
        cwd = self.box.dir("work")
        proc = self.box.run("r" + report, cwd=cwd, env={"FAKE_TAR_MARK": "inherited"})
        self.assertPrints(proc, b"?\n")
        with open(report) as f:
            facts = dict(line.rstrip("\n").split("=", 1) for line in f)
        self.assertEqual(facts["argc"], "2")
        self.assertEqual(facts["argv[0]"], "tar")
        self.assertEqual(facts["argv[1]"], "--version")
        self.assertEqual(int(facts["stdin_rdev"]), os.stat("/dev/null").st_rdev)
        self.assertEqual(facts["stdin_bytes"], "0")
        self.assertEqual(facts["cwd"], cwd)
        self.assertEqual(facts["fds"], "0,1,2,")
        self.assertEqual(facts["mark"], "inherited")


class Search(SandboxTest):
    tar_beside = False

    def test_beside_the_executable_beats_path(self):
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
        real = subprocess.run("tar --version | head -n 1", shell=True, stdout=subprocess.PIPE,
                              env={"PATH": os.confstr("CS_PATH")}).stdout
        self.assertPrints(self.box.run(env={"PATH": None}), real)

    def test_not_found_report(self):
        proc = self.box.run()
        self.assertEqual(proc.returncode, 101)
        self.assertEqual(proc.stdout, b"")
        match = NOT_FOUND_REPORT.fullmatch(proc.stderr)
        self.assertIsNotNone(match, proc.stderr)
        # The main thread's id is the process id.
        self.assertEqual(int(match.group(1)), proc.pid)

    def test_not_found_with_standard_error_closed(self):
        proc = self.box.run(stderr=subprocess.DEVNULL, pass_fds=(),
                            preexec_fn=lambda: os.close(2))
        self.assertEqual(proc.returncode, 101)
        self.assertEqual(proc.stdout, b"")

    def test_found_but_not_startable(self):
        beside = os.path.join(self.box.bin, "tar")
        cases = [
            ("a directory", lambda: os.mkdir(beside),
             'Os { code: 13, kind: PermissionDenied, message: "Permission denied" }'),
            ("not executable", lambda: write_file(beside, b"#!/bin/sh\necho no\n"),
             'Os { code: 13, kind: PermissionDenied, message: "Permission denied" }'),
            ("no program", lambda: write_file(beside, b"\x00\x01garbage", 0o755),
             'Os { code: 8, kind: Uncategorized, message: "Exec format error" }'),
        ]
        for name, make, error in cases:
            with self.subTest(name):
                make()
                proc = self.box.run()
                self.assertEqual(proc.returncode, 101)
                self.assertEqual(proc.stdout, b"")
                self.assertRegex(proc.stderr.decode(),
                                 r"\A\nthread 'main' \(\d+\) panicked at scratchpad/lumvane\.cpp:\d+:\d+:\n"
                                 + re.escape("spawn tar: " + error) + r"\nnote: ")
                if os.path.isdir(beside):
                    os.rmdir(beside)
                else:
                    os.unlink(beside)


class Backtrace(SandboxTest):
    tar_beside = False

    def test_backtrace_setting(self):
        short_note = (b"note: Some details are omitted, run with `LUMVANE_BACKTRACE=full` "
                      b"for a verbose backtrace.\n")
        for value in (None, "0"):
            with self.subTest(value=value):
                proc = self.box.run(env={"LUMVANE_BACKTRACE": value})
                self.assertIsNotNone(NOT_FOUND_REPORT.fullmatch(proc.stderr), proc.stderr)
        for value in ("", "1", "yes"):
            with self.subTest(value=value):
                proc = self.box.run(env={"LUMVANE_BACKTRACE": value})
                self.assertEqual(proc.returncode, 101)
                head, _, trace = proc.stderr.partition(b'"program not found" }\n')
                self.assertTrue(trace.startswith(b"stack backtrace:\n"), proc.stderr)
                self.assertTrue(trace.endswith(short_note), proc.stderr)
                self.assertIn(b"lumvane::probe", trace)
                self.assertNotIn(b"lumvane::fail", trace)
                self.assertNotIn(b"note: run with", trace)
        proc = self.box.run(env={"LUMVANE_BACKTRACE": "full"})
        trace = proc.stderr.partition(b'"program not found" }\n')[2]
        self.assertTrue(trace.startswith(b"stack backtrace:\n"), proc.stderr)
        self.assertIn(b"lumvane::fail", trace)
        self.assertIn(b"lumvane::probe", trace)
        self.assertNotIn(b"note:", trace)


class StandardOutput(SandboxTest):
    def test_closed_standard_output_is_not_an_error(self):
        proc = self.box.run(stdout=None, preexec_fn=lambda: os.close(1))
        self.assertEqual(proc.returncode, 0)
        self.assertEqual(proc.stderr, b"")

    def test_write_failures_stop_with_the_system_text(self):
        def broken_pipe():
            read, write = os.pipe()
            os.close(read)
            return write

        cases = [
            ("reader gone", broken_pipe, b"Broken pipe (os error 32)"),
            ("device full", lambda: os.open("/dev/full", os.O_WRONLY), b"No space left on device (os error 28)"),
        ]
        for name, make, text in cases:
            with self.subTest(name):
                fd = make()
                try:
                    proc = self.box.run(stdout=fd)
                finally:
                    os.close(fd)
                self.assertEqual(proc.returncode, 101)
                self.assertRegex(
                    proc.stderr,
                    rb"\A\nthread 'main' \(\d+\) panicked at scratchpad/lumvane\.cpp:\d+:\d+:\n"
                    rb"failed printing to stdout: " + re.escape(text) + rb"\n"
                    rb"note: run with `LUMVANE_BACKTRACE=1` environment variable to display a backtrace\n\Z")


class RealTar(unittest.TestCase):
    def test_matches_tar_version_head(self):
        if shutil.which("tar") is None:
            self.skipTest("no tar on this machine")
        expected = subprocess.run("tar --version | head -n 1", shell=True,
                                  stdout=subprocess.PIPE).stdout
        proc = subprocess.run([LUMVANE], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual((proc.returncode, proc.stderr, proc.stdout), (0, b"", expected))


def main():
    global LUMVANE, FAKE_TAR
    parser = argparse.ArgumentParser()
    parser.add_argument("--lumvane", required=True)
    parser.add_argument("--fake-tar", required=True)
    args, rest = parser.parse_known_args()
    LUMVANE, FAKE_TAR = os.path.abspath(args.lumvane), os.path.abspath(args.fake_tar)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
