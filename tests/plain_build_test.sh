#!/usr/bin/env bash
# A build configured with no preset and no option (cmake -S . -B build):
# its build type's flags define NDEBUG, and the project's assertions are on
# all the same, so reading the side a Result does not hold traps there.
# The build takes CMAKE_BUILD_PARALLEL_LEVEL jobs, nproc when it is unset;
# the test program runs in an environment of the test's own.
#   plain_build_test.sh SOURCE_DIR
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$@"; exit 1; }

out=$(cmake -S "$source" -B "$work/plain" 2>&1) ||
  fail "configure failed:" $'\n'"$out"
cache() { sed -n "s/^$1:[A-Z]*=//p" "$work/plain/CMakeCache.txt"; }
[ "$(cache LUMVANE_ASSERTIONS)" = ON ] ||
  fail "LUMVANE_ASSERTIONS is '$(cache LUMVANE_ASSERTIONS)' in the plain build"
cmake --build "$work/plain" -t unit_tests -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" -v >"$work/build.log"
# The commands that compiled the core: NDEBUG defined, the assertions not
# turned off.
compiled=$(grep -- "-c .*scratchpad/error.cpp" "$work/build.log") ||
  fail "no command compiled error.cpp:" $'\n'"$(cat "$work/build.log")"
grep -q -- "-DNDEBUG" <<<"$compiled" ||
  fail "the plain build no longer defines NDEBUG, so this test shows nothing:" $'\n'"$compiled"
! grep -q -- "LUMVANE_DISABLE_ASSERTIONS" <<<"$compiled" ||
  fail "the plain build turns the assertions off:" $'\n'"$compiled"
made() { env -i PATH="$(getconf PATH)" "$@"; }
# The output is read whole before it is searched: grep -q reading the pipe
# would stop at its match, and the program, writing on, die of SIGPIPE.
ran=$(made "$work/plain/tests/unit_tests" --gtest_filter='ResultDeathTest.*' 2>&1) ||
  fail "the assertions do not trap in the plain build:" $'\n'"$ran"
# A test that was skipped would pass too: it must have run.
grep -q "^\[       OK \] ResultDeathTest" <<<"$ran" || fail "the death test did not run:" $'\n'"$ran"
echo "plain build ok"
