"""The strict check behind Control Flow Guard's pointers (strict_guard.c),
seen under Wine to stop each call that it must stop and to let the others
through: the cases of strict_guard_self_test.exe, and the test build's
lumvane.exe (strict/lumvane.exe) with one target that it needs taken out of
its table, run on a path that calls the target and on one that does not.

Every run gets an environment of the test's own making, with
LUMVANE_STRICT_GUARD_EXPECTED set: the stops these runs expect are kept
out of the build's record of stops, which the suites must leave empty.

Run as: strict_guard_test.py --wine-run WINE_RUN --prefix PREFIX
            --self-test strict_guard_self_test.exe --lumvane strict/lumvane.exe
            --fake-tar tar.exe
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

WINE_RUN = PREFIX = SELF_TEST = LUMVANE = FAKE_TAR = ""
# The status of a stopped program, of which Wine passes on the low byte.
STOPPED = 0xCFCF & 0xFF
RUN_BOUND = 120


def run(program, *arguments, env=None, cwd=None):
    environment = {"PATH": os.confstr("CS_PATH"), "LUMVANE_STRICT_GUARD_EXPECTED": "1"}
    environment.update(env or {})
    command = [WINE_RUN, PREFIX, program, *arguments]
    for _ in range(2):
        proc = subprocess.run(command, env=environment, cwd=cwd, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=RUN_BOUND)
        # Status 1 is Wine's own when it could not start the program (seen
        # where it runs with the layout at random, cmake/wine-run): once more.
        if proc.returncode != 1:
            break
    return proc


def stop_line(rva, kind):
    return b"strict guard: RVA 0x%08X is no valid call target (%s)\n" % (rva, kind.encode())


class SelfTest(unittest.TestCase):
    def test_each_call_stopped_or_passed(self):
        cases = [
            ("table-entry", None),
            ("system-dll", None),
            ("registers", None),
            ("mid-function", "through the dispatch pointer"),
            ("assembly-only", "through the dispatch pointer"),
            ("data", "through the dispatch pointer"),
            ("check-pointer", "through the check pointer"),
            ("thread-start", "a thread's start"),
            ("onexit", "an _onexit routine"),
        ]
        for case, kind in cases:
            with self.subTest(case):
                proc = run(SELF_TEST, case)
                if kind is None:
                    # Its standard output in text mode: with CR LF.
                    self.assertEqual((proc.returncode, proc.stdout, proc.stderr),
                                     (0, b"passed\r\n", b""))
                    continue
                announced = re.fullmatch(rb"target RVA 0x([0-9A-F]{8})\r?\n", proc.stdout)
                self.assertIsNotNone(announced, proc.stdout)
                self.assertEqual((proc.returncode, proc.stderr),
                                 (STOPPED, stop_line(int(announced.group(1), 16), kind)))
                print("%s: %s" % (case, proc.stderr.decode().strip()))


class Image:
    """The program's load configuration and its table of valid call
    targets, read from the file's bytes."""

    def __init__(self, data):
        self.data = bytearray(data)
        headers = struct.unpack_from("<I", data, 0x3C)[0]
        sections, optional_size = struct.unpack_from("<H12xH", data, headers + 6)
        optional = headers + 24
        self.base = struct.unpack_from("<Q", data, optional + 24)[0]
        self.sections = [struct.unpack_from("<IIII", data, optional + optional_size + 40 * i + 8)
                         for i in range(sections)]
        config = struct.unpack_from("<I", data, optional + 112 + 8 * 10)[0]
        self.table_field = self.offset(config + 128)
        self.count_field = self.offset(config + 136)
        flags = struct.unpack_from("<I", data, self.offset(config + 144))[0]
        self.stride = 4 + (flags >> 28 & 0xF)

    def offset(self, rva):
        for virtual_size, address, raw_size, raw_offset in self.sections:
            if address <= rva < address + min(virtual_size, raw_size):
                return raw_offset + rva - address
        raise AssertionError("no file data at RVA %#x" % rva)

    def table(self):
        address = struct.unpack_from("<Q", self.data, self.table_field)[0]
        count = struct.unpack_from("<Q", self.data, self.count_field)[0]
        at = self.offset(address - self.base)
        return at, [bytes(self.data[at + self.stride * i:at + self.stride * (i + 1)])
                    for i in range(count)]

    def without(self, rva):
        at, entries = self.table()
        kept = [e for e in entries if struct.unpack_from("<I", e)[0] != rva]
        assert len(kept) == len(entries) - 1, "RVA %#x is no entry of the table" % rva
        self.data[at:at + self.stride * len(entries)] = b"".join(kept) + bytes(self.stride)
        struct.pack_into("<Q", self.data, self.count_field, len(kept))
        return bytes(self.data)


