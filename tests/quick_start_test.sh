#!/usr/bin/env bash
# The first command of the README on a machine with a compiler and CMake
# alone: with GoogleTest and Python 3 out of sight, the release preset
# configures (one message says which suites are off and why), builds the
# program and it runs, it installs, and packing it fails, naming what is
# missing; with LUMVANE_REQUIRE_TESTS=ON the configure step fails instead.
#   quick_start_test.sh SOURCE_DIR
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$@"; exit 1; }
hidden=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON)

cd "$source"
out=$(env -u LUMVANE_REQUIRE_TESTS cmake --preset release -B "$work/quick" "${hidden[@]}" 2>&1) ||
  fail "configure failed:" $'\n'"$out"
said=$(grep -c "suites off" <<<"$out" || true)
[ "$said" = 1 ] || fail "expected one message on the suites left out, got $said in:" $'\n'"$out"
! grep -q "Could NOT find" <<<"$out" || fail "more than one message on what is missing:" $'\n'"$out"
grep -q "unit tests (GoogleTest not found.*end-to-end and package tests (Python 3 not found" \
  <<<"$out" || fail "the message does not say which suites and why:" $'\n'"$out"
cmake --build "$work/quick" -t lumvane -j >/dev/null
expected=$(tar --version | head -n 1)
[ "$("$work/quick/lumvane")" = "$expected" ] || fail "the quick build's lumvane printed otherwise"
# Installing it needs no Python; packing does (the packages' version comes
# from CHANGELOG.md), and says so.
out=$(cmake --install "$work/quick" --prefix "$work/prefix" 2>&1) || fail "install failed:" $'\n'"$out"
[ "$("$work/prefix/bin/lumvane")" = "$expected" ] || fail "the installed lumvane printed otherwise"
if out=$(cd "$work" && cpack --config "$work/quick/CPackConfig.cmake" -B "$work/packages" 2>&1); then
  fail "packed without Python 3"
fi
grep -q "the build found no Python 3" <<<"$(tr -s ' \n' '  ' <<<"$out")" ||
  fail "the failing packing does not say why:" $'\n'"$out"

if out=$(LUMVANE_REQUIRE_TESTS=ON cmake --preset release -B "$work/required" "${hidden[@]}" 2>&1)
then
  fail "configure with LUMVANE_REQUIRE_TESTS=ON passed without GoogleTest and Python"
fi
# CMake wraps an error's lines.
grep -q "LUMVANE_REQUIRE_TESTS is on, but these suites cannot be configured: unit tests" \
  <<<"$(tr -s ' \n' '  ' <<<"$out")" || fail "the failing configure does not say why:" $'\n'"$out"
echo "quick start ok"
