"""What the inputs of a Windows program's link refer to, read with LLVM's
own tools and lld's map, with nothing of the build's post-link tool
(tools/guard_targets): which of them were compiled for Control Flow Guard
(@feat.00, llvm-readobj), the functions each guarded one lists as taken
(.gfids$y, llvm-objdump -s), and for each other one every relocation, with
the instruction that holds it (llvm-objdump -dr) and where it lies in the
program: lld's map places each input section by the object and the
section's name, and the program's own bytes at that place say what the
relocation refers to.

A relocation is a direct branch when it is the rel32 that ends a call, jmp
or jcc instruction of the disassembly; any other relocation of the loaded
sections takes the address it refers to, and so does a RIP-relative operand
that the assembler resolved within its own section. The unwind table
(.pdata) and what the program does not load (debug information, the
linker's directives) take none; nor does a relative field in data, which
GCC's jump tables hold (the difference of two labels, not an address).
"""

import bisect
import collections
import concurrent.futures
import functools
import os
import re
import struct
import subprocess
import tempfile

# Relocation types (IMAGE_REL_AMD64_*) that hold an address: the bytes from
# the field to the end of its instruction, for the relative ones.
RELATIVE = {"IMAGE_REL_AMD64_REL32": 4, "IMAGE_REL_AMD64_REL32_1": 5, "IMAGE_REL_AMD64_REL32_2": 6,
            "IMAGE_REL_AMD64_REL32_3": 7, "IMAGE_REL_AMD64_REL32_4": 8,
            "IMAGE_REL_AMD64_REL32_5": 9}
ABSOLUTE = ("IMAGE_REL_AMD64_ADDR64", "IMAGE_REL_AMD64_ADDR32", "IMAGE_REL_AMD64_ADDR32NB")
BRANCHES = re.compile(r"(callq?|jmpq?|j[a-z]{1,3})$")


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


