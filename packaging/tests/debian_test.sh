#!/usr/bin/env bash
# Checks the two packages of one architecture that dpkg-buildpackage made
# from lumvane's Debian source package, as a Debian reviewer would:
# - the files of lumvane and lumvane-dbgsym, their control fields and
#   architecture; the version, which the manual page and the Debian
#   changelog carry too; the copyright file, the source package's;
# - Static-Built-Using naming the source packages, as installed, of what the
#   program holds statically (the C++ runtime, libbacktrace), and no
#   Built-Using; the Depends minimum against the program's version needs
#   (relations_test.py);
# - the program: linked dynamically against the C library, stripped but for
#   its function names, hardened (elf_checks.sh), by the symbols of its
#   debug file, whose sections are compressed and which gdb reads;
# - it runs; its backtrace names its frames without the debug package, and
#   with the debug package unpacked at /usr/lib/debug (in a private mount
#   namespace) names files and lines exactly as the program as linked
#   (AS_LINKED: the same program, not stripped), in the short list and the
#   full one.
#   debian_test.sh DIR ARCH AS_LINKED [EMULATOR...]
# DIR holds the packages and the source package they were built from,
# unpacked (lumvane-UPSTREAM); the programs run through EMULATOR when one
# is given.
set -euo pipefail
dir=$1 arch=$2 as_linked=$3
shift 3
EMULATOR=("$@")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "$arch: $*"; exit 1; }
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=elf_checks.sh
. "$here/elf_checks.sh"
triple=$(dpkg-architecture -a"$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null)
OBJDUMP=$triple-objdump NM=$triple-nm ADDR2LINE=$triple-addr2line
deb=$(ls "$dir"/lumvane_*_"$arch".deb)
dbgsym=$(ls "$dir"/lumvane-dbgsym_*_"$arch".deb)
version=$(dpkg-deb -f "$deb" Version)
upstream=${version%-*}
source_dir=$dir/lumvane-$upstream
[ -f "$source_dir/debian/control" ] || fail "no source package unpacked at $source_dir"

fields() {  # DEB FIELD...: each control field present
  local deb=$1 info field
  shift
  info=$(dpkg-deb -I "$deb")
  for field in "$@"; do
    grep -qxF " $field" <<<"$info" || fail "missing '$field' in:" $'\n'"$info"
  done
}
maintainer=$(sed -n 's/^Maintainer: //p' "$source_dir/debian/control")
fields "$deb" "Package: lumvane" "Section: utils" "Priority: optional" "Architecture: $arch" \
  "Maintainer: $maintainer" "Multi-Arch: foreign"
fields "$dbgsym" "Package: lumvane-dbgsym" "Source: lumvane" "Section: debug" \
  "Architecture: $arch" "Depends: lumvane (= $version)" "Auto-Built-Package: debug-symbols"
! grep -Eq "^ *(Pre-Depends|Recommends|Suggests|Enhances|Built-Using):" <<<"$(dpkg-deb -I "$deb")" ||
  fail "unexpected fields in:" $'\n'"$(dpkg-deb -I "$deb")"
# Static-Built-Using: the source packages, as installed, of the static C++
# runtime and libbacktrace.
static=$(dpkg-deb -f "$deb" Static-Built-Using)
[[ $static == gcc-* ]] || fail "Static-Built-Using names no GCC: $static"
installed_sources=$(dpkg-query --show --showformat='${source:Package} (= ${source:Version})\n')
while read -r source; do
  grep -qxF "$source" <<<"$installed_sources" || fail "Static-Built-Using: no such source: $source"
done < <(tr ',' '\n' <<<"$static" | sed 's/^ *//')
python3 "$here/relations_test.py" "$deb" >"$WORK/relations" ||
  fail "relations:" $'\n'"$(cat "$WORK/relations")"

listing() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { print $6 }'; }
deb_files=$'./usr/bin/lumvane
./usr/share/doc/lumvane/changelog.Debian.gz
./usr/share/doc/lumvane/changelog.gz
./usr/share/doc/lumvane/copyright
./usr/share/man/man1/lumvane.1.gz'
[ "$(listing "$deb")" = "$deb_files" ] || fail "lumvane holds:" $'\n'"$(listing "$deb")"
debug_files=$(listing "$dbgsym")
[[ $debug_files =~ ^\./usr/lib/debug/\.build-id/([0-9a-f]{2})/([0-9a-f]+)\.debug$'\n'\./usr/share/doc/lumvane-dbgsym$ ]] ||
  fail "lumvane-dbgsym holds:" $'\n'"$debug_files"
build_id=${BASH_REMATCH[1]}${BASH_REMATCH[2]}
fields "$dbgsym" "Build-Ids: $build_id"

mkdir "$WORK/deb" "$WORK/debug"
dpkg-deb -x "$deb" "$WORK/deb"
dpkg-deb -x "$dbgsym" "$WORK/debug"
doc=$WORK/deb/usr/share/doc/lumvane
cmp -s "$doc/copyright" "$source_dir/debian/copyright" ||
  fail "the copyright file is not the source package's"
zcat "$doc/changelog.gz" | cmp -s - "$source_dir/CHANGELOG.md" ||
  fail "changelog.gz is not CHANGELOG.md"
entry=$(zcat "$doc/changelog.Debian.gz" | sed -n 1p)
[[ $entry == "lumvane ($version) "@(UNRELEASED|unstable)"; urgency=medium" ]] ||
  fail "changelog.Debian.gz starts: $entry"
title=$(zcat "$WORK/deb/usr/share/man/man1/lumvane.1.gz" | sed -n 1p)
[[ $title == '.TH LUMVANE 1 "'*'" "lumvane '"$upstream"'" "User Commands"' ]] ||
  fail "the manual page is not of $upstream: $title"

shipped=$WORK/deb/usr/bin/lumvane
debug_file=$WORK/debug/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
check_program "$shipped" "$build_id" "$debug_file" dynamic "$arch"
# The debug file's sections are compressed, and gdb reads them (libbacktrace
# does below).
grep -Eq " \.debug_info +PROGBITS +([^ ]+ +){4}C " <<<"$(readelf -SW "$debug_file" 2>/dev/null)" ||
  fail "the debug file's sections are not compressed:" $'\n'"$(readelf -SW "$debug_file")"
lines=$(gdb-multiarch -nx -batch -ex "info line main" "$debug_file" 2>&1)
[[ $lines == *'of "scratchpad/lumvane.cpp" starts at address '* ]] || fail "gdb read:" $'\n'"$lines"

expected=$(made sh -c 'tar --version | head -n 1')
out=$(made "${EMULATOR[@]}" "$shipped")
[ "$out" = "$expected" ] || fail "$shipped printed: $out"
# Backtraces, tar missing: frames named from the program alone; with the
# debug file at its system path, the same as the program as linked, the
# full list too (there both under a /usr/lib/debug of their own, addresses
# aside: the C library's frames then read alike).
frames=$(backtrace "$shipped")
[[ $frames == *$'\n   0: lumvane::probe()\n   1: main\nnote: '* ]] ||
  fail "the backtrace without the debug package:" $'\n'"$frames"
unshare --mount --map-root-user true 2>/dev/null || fail "no private mount namespace here"
frames=$(backtrace "$shipped" "$WORK/debug")
line=' +at scratchpad/lumvane\.cpp:[0-9]+'
[[ $frames =~ $'\n   0: lumvane::probe()\n'$line$'\n   1: main\n'$line$'\n' ]] ||
  fail "the backtrace with the debug package:" $'\n'"$frames"
mkdir -p "$WORK/no-debug/usr/lib/debug"
linked=$(backtrace "$as_linked" "$WORK/no-debug")
[ "$frames" = "$linked" ] || fail "the backtrace with the debug package:" $'\n'"$frames" \
  $'\n'"the program as linked:" $'\n'"$linked"
unaddressed() { sed 's/0x[0-9a-f]*/0x.../'; }
frames=$(backtrace "$shipped" "$WORK/debug" full | unaddressed)
linked=$(backtrace "$as_linked" "$WORK/no-debug" full | unaddressed)
[[ $frames == *$'\n   1: '* ]] && [ "$frames" = "$linked" ] ||
  fail "the full backtrace with the debug package:" $'\n'"$frames" \
    $'\n'"the program as linked:" $'\n'"$linked"
echo "$arch: packages ok"
