#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, when any is
# missing. Installing needs root; a machine that has everything needs nothing.
set -euo pipefail

packages=(cmake ninja-build g++ clang libgtest-dev libgmock-dev libbenchmark-dev valgrind)
# The Debian package: dpkg-deb, and dpkg-shlibdeps for its dependencies.
packages+=(dpkg-dev)
# The Windows leg: both MinGW-w64 compilers (each build has a DLL of the
# other word size), GoogleTest's sources for them, and Wine for 32-bit and
# 64-bit programs.
packages+=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 googletest wine wine64 wine32:i386)
# The reliability leg: libFuzzer and the shared sanitizer runtimes, which
# clang only recommends.
packages+=(libclang-rt-14-dev)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed' ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
# wine32 is an i386 package.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
apt-get update -q
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
