"""What the Windows programs of the build and their PDBs say of their
hardening, read with LLVM's tools: Wine enforces neither Control Flow Guard
nor CET, so what the headers, the load configuration and its tables hold is
what CI can check. Every program that a link made in the build tree (lld's
map NAME.map beside it) is checked for its guard tables and its stack
guard; the shipped lumvane.exe for the rest as well.

The table of valid call targets is checked against what the inputs of the
link refer to, read anew from their objects (link_references.py): every
entry is something the system calls, a function a guarded object lists as
taken, or an address that an unguarded object takes, never one that only
direct calls of unguarded code reach; and every function start whose
address is taken is an entry. With --strict the build's programs have the
strict check behind the guard's pointers (strict_guard.c), the shipped one
the plain routines, and the strict copy of lumvane.exe the same table.

Run as: hardening_test.py --readobj llvm-readobj --pdbutil llvm-pdbutil
            --objdump llvm-objdump --build BUILD_DIR
            --shipped lumvane.exe [--strict strict/lumvane.exe]
"""

import argparse
import collections
import functools
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

import link_references

READOBJ = PDBUTIL = OBJDUMP = BUILD = SHIPPED = STRICT = ""

# What the program may import: the system DLLs of its own calls, and
# nothing that a runtime library brings along (libssp: ADVAPI32).
IMPORTS = ["api-ms-win-core-synch-l1-2-0.dll", "kernel32.dll", "msvcrt.dll", "ntdll.dll"]

IMAGE_GUARD_CF_INSTRUMENTED = 0x100
IMAGE_GUARD_CF_FUNCTION_TABLE_PRESENT = 0x400
IMAGE_GUARD_CF_LONGJUMP_TABLE_PRESENT = 0x10000
# The security cookie's value until the loader seeds it (x64).
DEFAULT_SECURITY_COOKIE = 0x00002B992DDFA232
# The routine that the mingw-w64 runtime hands to atexit, and the functions
# that the system calls only through it.
ATEXIT_ROUTINE = "__do_global_dtors"
SETJMP = ("_setjmp", "_setjmpex", "setjmp")
# Functions of lumvane's own, compiled for the guard, that are never called
# through a pointer (mangled as in the PDB).
NEVER_CALLED_INDIRECTLY = ["_ZN7lumvane5probeEv", "_ZN7lumvane12run_capturedERKNS_7CommandE"]


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def field(text, name):
    match = re.search(r"^\s*%s: (\S+)" % re.escape(name), text, re.MULTILINE)
    if match is None:
        raise AssertionError("no %s in:\n%s" % (name, text))
    return int(match.group(1), 0)


def addresses(text, table):
    match = re.search(r"^%s \[\n(.*?)^\]" % table, text, re.DOTALL | re.MULTILINE)
    return [] if match is None else [int(a, 16) for a in match.group(1).split()]


