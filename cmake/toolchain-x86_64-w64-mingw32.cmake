# 64-bit Windows, cross-built with MinGW-w64: cmake --preset mingw64.
set(QEL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
# Debian keeps the 64-bit Wine loader off the PATH.
find_program(QEL_WINE NAMES wine64 PATHS /usr/lib/wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake)
