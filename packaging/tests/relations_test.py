#!/usr/bin/env python3
"""Holds the Depends of each lumvane .deb to what its program needs.

    relations_test.py DEB...

For each package, the program's version needs from the C library
(`readelf -V`: GLIBC_2.34, GLIBC_ABI_DT_RELR, ...) each have the first
version of libc6 that provides them, by the C library's symbols file; the
package's `libc6 (>= V)` must be at least the latest of those, or the
package installs where the program cannot start. Every shared library the
program needs (NEEDED) must be named in Depends by its package; the C
library's are libc6's, its dynamic loader among them.

The symbols file read is libc6's of the package's architecture where dpkg
has it (the build machine's), else the build machine's libc6's for a
version the two share (the same glibc), else, for a version named
GLIBC_X.Y, glibc X.Y, which first defined it. A version need none of these
knows fails the test, as an unknown one.
"""

import os
import re
import subprocess
import sys
import tempfile

# The Debian package of each shared library a program of the C and C++
# runtimes may need: the C library's (its dynamic loader among them, whose
# _dl_find_object the unwinder calls) and libatomic.
LIBRARY_PACKAGES = [(r"^(libc|libm)\.so\.6$|^ld(-linux)?[-a-z0-9_]*\.so\.[0-9]$", "libc6"),
                    (r"^libatomic\.so\.1$", "libatomic1")]


def package_of(library):
    for pattern, package in LIBRARY_PACKAGES:
        if re.match(pattern, library):
            return package
    return None


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def version_key(version):
    return [int(part) for part in re.findall(r"\d+", version)]


def symbols_versions(path):
    """{version name: first libc6 version} from a symbols file's lines
    "GLIBC_2.34@GLIBC_2.34 2.34"."""
    versions = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            match = re.match(r"^ (\S+)@(\S+) (\S+)", line)
            if match and match.group(1) == match.group(2):
                versions[match.group(1)] = match.group(3)
    return versions


def installed_symbols(arch):
    """libc6's symbols of ARCH as dpkg has them, or None."""
    for name in (f"libc6:{arch}", "libc6"):
        try:
            path = run("dpkg-query", "--control-path", name, "symbols").strip()
        except subprocess.CalledProcessError:
            continue
        if path and os.path.exists(path):
            return symbols_versions(path)
    return None


def needs_of(program):
    """(NEEDED libraries, {library: [version names]})."""
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^]]+)\]", run("readelf", "-dW", program))
    versions = {}
    library = None
    for line in run("readelf", "-VW", program).splitlines():
        file_match = re.search(r"File: (\S+)\s+Cnt:", line)
        if file_match:
            library = file_match.group(1)
            versions.setdefault(library, [])
        name_match = re.search(r"Name: (\S+)\s+Flags:", line)
        if name_match and library:
            versions[library].append(name_match.group(1))
    return needed, versions


def depends_of(deb):
    """{package: minimum version or None} of the Depends field."""
    field = run("dpkg-deb", "--field", deb, "Depends").strip()
    relations = {}
    for relation in field.split(","):
        relation = relation.strip()
        match = re.match(r"^([a-z0-9][a-z0-9+.-]*)(?::\S+)?(?: \(>= ([^)]+)\))?$", relation)
        if not match:
            raise ValueError(f"{deb}: a relation of another form: {relation!r}")
        relations[match.group(1)] = match.group(2)
    return relations


def check(deb, native_arch, native_symbols):
    arch = run("dpkg-deb", "--field", deb, "Architecture").strip()
    faults = []
    with tempfile.TemporaryDirectory() as work:
        subprocess.run(["dpkg-deb", "-x", deb, work], check=True)
        needed, versions = needs_of(os.path.join(work, "usr/bin/lumvane"))
    depends = depends_of(deb)
    for library in needed:
        package = package_of(library)
        if package is None:
            faults.append(f"needs {library}, whose package this test does not know")
        elif package not in depends:
            faults.append(f"needs {library} of {package}, which Depends does not name")
    symbols = installed_symbols(arch) if arch == native_arch else None
    minimum = None
    libc_needs = sorted({name for library, names in versions.items()
                         if package_of(library) == "libc6" for name in names}, key=version_key)
    for name in libc_needs:
        first = (symbols or {}).get(name) or native_symbols.get(name)
        if first is None:
            match = re.match(r"^GLIBC_(\d+\.\d+(?:\.\d+)?)$", name)
            if not match:
                faults.append(f"needs the C library's version {name}, which no symbols file names")
                continue
            first = match.group(1)
        print(f"{os.path.basename(deb)}: {name} is in libc6 from {first}")
        if minimum is None or version_key(first) > version_key(minimum[1]):
            minimum = (name, first)
    have = depends.get("libc6")
    if minimum and (have is None or version_key(have) < version_key(minimum[1])):
        faults.append(f"Depends: libc6 (>= {have}), but the program needs {minimum[0]}, "
                      f"which libc6 has from {minimum[1]}")
    for fault in faults:
        print(f"{os.path.basename(deb)}: {fault}")
    if not faults:
        print(f"{os.path.basename(deb)}: Depends: libc6 (>= {have}) holds")
    return not faults


def main(debs):
    if not debs:
        sys.exit(__doc__)
    native_arch = run("dpkg", "--print-architecture").strip()
    native_symbols = installed_symbols(native_arch) or {}
    if not native_symbols:
        sys.exit("dpkg has no symbols file of libc6")
    results = [check(deb, native_arch, native_symbols) for deb in debs]
    sys.exit(0 if all(results) else 1)


if __name__ == "__main__":
    main(sys.argv[1:])
