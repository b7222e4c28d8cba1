#!/usr/bin/env bash
# The first command of the README on a machine with a compiler and CMake
# alone: with GoogleTest and Python 3 out of sight, the preset configures
# (one message says which suites are off and why) and builds the program;
# with LUMVANE_REQUIRE_TESTS=ON the configure step fails instead. The Linux
# program runs and installs, and packing it fails, naming what is missing;
# the Windows program (preset windows) is built alone, with its post-link
# step.
#   quick_start_test.sh SOURCE_DIR [PRESET]
set -euo pipefail
source=$1
preset=${2:-release}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$@"; exit 1; }
# A cross build would build GoogleTest from its sources.
hidden=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON
        "-DLUMVANE_GTEST_SOURCE_DIR=$work/no-googletest")

cd "$source"
out=$(env -u LUMVANE_REQUIRE_TESTS cmake --preset "$preset" -B "$work/quick" "${hidden[@]}" 2>&1) ||
  fail "configure failed:" $'\n'"$out"
said=$(grep -c "suites off" <<<"$out" || true)
[ "$said" = 1 ] || fail "expected one message on the suites left out, got $said in:" $'\n'"$out"
! grep -q "Could NOT find" <<<"$out" || fail "more than one message on what is missing:" $'\n'"$out"
grep -q "unit tests (.*GoogleTest.*end-to-end and package tests (Python 3 not found" \
  <<<"$out" || fail "the message does not say which suites and why:" $'\n'"$out"
cmake --build "$work/quick" -t lumvane -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
if [ "$preset" = windows ]; then
  [ -f "$work/quick/lumvane.exe" ] || fail "the quick build made no lumvane.exe"
else
  expected=$(tar --version | head -n 1)
  [ "$("$work/quick/lumvane")" = "$expected" ] || fail "the quick build's lumvane printed otherwise"
  # Installing it needs no Python; packing does (the Debian changelog comes
  # from CHANGELOG.md), and says so.
  out=$(cmake --install "$work/quick" --prefix "$work/prefix" 2>&1) ||
    fail "install failed:" $'\n'"$out"
  [ "$("$work/prefix/bin/lumvane")" = "$expected" ] || fail "the installed lumvane printed otherwise"
  if out=$(cd "$work" && cpack --config "$work/quick/CPackConfig.cmake" -B "$work/packages" 2>&1)
  then
    fail "packed without Python 3"
  fi
  grep -q "the build found no Python 3" <<<"$(tr -s ' \n' '  ' <<<"$out")" ||
    fail "the failing packing does not say why:" $'\n'"$out"
fi

if out=$(LUMVANE_REQUIRE_TESTS=ON cmake --preset "$preset" -B "$work/required" "${hidden[@]}" 2>&1)
then
  fail "configure with LUMVANE_REQUIRE_TESTS=ON passed without GoogleTest and Python"
fi
# CMake wraps an error's lines.
grep -q "LUMVANE_REQUIRE_TESTS is on, but these suites cannot be configured: unit tests" \
  <<<"$(tr -s ' \n' '  ' <<<"$out")" || fail "the failing configure does not say why:" $'\n'"$out"
echo "quick start ok"
