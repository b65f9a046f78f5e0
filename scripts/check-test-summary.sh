#!/usr/bin/env bash
# Checks the test command's bookkeeping (scripts/test-results.sh) and its
# summary (scripts/test-summary.sh) against what CTest itself writes: a
# small project whose tests pass, fail, skip with and without a reason, are
# disabled, or cannot run (a missing executable, a failed fixture), run by
# the CTest of this machine into a JUnit file, beside a checks.txt.
#
#   scripts/check-test-summary.sh
set -euo pipefail
cd "$(dirname "$0")/.."

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "check-test-summary: $*" >&2
  exit 1
}
# expect STATUS OUTPUT RESULTS_FOLDER: the summary of the folder.
expect() {
  local status=0 output
  output=$(scripts/test-summary.sh "$3" 2>&1) || status=$?
  [ "$status" -eq "$1" ] || fail "$3: status $status, not $1; it printed:"$'\n'"$output"
  [ "$output" = "$2" ] || fail "$3: it printed"$'\n'"$output"$'\n'"and not"$'\n'"$2"
}

mkdir "$scratch/project" "$scratch/results"
cat >"$scratch/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(summary_check NONE)
enable_testing()
add_test(NAME passes COMMAND true)
add_test(NAME "quoted \"name\" & <more>" COMMAND true)
add_test(NAME fails COMMAND false)
add_test(NAME missing_executable COMMAND /nonexistent/program)
add_test(NAME skips_saying_why COMMAND sh -c
  "printf 'a.cc:3: Skipped\\nneeds wine & <32-bit>\\nand a second line\\n\\n[  SKIPPED ] x\\n'")
add_test(NAME skips_silently COMMAND sh -c "printf 'a.cc:3: Skipped\\n\\n[  SKIPPED ] x\\n'")
set_tests_properties(skips_saying_why skips_silently PROPERTIES
  SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
add_test(NAME skips_by_code COMMAND sh -c "exit 77")
set_tests_properties(skips_by_code PROPERTIES SKIP_RETURN_CODE 77)
add_test(NAME disabled COMMAND true)
set_tests_properties(disabled PROPERTIES DISABLED TRUE)
add_test(NAME fixture_setup COMMAND false)
set_tests_properties(fixture_setup PROPERTIES FIXTURES_SETUP prepared)
add_test(NAME needs_fixture COMMAND true)
set_tests_properties(needs_fixture PROPERTIES FIXTURES_REQUIRED prepared)
CMAKE
cmake -S "$scratch/project" -B "$scratch/project/build" -G Ninja >/dev/null
(
  cd "$scratch/project/build"
  export QEL_TEST_RESULTS=$scratch/results
  source "$OLDPWD/scripts/test-results.sh"
  ctest_recorded >/dev/null 2>&1 && exit 1
  run_check "a check that passes" true
  run_check "a check that fails" false && exit 1
  record_check skipped "a check skipped: no 32-bit Wine here"
  record_check skipped "a check skipped without a reason:"
  record_check skipped "another, without even the colon"
  exit 0
) || fail "a command of scripts/test-results.sh did not fail as its test did"
[ "$(ls "$scratch/results")" = "$(ls "$scratch/results" | grep -E '^(ctest-.*\.xml|checks\.txt)$')" ] ||
  fail "the results folder holds $(ls "$scratch/results")"

expect 1 "failed: missing_executable: not run: Unable to find executable
skipped: skips_saying_why: needs wine & <32-bit> and a second line
failed: skips_silently: skipped without a reason
failed: skips_by_code: skipped without a reason
skipped: disabled: disabled
failed: needs_fixture: not run: Fixture dependency failed
skipped: a check skipped: no 32-bit Wine here
failed: a check skipped without a reason: skipped without a reason
failed: another, without even the colon: skipped without a reason
3 passed, 9 failed, 3 skipped" "$scratch/results"

# A leg that failed before any of its tests ran leaves no file at all.
mkdir "$scratch/empty"
expect 0 "0 passed, 0 failed, 0 skipped" "$scratch/empty"
expect 2 "test-summary: no results folder $scratch/none" "$scratch/none"
echo "check-test-summary: the summary counts as CTest ran"