class Program:
    """One program as LLVM's tools read it; addresses are RVAs."""

    def __init__(self, path):
        self.path = path
        self.name = os.path.relpath(path, BUILD)
        self.headers = self.readobj("--file-headers")
        self.base = field(self.headers, "ImageBase")
        self.config = self.readobj("--coff-load-config")
        self.sections = [{name: field(section, name) for name in
                          ("VirtualAddress", "VirtualSize", "PointerToRawData", "RawDataSize")}
                         | {"text": section}
                         for section in self.readobj("--sections").split("Section {")[1:]]
        with open(path, "rb") as f:
            self.image = f.read()

    def readobj(self, *options):
        return run(READOBJ, *options, self.path)

    def config_field(self, name):
        return field(self.config, name)

    @functools.cached_property
    def guard_flags(self):
        return int(re.search(r"GuardFlags \[ \((0x[0-9A-F]+)\)", self.config).group(1), 16)

    @functools.cached_property
    def function_table(self):
        return [a - self.base for a in addresses(self.config, "GuardFidTable")]

    @functools.cached_property
    def longjmp_table(self):
        return [a - self.base for a in addresses(self.config, "GuardLJmpTable")]

    def section_of(self, rva):
        for section in self.sections:
            if section["VirtualAddress"] <= rva < section["VirtualAddress"] + section["VirtualSize"]:
                return section
        raise AssertionError("%#x is in no section of %s" % (rva, self.name))

    def offset_of(self, rva):
        section = self.section_of(rva)
        return section["PointerToRawData"] + rva - section["VirtualAddress"]

    def u64(self, rva):
        return struct.unpack_from("<Q", self.image, self.offset_of(rva))[0]

    def referred_to(self, rva, kind):
        return link_references.referred_to(self.image, self.offset_of, self.base, rva, kind)

    @functools.cached_property
    def tls_callbacks(self):
        array = field(self.readobj("--coff-tls-directory"), "AddressOfCallBacks") - self.base
        callbacks = []
        while (callback := self.u64(array + 8 * len(callbacks))) != 0:
            callbacks.append(callback - self.base)
        return callbacks

    @functools.cached_property
    def relocated(self):
        """The addresses that a DIR64 base relocation marks."""
        return {int(a, 16) for a in re.findall(r"Type: DIR64\n\s*Address: (0x[0-9A-F]+)",
                                               self.readobj("--coff-basereloc"))}

    @functools.cached_property
    def map_symbols(self):
        """lld's map: every symbol of the link, the runtime's static ones too."""
        symbols = {}
        with open(os.path.splitext(self.path)[0] + ".map") as f:
            for line in f:
                match = re.match(r"([0-9a-f]{8}) 0{8}\s+0\s+(\S+)$", line)
                if match:
                    symbols.setdefault(match.group(2), int(match.group(1), 16))
        return symbols

    @functools.cached_property
    def publics(self):
        """The PDB's public symbols, as RVAs."""
        text = run(PDBUTIL, "dump", "-publics", os.path.splitext(self.path)[0] + ".pdb")
        starts = [s["VirtualAddress"] for s in self.sections]
        return {name: starts[int(section) - 1] + int(offset)
                for name, section, offset in
                re.findall(r"`([^`]+)`\n\s+flags = [^,]*, addr = (\d{4}):(\d+)", text)}

    @functools.cached_property
    def modules(self):
        """The PDB's modules: the inputs of the link, by name and file."""
        text = run(PDBUTIL, "dump", "-modules", os.path.splitext(self.path)[0] + ".pdb")
        return re.findall(r"Mod \d{4} \| `(.*)`: \n\s*Obj: `(.*)`: ", text)

    @functools.cached_property
    def references(self):
        return link_references.References(tools(), self, self.modules, self.publics, BUILD)

    @functools.cached_property
    def handlers(self):
        return {int(a, 16) - self.base for a in re.findall(
            r"^\s*Handler: .*\((0x[0-9A-F]+)\)$", self.readobj("--unwind"), re.MULTILINE)}

    @functools.cached_property
    def exports(self):
        return {int(a, 16) for a in re.findall(r"^\s*RVA: (0x[0-9A-F]+)$",
                                               self.readobj("--coff-exports"), re.MULTILINE)}

    @functools.cached_property
    def called_by_the_system(self):
        """The entry point, the TLS callbacks, the exception handlers and
        the exports."""
        return {field(self.headers, "AddressOfEntryPoint"), *self.tls_callbacks, *self.handlers,
                *self.exports}

    def names(self, rva):
        return self.references.link_map.symbols.get(rva, set())

    @functools.cached_property
    def setjmp_returns(self):
        """Where each call of setjmp returns to, from the disassembly: calls
        through the import's slot, or of the thunk that jumps through it."""
        slots = set()
        for library in self.readobj("--coff-imports").split("Import {")[1:]:
            table = field(library, "ImportAddressTableRVA")
            for index, symbol in enumerate(re.findall(r"Symbol: (\S+)", library)):
                if symbol in SETJMP:
                    slots.add(self.base + table + 8 * index)
        if not slots:
            return set()
        lines = re.findall(r"^[ \t]*([0-9a-f]+):[ \t]+(\S+)[ \t]*(.*)$",
                           run(OBJDUMP, "-d", "--no-show-raw-insn", self.path), re.MULTILINE)

        def through_slot(operands):
            match = re.search(r"\*0x[0-9a-f]+\(%rip\)\s+# 0x([0-9a-f]+)", operands)
            return match is not None and int(match.group(1), 16) in slots

        thunks = {int(a, 16) for a, mnemonic, operands in lines
                  if mnemonic == "jmpq" and through_slot(operands)}
        returns = set()
        for (address, mnemonic, operands), (following, _, _) in zip(lines, lines[1:]):
            target = re.match(r"0x([0-9a-f]+)", operands)
            if mnemonic == "callq" and (through_slot(operands) or (
                    target is not None and int(target.group(1), 16) in thunks)):
                returns.add(int(following, 16) - self.base)
        return returns


