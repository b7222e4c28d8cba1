#!/usr/bin/env bash
# The first command of the README on a machine with a compiler and CMake
# alone: with GoogleTest and Python 3 out of sight, the preset configures
# (one message says which suites are off and why, and that the Python
# suites look for Python when they run) and builds the program; with
# LUMVANE_REQUIRE_TESTS=ON the configure step fails instead. The Python
# suites are there all the same, and with no python3 on PATH each is
# skipped, saying why; with LUMVANE_REQUIRE_TESTS=ON and GoogleTest in
# sight, each fails instead. The Linux program runs and installs, and
# packing it fails, naming what is missing; the Windows program (preset
# windows) is built alone, with its post-link step.
#   quick_start_test.sh SOURCE_DIR PRESET COMPLETE
# COMPLETE is ON when the build that runs the test configured every suite:
# the preset then configures with LUMVANE_REQUIRE_TESTS=ON once Python
# alone is out of sight. The build takes CMAKE_BUILD_PARALLEL_LEVEL jobs,
# nproc when it is unset; the programs run in an environment of the test's
# own, the system's default path alone.
set -euo pipefail
source=$1 preset=$2 complete=$3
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
grep -q "suites off: unit tests (.*GoogleTest.*); Python 3 not found (Debian package python3): .* look for python3 when they run" \
  <<<"$out" || fail "the message does not say which suites and why:" $'\n'"$out"

# The Python suites of a tree, run with a PATH that has no python3: each
# ends as STATUS and says MESSAGE; the run fails as it must.
if [ "$preset" = windows ]; then
  python_suites=(windows_e2e windows_hardening windows_package)
else
  python_suites=(e2e include_layers package)
fi
ctest=$(command -v ctest)
mkdir "$work/no-python"
without_python() {  # TREE STATUS MESSAGE
  local listed suite out ran ended said
  listed=$("$ctest" --test-dir "$1" -N -L '^python$')
  for suite in "${python_suites[@]}"; do
    grep -q "Test *#[0-9]*: $suite\$" <<<"$listed" || fail "no test $suite in:" $'\n'"$listed"
  done
  # The Python suites alone, none of the fixtures they require.
  if out=$(env -u CTEST_OUTPUT_ON_FAILURE PATH="$work/no-python" "$ctest" --test-dir "$1" \
             -L '^python$' -FA '.*' -V 2>&1); then
    [ "$2" = Skipped ] || fail "the Python suites passed without python3:" $'\n'"$out"
  else
    [ "$2" = Failed ] || fail "a Python suite failed without python3:" $'\n'"$out"
  fi
  ran=$(grep -c "Test *#[0-9]*: " <<<"$out" || true)
  ended=$(grep -c "Test *#[0-9]*: .*\*\*\*$2" <<<"$out" || true)
  said=$(grep -c "$3" <<<"$out" || true)
  [ "$ran" -ge "${#python_suites[@]}" ] && [ "$ended" = "$ran" ] && [ "$said" = "$ran" ] ||
    fail "without python3, of $ran Python suites $ended ended as $2, $said saying why:" $'\n'"$out"
}
without_python "$work/quick" Skipped \
  "skipped: no python3 on PATH runs this test (Debian package python3)"

cmake --build "$work/quick" -t lumvane -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null
if [ "$preset" = windows ]; then
  [ -f "$work/quick/lumvane.exe" ] || fail "the quick build made no lumvane.exe"
else
  made() { env -i PATH="$(getconf PATH)" "$@"; }
  expected=$(made sh -c 'tar --version | head -n 1')
  [ "$(made "$work/quick/lumvane")" = "$expected" ] || fail "the quick build's lumvane printed otherwise"
  # Installing it needs no Python; packing does (the Debian changelog comes
  # from CHANGELOG.md), and says so.
  out=$(cmake --install "$work/quick" --prefix "$work/prefix" 2>&1) ||
    fail "install failed:" $'\n'"$out"
  [ "$(made "$work/prefix/bin/lumvane")" = "$expected" ] || fail "the installed lumvane printed otherwise"
  if out=$(cd "$work" && cpack --config "$work/quick/CPackConfig.cmake" -B "$work/packages" 2>&1)
  then
    fail "packed without Python 3"
  fi
  grep -q "the build found no Python 3" <<<"$(tr -s ' \n' '  ' <<<"$out")" ||
    fail "the failing packing does not say why:" $'\n'"$out"
fi

required() { LUMVANE_REQUIRE_TESTS=ON cmake --preset "$preset" -B "$work/required" "$@" 2>&1; }
if [ "$complete" = ON ]; then
  out=$(required -DCMAKE_DISABLE_FIND_PACKAGE_Python3=ON) ||
    fail "configure with LUMVANE_REQUIRE_TESTS=ON failed without Python:" $'\n'"$out"
  without_python "$work/required" Failed \
    "LUMVANE_REQUIRE_TESTS is on, but no python3 on PATH runs this test (Debian package python3)"
fi
if out=$(required "${hidden[@]}"); then
  fail "configure with LUMVANE_REQUIRE_TESTS=ON passed without GoogleTest and Python"
fi
# CMake wraps an error's lines.
grep -q "LUMVANE_REQUIRE_TESTS is on, but these suites cannot be configured: unit tests" \
  <<<"$(tr -s ' \n' '  ' <<<"$out")" || fail "the failing configure does not say why:" $'\n'"$out"
echo "quick start ok"
