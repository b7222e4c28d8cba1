#!/usr/bin/env python3
"""Completes a program's table of valid call targets (Control Flow Guard).

lld lists the functions whose address is taken in code built with
-mguard=cf, and in other objects those referred to by their own symbols.
The mingw-w64 runtime is not built for the guard, and it refers to some of
its own static functions through their section instead: its TLS callbacks,
which the system's loader calls through the guard at every start, are not
in lld's table, nor are the routines it hands to the C library's atexit by
an address its code takes without a relocation. Which of the runtime's
functions the system may call cannot be read from the program, so every
function that the unwind information lists becomes a valid target, and so
do the TLS callbacks and exception handlers, which the system calls by the
addresses in the program's headers. A call into the middle of a function
stays refused.

The merged table, sorted as the loader expects, goes into the section
.cfgtab that scratchpad/windows/load_config.c reserves for it, and the load
configuration is pointed at it. Run after the link:

  guard_targets.py PROGRAM
"""

import struct
import sys

UNW_FLAG_EHANDLER = 1
UNW_FLAG_UHANDLER = 2
UNW_FLAG_CHAININFO = 4
TABLE_SECTION = b".cfgtab"


class Image:
    def __init__(self, data):
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise SystemExit("not a PE image")
        sections, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        self.optional = pe + 24
        if struct.unpack_from("<H", data, self.optional)[0] != 0x20B:
            raise SystemExit("not a PE32+ image")
        self.base = struct.unpack_from("<Q", data, self.optional + 24)[0]
        self.sections = []
        for i in range(sections):
            at = self.optional + optional_size + 40 * i
            name = data[at:at + 8].rstrip(b"\0")
            size, rva, raw_size, raw = struct.unpack_from("<IIII", data, at + 8)
            self.sections.append((name, rva, max(size, raw_size), raw, raw_size))

    def directory(self, index):
        return struct.unpack_from("<II", self.data, self.optional + 112 + 8 * index)

    def offset(self, rva):
        for _, start, size, raw, raw_size in self.sections:
            if start <= rva < start + size and rva - start < raw_size:
                return raw + rva - start
        raise SystemExit("address 0x%x is in no section of the file" % rva)

    def section(self, wanted):
        for name, rva, _, raw, raw_size in self.sections:
            if name == wanted:
                return rva, raw, raw_size
        raise SystemExit("no section %s" % wanted.decode())


def tls_callbacks(image):
    rva, size = image.directory(9)
    if size == 0:
        return []
    array = struct.unpack_from("<Q", image.data, image.offset(rva) + 24)[0]
    callbacks = []
    at = image.offset(array - image.base)
    while (address := struct.unpack_from("<Q", image.data, at)[0]) != 0:
        callbacks.append(address - image.base)
        at += 8
    return callbacks


def unwound_functions(image):
    """The start of every function in the unwind information (not the
    pieces of a function chained to its first entry), and the exception
    handlers it names."""
    rva, size = image.directory(3)
    targets = set()
    for entry in range(size // 12):
        start, _, info = struct.unpack_from("<III", image.data, image.offset(rva + 12 * entry))
        at = image.offset(info & ~1)
        flags = image.data[at] >> 3
        if flags & UNW_FLAG_CHAININFO:
            continue
        targets.add(start)
        if flags & (UNW_FLAG_EHANDLER | UNW_FLAG_UHANDLER):
            codes = image.data[at + 2]
            targets.add(struct.unpack_from("<I", image.data, at + 4 + 2 * ((codes + 1) & ~1))[0])
    return targets


def main(path):
    with open(path, "rb") as f:
        image = Image(bytearray(f.read()))
    config_rva, config_size = image.directory(10)
    config = image.offset(config_rva)
    table, count, flags = struct.unpack_from("<QQI", image.data, config + 128)
    stride = 4 + (flags >> 28 & 0xF)
    entries = {}
    at = image.offset(table - image.base) if count else 0
    for i in range(count):
        entry = bytes(image.data[at + stride * i:at + stride * (i + 1)])
        entries[struct.unpack_from("<I", entry)[0]] = entry
    for target in [*tls_callbacks(image), *unwound_functions(image)]:
        entries.setdefault(target, struct.pack("<I", target) + bytes(stride - 4))

    rva, raw, raw_size = image.section(TABLE_SECTION)
    merged = b"".join(entries[target] for target in sorted(entries))
    if len(merged) > raw_size:
        raise SystemExit("%d guard targets do not fit in %s" % (len(entries), TABLE_SECTION))
    image.data[raw:raw + raw_size] = merged + bytes(raw_size - len(merged))
    struct.pack_into("<QQ", image.data, config + 128, image.base + rva, len(entries))
    with open(path, "wb") as f:
        f.write(image.data)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    main(sys.argv[1])
