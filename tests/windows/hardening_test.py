"""What the shipped lumvane.exe and its PDB say of its hardening, read with
LLVM's tools: Wine enforces neither Control Flow Guard nor CET, so their
marks in the headers are what CI can check.

Run as: hardening_test.py --readobj llvm-readobj --pdbutil llvm-pdbutil --exe lumvane.exe
"""

import argparse
import os
import re
import struct
import subprocess
import sys
import unittest

READOBJ = PDBUTIL = EXE = ""

# What the program may import: the system DLLs of its own calls, and
# nothing that a runtime library brings along (libssp: ADVAPI32).
IMPORTS = ["api-ms-win-core-synch-l1-2-0.dll", "kernel32.dll", "msvcrt.dll", "ntdll.dll"]

IMAGE_GUARD_CF_INSTRUMENTED = 0x100
IMAGE_GUARD_CF_FUNCTION_TABLE_PRESENT = 0x400


def readobj(*options):
    return subprocess.run([READOBJ, *options, EXE], check=True, capture_output=True,
                          text=True).stdout


def pdbutil(*options):
    pdb = os.path.splitext(EXE)[0] + ".pdb"
    return subprocess.run([PDBUTIL, "dump", *options, pdb], check=True, capture_output=True,
                          text=True).stdout


def field(text, name):
    match = re.search(r"^\s*%s: (\S+)" % re.escape(name), text, re.MULTILINE)
    if match is None:
        raise AssertionError("no %s in:\n%s" % (name, text))
    return int(match.group(1), 0)


class Headers(unittest.TestCase):
    def test_characteristics(self):
        headers = readobj("--file-headers", "--coff-debug-directory")
        for flag in ("DYNAMIC_BASE", "HIGH_ENTROPY_VA", "NX_COMPAT", "GUARD_CF"):
            self.assertIn("IMAGE_DLL_CHARACTERISTICS_%s " % flag, headers)
        self.assertIn("IMAGE_DLL_CHARACTERISTICS_EX_CET_COMPAT ", headers)

    def test_guard_table(self):
        config = readobj("--coff-load-config", "--sections")
        self.assertGreater(field(config, "GuardCFFunctionCount"), 0)
        flags = int(re.search(r"GuardFlags \[ \((0x[0-9A-F]+)\)", config).group(1), 16)
        self.assertEqual(flags & IMAGE_GUARD_CF_INSTRUMENTED, IMAGE_GUARD_CF_INSTRUMENTED)
        self.assertEqual(flags & IMAGE_GUARD_CF_FUNCTION_TABLE_PRESENT,
                         IMAGE_GUARD_CF_FUNCTION_TABLE_PRESENT)
        # The pointer every guarded call goes through lies in a section the
        # program cannot write.
        dispatch = field(config, "GuardCFCheckDispatch")
        image_base = field(readobj("--file-headers"), "ImageBase")
        for section in config.split("Section {")[1:]:
            start = field(section, "VirtualAddress") + image_base
            if start <= dispatch < start + field(section, "VirtualSize"):
                self.assertNotIn("IMAGE_SCN_MEM_WRITE", section)
                break
        else:
            self.fail("the dispatch pointer %#x is in no section" % dispatch)

    def test_system_callbacks_are_valid_targets(self):
        # The loader calls the TLS callbacks through the guard at every
        # start, the runtime's among them, which are not built for it: each
        # must be in the table, and the table sorted as the loader reads it.
        config = readobj("--coff-load-config", "--coff-tls-directory", "--sections")
        table = [int(address, 16) for address in
                 re.search(r"GuardFidTable \[\n(.*?)\]", config, re.DOTALL).group(1).split()]
        self.assertEqual(table, sorted(set(table)))
        image_base = field(readobj("--file-headers"), "ImageBase")
        array = field(config, "AddressOfCallBacks") - image_base
        with open(EXE, "rb") as f:
            image = f.read()
        for section in config.split("Section {")[1:]:
            start = field(section, "VirtualAddress")
            if start <= array < start + field(section, "VirtualSize"):
                at = field(section, "PointerToRawData") + array - start
                break
        else:
            self.fail("the TLS callbacks %#x are in no section" % array)
        callbacks = []
        while (callback := struct.unpack_from("<Q", image, at)[0]) != 0:
            callbacks.append(callback)
            at += 8
        self.assertGreaterEqual(len(callbacks), 2)
        self.assertEqual([hex(c) for c in callbacks if c not in table], [])

    def test_imports(self):
        names = re.findall(r"^\s*Name: (\S+)$", readobj("--coff-imports"), re.MULTILINE)
        self.assertEqual(sorted(name.lower() for name in names), IMPORTS)

    def test_stack_protection_is_the_programs_own(self):
        publics = pdbutil("-publics")
        self.assertRegex(publics, r"`__stack_chk_fail`\n\s+flags = function")
        self.assertIn("`__stack_chk_guard`", publics)

    def test_source_hashes_are_sha256(self):
        # Every source of the project's own; of the toolchain's headers,
        # clang records some without a hash, never with a weaker one.
        files = re.findall(r"^\s*(\S+) \((SHA-256|SHA1|MD5|no checksum)\b", pdbutil("-l"),
                           re.MULTILINE)
        own = [(path, kind) for path, kind in files if path.startswith("scratchpad\\")]
        self.assertIn(("scratchpad\\lumvane.cpp", "SHA-256"), own)
        self.assertEqual({kind for _, kind in own}, {"SHA-256"}, own)
        self.assertLessEqual({kind for _, kind in files}, {"SHA-256", "no checksum"}, files)

    def test_size(self):
        self.assertLessEqual(os.path.getsize(EXE), 1 << 20)


def main():
    global READOBJ, PDBUTIL, EXE
    parser = argparse.ArgumentParser()
    parser.add_argument("--readobj", required=True)
    parser.add_argument("--pdbutil", required=True)
    parser.add_argument("--exe", required=True)
    args, rest = parser.parse_known_args()
    READOBJ, PDBUTIL, EXE = args.readobj, args.pdbutil, os.path.abspath(args.exe)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
