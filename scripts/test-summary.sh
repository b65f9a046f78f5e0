#!/usr/bin/env bash
# Counts what the test command ran, from the results folder its legs filled:
# CTest's JUnit files (*.xml) and checks.txt, whose lines read "passed NAME",
# "failed NAME" or "skipped NAME: REASON"; either may be missing, when a leg
# failed before its tests ran. Prints a line for each skipped test with its
# reason and for each test counted as failed that CTest did not run, then
# one line: "N passed, M failed, K skipped". Exits 1 when any failed.
#
# CTest marks "notrun" both the tests that skipped themselves and the ones
# it could not run (a missing executable, a failed fixture): only the first
# are skipped. A skipped test must say why (GoogleTest's message after its
# "Skipped" line, or the REASON of checks.txt); one that does not counts as
# failed.
#
#   scripts/test-summary.sh RESULTS_FOLDER
set -euo pipefail
results=$1
[ -d "$results" ] || {
  echo "test-summary: no results folder $results" >&2
  exit 2
}

shopt -s nullglob
files=("$results"/*.xml)
[ -f "$results/checks.txt" ] && files+=("$results/checks.txt")
awk '
  function unescape(text) {
    gsub(/&lt;/, "<", text); gsub(/&gt;/, ">", text); gsub(/&quot;/, "\"", text)
    gsub(/&apos;/, "\047", text); gsub(/&amp;/, "\\&", text)
    return text
  }
  function attribute(line, key) {
    if (!match(line, " " key "=\"[^\"]*\"")) return ""
    return unescape(substr(line, RSTART + length(key) + 3, RLENGTH - length(key) - 4))
  }
  function fail(name, why) {
    failed++
    printf "failed: %s: %s\n", name, why
  }
  function skip(name, reason) {
    if (reason == "") fail(name, "skipped without a reason")
    else { skipped++; printf "skipped: %s: %s\n", name, reason }
  }
  # CTest JUnit: one <testcase> per test, its status an attribute, why it did
  # not run in <skipped message=...>; a skipped GoogleTest test tells why
  # after its "file:line: Skipped" line. What the test printed is escaped:
  # no line of it starts an element.
  FILENAME ~ /\.xml$/ && /<testcase / {
    name = attribute($0, "name"); status = attribute($0, "status")
    message = ""; reason = ""; inReason = 0
    next
  }
  FILENAME ~ /\.xml$/ && /^[ \t]*<skipped / { message = attribute($0, "message"); next }
  FILENAME ~ /\.xml$/ && status == "notrun" {
    if (/\[  SKIPPED \]/) inReason = 0
    else if (inReason && $0 != "") reason = reason (reason == "" ? "" : " ") unescape($0)
    if (/: Skipped$/) inReason = 1
  }
  FILENAME ~ /\.xml$/ && /<\/testcase>/ {
    if (status == "run") passed++
    else if (status == "disabled" || message == "Disabled") skip(name, "disabled")
    else if (status == "notrun" && (message == "SKIP_REGULAR_EXPRESSION_MATCHED" ||
                                    message ~ /^SKIP_RETURN_CODE=/)) skip(name, reason)
    else if (status == "notrun") fail(name, "not run: " message)
    else failed++
    status = ""
    next
  }
  FILENAME !~ /\.xml$/ && $1 == "passed" { passed++ }
  FILENAME !~ /\.xml$/ && $1 == "failed" { failed++ }
  FILENAME !~ /\.xml$/ && $1 == "skipped" {
    line = $0; sub(/^skipped /, "", line)
    colon = index(line, ": ")
    if (colon == 0) { sub(/:$/, "", line); skip(line, "") }
    else skip(substr(line, 1, colon - 1), substr(line, colon + 2))
  }
  END {
    printf "%d passed, %d failed, %d skipped\n", passed, failed, skipped
    exit (failed > 0 ? 1 : 0)
  }
' "${files[@]}" /dev/null
