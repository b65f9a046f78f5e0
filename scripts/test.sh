#!/usr/bin/env bash
# Builds everything and runs every test, leg by leg: the Release build and
# its package; the unit and end-to-end tests built by gcc and by clang with
# warnings as errors; the Windows build under Wine; the reliability leg.
# When a leg fails, a line names it and the legs that did not run. The last
# line counts every test of the legs that ran, "N passed, M failed, K
# skipped", after a line for each skipped test with its reason; the results
# stay in build/test-results/. The command fails when a leg failed or the
# count holds a failed test (a test CTest could not run, or one skipped
# without a reason, among them).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

export QEL_TEST_RESULTS=$PWD/build/test-results
rm -rf "$QEL_TEST_RESULTS"
mkdir -p "$QEL_TEST_RESULTS"
source scripts/test-results.sh

leg_release() {
  cmake --preset release
  cmake --build --preset release
  run_check "release package (.tar.gz)" scripts/check-package.sh release
}

# The benchmarks (bench/) are built here, never run, so they keep compiling.
leg_suite() {
  cmake --preset "$1" -DQEL_BUILD_BENCHMARKS=ON
  cmake --build --preset "$1"
  ctest_recorded --preset "$1"
}

legs=("release build and package" "gcc suite" "clang suite"
  "Windows leg (build, Wine, .zip)" "reliability leg (sanitizers, fuzzers, valgrind)")
commands=(leg_release "leg_suite debug" "leg_suite clang" scripts/test-windows.sh
  scripts/test-reliability.sh)

leg=0
summarize() {
  local status=$?
  if [ "$status" -ne 0 ]; then
    local rest=("${legs[@]:leg+1}")
    local not_run="none"
    [ ${#rest[@]} -gt 0 ] && not_run=$(printf '%s; ' "${rest[@]}") && not_run=${not_run%; }
    echo "test.sh: the ${legs[leg]} failed (status $status); not run: $not_run" >&2
    # A leg that failed before any test did (a build, say) counts as failed.
    if scripts/test-summary.sh "$QEL_TEST_RESULTS" >/dev/null; then
      record_check failed "${legs[leg]}"
    fi
  fi
  if ! scripts/test-summary.sh "$QEL_TEST_RESULTS" && [ "$status" -eq 0 ]; then status=1; fi
  exit "$status"
}
trap summarize EXIT

for ((leg = 0; leg < ${#legs[@]}; leg++)); do
  ${commands[leg]}
done