@functools.cache
def tools():
    work = tempfile.mkdtemp(prefix="hardening_test.")
    return link_references.Tools(READOBJ, OBJDUMP, work)


@functools.cache
def programs():
    found = []
    for directory, subdirectories, files in os.walk(BUILD):
        subdirectories[:] = [d for d in subdirectories if d not in ("CMakeFiles", "wineprefix")]
        for name in files:
            stem, extension = os.path.splitext(name)
            if extension == ".exe" and stem + ".map" in files:
                found.append(Program(os.path.join(directory, name)))
    return sorted(found, key=lambda program: program.name)


@functools.cache
def shipped():
    return next(p for p in programs() if os.path.samefile(p.path, SHIPPED))


class EveryProgram(unittest.TestCase):
    def test_the_build_makes_them(self):
        names = [p.name for p in programs()]
        self.assertIn(os.path.relpath(SHIPPED, BUILD), names)
        self.assertGreater(len(names), 1, names)

    def test_characteristics(self):
        for program in programs():
            with self.subTest(program.name):
                headers = program.readobj("--file-headers", "--coff-debug-directory")
                for flag in ("DYNAMIC_BASE", "HIGH_ENTROPY_VA", "NX_COMPAT", "GUARD_CF"):
                    self.assertIn("IMAGE_DLL_CHARACTERISTICS_%s " % flag, headers)
                self.assertIn("IMAGE_DLL_CHARACTERISTICS_EX_CET_COMPAT ", headers)

    def test_guard_table(self):
        for program in programs():
            with self.subTest(program.name):
                table = program.function_table
                self.assertEqual(program.config_field("GuardCFFunctionCount"), len(table))
                self.assertGreater(len(table), 0)
                flags = program.guard_flags
                self.assertEqual(flags & IMAGE_GUARD_CF_INSTRUMENTED, IMAGE_GUARD_CF_INSTRUMENTED)
                self.assertEqual(flags & IMAGE_GUARD_CF_FUNCTION_TABLE_PRESENT,
                                 IMAGE_GUARD_CF_FUNCTION_TABLE_PRESENT)
                # Sorted as the loader reads it, and every target code.
                self.assertEqual(table, sorted(set(table)))
                outside = [hex(t) for t in table
                           if "IMAGE_SCN_MEM_EXECUTE" not in program.section_of(t)["text"]]
                self.assertEqual(outside, [])

    def test_what_the_system_calls_is_a_valid_target(self):
        # The loader calls the TLS callbacks through the guard at every
        # start, the runtime's among them, which are not built for it, and
        # the entry point; the system's exception dispatch calls the
        # handlers that the unwind information names; the C library calls
        # the routine handed to atexit at exit.
        for program in programs():
            with self.subTest(program.name):
                table = set(program.function_table)
                self.assertGreaterEqual(len(program.tls_callbacks), 2)
                self.assertGreater(len(program.handlers), 0)
                called = {hex(rva) for rva in [*program.called_by_the_system,
                                               program.map_symbols[ATEXIT_ROUTINE]]}
                self.assertEqual(called - {hex(rva) for rva in table}, set())

    def test_entries_at_16_bytes(self):
        # The guard's bitmap has two bits for each 16 bytes: an entry
        # elsewhere makes all 16 valid.
        for program in programs():
            with self.subTest(program.name):
                self.assertEqual([hex(t) for t in program.function_table if t % 16], [])

    def test_no_entry_that_only_direct_calls_of_unguarded_code_reach(self):
        # Each entry is called by the system, listed by a guarded object,
        # or an address that an unguarded object's relocation takes; the
        # count of each kind goes to the test's output.
        for program in programs():
            with self.subTest(program.name):
                references = program.references
                self.assertGreater(references.unguarded_modules, 0)
                table = set(program.function_table)
                kinds = collections.Counter()
                unexplained = []
                for entry in table:
                    if entry in program.called_by_the_system:
                        kinds["called by the system"] += 1
                    elif entry in references.listed:
                        kinds["listed by guarded objects"] += 1
                    elif entry in references.taken:
                        kinds["taken by unguarded objects"] += 1
                    else:
                        unexplained.append(entry)
                named = lambda rvas: {hex(r): sorted(program.names(r)) for r in rvas}
                self.assertEqual(named(e for e in unexplained if e in references.branches), {},
                                 "entries that only direct calls of unguarded code reach")
                self.assertEqual(named(unexplained), {}, "entries nothing refers to")
                print("%s: %d valid call targets: %s" % (
                    program.name, len(table),
                    ", ".join("%d %s" % (kinds[k], k) for k in sorted(kinds))))

    def test_address_taken_function_starts_are_entries(self):
        # What guarded objects list, what the system calls, and each
        # function start whose address an unguarded object takes.
        for program in programs():
            with self.subTest(program.name):
                references = program.references
                link_map = references.link_map
                needed = {*references.listed, *program.called_by_the_system,
                          *(t for t in references.taken if link_map.function_start(t))}
                self.assertGreater(len(needed), 0)
                missing = needed - set(program.function_table)
                self.assertEqual({hex(r): sorted(program.names(r)) for r in missing}, {})

    def test_no_call_into_a_function_or_the_guard_itself(self):
        # The pieces of functions that GCC moves out (NAME.cold) are code
        # from the middle of a function; the guard's check and dispatch
        # routines would let a call through unchecked.
        for program in programs():
            with self.subTest(program.name):
                table = set(program.function_table)
                cold = {name: rva for name, rva in program.map_symbols.items()
                        if re.search(r"\.cold(\.\d+)?$", name)}
                self.assertEqual({n: hex(r) for n, r in cold.items() if r in table}, {})
                for pointer in ("GuardCFCheckFunction", "GuardCFCheckDispatch"):
                    routine = program.u64(program.config_field(pointer) - program.base)
                    self.assertFalse(routine - program.base in table, pointer)

    def test_longjmp_table_only_with_its_targets(self):
        # winpthread calls msvcrt's setjmp: where each call returns is a
        # valid longjmp target; the flag says so only with a table.
        for program in programs():
            with self.subTest(program.name):
                table = program.longjmp_table
                self.assertEqual(program.config_field("GuardLongJumpTargetCount"), len(table))
                self.assertEqual(set(table), program.setjmp_returns)
                flagged = program.guard_flags & IMAGE_GUARD_CF_LONGJUMP_TABLE_PRESENT != 0
                self.assertEqual(flagged, len(table) > 0)
                self.assertEqual(program.config_field("GuardLongJumpTargetTable") != 0, flagged)

    def test_table_addresses_are_relocated(self):
        # An address field of the load configuration without a base
        # relocation would point elsewhere once the loader moves the
        # program.
        for program in programs():
            with self.subTest(program.name):
                config = field(program.headers, "LoadConfigTableRVA")
                for offset, name in ((88, "SecurityCookie"), (128, "GuardCFFunctionTable"),
                                     (176, "GuardLongJumpTargetTable")):
                    if program.config_field(name) != 0:
                        self.assertIn(config + offset, program.relocated, name)

    def test_stack_guard_is_the_security_cookie(self):
        # The loader seeds the cookie the load configuration names while it
        # holds the default value.
        for program in programs():
            with self.subTest(program.name):
                guard = program.publics["__stack_chk_guard"]
                self.assertEqual(program.config_field("SecurityCookie") - program.base, guard)
                self.assertEqual(program.u64(guard), DEFAULT_SECURITY_COOKIE)


