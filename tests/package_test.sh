#!/usr/bin/env bash
# Installs the build into a temporary prefix and packs it, then checks what
# a packager checks:
# - the files of the .deb, its -dbgsym .deb and the .tar.gz, their control
#   fields and architecture, the manual page (compressed, renders without a
#   warning), the copyright file holding the license;
# - the shipped binary: static for the machine built for, stripped but for
#   its function names, and hardened (a PIE without interpreter where the
#   build made a static PIE, RELRO with immediate binding, the stack
#   protector in lumvane's own functions, endbr at main on x86);
# - lintian on both .debs (amd64, where lintian is installed): no error, no
#   warning;
# - the unpacked binary runs; its backtrace names frames without the debug
#   package, and with the debug package unpacked at /usr/lib/debug (in a
#   private mount namespace) names files and lines exactly as the binary
#   as linked.
#   package_test.sh BUILD DEB_ARCH FILE_CLASS FILE_MACHINE [EMULATOR...]
# FILE_CLASS and FILE_MACHINE are what `file` says of an executable of that
# machine ("64-bit LSB", "x86-64"); the unpacked binary runs through EMULATOR
# when one is given.
set -euo pipefail
build=$1 arch=$2 class=$3 machine=$4
shift 4
emulator=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$@"; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -x "$work/prefix/bin/lumvane"
page="$work/prefix/share/man/man1/lumvane.1.gz"
warnings=$(zcat "$page" | groff -man -Tutf8 -ww 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "groff: $warnings"
grep -q "LUMVANE_BACKTRACE" <<<"$(zcat "$page" | groff -man -Tutf8)"
grep -qxF "License: Expat" "$work/prefix/share/doc/lumvane/copyright"
grep -qF " Permission is hereby granted, free of charge" "$work/prefix/share/doc/lumvane/copyright"
changelog=$(zcat "$work/prefix/share/doc/lumvane/changelog.gz")
[[ ${changelog%%$'\n'*} =~ ^lumvane\ \([0-9.]+\)\ unstable\;\ urgency=medium$ ]] ||
  fail "changelog.gz starts: ${changelog%%$'\n'*}"

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/packages" >/dev/null)
deb=$(ls "$work"/packages/lumvane_*_"$arch".deb)
dbgsym=$(ls "$work"/packages/lumvane-dbgsym_*_"$arch".deb)
tgz=$(ls "$work"/packages/lumvane-*-Linux-*.tar.gz)
fields() {  # DEB FIELD...: each control field present
  local deb=$1 info field
  shift
  info=$(dpkg-deb -I "$deb")
  for field in "$@"; do
    grep -qx " *$field" <<<"$info" || fail "missing '$field' in:" $'\n'"$info"
  done
}
fields "$deb" "Package: lumvane" "Section: utils" "Architecture: $arch"
fields "$dbgsym" "Package: lumvane-dbgsym" "Section: debug" "Architecture: $arch" \
  "Depends: lumvane (= $(dpkg-deb -f "$deb" Version))"
# The binary is linked statically, and tar is essential: no relation at all.
! grep -Eq "^ *(Depends|Recommends|Suggests):" <<<"$(dpkg-deb -I "$deb")" ||
  fail "unexpected relations in:" $'\n'"$(dpkg-deb -I "$deb")"

listing() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }'; }
program_files=$'./usr/bin/lumvane
./usr/share/doc/lumvane/changelog.gz
./usr/share/doc/lumvane/copyright
./usr/share/lintian/overrides/lumvane
./usr/share/man/man1/lumvane.1.gz'
[ "$(listing "$deb")" = "$program_files" ] || fail "the .deb holds:" $'\n'"$(listing "$deb")"
debug_files=$(listing "$dbgsym")
[[ $debug_files =~ ^\./usr/lib/debug/\.build-id/([0-9a-f]{2})/([0-9a-f]+)\.debug$'\n'\./usr/share/doc/lumvane-dbgsym$ ]] ||
  fail "the -dbgsym .deb holds:" $'\n'"$debug_files"
