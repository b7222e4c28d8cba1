#!/usr/bin/env bash
# Installs the build into a temporary prefix and packs its .tar.gz, then
# checks what a packager checks:
# - a plain install holds the build's program, its manual page (compressed,
#   renders without a warning, of the packages' version) and notices, and
#   no debug file; the .tar.gz holds the same files, of its version: a
#   version of its own for a tree with unreleased changes;
# - the notices name what the program holds: the Unicode tables with the
#   data's own notice, libbacktrace, the GCC runtime and, in a static
#   program, the GNU C Library with its license beside them; and the Debian
#   package's copyright file is what the notices are for its program;
# - the program: linked as the build links it (static, or a static PIE),
#   stripped but for its function names and hardened (elf_checks.sh); it
#   runs, and its backtrace names its frames.
#   package_test.sh BUILD DEB_ARCH [EMULATOR...]
# The unpacked programs run through EMULATOR when one is given.
set -euo pipefail
build=$1 arch=$2
shift 2
EMULATOR=("$@")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "$@"; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=elf_checks.sh
. "$here/elf_checks.sh"
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
static=$(cache LUMVANE_STATIC)
source_dir=$(cache CMAKE_HOME_DIRECTORY)
OBJDUMP=$(cache CMAKE_OBJDUMP) NM=$(cache CMAKE_NM) ADDR2LINE=$(cache CMAKE_ADDR2LINE)
# llvm-objdump, which CMake takes beside clang, names no PLT entry of a
# stripped program: the native clang build's programs are disassembled by
# the system's GNU objdump.
if [[ ${OBJDUMP##*/} == llvm-objdump* ]] && command -v objdump >/dev/null; then
  OBJDUMP=$(command -v objdump)
fi

cmake --install "$build" --prefix "$WORK/prefix" >/dev/null
installed=$(cd "$WORK/prefix" && find . -type f -o -type l | sort)
expected=(./bin/lumvane ./share/doc/lumvane/copyright ./share/man/man1/lumvane.1.gz)
[ "$static" != ON ] || expected+=(./share/doc/lumvane/LGPL-2.1)
expected=$(printf '%s\n' "${expected[@]}" | sort)
[ "$installed" = "$expected" ] || fail "a plain install holds:" $'\n'"$installed"
page="$WORK/prefix/share/man/man1/lumvane.1.gz"
warnings=$(zcat "$page" | groff -man -Tutf8 -ww 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "groff: $warnings"
grep -q "LUMVANE_BACKTRACE" <<<"$(zcat "$page" | groff -man -Tutf8)"

# The notices: every program holds the Unicode tables, libbacktrace and the
# GCC runtime; a static one the C library too, whose license is beside them.
copyright=$WORK/prefix/share/doc/lumvane/copyright
for line in "Files: *" "License: Expat" "Files: scratchpad/unicode_tables.cpp" \
  "Copyright: 2022 Unicode®, Inc." "License: Unicode-DFS-2016" \
  " © 2022 Unicode®, Inc." " For terms of use, see https://www.unicode.org/terms_of_use.html" \
  "  - libbacktrace" "    Copyright (C) 2012-2022 Free Software Foundation, Inc." \
  "    License: BSD-3-clause" "    License: GPL-3+ with GCC-Runtime-Library-3.1 exception" \
  "    GCC RUNTIME LIBRARY EXCEPTION"; do
  grep -qxF -- "$line" "$copyright" || fail "$copyright: no line '$line'"
done
grep -q "^Source: " "$copyright" || fail "$copyright: no Source field"
# Every license paragraph is one a Files paragraph names.
paragraphs=$(awk '/^License: / && !files { print $2 } /^Files: / { files = 1 } /^$/ { files = 0 }' \
  "$copyright" | sort -u)
used=$(sed -n 's/^License: //p' "$copyright" | sort | uniq -d)
[ "$paragraphs" = "$used" ] || fail "$copyright: license paragraphs ($paragraphs) and those" \
  "the Files paragraphs name ($used) differ"
if [ "$static" = ON ]; then
  grep -qxF "    License: LGPL-2.1+" "$copyright" && grep -qxF "  - the GNU C Library" "$copyright" &&
    grep -q "^    Its source, as Debian has it: apt-get source " "$copyright" ||
    fail "$copyright: no glibc"
  cmp -s "${copyright%/*}/LGPL-2.1" /usr/share/common-licenses/LGPL-2.1 ||
    fail "no LGPL-2.1 beside $copyright"
else
  ! grep -q "LGPL\|GNU C Library" "$copyright" || fail "$copyright names the C library"
fi
# The Debian package's copyright file is what the notices say of its
# program, which holds libbacktrace and the GCC runtime and links the C
# library dynamically.
cmake -DLUMVANE_PACKAGING_CONFIG="$build/packaging/packaging_config.cmake" \
  -DOUTPUT="$WORK/deb-copyright" -P "$here/notices_of.cmake"
diff -u "$source_dir/packaging/debian/copyright" "$WORK/deb-copyright" ||
  fail "packaging/debian/copyright is not what the notices say of the .deb's program (above)"

# Packing runs with the Python in LUMVANE_PYTHON where it is set
# (tests/with_python.sh), else with the configure step's.
(cd "$WORK" && cpack --config "$build/CPackConfig.cmake" -B "$WORK/packages" \
  ${LUMVANE_PYTHON:+-D "CPACK_LUMVANE_PYTHON=$LUMVANE_PYTHON"} >/dev/null)
tgz=$(ls "$WORK"/packages/lumvane-*-Linux-*.tar.gz)
version=${tgz##*/lumvane-}
version=${version%-Linux-*}
# A tree with unreleased entries packs a version after the last release.
# (grep reads the whole section: grep -q would stop at the first entry, and
# sed, writing on, would fail with SIGPIPE, which pipefail counts.)
if sed -n '/^## \[Unreleased\]/,/^## \[/p' "$source_dir/CHANGELOG.md" | grep '^- ' >/dev/null; then
  dpkg --compare-versions "$version" gt "$(cache CMAKE_PROJECT_VERSION)" ||
    fail "the tree has unreleased changes, and packs version $version"
else
  [ "$version" = "$(cache CMAKE_PROJECT_VERSION)" ] || fail "a release packs $version"
fi
tgz_files=$(tar -tzf "$tgz" | grep -v '/$' | sed 's|^[^/]*/usr/|./|' | sort)
[ "$tgz_files" = "$installed" ] || fail "the .tar.gz holds:" $'\n'"$tgz_files"
mkdir "$WORK/tgz"
tar -xzf "$tgz" -C "$WORK/tgz" --strip-components=2
for page in "$page" "$WORK/tgz/share/man/man1/lumvane.1.gz"; do
  title=$(zcat "$page" | sed -n 1p)
  [[ $title == '.TH LUMVANE 1 "'*'" "lumvane '"$version"'" "User Commands"' ]] ||
    fail "$page is not of $version: $title"
done
portable=$WORK/tgz/bin/lumvane
cmp -s "$portable" "$WORK/prefix/bin/lumvane" || fail "the installed program is not the .tar.gz's"
cmp -s "$copyright" "$WORK/tgz/share/doc/lumvane/copyright" ||
  fail "the .tar.gz's notices are not the install's"

# The program as it ships, by the symbols of the program as linked.
link=dynamic
if [ "$static" = ON ]; then
  link=static
  [ "$(cache LUMVANE_STATIC_PIE_LINKS)" != 1 ] || link=static-pie
fi
build_id=$(file -b "$portable" | sed -n 's/.*BuildID\[sha1\]=\([0-9a-f]*\),.*/\1/p')
check_program "$portable" "$build_id" "$build/lumvane" "$link" "$arch"

# It runs, and names the frames of its backtrace from its own symbols; the
# portable backend cannot open the running file for its names, and its
# frames show their addresses.
expected=$(made sh -c 'tar --version | head -n 1')
out=$(made "${EMULATOR[@]}" "$portable")
[ "$out" = "$expected" ] || fail "$portable printed: $out"
frames=$(backtrace "$portable")
if [ "$(cache LUMVANE_POSIX_PORTABLE)" = ON ]; then
  [[ $frames =~ ^stack\ backtrace:$'\n   0: 0x'[0-9a-f]+$'\n   1: 0x'[0-9a-f]+$'\nnote: ' ]] ||
    fail "the backtrace of $portable of the portable backend:" $'\n'"$frames"
elif [[ $frames != *$'\n   0: lumvane::probe()\n   1: main\nnote: '* ]]; then
  fail "the backtrace of $portable:" $'\n'"$frames"
fi
echo "package ok"