def routine(program, pointer):
    """The names of the routine that a guard pointer of the load
    configuration leads to, as the program has it."""
    return program.names(program.u64(program.config_field(pointer) - program.base) - program.base)


class StrictCheck(unittest.TestCase):
    def test_behind_the_guard_pointers_of_the_test_programs_alone(self):
        # The shipped program keeps the plain routines; with --strict every
        # other program has the strict check.
        for program in programs():
            with self.subTest(program.name):
                strict = bool(STRICT) and program is not shipped()
                for pointer, plain, checked in (
                        ("GuardCFCheckDispatch", "lumvane_guard_dispatch_nop",
                         "lumvane_strict_dispatch"),
                        ("GuardCFCheckFunction", "lumvane_guard_check_nop",
                         "lumvane_strict_check")):
                    self.assertIn(checked if strict else plain, routine(program, pointer))

    def test_the_copy_of_lumvane_has_the_shipped_table(self):
        # The suites run the strict copy in lumvane.exe's place: its table
        # names the same functions, and besides them only the strict
        # check's own that it hands to the system.
        if not STRICT:
            self.skipTest("the build has no strict copy (LUMVANE_STRICT_GUARD is off)")
        copy = next(p for p in programs() if os.path.samefile(p.path, STRICT))
        names = lambda program: {tuple(sorted(program.names(e))) for e in program.function_table}
        shipped_names, copy_names = names(shipped()), names(copy)
        self.assertEqual(shipped_names - copy_names, set())
        extra = {n for names in copy_names - shipped_names for n in names}
        self.assertEqual({n for n in extra if not n.startswith("checked_")}, {"start_checks"})


