#!/usr/bin/env bash
# Builds everything and runs every test: the Release build and its package,
# then the unit and end-to-end tests built by gcc and by clang with warnings
# as errors.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

cmake --preset release
cmake --build --preset release
scripts/check-package.sh release

# The benchmarks (bench/) are built here, never run, so they keep compiling.
for preset in debug clang; do
  cmake --preset "$preset" -DQEL_BUILD_BENCHMARKS=ON
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done

# The Windows build, cross-built and tested under Wine.
scripts/test-windows.sh

# Sanitizers, fuzzers and valgrind (README, Reliability).
scripts/test-reliability.sh
