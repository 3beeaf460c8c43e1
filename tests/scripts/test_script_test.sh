#!/usr/bin/env bash
# scripts/test in a build directory that an install configured without the tests: it asks the
# configure step for the tests, and a run that still finds no test fails and says why, never
# "passes" with nothing tested. cmake is a stand-in that logs its arguments and builds nothing.
#   test_script_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1
work=$2
unset CC CXX
rm -rf "$work"
mkdir -p "$work/bin" "$work/build"
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s/cmake.log"\n' "$work" >"$work/bin/cmake"
chmod +x "$work/bin/cmake"
printf 'BUILD_TESTING:BOOL=OFF\n' >"$work/build/CMakeCache.txt"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
status=0
out=$(PATH="$work/bin:$PATH" BUILD_DIR="$work/build" "$src/scripts/test" 2>&1) || status=$?
grep -- '-S \. -B' "$work/cmake.log" | grep -q -- '-DBUILD_TESTING=ON' ||
  fail "the configure step did not ask for the tests: $(cat "$work/cmake.log")"
[ "$status" -ne 0 ] || fail "a run with no test exited 0: $out"
[[ "$out" == *"no tests are registered in $work/build/"* ]] || fail "no reason given: $out"
[[ "$out" == *"-DBUILD_TESTING=ON"* ]] || fail "no way out named: $out"
rm -rf "$work"
echo "test_script_test: passed"
