#!/usr/bin/env bash
# Counts what the test command ran, from the results folder its legs filled:
# CTest's JUnit files (*.xml) and checks.txt, whose lines read "passed NAME",
# "failed NAME" or "skipped NAME: REASON". Prints each skipped test with its
# reason, then one line: "N passed, M failed, K skipped".
#
#   scripts/test-summary.sh RESULTS_FOLDER
set -euo pipefail
results=$1

shopt -s nullglob
awk '
  function unescape(text) {
    gsub(/&lt;/, "<", text); gsub(/&gt;/, ">", text); gsub(/&quot;/, "\"", text)
    gsub(/&apos;/, "\047", text); gsub(/&amp;/, "\\&", text)
    return text
  }
  function skip(name, reason) {
    skipped++
    if (reason == "") reason = "no reason given"
    printf "skipped: %s: %s\n", name, reason
  }
  # CTest JUnit: one <testcase> per test, its status an attribute; a skipped
  # GoogleTest test tells why after its "file:line: Skipped" line.
  FILENAME ~ /\.xml$/ && /<testcase / {
    match($0, /name="[^"]*"/); name = unescape(substr($0, RSTART + 6, RLENGTH - 7))
    match($0, /status="[^"]*"/); status = substr($0, RSTART + 8, RLENGTH - 9)
    reason = ""; inReason = 0
    next
  }
  FILENAME ~ /\.xml$/ && status == "notrun" {
    if (/\[  SKIPPED \]/) inReason = 0
    else if (inReason && $0 != "") reason = reason (reason == "" ? "" : " ") unescape($0)
    if (/: Skipped$/) inReason = 1
  }
  FILENAME ~ /\.xml$/ && /<\/testcase>/ {
    if (status == "run") passed++
    else if (status == "fail") failed++
    else if (status == "disabled") skip(name, "disabled")
    else skip(name, reason)
    status = ""
    next
  }
  FILENAME !~ /\.xml$/ && $1 == "passed" { passed++ }
  FILENAME !~ /\.xml$/ && $1 == "failed" { failed++ }
  FILENAME !~ /\.xml$/ && $1 == "skipped" {
    line = $0; sub(/^skipped /, "", line)
    split(line, parts, ": "); skip(parts[1], substr(line, length(parts[1]) + 3))
  }
  END { printf "%d passed, %d failed, %d skipped\n", passed, failed, skipped }
' "$results"/*.xml "$results"/checks.txt /dev/null