build_id=${BASH_REMATCH[1]}${BASH_REMATCH[2]}
tgz_files=$(tar -tzf "$tgz" | grep -v '/$' | sed 's|^[^/]*/|./|' | sort)
[ "$tgz_files" = "$program_files" ] || fail "the .tar.gz holds:" $'\n'"$tgz_files"

mkdir "$work/deb" "$work/tgz"
dpkg-deb -x "$deb" "$work/deb"
tar -xzf "$tgz" -C "$work/tgz" --strip-components=1
shipped=$work/deb/usr/bin/lumvane
cmp -s "$shipped" "$work/tgz/usr/bin/lumvane" || fail "the .deb and the .tar.gz differ"
cmp -s "$shipped" "$work/prefix/bin/lumvane" || fail "the installed program differs"

# The binary as it ships.
kind=$(file -b "$shipped")
[[ $kind == "ELF $class "*"executable, $machine, "*" linked, "* && $kind == *", stripped" ]] ||
  fail "$shipped: $kind"
[[ $kind == *"statically linked"* || $kind == *"static-pie linked"* ]] || fail "not static: $kind"
[[ $kind == *"BuildID[sha1]=$build_id,"* ]] || fail "not the debug file's build ID: $kind"
sections=$(readelf -SW "$shipped")
grep -q " \.gnu_debugdata " <<<"$sections" || fail "no function names (.gnu_debugdata)"
! grep -q " \.debug_\| \.symtab " <<<"$sections" || fail "not stripped:" $'\n'"$sections"
headers=$(readelf -lW "$shipped")
grep -q "^ *GNU_RELRO " <<<"$headers" || fail "no RELRO:" $'\n'"$headers"
! grep -q "^ *INTERP " <<<"$headers" || fail "an interpreter:" $'\n'"$headers"
if grep -qx "LUMVANE_STATIC_PIE_LINKS:INTERNAL=1" "$build/CMakeCache.txt"; then
  grep -q "^ *Type: *DYN " <<<"$(readelf -hW "$shipped")" || fail "not a PIE: $(readelf -h "$shipped")"
  dynamic=$(readelf -dW "$shipped")
  grep -q "(FLAGS) *BIND_NOW" <<<"$dynamic" && grep -q "(FLAGS_1) *Flags:.* NOW" <<<"$dynamic" ||
    fail "no immediate binding:" $'\n'"$dynamic"
fi
# The code, by the debug file's symbols: the stack protector in lumvane's
# own functions, not only in the C library's; endbr at main on x86. The
# toolchain's binutils read the machine built for.
tool() { sed -n "s/^CMAKE_$1:FILEPATH=//p" "$build/CMakeCache.txt"; }
objdump=$(tool OBJDUMP) nm=$(tool NM) addr2line=$(tool ADDR2LINE)
debug_file=$work/debug/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
dpkg-deb -x "$dbgsym" "$work/debug"
address_of() {
  "$nm" --defined-only "$debug_file" | awk -v name="$1" '$3 == name { print $1 }' |
    sed -n '1s/^0*//p'
}
# The protector's failure call: __stack_chk_fail, or its local stub where
# position-independent code calls that (i386); on ppc64el a direct call
# lands on the local entry point, 8 bytes in. Without its mapping symbols
# a stripped armhf program is disassembled as Thumb, as Debian builds it.
disassemble=("$objdump" -d --no-show-raw-insn)
entry=0
case $arch in
  ppc64el) entry=8 ;;
  armhf) disassemble+=(-M force-thumb) ;;
esac
targets=()
for symbol in __stack_chk_fail __stack_chk_fail_local; do
  address=$(address_of "$symbol")
  [ -z "$address" ] || targets+=("$(printf '%x' $((0x$address + entry)))")
