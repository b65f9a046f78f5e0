#!/usr/bin/env bash
# Builds a preset's release package, unpacks it into a temporary folder and
# uses it as an operator and a plugin author would: the layout (bin/ with the
# program, QelCheckPlugin and the sample plugin, an empty log/, the SDK, every
# page of docs/, the example plugins' sources, the package's README.md,
# LICENSE), an SDK library without the program's code, the sample plugin's
# HostInfo run from the unpacked bin/ with its lines in the unpacked log/,
# QelCheckPlugin's report on it, the package README's first command, the
# guide's plugin built from the unpacked examples/ against the unpacked SDK
# with CMAKE_PREFIX_PATH alone (a Windows plugin with the package's own
# toolchain file alone) and run there, examples/ built whole with no path
# given, its sample plugin run there, and a copy of examples/ elsewhere built
# (tests/sdk_consumer/check.cmake).
# On Linux, the Debian package too, installed into a scratch root: /opt/qel,
# the systemd examples, a run.
#
#   scripts/check-package.sh release            the Linux .tar.gz and .deb
#   scripts/check-package.sh mingw [RUNNER...]  the 32-bit Windows .zip (or
#       mingw64's), cross-built with the preset's toolchain file, its
#       plugins with the one the .zip ships; its programs run only when
#       RUNNER, the words that start a Windows program
#       ("$PWD/scripts/wine-run.sh" wine), is given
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
  consumer=(-DWINDOWS=ON -DOBJDUMP="$(cached CMAKE_OBJDUMP)" -DRUNNER="${runner[*]}")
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
  lib/cmake/QelPluginSdk/QelAddPlugin.cmake README.md LICENSE docs/*.md \
  examples/CMakeLists.txt examples/hello_plugin/CMakeLists.txt examples/hello_plugin/hello_plugin.cc \
  examples/sample_plugin/CMakeLists.txt examples/sample_plugin/sample_plugin.cc; do
  [ -f "$root/$file" ] || fail "no $file"
done
cmp -s packaging/README.md "$root/README.md" || fail "README.md is not the package's own"
compgen -G "$root/lib/*qelpluginsdk.a" >/dev/null || fail "no SDK library in lib/"
# The archive holds the SDK alone: nothing of the program's loader, load
# diagnosis, run reports, time limit, command line or service run, defined
# or called (Windows names its imports _imp__Name@N or __imp_Name).
sdk_archives=("$root"/lib/*qelpluginsdk.a)
[ ${#sdk_archives[@]} -eq 1 ] || fail "more than one SDK library in lib/: ${sdk_archives[*]}"
sdk_symbols=$("$(cached CMAKE_NM)" -C "${sdk_archives[0]}") || fail "nm cannot read ${sdk_archives[0]}"
grep -q ' T CString::' <<<"$sdk_symbols" || fail "nm lists no CString in ${sdk_archives[0]}"
host_symbols=$(grep -E 'qel::(platform|guard|library_file)::|CCommandLine|CallPlugin|RunServicePlugin|CheckRequest|WideArguments| U _{0,2}(imp_{1,2})?(dlopen|LoadLibrary)' <<<"$sdk_symbols" ||
  true)
[ -z "$host_symbols" ] || fail "the SDK library holds the program's code:"$'\n'"$host_symbols"
[ -d "$root/log" ] || fail "no log/ folder"
[ -z "$(ls -A "$root/log")" ] || fail "log/ is not empty"

# The sample plugin's HostInfo and QelCheckPlugin run from the installation
# at $1, called from another folder: the program finds its plugin and its
# log from its own.
check_runs() {
  local at=$1 output report
  output=$(cd / && "${runner[@]}" "$at/bin/QelRunPluginService$exe" HostInfo \
    "SamplePlugin$plugin" NONE OPERATING_SYSTEM | tr -d '\r')
  [[ $output == *$'\n'OPERATING_SYSTEM=?* ]] || fail "HostInfo printed: $output"
  grep -q "\[SamplePlugin\]  (DEBUG) service \[HostInfo\] returns \[0\]" \
    "$at/log/1_qelRunPluginService.log" || fail "the sample plugin's line is not in log/"
  report=$(cd / && "${runner[@]}" "$at/bin/QelCheckPlugin$exe" "SamplePlugin$plugin" | tr -d '\r') ||
    fail "QelCheckPlugin finds the sample plugin unusable: $report"
  [[ $report == *$'\n  result: usable' ]] || fail "QelCheckPlugin printed: $report"
}

if $run; then
  check_runs "$root"
fi
if [ -z "$toolchain" ]; then
  # The package's README starts with a command run from the package's folder.
  first=$(sed -n '/^```sh$/{n;p;q}' "$root/README.md")
  output=$(cd "$root" && bash -c "$first") || fail "the README's first command failed: $first"
  [[ $output == *$'\n'OPERATING_SYSTEM=?* ]] || fail "the README's first command printed: $output"
fi

cmake -DPREFIX="$root" -DWORK_DIR="$scratch/consumer" -DGENERATOR=Ninja "${consumer[@]}" \
  -P tests/sdk_consumer/check.cmake
if $run; then
  echo "check-package: $archive unpacks, runs, and builds and runs a plugin"
else
  echo "check-package: $archive unpacks and builds a plugin (not run: no RUNNER)"
fi

# The Debian package beside the .tar.gz, installed into a scratch root as
# dpkg installs it (dpkg-deb -x): the same layout under /opt/qel, with the
# systemd examples, and a service run from there.
if [ -z "$toolchain" ]; then
  version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
  archive=$(compgen -G "$build/qelrunpluginservice_${version}_*.deb") ||
    fail "no .deb (CPack makes it where dpkg-deb and dpkg-shlibdeps are)"
  [ "$(dpkg-deb --field "$archive" Package)" = qelrunpluginservice ] || fail "not qelrunpluginservice"
  [ "$(dpkg-deb --field "$archive" Version)" = "$version" ] || fail "not version $version"
  # A name and an address to write to; the C library the programs need, with
  # its version, as dpkg-shlibdeps finds it.
  maintainer=$(dpkg-deb --field "$archive" Maintainer)
  name_and_address='^[^<>]+ <[^@<> ]+@[^@<> ]+>$'
  [[ $maintainer =~ $name_and_address ]] || fail "Maintainer [$maintainer] is no name <address>"
  depends=$(dpkg-deb --field "$archive" Depends)
  c_library='(^|, )libc6 \(>= [0-9]'
  [[ $depends =~ $c_library ]] || fail "Depends [$depends] names no libc6 (>= version)"
  dpkg-deb -x "$archive" "$scratch/root"
  [ "$(ls "$scratch/root")" = opt ] || fail "installs outside /opt: $(ls "$scratch/root")"
  opt=$scratch/root/opt/qel
  for file in bin/QelRunPluginService bin/QelCheckPlugin bin/SamplePlugin.so README.md LICENSE \
    include/qel/plugin.h lib/cmake/QelPluginSdk/QelPluginSdkConfig.cmake docs/*.md; do
    [ -f "$opt/$file" ] || fail "no /opt/qel/$file"
  done
  for unit in docs/examples/qel-backup.service docs/examples/qel-backup.timer; do
    cmp -s "$unit" "$opt/$unit" || fail "no /opt/qel/$unit as docs/ has it"
  done
  [ -d "$opt/log" ] && [ -z "$(ls -A "$opt/log")" ] || fail "no empty /opt/qel/log"
  check_runs "$opt"
  echo "check-package: $archive installs under /opt/qel and runs there"
fi