def function_rva(map_file, pattern):
    """The one address of the functions whose name (as lld's map spells
    it) the pattern matches."""
    found = set()
    with open(map_file) as f:
        for line in f:
            match = re.match(r"([0-9a-f]{8}) 0{8}\s+0\s+(.+)$", line)
            if match and re.search(pattern, match.group(2)):
                found.add(int(match.group(1), 16))
    assert len(found) == 1, "%s names %s in %s" % (pattern, [hex(a) for a in found], map_file)
    return found.pop()


class TargetTakenOut(unittest.TestCase):
    def test_stopped_on_the_path_that_calls_it(self):
        # (the function, where the fake tar is, the environment, the kind of
        # call that is stopped, or None where the run passes it by)
        found_beside = "ProcessSearchSystem::path_variable"
        backtrace = r"\(anonymous namespace\)::Capture::add\("
        cases = [
            # The search reads PATH only when tar is not beside the program.
            (found_beside, True, {}, None),
            (found_beside, False, {}, "through the dispatch pointer"),
            # The backtrace's frames are gathered through a callback.
            (backtrace, False, {}, None),
            (backtrace, False, {"LUMVANE_BACKTRACE": "1"}, "through the dispatch pointer"),
            # The loader's and msvcrt's calls.
            (r"^__dyn_tls_init$", True, {}, "a TLS callback"),
            (r"^__do_global_dtors$", True, {}, "an _onexit routine"),
        ]
        map_file = os.path.splitext(LUMVANE)[0] + ".map"
        with open(LUMVANE, "rb") as f:
            program = f.read()
        for pattern, tar_beside, env, kind in cases:
            with self.subTest(pattern=pattern, tar_beside=tar_beside, env=env):
                rva = function_rva(map_file, pattern)
                with tempfile.TemporaryDirectory() as box:
                    copy = os.path.join(box, "lumvane.exe")
                    with open(copy, "wb") as f:
                        f.write(Image(program).without(rva))
                    shutil.copy2(os.path.splitext(LUMVANE)[0] + ".pdb", box)
                    if tar_beside:
                        shutil.copy2(FAKE_TAR, os.path.join(box, "tar.exe"))
                    proc = run(copy, env=env, cwd=box)
                if kind is None:
                    self.assertEqual(proc.returncode, 0 if tar_beside else 101, proc.stderr)
                    self.assertNotIn(b"strict guard", proc.stderr)
                    continue
                self.assertEqual(proc.returncode, STOPPED, proc.stderr)
                self.assertTrue(proc.stderr.endswith(stop_line(rva, kind)), proc.stderr)
                self.assertEqual(proc.stdout, b"")
                print("%s: %s" % (pattern, stop_line(rva, kind).decode().strip()))


def main():
    global WINE_RUN, PREFIX, SELF_TEST, LUMVANE, FAKE_TAR
    parser = argparse.ArgumentParser()
    for option in ("wine-run", "prefix", "self-test", "lumvane", "fake-tar"):
        parser.add_argument("--" + option, required=True)
    args, rest = parser.parse_known_args()
    WINE_RUN, PREFIX = args.wine_run, args.prefix
    SELF_TEST, LUMVANE, FAKE_TAR = (os.path.abspath(p) for p in (args.self_test, args.lumvane,
                                                                 args.fake_tar))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
