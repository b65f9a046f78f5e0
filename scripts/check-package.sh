#!/usr/bin/env bash
# Builds a preset's release package, unpacks it into a temporary folder and
# uses it as an operator and a plugin author would: the layout (bin/ with the
# program, QelCheckPlugin and the sample plugin, an empty log/, the SDK and
# its reference, the example plugins' sources, README.md, LICENSE), an SDK
# library without the program's code, the sample plugin's HostInfo run from
# the unpacked bin/ with its lines in the unpacked log/, QelCheckPlugin's
# report on it, the guide's plugin built from the unpacked examples/ against
# the unpacked SDK with CMAKE_PREFIX_PATH alone and run there, and examples/
# built whole with no path given, its sample plugin run there
# (tests/sdk_consumer/check.cmake).
#
#   scripts/check-package.sh release            the Linux .tar.gz
#   scripts/check-package.sh mingw [RUNNER...]  the 32-bit Windows .zip (or
#       mingw64's), cross-built with the preset's toolchain file; its
#       programs run only when RUNNER, the words that start a Windows
#       program ("$PWD/scripts/wine-run.sh" wine), is given
set -euo pipefail
cd "$(dirname "$0")/.."

preset=$1
shift
runner=("$@")
build=build/$preset

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target package
name=$(sed -n 's/^set(CPACK_PACKAGE_FILE_NAME "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
cached() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
toolchain=$(cached CMAKE_TOOLCHAIN_FILE)
if [ -n "$toolchain" ]; then
  archive=$build/$name.zip
  run=$([ ${#runner[@]} -gt 0 ] && echo true || echo false)
  exe=.exe
  plugin=.dll
  consumer=(-DTOOLCHAIN="$toolchain" -DOBJDUMP="$(cached CMAKE_OBJDUMP)" -DRUNNER="${runner[*]}")
else
  archive=$build/$name.tar.gz
  run=true
  exe=
  plugin=.so
  consumer=()
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/unpacked"
(cd "$scratch/unpacked" && cmake -E tar xf "$OLDPWD/$archive")
root=$scratch/unpacked/$name

fail() {
  echo "check-package: $archive: $*" >&2
  exit 1
}
for file in "bin/QelRunPluginService$exe" "bin/QelCheckPlugin$exe" "bin/SamplePlugin$plugin" \
  include/qel/plugin.h \
  include/qel/log.h lib/cmake/QelPluginSdk/QelPluginSdkConfig.cmake \
  lib/cmake/QelPluginSdk/QelAddPlugin.cmake README.md docs/sdk.md LICENSE \
  examples/CMakeLists.txt examples/hello_plugin/CMakeLists.txt examples/hello_plugin/hello_plugin.cc \
  examples/sample_plugin/CMakeLists.txt examples/sample_plugin/sample_plugin.cc; do
  [ -f "$root/$file" ] || fail "no $file"
done
compgen -G "$root/lib/*qelpluginsdk.a" >/dev/null || fail "no SDK library in lib/"
# The archive holds the SDK alone: nothing of the program's loader, load
# diagnosis, run reports, time limit or command line, defined or called.
sdk_archive=$(compgen -G "$root/lib/*qelpluginsdk.a")
host_symbols=$("$(cached CMAKE_NM)" -C "$sdk_archive" |
  grep -E 'qel::(platform|guard|library_file)::|CCommandLine|CallPlugin|RunServicePlugin| U (dlopen|LoadLibrary)' ||
  true)
[ -z "$host_symbols" ] || fail "the SDK library holds the program's code:"$'\n'"$host_symbols"
[ -d "$root/log" ] || fail "no log/ folder"
[ -z "$(ls -A "$root/log")" ] || fail "log/ is not empty"

if $run; then
  # From another folder: the program finds its plugin and its log from its own.
  output=$(cd / && "${runner[@]}" "$root/bin/QelRunPluginService$exe" HostInfo \
    "SamplePlugin$plugin" NONE OPERATING_SYSTEM | tr -d '\r')
  [[ $output == *$'\n'OPERATING_SYSTEM=?* ]] || fail "HostInfo printed: $output"
  grep -q "\[SamplePlugin\]  (DEBUG) service \[HostInfo\] returns \[0\]" \
    "$root/log/1_qelRunPluginService.log" || fail "the sample plugin's line is not in log/"
  report=$(cd / && "${runner[@]}" "$root/bin/QelCheckPlugin$exe" "SamplePlugin$plugin" | tr -d '\r') ||
    fail "QelCheckPlugin finds the sample plugin unusable: $report"
  [[ $report == *$'\n  result: usable' ]] || fail "QelCheckPlugin printed: $report"
fi

cmake -DPREFIX="$root" -DWORK_DIR="$scratch/consumer" -DGENERATOR=Ninja "${consumer[@]}" \
  -P tests/sdk_consumer/check.cmake
if $run; then
  echo "check-package: $archive unpacks, runs, and builds and runs a plugin"
else
  echo "check-package: $archive unpacks and builds a plugin (not run: no RUNNER)"
fi
