#!/usr/bin/env bash
# Installs the build into a temporary prefix and packs it: the binary and the
# manual page land where they belong, the manual renders without a warning,
# the binary is a static program for the machine built for, and the .deb
# (of that machine's Debian architecture) and the .tar.gz unpack to a binary
# that runs.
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
page="$work/prefix/share/man/man1/lumvane.1"
test -f "$page"
warnings=$(groff -man -Tutf8 -ww "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "groff: $warnings"
groff -man -Tutf8 "$page" | grep -q "LUMVANE_BACKTRACE"

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/packages" >/dev/null)
deb=$(ls "$work"/packages/lumvane_*_"$arch".deb)
tgz=$(ls "$work"/packages/lumvane-*-Linux-*.tar.gz)
info=$(dpkg-deb -I "$deb")
# The binary is linked statically: the package depends on nothing.
for field in "Package: lumvane" "Section: utils" "Architecture: $arch"; do
  grep -qx " *$field" <<<"$info" || fail "missing '$field' in:" $'\n'"$info"
done
! grep -q "Depends:" <<<"$info" || fail "unexpected dependencies in:" $'\n'"$info"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $NF }')
[ "$files" = $'./usr/bin/lumvane\n./usr/share/man/man1/lumvane.1' ] ||
  fail "the .deb holds:" $'\n'"$files"

expected=$(tar --version | head -n 1)
mkdir "$work/deb" "$work/tgz"
dpkg-deb -x "$deb" "$work/deb"
tar -xzf "$tgz" -C "$work/tgz" --strip-components=1
for binary in "$work/deb/usr/bin/lumvane" "$work/tgz/usr/bin/lumvane"; do
  kind=$(file -b "$binary")
  [[ $kind == "ELF $class executable, $machine"*", statically linked, "* ]] ||
    fail "$binary: $kind"
  out=$("${emulator[@]}" "$binary")
  [ "$out" = "$expected" ] || fail "$binary printed: $out"
done
test -f "$work/deb/usr/share/man/man1/lumvane.1"
test -f "$work/tgz/usr/share/man/man1/lumvane.1"
echo "package ok"
