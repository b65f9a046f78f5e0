# 32-bit Windows, cross-built with MinGW-w64: cmake --preset mingw.
set(QEL_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
find_program(QEL_WINE NAMES wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake)
