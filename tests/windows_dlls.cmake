# Reads a Windows build's program and plugins with objdump: each plugin
# exports its entry points under their plain names, and nothing needs a
# MinGW runtime DLL (libgcc, libstdc++, winpthread) beside it.
# Arguments: -DOBJDUMP=<the target's objdump> -DBUILD_DIR=<the build tree>.
cmake_minimum_required(VERSION 3.20)

function(read_pe file out_imports out_exports)
  execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${file} failed")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  string(REPLACE "DLL Name: " "" imports "${imports}")
  # The export names: the lines after the "[Ordinal/Name Pointer] Table"
  # heading, up to the next blank line.
  set(exports "")
  string(FIND "${dump}" "[Ordinal/Name Pointer] Table" start)
  if(start GREATER -1)
    string(SUBSTRING "${dump}" ${start} -1 table)
    string(FIND "${table}" "\n\n" end)
    string(SUBSTRING "${table}" 0 ${end} table)
    string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${table}")
    foreach(entry IN LISTS entries)
      string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${entry}")
      list(APPEND exports ${name})
    endforeach()
  endif()
  set(${out_imports} "${imports}" PARENT_SCOPE)
  set(${out_exports} "${exports}" PARENT_SCOPE)
endfunction()

set(plugins bin/SamplePlugin.dll test-plugins/TestPlugin.dll
  test-plugins/WorkingDirectoryPlugin.dll)
foreach(file bin/QelRunPluginService.exe ${plugins})
  read_pe(${BUILD_DIR}/${file} imports exports)
  foreach(dll IN LISTS imports)
    if(dll MATCHES "^lib(gcc|stdc|winpthread)")
      message(FATAL_ERROR "${file} needs ${dll} beside it")
    endif()
  endforeach()
  if(file IN_LIST plugins AND NOT exports STREQUAL "Initialize;Release;RequestService")
    message(FATAL_ERROR "${file} exports [${exports}], not the three plain entry point names")
  endif()
endforeach()
