# Reads a Windows build's program and plugins with objdump: each plugin
# exports its entry points under their plain names, and nothing needs a
# MinGW runtime DLL (libgcc, libstdc++, winpthread) beside it.
# Arguments: -DOBJDUMP=<the target's objdump> -DBUILD_DIR=<the build tree>.
cmake_minimum_required(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/pe_file.cmake)

check_pe(${BUILD_DIR}/bin/QelRunPluginService.exe FALSE)
foreach(plugin bin/SamplePlugin.dll test-plugins/TestPlugin.dll
    test-plugins/WorkingDirectoryPlugin.dll)
  check_pe(${BUILD_DIR}/${plugin} TRUE)
endforeach()
