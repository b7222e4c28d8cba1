#!/usr/bin/env bash
# Installs the build into a temporary prefix and packs it, then checks what
# a packager checks:
# - a plain install holds the build's program, its manual page (compressed,
#   renders without a warning) and notices, and neither the debug file nor
#   any lintian override;
# - the files of the .deb, its -dbgsym .deb and the .tar.gz, their control
#   fields and architecture; the version, a version of its own for a tree
#   with unreleased changes, which the manual pages carry too; the
#   Maintainer from DEBFULLNAME and DEBEMAIL, and no .deb without a
#   maintainer;
# - each artifact's notices name what its program holds: the Unicode
#   tables, libbacktrace, the GCC runtime and, in a static program, the
#   GNU C Library with its license beside them;
# - the .deb's program links the C library dynamically (Depends from its
#   libraries, Built-Using naming what is static); the .tar.gz's program is
#   static when the build links it so; both stripped but for their function
#   names, and hardened (PIE or static PIE without text relocations, RELRO
#   with immediate binding, the stack protector in lumvane's own functions,
#   endbr at main on x86); the debug file's sections compressed, read by
#   gdb;
# - lintian on both .debs with no override: no error, no warning;
# - the unpacked programs run; the .deb's backtrace names frames without
#   the debug package, and with the debug package unpacked at
#   /usr/lib/debug (in a private mount namespace) names files and lines
#   exactly as the program as linked.
#   package_test.sh BUILD DEB_ARCH FILE_CLASS FILE_MACHINE [EMULATOR...]
# FILE_CLASS and FILE_MACHINE are what `file` says of an executable of that
# machine ("64-bit LSB", "x86-64"); the unpacked programs run through
# EMULATOR when one is given.
set -euo pipefail
build=$1 arch=$2 class=$3 machine=$4
shift 4
emulator=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$@"; exit 1; }
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
static=$(cache LUMVANE_STATIC)
source_dir=$(cache CMAKE_HOME_DIRECTORY)

