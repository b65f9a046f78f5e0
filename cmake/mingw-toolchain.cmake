# Shared part of the MinGW-w64 cross toolchains (Debian's g++-mingw-w64-*).
# The including file sets QEL_MINGW_TRIPLET, CMAKE_SYSTEM_PROCESSOR and QEL_WINE.
set(CMAKE_SYSTEM_NAME Windows)

# The posix thread model: GoogleTest needs std::mutex. Its winpthread is
# linked statically like the rest of the runtime (see CMakeLists.txt).
find_program(CMAKE_CXX_COMPILER NAMES ${QEL_MINGW_TRIPLET}-g++-posix ${QEL_MINGW_TRIPLET}-g++
  REQUIRED)
# C as well, for projects built along (GoogleTest for the unit tests).
find_program(CMAKE_C_COMPILER NAMES ${QEL_MINGW_TRIPLET}-gcc-posix ${QEL_MINGW_TRIPLET}-gcc
  REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${QEL_MINGW_TRIPLET}-windres)

# Libraries, headers and packages come from the MinGW sysroot, never from the
# build machine. The prefixes in CMAKE_PREFIX_PATH (an installed plugin SDK,
# say) are roots of their own, so they are searched where they are rather
# than looked for inside the sysroot.
set(CMAKE_FIND_ROOT_PATH /usr/${QEL_MINGW_TRIPLET} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine (QEL_WINE, the loader for the target's word
# size), never reading the terminal: the command interpreter's pause would
# wait on it.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh ${QEL_WINE})