done
((${#targets[@]})) || fail "no __stack_chk_fail"
target=$(IFS='|'; echo "${targets[*]}")
mapfile -t callers < <("${disassemble[@]}" "$shipped" |
  grep -E "^ *[0-9a-f]+:.*[[:space:],](0x)?($target)([[:space:]]|\$)" |
  awk -F: '{ gsub(/ /, "", $1); print "0x" $1 }')
((${#callers[@]})) || fail "no call of __stack_chk_fail"
grep -q "^lumvane::" <<<"$("$addr2line" -f -C -e "$debug_file" "${callers[@]}")" ||
  fail "no call of __stack_chk_fail in lumvane's functions"
case $machine in
  x86-64) endbr=endbr64 ;;
  "Intel 80386") endbr=endbr32 ;;
  *) endbr= ;;
esac
if [ -n "$endbr" ]; then
  main=$(address_of main)
  first=$("${disassemble[@]}" --start-address="0x$main" \
            --stop-address="$((0x$main + 4))" "$shipped" | awk -F'\t' '/^ *[0-9a-f]+:/ { print $2 }')
  [ "$first" = "$endbr" ] || fail "main starts with '$first', not $endbr"
fi

if [ "$arch" = amd64 ] && command -v lintian >/dev/null; then
  findings=$(lintian --fail-on none "$deb" "$dbgsym" 2>&1 | grep -E "^[EW]: " || true)
  [ -z "$findings" ] || fail "lintian:" $'\n'"$findings"
fi

# The unpacked binary runs, from either package.
expected=$(tar --version | head -n 1)
for binary in "$shipped" "$work/tgz/usr/bin/lumvane"; do
  out=$("${emulator[@]}" "$binary")
  [ "$out" = "$expected" ] || fail "$binary printed: $out"
done

# Backtraces, tar missing: frames named from the binary alone; with the
# debug file at its system path, the same as from the binary as linked.
backtrace() {  # BINARY [debug root]: the short backtrace, from its first frame
  local run=("${emulator[@]}" "$1")
  # Programs by their paths: PATH names no directory in the run.
  run[0]=$(command -v "${run[0]}")
  if [ -n "${2:-}" ]; then
    run=("$(command -v unshare)" --mount --map-root-user "$(command -v sh)" -c \
      '"$1" --bind "$2" /usr/lib/debug && shift 2 && exec "$@"' sh \
      "$(command -v mount)" "$2/usr/lib/debug" "${run[@]}")
  fi
  (cd "$work" && env PATH=/nonexistent LUMVANE_BACKTRACE=1 "${run[@]}" 2>&1 >/dev/null || true) |
    sed -n '/^stack backtrace:$/,$p'
}
frames=$(backtrace "$shipped")
if grep -qx 'LUMVANE_POSIX_PORTABLE:BOOL=ON' "$build/CMakeCache.txt"; then
  # The portable backend cannot open the running file for its names: the
  # frames show their addresses, and a debug package changes nothing.
  [[ $frames =~ ^stack\ backtrace:$'\n   0: 0x'[0-9a-f]+$'\n   1: 0x'[0-9a-f]+$'\nnote: ' ]] ||
    fail "the backtrace of the portable backend:" $'\n'"$frames"
elif [[ $frames != *$'\n   0: lumvane::probe()\n   1: main\nnote: '* ]]; then
  fail "the backtrace without the debug package:" $'\n'"$frames"
elif [ ! -d /usr/lib/debug ]; then
  echo "skipped the backtrace with the debug package: no /usr/lib/debug to mount it on"
elif ! unshare --mount --map-root-user true 2>/dev/null; then
  echo "skipped the backtrace with the debug package: no private mount namespace here"
else
  frames=$(backtrace "$shipped" "$work/debug")
  line=' +at scratchpad/lumvane\.cpp:[0-9]+'
  [[ $frames =~ $'\n   0: lumvane::probe()\n'$line$'\n   1: main\n'$line$'\n' ]] ||
    fail "the backtrace with the debug package:" $'\n'"$frames"
  linked=$(backtrace "$build/lumvane")
  [ "$frames" = "$linked" ] || fail "the backtrace with the debug package:" $'\n'"$frames" \
    $'\n'"the binary as linked:" $'\n'"$linked"
fi
echo "package ok"
