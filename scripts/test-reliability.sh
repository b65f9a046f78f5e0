#!/usr/bin/env bash
# The reliability leg of the test command:
#   1. the asan preset: everything built with AddressSanitizer and
#      UndefinedBehaviorSanitizer, and every test run under them;
#   2. the tsan preset: the log's concurrency tests and the log set's lock
#      under ThreadSanitizer;
#   3. each libFuzzer target for a bounded time (fuzz preset);
#   4. the end-to-end suite's main cases with the program under valgrind's
#      memcheck (debug preset): no error, no definite leak.
#
#   scripts/test-reliability.sh                 the leg, as scripts/test.sh runs it
#   scripts/test-reliability.sh fuzz SECONDS    only the fuzzers, SECONDS each: a
#                                               long campaign; the corpus each grows
#                                               stays in build/fuzz/corpus/<target>/
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/test-results.sh

fuzz_targets=(command_line parameters request_text cstring library_file load_set)

run_sanitized_tests() {
  cmake --preset asan
  cmake --build --preset asan
  ctest_recorded --preset asan
}

run_thread_sanitized_tests() {
  cmake --preset tsan
  cmake --build --preset tsan
  ctest_recorded --preset tsan
}

# $1: seconds per target.
run_fuzzers() {
  cmake --preset fuzz
  cmake --build --preset fuzz
  mkdir -p build/fuzz/artifacts
  for target in "${fuzz_targets[@]}"; do
    local corpus=build/fuzz/corpus/$target output=build/fuzz/$target.log
    mkdir -p "$corpus"
    # -close_fd_mask=2: the command-line parser's error lines and usage text
    # would flood the output; libFuzzer's own reports still come through.
    # -timeout: an input that runs for 10 s counts as a hang.
    if ! "build/fuzz/fuzz/${target}_fuzzer" -max_total_time="$1" -timeout=10 -close_fd_mask=2 \
        -artifact_prefix="build/fuzz/artifacts/$target-" "$corpus" "fuzz/corpus/$target" \
        >"$output" 2>&1; then
      tail -n 60 "$output"
      echo "fuzz: $target failed; the input is in build/fuzz/artifacts/" >&2
      record_check failed "fuzzer $target"
      return 1
    fi
    echo "fuzz: $target: $(grep '^Done' "$output")"
    record_check passed "fuzzer $target"
  done
}

# The end-to-end cases that valgrind watches: every road of a run, the
# plugins that cannot be used, large and unusual input, and a run under a
# time limit (its thread started and joined).
valgrind_cases='^(ProgramTest\.(HelpWithTwoArgumentsPrintsUsageOnly|RejectedCommandLineGivesErrorLineUsageAndMinusOne)|ServiceTest\.(EchoRunPrintsFiveLinesAndLogsEveryStep|PluginSeesTheRequestAndTheResponseInOrder|ExitCodeIsTheServicesReturnCode|ParametersReachThePluginAsItems)|FaultTest\.(UnusablePluginIsLoggedAndTheRunGoesOn|LongArgumentsArriveWhole|ManyParameterItemsFillTheTable|ResponseWithManyKeysKeepsTheFirstHundred)|TimeLimitTest\.PluginThatFinishesKeepsItsOwnResult)$'

# The build whose program valgrind watches: the debug preset's (which
# scripts/test.sh has built by then), or QEL_DEBUG_BUILD, a built tree.
run_valgrind() {
  local build=${QEL_DEBUG_BUILD:-}
  if [ -z "$build" ]; then
    build=build/debug
    cmake --preset debug
    cmake --build --preset debug
  fi
  local logs
  logs=$(mktemp -d /tmp/qel_valgrind_XXXXXX)
  # The end-to-end runner starts the program through QEL_E2E_RUNNER. An
  # error or a definite leak makes the program exit 99, failing its test.
  QEL_E2E_RUNNER="valgrind --leak-check=full --show-leak-kinds=definite \
--errors-for-leak-kinds=definite --error-exitcode=99 --num-callers=40 \
--suppressions=$PWD/tests/suppressions/valgrind.supp --log-file=$logs/%p.log" \
    ctest_recorded --test-dir "$build" --output-on-failure -j 2 -R "$valgrind_cases"
  local runs errors
  runs=$(find "$logs" -name '*.log' | wc -l)
  errors=$(grep -L 'ERROR SUMMARY: 0 errors' "$logs"/*.log || true)
  if [ "$runs" -eq 0 ] || [ -n "$errors" ]; then
    [ -n "$errors" ] && cat $errors
    echo "valgrind: $runs runs, errors in: ${errors:-no run was watched}" >&2
    return 1
  fi
  echo "valgrind: $runs program runs, 0 errors, 0 bytes definitely lost" \
    "($(grep -h 'suppressed:' "$logs"/*.log | grep -c '72,704 bytes') runtime pools suppressed)"
  rm -rf "$logs"
}

if [ "${1:-}" = fuzz ]; then
  run_fuzzers "${2:?seconds per target}"
  exit 0
fi

start=$SECONDS
run_sanitized_tests
run_thread_sanitized_tests
run_fuzzers 10
run_valgrind
echo "reliability leg: $((SECONDS - start)) s"
