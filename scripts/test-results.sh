# Sourced by the legs of scripts/test.sh: what each leg ran goes to the
# folder QEL_TEST_RESULTS names, for the summary that scripts/test.sh ends
# with (scripts/test-summary.sh). A leg run on its own, without the
# variable, records nothing.

# ctest with its arguments, its results kept as a JUnit file.
ctest_recorded() {
  if [ -n "${QEL_TEST_RESULTS:-}" ]; then
    ctest "$@" --output-junit "$(mktemp -p "$QEL_TEST_RESULTS" --suffix=.xml ctest-XXXXXX)"
  else
    ctest "$@"
  fi
}

# record_check passed|failed NAME, or record_check skipped NAME: REASON: a
# check that is no CTest test.
record_check() {
  if [ -n "${QEL_TEST_RESULTS:-}" ]; then echo "$*" >>"$QEL_TEST_RESULTS/checks.txt"; fi
}

# Runs the command after NAME and records it as the check NAME.
run_check() {
  local name=$1
  shift
  if "$@"; then
    record_check passed "$name"
  else
    local status=$?
    record_check failed "$name"
    return $status
  fi
}
