#!/usr/bin/env bash
# scripts/build in a build directory configured with one compiler while CC or CXX names another:
# it stops before configuring, says which compiler the directory has and which was asked for, and
# leaves the directory as it was. The same compiler under another name (a symlink) is no change.
#   build_compiler_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1
work=$2
# The suite may itself run under CC and CXX (CI's clang build): each case names its own.
unset CC CXX
rm -rf "$work"
mkdir -p "$work/bin"
# Two "compilers" that are never run: the check compares paths only.
printf '#!/bin/sh\nexit 1\n' >"$work/bin/cc-one"
cp "$work/bin/cc-one" "$work/bin/cc-two"
chmod +x "$work/bin/cc-one" "$work/bin/cc-two"
ln -s cc-one "$work/bin/cc-one-alias"
dir=$work/build
mkdir -p "$dir"
printf 'CMAKE_C_COMPILER:FILEPATH=%s\nCMAKE_CXX_COMPILER:FILEPATH=%s\n' \
  "$work/bin/cc-one" "$work/bin/cc-one" >"$dir/CMakeCache.txt"
cp "$dir/CMakeCache.txt" "$work/cache-before"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
for var in CC CXX; do
  status=0
  out=$(env "$var=$work/bin/cc-two" BUILD_DIR="$dir" "$src/scripts/build" 2>&1) || status=$?
  [ "$status" -eq 1 ] || fail "$var=cc-two: exit $status, not 1: $out"
  [[ "$out" == *"configured with $work/bin/cc-one"* ]] || fail "$var: cached compiler not named: $out"
  [[ "$out" == *"$var=$work/bin/cc-two"* ]] || fail "$var: asked-for compiler not named: $out"
  [[ "$out" == *"BUILD_DIR="* ]] || fail "$var: no way out named: $out"
  cmp -s "$dir/CMakeCache.txt" "$work/cache-before" || fail "$var: the cache was changed"
done

# The same compiler by another name gets past the check, to cmake's own configure step, which
# fails here on the fake cache: what counts is that the refusal is not what stopped it.
out=$(CXX="$work/bin/cc-one-alias" BUILD_DIR="$dir" "$src/scripts/build" 2>&1) || true
[[ "$out" != *"names another"* && "$out" != *"configured with"* ]] ||
  fail "a symlink to the cached compiler was taken for another: $out"
rm -rf "$work"
echo "build_compiler_test: passed"
