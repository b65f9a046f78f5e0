#!/usr/bin/env bash
# The Windows leg of the tests: cross-builds the 32-bit Windows program, its
# DLLs and the unit tests with MinGW-w64 (preset mingw), checks what the DLLs
# export and import, and runs the unit tests and the end-to-end tests (a
# Linux program, preset mingw-e2e) against the build under Wine, in a fresh
# prefix with no display, so that no window can wait for a click; then
# checks the release .zip (scripts/check-package.sh).
#
# Wine runs 32-bit Windows programs only on a kernel that runs 32-bit Linux
# programs. Where this one does not, the leg says so, runs the same tests
# against the 64-bit build (presets mingw64, mingw64-e2e) under 64-bit Wine,
# and checks the 32-bit build's DLLs and its .zip without running them.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/test-results.sh

# Which build runs, and why, on one line.
if wine_says=$(wine --version 2>&1); then
  echo "test-windows: testing the 32-bit build under 32-bit Wine ($wine_says)"
  windows=mingw
  wine=wine
  export WINEARCH=win32
else
  echo "test-windows: testing the 64-bit build under 64-bit Wine, not the 32-bit build:" \
    "32-bit Wine cannot start on this machine (${wine_says##*: }); the 32-bit DLLs are" \
    "checked without running"
  windows=mingw64
  wine=/usr/lib/wine/wine64
  export WINEARCH=win64
  record_check skipped "the 32-bit build's unit and end-to-end tests and its .zip's programs:" \
    "32-bit Wine cannot start on this machine (${wine_says##*: })"
fi

# The 32-bit build registers its programs' tests only where they can run.
cmake --preset mingw -DQEL_RUN_CROSS_BUILT_TESTS=$([ $windows = mingw ] && echo ON || echo OFF)
cmake --build --preset mingw
if [ $windows = mingw64 ]; then
  ctest_recorded --preset mingw
  cmake --preset mingw64
  cmake --build --preset mingw64
fi
cmake --preset "$windows-e2e"
cmake --build --preset "$windows-e2e"

prefix_root=$(mktemp -d)
export WINEPREFIX="$prefix_root/prefix" WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
stop_wine() {
  wineserver -k || true
  rm -rf "$prefix_root"
}
trap stop_wine EXIT
mkdir -p "$WINEPREFIX"
# One server for the whole run, started first: no test pays for its start.
wineserver -p
# The new prefix's notes on its own creation go to a file, shown on failure.
"$wine" wineboot -i </dev/null 2>"$prefix_root/wineboot.log" || {
  cat "$prefix_root/wineboot.log" >&2
  exit 1
}

ctest_recorded --preset "$windows" </dev/null
ctest_recorded --preset "$windows-e2e" </dev/null
if [ "$windows" = mingw ]; then
  run_check "Windows package (.zip)" scripts/check-package.sh mingw "$PWD/scripts/wine-run.sh" "$wine"
else
  run_check "Windows package (.zip), built and read" scripts/check-package.sh mingw
fi