# The notices: every program holds the Unicode tables, libbacktrace and the
# GCC runtime; a static one the C library too, whose license is beside them.
notices() {  # DOC_DIR STATIC
  local copyright=$1/copyright license
  for license in "Files: *" "License: Expat" "Files: scratchpad/unicode_tables.cpp" \
    "License: Unicode-DFS-2015" "License: BSD-3-clause" \
    "License: GPL-3+ with GCC-Runtime-Library-3.1 exception"; do
    grep -qxF "$license" "$copyright" || fail "$copyright: no '$license'"
  done
  for text in " Permission is hereby granted, free of charge" \
    " Copyrigh © 1991-2005 Unicode, Inc. All rights reserved." \
    "  - libbacktrace" "    Copyright (C) 2012-2022 Free Software Foundation, Inc." \
    " GCC RUNTIME LIBRARY EXCEPTION"; do
    grep -qF -- "$text" "$copyright" || fail "$copyright: no '$text'"
  done
  if [ "$2" = ON ]; then
    grep -qxF "License: LGPL-2.1+" "$copyright" && grep -qF "  - the GNU C Library" "$copyright" &&
      grep -qF "   Its source: apt-get source " "$copyright" || fail "$copyright: no glibc"
    cmp -s "$1/LGPL-2.1" /usr/share/common-licenses/LGPL-2.1 || fail "no LGPL-2.1 beside $copyright"
  else
    ! grep -q "LGPL\|GNU C Library" "$copyright" || fail "$copyright names the C library"
  fi
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -x "$work/prefix/bin/lumvane"
installed=$(cd "$work/prefix" && find . -type f -o -type l | sort)
expected=(./bin/lumvane ./share/doc/lumvane/copyright ./share/man/man1/lumvane.1.gz)
[ "$static" != ON ] || expected+=(./share/doc/lumvane/LGPL-2.1)
expected=$(printf '%s\n' "${expected[@]}" | sort)
[ "$installed" = "$expected" ] || fail "a plain install holds:" $'\n'"$installed"
page="$work/prefix/share/man/man1/lumvane.1.gz"
warnings=$(zcat "$page" | groff -man -Tutf8 -ww 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "groff: $warnings"
grep -q "LUMVANE_BACKTRACE" <<<"$(zcat "$page" | groff -man -Tutf8)"
notices "$work/prefix/share/doc/lumvane" "$static"

# Packing the .debs needs a maintainer: none set, none is made. Packing
# runs with the Python in LUMVANE_PYTHON where it is set
# (tests/with_python.sh), else with the configure step's.
pack() {  # OUTPUT_DIR [VARIABLE=VALUE...]: cpack's output
  local out=$1
  shift
  (cd "$work" && env -u DEBFULLNAME -u DEBEMAIL "$@" \
    cpack --config "$build/CPackConfig.cmake" -B "$out" \
    ${LUMVANE_PYTHON:+-D "CPACK_LUMVANE_PYTHON=$LUMVANE_PYTHON"} 2>&1)
}
if [ -n "$(cache LUMVANE_MAINTAINER)" ]; then
  echo "skipped packing without a maintainer: the build sets LUMVANE_MAINTAINER"
  maintainer=$(cache LUMVANE_MAINTAINER)
else
  # CMake wraps the message's lines.
  out=$(pack "$work/unsigned" | tr -s ' \n' '  ' || true)
  grep -qF "the .deb needs a maintainer: set LUMVANE_MAINTAINER to \"Name <address>\" when configuring, or DEBFULLNAME and DEBEMAIL in the environment" <<<"$out" ||
    fail "packing without a maintainer said:" $'\n'"$out"
  ! ls "$work"/unsigned/*.deb 2>/dev/null || fail "a .deb without a maintainer"
  maintainer="Test Packager <packager@example.org>"
fi
pack "$work/packages" "DEBFULLNAME=Test Packager" DEBEMAIL=packager@example.org >/dev/null
deb=$(ls "$work"/packages/lumvane_*_"$arch".deb)
dbgsym=$(ls "$work"/packages/lumvane-dbgsym_*_"$arch".deb)
tgz=$(ls "$work"/packages/lumvane-*-Linux-*.tar.gz)
version=$(dpkg-deb -f "$deb" Version)
# A tree with unreleased entries packs a version after the last release.
# (grep reads the whole section: grep -q would stop at the first entry, and
# sed, writing on, would fail with SIGPIPE, which pipefail counts.)
if sed -n '/^## \[Unreleased\]/,/^## \[/p' "$source_dir/CHANGELOG.md" | grep '^- ' >/dev/null; then
  dpkg --compare-versions "$version" gt "$(cache CMAKE_PROJECT_VERSION)" ||
    fail "the tree has unreleased changes, and packs version $version"
else
  [ "$version" = "$(cache CMAKE_PROJECT_VERSION)" ] || fail "a release packs $version"
fi
[[ $tgz == */lumvane-$version-Linux-* ]] || fail "the .tar.gz is not of $version: $tgz"
fields() {  # DEB FIELD...: each control field present
  local deb=$1 info field
  shift
  info=$(dpkg-deb -I "$deb")
  for field in "$@"; do
    grep -qxF " $field" <<<"$info" || fail "missing '$field' in:" $'\n'"$info"
  done
}
fields "$deb" "Package: lumvane" "Section: utils" "Architecture: $arch" "Maintainer: $maintainer"
fields "$dbgsym" "Package: lumvane-dbgsym" "Section: debug" "Architecture: $arch" \
  "Maintainer: $maintainer" "Depends: lumvane (= $version)" "Auto-Built-Package: debug-symbols"
# The C library as the one shared library, and tar is essential: Depends
# names libc6 (and libatomic where the machine needs it) and nothing else
# is related.
depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends =~ ^(libatomic1(\ \(\>=\ [0-9.]+\))?,\ )?libc6\ \(\>=\ 2\.[0-9]+\)$ ]] ||
  fail "Depends: $depends"