class Tools:
    """LLVM's tools, and the objects and archive members they read, each
    read once for every program of a run."""

    def __init__(self, readobj, objdump, work):
        self.readobj, self.objdump, self.work = readobj, objdump, work

    @functools.cache
    def members(self, archive):
        """The archive's members, each written to a file of its own: their
        paths by name, more than one where members share a name."""
        with open(archive, "rb") as f:
            data = f.read()
        directory = tempfile.mkdtemp(dir=self.work)
        members = collections.defaultdict(list)
        long_names = b""
        at = 8
        while at < len(data):
            name = data[at:at + 16].decode().rstrip()
            size = int(data[at + 48:at + 58].decode())
            contents = data[at + 60:at + 60 + size]
            at += 60 + size + size % 2
            if name in ("/", "/SYM64/"):
                continue
            if name == "//":
                long_names = contents
                continue
            if name.startswith("/") and len(name) > 1:
                offset = int(name[1:])
                name = long_names[offset:long_names.index(b"\n", offset)].decode()
            name = name.rstrip("/")
            path = os.path.join(directory, str(len(members[name])), name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(contents)
            members[name].append(path)
        return members

    def section_sizes(self, path):
        return {name: size for name, _, size in self.symbols_and_sections(path)[0].values()}

    def prefetch(self, paths):
        """Reads the objects, several at once."""
        def read(path):
            if self.guarded(path):
                self.listed(path)
            else:
                self.relocations(path)
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            list(pool.map(read, paths))

    @functools.cache
    def symbols_and_sections(self, path):
        """The object's sections (name, characteristics, size) by number,
        and its symbols by index in the table."""
        text = run(self.readobj, "--sections", "--symbols", path)
        sections = {}
        for block in text.split("  Section {")[1:]:
            number = int(re.search(r"Number: (\d+)", block).group(1))
            name = re.search(r"Name: (\S+)", block).group(1)
            flags = int(re.search(r"Characteristics \[ \((0x[0-9A-F]+)\)", block).group(1), 16)
            size = int(re.search(r"RawDataSize: (\d+)", block).group(1))
            sections[number] = (name, flags, size)
        symbols = {}
        index = 0
        for block in text.split("  Symbol {")[1:]:
            name = re.search(r"Name: (.*)", block).group(1)
            value = int(re.search(r"Value: (\d+)", block).group(1))
            section = int(re.search(r"Section: .*\((-?\d+)\)", block).group(1))
            storage = re.search(r"StorageClass: (\w+)", block).group(1)
            symbols[index] = {"name": name, "value": value, "section": section,
                              "external": storage in ("External", "WeakExternal")}
            index += 1 + int(re.search(r"AuxSymbolCount: (\d+)", block).group(1))
        return sections, symbols

    def guarded(self, path):
        for symbol in self.symbols_and_sections(path)[1].values():
            if symbol["name"] == "@feat.00":
                return symbol["value"] & 0x800 != 0
        return False

    @functools.cache
    def listed(self, path):
        """The symbol indices of the object's .gfids$y sections."""
        dump = run(self.objdump, "-s", "-j", ".gfids$y", path)
        indices = []
        for words in re.findall(r"^ [0-9a-f]{4} ((?:[0-9a-f]{2,8} ?){1,4})", dump, re.MULTILINE):
            data = bytes.fromhex("".join(words.split()))
            indices += [struct.unpack_from("<I", data, i)[0] for i in range(0, len(data), 4)]
        return indices

    @functools.cache
    def relocations(self, path):
        """Each relocation: (section name, offset, type, is a branch), the
        branches read from the disassembly of the code; and each
        RIP-relative operand that the assembler resolved in its own section,
        with no relocation: (section name, the offset it refers to there)."""
        branches = set()
        local = []
        section = None
        last = None
        pending = None  # the last instruction's RIP-relative operand, until a relocation
        for line in run(self.objdump, "-dr", path).splitlines() + ["Disassembly of section :"]:
            instruction = re.match(r"^\s+([0-9a-f]+):\s((?:[0-9a-f]{2} )+)\s*\t(\S+)\s*(.*)$", line)
            relocation = re.match(r"^\t\t([0-9a-f]+):\s+(\w+)\t", line)
            if (instruction or line.startswith("Disassembly of section ")) and pending:
                local.append(pending)
            if line.startswith("Disassembly of section "):
                section = line[len("Disassembly of section "):-1]
                last = pending = None
            elif instruction:
                at = int(instruction.group(1), 16)
                last = (at, len(instruction.group(2).split()), instruction.group(3),
                        instruction.group(4))
                operand = re.search(r"\(%rip\).*# 0x([0-9a-f]+)", instruction.group(4))
                pending = (section, int(operand.group(1), 16)) if operand else None
            elif relocation and last is not None:
                pending = None
                offset = int(relocation.group(1), 16)
                at, size, mnemonic, operands = last
                if (relocation.group(2) == "IMAGE_REL_AMD64_REL32" and BRANCHES.match(mnemonic)
                        and not operands.startswith("*") and offset == at + size - 4):
                    branches.add((section, offset))
        found = []
        section = None
        for line in run(self.objdump, "-r", path).splitlines():
            header = re.match(r"RELOCATION RECORDS FOR \[(.*)\]:$", line)
            if header:
                section = header.group(1)
                continue
            record = re.match(r"([0-9a-f]{16}) (\S+)\s+(.*)$", line)
            if record:
                offset = int(record.group(1), 16)
                found.append((section, offset, record.group(2), (section, offset) in branches))
        return found, local


class LinkMap:
    """lld's map of a program: where each input section is, by the object
    (as the PDB's module names it) and the section's name, and the symbols
    in each."""

    def __init__(self, path):
        self.sections = collections.defaultdict(list)  # (object, section) -> [(RVA, size)]
        self.symbols = collections.defaultdict(set)  # RVA -> names
        self.code = []  # (begin, end) of each executable output section
        with open(path) as f:
            for line in f:
                output = re.match(r"([0-9a-f]{8}) ([0-9a-f]{8}) +\d+ (\.\S+)$", line)
                if output:
                    self.output = output.group(3)
                    if output.group(3) == ".text":
                        begin = int(output.group(1), 16)
                        self.code.append((begin, begin + int(output.group(2), 16)))
                    continue
                piece = re.match(r"([0-9a-f]{8}) ([0-9a-f]{8}) +\d+ {9}(.+):\((.*)\)$", line)
                if piece:
                    self.sections[(piece.group(3), piece.group(4))].append(
                        (int(piece.group(1), 16), int(piece.group(2), 16)))
                    continue
                symbol = re.match(r"([0-9a-f]{8}) 0{8} +0 {17}(.+)$", line)
                if symbol:
                    self.symbols[int(symbol.group(1), 16)].add(symbol.group(2))

    def in_code(self, rva):
        return any(begin <= rva < end for begin, end in self.code)

    @functools.cached_property
    def pieces(self):
        return sorted(place for places in self.sections.values() for place in places)

    def made_by_the_linker(self, rva):
        """In no input section: what the linker wrote itself there."""
        index = bisect.bisect_right(self.pieces, (rva, 1 << 32)) - 1
        return index < 0 or not rva < self.pieces[index][0] + max(self.pieces[index][1], 1)

    def function_start(self, rva):
        """Where a function of the map begins: a symbol that names neither
        a section, nor a local label, nor a piece moved out of a function."""
        return self.in_code(rva) and any(
            not name.startswith(".") and not re.search(r"\.cold(\.\d+)?$", name)
            for name in self.symbols.get(rva, ()))


class References:
    """For one program: the targets of the direct branches of its unguarded
    objects, the addresses that their other relocations take, and the
    functions that its guarded objects list as taken."""

    def __init__(self, tools, program, modules, publics, build):
        self.branches = set()
        self.taken = set()
        self.listed = set()
        self.unguarded_modules = 0
        link_map = LinkMap(os.path.splitext(program.path)[0] + ".map")
        names = collections.Counter(name for name, _ in modules)
        directory = link_directory([f for _, f in modules], build)
        paths = [(name, locate(tools, name, f, directory, link_map)) for name, f in modules]
        tools.prefetch(sorted({path for _, path in paths if path is not None}))
        for name, path in paths:
            if path is None:
                continue
            assert names[name] == 1, "two modules of %s are named %s" % (program.name, name)
            sections, symbols = tools.symbols_and_sections(path)

            def place(section_name):
                places = link_map.sections.get((name, section_name), [])
                assert len(places) <= 1, "%s holds %s of %s twice" % (program.name,
                                                                      section_name, name)
                return places[0][0] if places else None

            def resolve(index):
                symbol = symbols[index]
                if symbol["external"] and symbol["name"] in publics:
                    return publics[symbol["name"]]
                if symbol["section"] > 0:
                    at = place(sections[symbol["section"]][0])
                    return None if at is None else at + symbol["value"]
                return None

            if tools.guarded(path):
                for index in tools.listed(path):
                    target = resolve(index)
                    if target is not None:
                        self.listed.add(target)
                continue
            self.unguarded_modules += 1
            by_name = {n: flags for n, flags, _ in sections.values()}
            relocations, local = tools.relocations(path)
            for section, offset in local:
                at = place(section)
                if at is not None:
                    self.taken.add(at + offset)
            for section, offset, kind, is_branch in relocations:
                flags = by_name[section]
                code = flags & 0x20000020 != 0
                if (section.startswith(".pdata") or flags & 0x02000000 or flags & 0xA00
                        or (kind not in RELATIVE and kind not in ABSOLUTE)
                        or (kind in RELATIVE and not code)):
                    continue
                at = place(section)
                if at is None:  # not in the program
                    continue
                target = program.referred_to(at + offset, kind)
                if target is not None:
                    (self.branches if is_branch else self.taken).add(target)
        # The pointers that the linker writes itself (those of a local
        # import, __imp_NAME for a function the link defines).
        for site in program.relocated:
            if link_map.made_by_the_linker(site):
                target = program.referred_to(site, "IMAGE_REL_AMD64_ADDR64")
                if target is not None:
                    self.taken.add(target)
        self.link_map = link_map


def link_directory(object_files, build):
    """Where the link ran: the directory of the build tree from which every
    relative path of its inputs leads to a file; of several (files a target
    that moved left behind), the one whose files are the newest."""
    relative = [f.replace("\\", "/") for f in object_files if f and not os.path.isabs(f)]
    if not relative:
        return build
    found = []
    for directory, subdirectories, _ in os.walk(build):
        subdirectories[:] = [d for d in subdirectories if d != "wineprefix"]
        if all(os.path.isfile(os.path.join(directory, f)) for f in relative):
            found.append(directory)
    assert found, "the link of %s ran in no directory of the build tree" % relative
    return max(found, key=lambda d: max(os.path.getmtime(os.path.join(d, f)) for f in relative))


def locate(tools, name, object_file, directory, link_map):
    """The file of a module: an object, or the member of an archive,
    extracted (of members that share the name, the one whose sections have
    the sizes that the map gives them); a relative path is taken from where
    the link ran. None for what the linker made itself."""
    if not object_file:
        return None
    path = os.path.join(directory, object_file.replace("\\", "/"))
    with open(path, "rb") as f:
        archive = f.read(8) == b"!<arch>\n"
    if not archive:
        return path
    members = tools.members(path).get(os.path.basename(name.replace("\\", "/")), [])
    if len(members) == 1:
        return members[0]
    placed = {section: places[0][1] for (module, section), places in link_map.sections.items()
              if module == name}
    fitting = [m for m in members
               if all(tools.section_sizes(m).get(s) == size for s, size in placed.items())]
    assert len(fitting) == 1, "%s holds %d members %s of the map's sizes" % (
        object_file, len(fitting), name)
    return fitting[0]


def referred_to(image_bytes, offset_of, base, rva, kind):
    """What the field of this relocation type at an RVA of the program
    holds, as an RVA; None for an address outside the image."""
    at = offset_of(rva)
    if kind in RELATIVE:
        return (rva + RELATIVE[kind] + struct.unpack_from("<i", image_bytes, at)[0]) & 0xFFFFFFFF
    if kind == "IMAGE_REL_AMD64_ADDR64":
        address = struct.unpack_from("<Q", image_bytes, at)[0]
    elif kind == "IMAGE_REL_AMD64_ADDR32":
        address = struct.unpack_from("<I", image_bytes, at)[0]
    else:
        return struct.unpack_from("<I", image_bytes, at)[0]
    return address - base if base <= address < base + (1 << 32) else None
