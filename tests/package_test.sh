#!/usr/bin/env bash
# Installs the build into a temporary prefix and packs it: the binary and the
# manual page land where they belong, the manual renders without a warning,
# and the .deb unpacks to a binary that runs.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -x "$work/prefix/bin/lumvane"
page="$work/prefix/share/man/man1/lumvane.1"
test -f "$page"
warnings=$(groff -man -Tutf8 -ww "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || { echo "groff: $warnings"; exit 1; }
groff -man -Tutf8 "$page" | grep -q "LUMVANE_BACKTRACE"

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -B "$work/packages" >/dev/null)
deb=$(ls "$work"/packages/lumvane_*_amd64.deb)
ls "$work"/packages/lumvane-*.tar.gz >/dev/null
info=$(dpkg-deb -I "$deb")
# The binary is linked statically: the package depends on nothing.
for field in "Package: lumvane" "Section: utils"; do
  grep -q "$field" <<<"$info" || { echo "missing '$field' in:"; echo "$info"; exit 1; }
done
! grep -q "Depends:" <<<"$info" || { echo "unexpected dependencies in:"; echo "$info"; exit 1; }
dpkg-deb -x "$deb" "$work/unpacked"
test -f "$work/unpacked/usr/share/man/man1/lumvane.1"
out=$("$work/unpacked/usr/bin/lumvane")
[ "$out" = "$(tar --version | head -n 1)" ] || { echo "installed binary printed: $out"; exit 1; }
echo "package ok"