! grep -Eq "^ *(Pre-Depends|Recommends|Suggests|Enhances):" <<<"$(dpkg-deb -I "$deb")" ||
  fail "unexpected relations in:" $'\n'"$(dpkg-deb -I "$deb")"
# Built-Using: the source packages, as installed, of the static C++ runtime
# and libbacktrace.
built_using=$(dpkg-deb -f "$deb" Built-Using)
installed_sources=$(dpkg-query --show --showformat='${source:Package} (= ${source:Version})\n')
[[ $built_using == *gcc-* ]] || fail "Built-Using names no GCC: $built_using"
while read -r source; do
  grep -qxF "$source" <<<"$installed_sources" || fail "Built-Using: no such source: $source"
done < <(tr ',' '\n' <<<"$built_using" | sed 's/^ *//')

listing() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }'; }
deb_files=$'./usr/bin/lumvane
./usr/share/doc/lumvane/changelog.gz
./usr/share/doc/lumvane/copyright
./usr/share/man/man1/lumvane.1.gz'
[ "$(listing "$deb")" = "$deb_files" ] || fail "the .deb holds:" $'\n'"$(listing "$deb")"
debug_files=$(listing "$dbgsym")
[[ $debug_files =~ ^\./usr/lib/debug/\.build-id/([0-9a-f]{2})/([0-9a-f]+)\.debug$'\n'\./usr/share/doc/lumvane-dbgsym$ ]] ||
  fail "the -dbgsym .deb holds:" $'\n'"$debug_files"
build_id=${BASH_REMATCH[1]}${BASH_REMATCH[2]}
fields "$dbgsym" "Build-Ids: $build_id"
tgz_files=$(tar -tzf "$tgz" | grep -v '/$' | sed 's|^[^/]*/usr/|./|' | sort)
[ "$tgz_files" = "$installed" ] || fail "the .tar.gz holds:" $'\n'"$tgz_files"

mkdir "$work/deb" "$work/tgz" "$work/debug"
dpkg-deb -x "$deb" "$work/deb"
dpkg-deb -x "$dbgsym" "$work/debug"
tar -xzf "$tgz" -C "$work/tgz" --strip-components=2
changelog=$(zcat "$work/deb/usr/share/doc/lumvane/changelog.gz")
[[ ${changelog%%$'\n'*} == "lumvane ($version) "@(UNRELEASED|unstable)"; urgency=medium" ]] ||
  fail "changelog.gz starts: ${changelog%%$'\n'*}"
[[ $changelog == *$'\n -- '"$maintainer  "* ]] || fail "changelog.gz is not signed by $maintainer"
# The manual pages name the packages' version.
for page in "$page" "$work"/{deb/usr,tgz}/share/man/man1/lumvane.1.gz; do
  title=$(zcat "$page" | head -n 1)
  [[ $title == '.TH LUMVANE 1 "'*'" "lumvane '"$version"'" "User Commands"' ]] ||
    fail "$page is not of $version: $title"
done
notices "$work/deb/usr/share/doc/lumvane" OFF
notices "$work/tgz/share/doc/lumvane" "$static"
shipped=$work/deb/usr/bin/lumvane
portable=$work/tgz/bin/lumvane
cmp -s "$portable" "$work/prefix/bin/lumvane" || fail "the installed program is not the .tar.gz's"
if [ "$static" != ON ]; then
  cmp -s "$shipped" "$portable" || fail "the dynamic build's .deb and .tar.gz differ"
fi