class ShippedProgram(unittest.TestCase):
    def test_functions_never_called_indirectly_are_no_targets(self):
        program = shipped()
        table = set(program.function_table)
        for name in NEVER_CALLED_INDIRECTLY:
            self.assertFalse(program.publics[name] in table, name)

    def test_dispatch_pointer_is_read_only(self):
        program = shipped()
        section = program.section_of(program.config_field("GuardCFCheckDispatch") - program.base)
        self.assertNotIn("IMAGE_SCN_MEM_WRITE", section["text"])

    def test_imports(self):
        names = re.findall(r"^\s*Name: (\S+)$", shipped().readobj("--coff-imports"), re.MULTILINE)
        self.assertEqual(sorted(name.lower() for name in names), IMPORTS)

    def test_stack_protection_is_the_programs_own(self):
        publics = run(PDBUTIL, "dump", "-publics", os.path.splitext(SHIPPED)[0] + ".pdb")
        self.assertRegex(publics, r"`__stack_chk_fail`\n\s+flags = function")
        self.assertIn("`__stack_chk_guard`", publics)

    def test_source_hashes_are_sha256(self):
        # Every source of the project's own; of the toolchain's headers,
        # clang records some without a hash, never with a weaker one.
        files = re.findall(r"^\s*(\S+) \((SHA-256|SHA1|MD5|no checksum)\b",
                           run(PDBUTIL, "dump", "-l", os.path.splitext(SHIPPED)[0] + ".pdb"),
                           re.MULTILINE)
        own = [(path, kind) for path, kind in files if path.startswith("scratchpad\\")]
        self.assertIn(("scratchpad\\lumvane.cpp", "SHA-256"), own)
        self.assertEqual({kind for _, kind in own}, {"SHA-256"}, own)
        self.assertLessEqual({kind for _, kind in files}, {"SHA-256", "no checksum"}, files)

    def test_size(self):
        self.assertLessEqual(os.path.getsize(SHIPPED), 1 << 20)


def main():
    global READOBJ, PDBUTIL, OBJDUMP, BUILD, SHIPPED, STRICT
    parser = argparse.ArgumentParser()
    for option in ("readobj", "pdbutil", "objdump", "build", "shipped"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--strict")
    args, rest = parser.parse_known_args()
    READOBJ, PDBUTIL, OBJDUMP = args.readobj, args.pdbutil, args.objdump
    BUILD, SHIPPED = os.path.abspath(args.build), os.path.abspath(args.shipped)
    STRICT = os.path.abspath(args.strict) if args.strict else ""
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
