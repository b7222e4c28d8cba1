#!/bin/sh
# Runs a test that needs the host's Python 3: the one the configure step
# found (--found), else python3 as PATH has it when the test runs. With no
# Python the test says so in one line and ends with status 77, which CTest
# reports as skipped (SKIP_RETURN_CODE); with --required
# (LUMVANE_REQUIRE_TESTS) it fails instead.
#   with_python.sh [--required] [--found=PYTHON] python SCRIPT [ARGUMENTS...]
#   with_python.sh [--required] [--found=PYTHON] COMMAND [ARGUMENTS...]
# The first form runs SCRIPT with that Python; the second runs COMMAND with
# the Python's path in LUMVANE_PYTHON (packing needs it). Either way the
# test's status is the command's.
set -eu
required=
python=
while :; do
  case ${1-} in
    --required) required=1 ;;
    --found=*) python=${1#--found=} ;;
    *) break ;;
  esac
  shift
done
if [ -z "$python" ] && ! python=$(command -v python3); then
  if [ -n "$required" ]; then
    echo "LUMVANE_REQUIRE_TESTS is on, but no python3 on PATH runs this test (Debian package python3)"
    exit 1
  fi
  echo "skipped: no python3 on PATH runs this test (Debian package python3)"
  exit 77
fi
export LUMVANE_PYTHON="$python"
if [ "$1" = python ]; then
  shift
  exec "$python" "$@"
fi
exec "$@"