# A program as it ships: of the machine, stripped but for its function
# names, hardened; by the symbols of its debug file: the stack protector in
# lumvane's own functions, not only in the C library's; endbr at main on
# x86. The toolchain's binutils read the machine built for.
tool() { cache "CMAKE_$1"; }
objdump=$(tool OBJDUMP) nm=$(tool NM) addr2line=$(tool ADDR2LINE)
# llvm-objdump, which CMake takes beside clang, names no PLT entry of a
# stripped program (GNU objdump's <__stack_chk_fail@plt>): the native clang
# build's programs are disassembled by the system's GNU objdump.
if [[ ${objdump##*/} == llvm-objdump* ]] && command -v objdump >/dev/null; then
  objdump=$(command -v objdump)
fi
debug_file_of() {  # BUILD_ID DEBUG_ROOT: where the debug file of that build ID is
  echo "$2/.build-id/${1:0:2}/${1:2}.debug"
}
check_program() {  # PROGRAM BUILD_ID DEBUG_ROOT LINK (dynamic, static or static-pie)
  local program=$1 debug_file link=$4 kind sections headers dynamic
  debug_file=$(debug_file_of "$2" "$3")
  kind=$(file -b "$program")
  [[ $kind == "ELF $class "*"executable, $machine, "*" linked, "* && $kind == *", stripped" ]] ||
    fail "$program: $kind"
  [[ $kind == *"BuildID[sha1]=$2,"* ]] || fail "$program: not the build ID of its debug file: $kind"
  sections=$(readelf -SW "$program")
  grep -q " \.gnu_debugdata " <<<"$sections" || fail "$program: no function names (.gnu_debugdata)"
  ! grep -q " \.debug_\| \.symtab " <<<"$sections" || fail "$program: not stripped:" $'\n'"$sections"
  headers=$(readelf -lW "$program")
  dynamic=$(readelf -dW "$program")
  grep -q "^ *GNU_RELRO " <<<"$headers" || fail "$program: no RELRO:" $'\n'"$headers"
  case $link in
    dynamic)
      [[ $kind == *"dynamically linked, interpreter "* ]] || fail "$program: $kind"
      grep -q "(NEEDED) *Shared library: \[libc\.so\.6\]" <<<"$dynamic" ||
        fail "$program: no libc.so.6:" $'\n'"$dynamic"
      ! grep -q "(NEEDED) *Shared library: \[libstdc++" <<<"$dynamic" ||
        fail "$program: the C++ runtime as a shared library:" $'\n'"$dynamic" ;;
    static) [[ $kind == *"statically linked"* ]] || fail "$program: not static: $kind" ;;
    static-pie)
      [[ $kind == *"static-pie linked"* ]] || fail "$program: not a static PIE: $kind"
      ! grep -q "^ *INTERP " <<<"$headers" || fail "$program: an interpreter:" $'\n'"$headers" ;;
  esac
  if [ "$link" != static ]; then
    grep -q "^ *Type: *DYN " <<<"$(readelf -hW "$program")" || fail "$program: not a PIE"
    grep -q "(FLAGS) .*BIND_NOW" <<<"$dynamic" && grep -q "(FLAGS_1) *Flags:.* NOW" <<<"$dynamic" ||
      fail "$program: no immediate binding:" $'\n'"$dynamic"
    ! grep -q "TEXTREL" <<<"$dynamic" || fail "$program: text relocations:" $'\n'"$dynamic"
  fi
  address_of() {
    "$nm" --defined-only "$debug_file" | awk -v name="$1" '$3 == name { print $1 }' |
      sed -n '1s/^0*//p'
  }
  # The protector's failure call: __stack_chk_fail, or its local stub where
  # position-independent code calls that (i386); on ppc64el a direct call
  # lands on the local entry point, 8 bytes in. Without its mapping symbols a stripped armhf
  # program is disassembled as Thumb, as Debian builds it.
  local disassemble=("$objdump" -d --no-show-raw-insn) entry=0 targets=() symbol address
  case $arch in
    ppc64el) entry=8 ;;
    armhf) disassemble+=(-M force-thumb) ;;
  esac
  for symbol in __stack_chk_fail __stack_chk_fail_local; do
    address=$(address_of "$symbol")
    [ -z "$address" ] || targets+=("$(printf '%x' $((0x$address + entry)))")
  done
  # A dynamically linked program calls it through its PLT entry, or (ppc64el)
  # through a call stub the linker names in the symbol table.
  local stub
  while read -r stub; do
    targets+=("$stub")
  done < <({ "${disassemble[@]}" "$program" |
               sed -n 's/^0*\([0-9a-f]*\) <__stack_chk_fail@plt>:$/\1/p'
             "$nm" --defined-only "$debug_file" |
               awk '$3 ~ /\.plt_call\.__stack_chk_fail@/ { sub(/^0*/, "", $1); print $1 }'; })
  ((${#targets[@]})) || fail "$program: no __stack_chk_fail"
  local target callers
  target=$(IFS='|'; echo "${targets[*]}")
  mapfile -t callers < <("${disassemble[@]}" "$program" |
    grep -E "^ *[0-9a-f]+:.*[[:space:],](0x)?($target)([[:space:]]|\$|<)" |
    awk -F: '{ gsub(/ /, "", $1); print "0x" $1 }')
  ((${#callers[@]})) || fail "$program: no call of __stack_chk_fail"
  grep -q "^lumvane::" <<<"$("$addr2line" -f -C -e "$debug_file" "${callers[@]}")" ||
    fail "$program: no call of __stack_chk_fail in lumvane's functions"
  local endbr=
  case $machine in
    x86-64) endbr=endbr64 ;;
    "Intel 80386") endbr=endbr32 ;;
  esac
  if [ -n "$endbr" ]; then
    local main first
    main=$(address_of main)
    first=$("${disassemble[@]}" --start-address="0x$main" \
              --stop-address="$((0x$main + 4))" "$program" | awk -F'\t' '/^ *[0-9a-f]+:/ { print $2 }')
    [ "$first" = "$endbr" ] || fail "$program: main starts with '$first', not $endbr"
  fi
}
check_program "$shipped" "$build_id" "$work/debug/usr/lib/debug" dynamic
# The debug file's sections are compressed, and gdb reads them (libbacktrace
# does below).
debug_file=$(debug_file_of "$build_id" "$work/debug/usr/lib/debug")
grep -Eq " \.debug_info +PROGBITS +([^ ]+ +){4}C " <<<"$(readelf -SW "$debug_file" 2>/dev/null)" ||
  fail "the debug file's sections are not compressed:" $'\n'"$(readelf -SW "$debug_file")"
gdb=$(command -v gdb-multiarch || true)
if [ -n "$gdb" ]; then
  lines=$("$gdb" -nx -batch -ex "info line main" "$debug_file" 2>&1)
  [[ $lines == *'of "scratchpad/lumvane.cpp" starts at address '* ]] || fail "gdb read:" $'\n'"$lines"
else
  echo "skipped reading the debug file with gdb: no gdb-multiarch"
fi
if [ "$static" = ON ]; then
  # The .tar.gz's program, by its debug file in the build tree.
  link=static
  [ "$(cache LUMVANE_STATIC_PIE_LINKS)" != 1 ] || link=static-pie
  portable_id=$(file -b "$portable" | sed -n 's/.*BuildID\[sha1\]=\([0-9a-f]*\),.*/\1/p')
  check_program "$portable" "$portable_id" "$build/debug-root" "$link"
  linked=$build/dynamic/lumvane
else
  linked=$build/lumvane
fi

# lintian reads the packages of every architecture; none is overridden.
if command -v lintian >/dev/null; then
  findings=$(lintian --no-override --fail-on none "$deb" "$dbgsym" 2>&1 | grep -E "^[EW]: " || true)
  [ -z "$findings" ] || fail "lintian:" $'\n'"$findings"
else
  echo "skipped lintian: not installed (Debian package lintian)"
fi

# The unpacked programs run, from either package.
# In an environment of the test's own, as every run of the programs here.
made() { env -i PATH="$(getconf PATH)" "$@"; }
expected=$(made sh -c 'tar --version | head -n 1')
for program in "$shipped" "$portable"; do
  out=$(made "${emulator[@]}" "$program")
  [ "$out" = "$expected" ] || fail "$program printed: $out"
done

# Backtraces, tar missing: frames named from the program alone; with the
# debug file at its system path, the same as from the program as linked,
# the full list too (the names of code with no debug information, such as
# the C library's start in the program, from the debug file's symbol
# table).
backtrace() {  # PROGRAM [DEBUG_ROOT [STYLE]]: the backtrace, from its first frame
  local run=("${emulator[@]}" "$1")
  # Programs by their paths: PATH names no directory in the run.
  run[0]=$(command -v "${run[0]}")
  if [ -n "${2:-}" ]; then
    run=("$(command -v unshare)" --mount --map-root-user "$(command -v sh)" -c \
      '"$1" --bind "$2" /usr/lib/debug && shift 2 && exec "$@"' sh \
      "$(command -v mount)" "$2/usr/lib/debug" "${run[@]}")
  fi
  (cd "$work" && env -i PATH=/nonexistent LUMVANE_BACKTRACE="${3:-1}" "${run[@]}" 2>&1 >/dev/null ||
    true) | sed -n '/^stack backtrace:$/,$p'
}
portable_backend=$(cache LUMVANE_POSIX_PORTABLE)
for program in "$shipped" "$portable"; do
  frames=$(backtrace "$program")
  if [ "$portable_backend" = ON ]; then
    # The portable backend cannot open the running file for its names: the
    # frames show their addresses, and a debug package changes nothing.
    [[ $frames =~ ^stack\ backtrace:$'\n   0: 0x'[0-9a-f]+$'\n   1: 0x'[0-9a-f]+$'\nnote: ' ]] ||
      fail "the backtrace of $program of the portable backend:" $'\n'"$frames"
  elif [[ $frames != *$'\n   0: lumvane::probe()\n   1: main\nnote: '* ]]; then
    fail "the backtrace of $program without the debug package:" $'\n'"$frames"
  fi
done
if [ "$portable_backend" = ON ]; then
  :
elif [ ! -d /usr/lib/debug ]; then
  echo "skipped the backtrace with the debug package: no /usr/lib/debug to mount it on"
elif ! unshare --mount --map-root-user true 2>/dev/null; then
  echo "skipped the backtrace with the debug package: no private mount namespace here"
else
  frames=$(backtrace "$shipped" "$work/debug")
  line=' +at scratchpad/lumvane\.cpp:[0-9]+'
  [[ $frames =~ $'\n   0: lumvane::probe()\n'$line$'\n   1: main\n'$line$'\n' ]] ||
    fail "the backtrace with the debug package:" $'\n'"$frames"
  as_linked=$(backtrace "$linked")
  [ "$frames" = "$as_linked" ] || fail "the backtrace with the debug package:" $'\n'"$frames" \
    $'\n'"the program as linked:" $'\n'"$as_linked"
  # The full lists, each under a /usr/lib/debug of its own (the C library's
  # frames then read alike), their addresses aside.
  mkdir "$work/no-debug" "$work/no-debug/usr" "$work/no-debug/usr/lib" "$work/no-debug/usr/lib/debug"
  unaddressed() { sed 's/0x[0-9a-f]*/0x.../'; }
  frames=$(backtrace "$shipped" "$work/debug" full | unaddressed)
  as_linked=$(backtrace "$linked" "$work/no-debug" full | unaddressed)
  [[ $frames == *$'\n   1: '* ]] && [ "$frames" = "$as_linked" ] ||
    fail "the full backtrace with the debug package:" $'\n'"$frames" \
      $'\n'"the program as linked:" $'\n'"$as_linked"
fi
echo "package ok"
