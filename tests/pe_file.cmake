# read_pe(<file> <imports-var> <exports-var>): the DLLs a Windows program or
# DLL imports from and the names it exports, read with ${OBJDUMP} -p.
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

# check_pe(<file> <plugin>): fails unless <file> runs without a MinGW runtime
# DLL (libgcc, libstdc++, winpthread) beside it and, when <plugin> is true,
# exports exactly the three entry points under their plain names.
function(check_pe file plugin)
  read_pe(${file} imports exports)
  foreach(dll IN LISTS imports)
    if(dll MATCHES "^lib(gcc|stdc|winpthread)")
      message(FATAL_ERROR "${file} needs ${dll} beside it")
    endif()
  endforeach()
  if(plugin AND NOT exports STREQUAL "Initialize;Release;RequestService")
    message(FATAL_ERROR "${file} exports [${exports}], not the three plain entry point names")
  endif()
endfunction()
