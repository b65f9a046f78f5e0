#!/usr/bin/env bash
# Builds everything and runs every test, leg by leg: the Release build and
# its package; the unit and end-to-end tests built by gcc and by clang with
# warnings as errors; the Windows build under Wine; the reliability leg.
# When a leg fails, the last line names it and the legs that did not run.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

leg_release() {
  cmake --preset release
  cmake --build --preset release
  scripts/check-package.sh release
}

# The benchmarks (bench/) are built here, never run, so they keep compiling.
leg_suite() {
  cmake --preset "$1" -DQEL_BUILD_BENCHMARKS=ON
  cmake --build --preset "$1"
  ctest --preset "$1"
}

legs=("release build and package" "gcc suite" "clang suite"
  "Windows leg (build, Wine, .zip)" "reliability leg (sanitizers, fuzzers, valgrind)")
commands=(leg_release "leg_suite debug" "leg_suite clang" scripts/test-windows.sh
  scripts/test-reliability.sh)

leg=0
say_what_did_not_run() {
  local status=$?
  [ "$status" -eq 0 ] && return
  local rest=("${legs[@]:leg+1}")
  local not_run="none"
  [ ${#rest[@]} -gt 0 ] && not_run=$(printf '%s; ' "${rest[@]}") && not_run=${not_run%; }
  echo "test.sh: the ${legs[leg]} failed (status $status); not run: $not_run" >&2
}
trap say_what_did_not_run EXIT

for ((leg = 0; leg < ${#legs[@]}; leg++)); do
  ${commands[leg]}
done
