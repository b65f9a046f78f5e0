# Builds the plugin project beside this file, as the installation ships it in
# examples/hello_plugin/, as its author would: against the installation found
# through CMAKE_PREFIX_PATH alone; checks that the plugin exports its three
# entry points and nothing else; then installs it in the program's bin/ and
# runs it there: its answer on standard output, the file it writes (named
# relative to the program's folder; on Windows by its wide name), its own
# line in the program's log file. Then builds the installation's examples/
# with no path given, which finds the SDK around it, and runs the sample
# plugin built there; then a copy of examples/ elsewhere, and its
# sample_plugin/ alone, as their own projects. Windows plugins are
# cross-built with the toolchain file the installation ships, and nothing
# else: it finds the SDK itself, and a compiler of the win32 thread model is
# refused with a word on what to use.
#
# Arguments:
#   -DWORK_DIR=<scratch folder, emptied first>
#   -DPREFIX=<the installation>, or -DBUILD_DIR=<a build tree> installed into
#     <WORK_DIR>/prefix
#   -DGENERATOR=<CMake generator>
#   -DCXX=<compiler> for a plugin of this machine (the default one without
#     it), with -DCXX_FLAGS=<its compile and link flags> where the SDK needs
#     some (a sanitized build's), or
#   -DWINDOWS=ON and -DOBJDUMP=<MinGW's objdump> for a Windows plugin, which
#     runs only when -DRUNNER="<words that start a Windows program>",
#     separated by blanks, is given
cmake_minimum_required(VERSION 3.20)

file(REMOVE_RECURSE ${WORK_DIR})
set(plugin_build ${WORK_DIR}/plugin)

# The project is the guide's (docs/plugins.md), word for word (but for its
# first line).
file(READ ${CMAKE_CURRENT_LIST_DIR}/../../docs/plugins.md guide)
foreach(source CMakeLists.txt hello_plugin.cc)
  file(READ ${CMAKE_CURRENT_LIST_DIR}/${source} text)
  string(FIND "${text}" "\n" first_line_end)
  math(EXPR first_line_end "${first_line_end} + 1")
  string(SUBSTRING "${text}" ${first_line_end} -1 text)
  string(FIND "${guide}" "${text}" position)
  if(position EQUAL -1)
    message(FATAL_ERROR "docs/plugins.md does not show ${source} as it is")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}\nfailed (${status}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

if(BUILD_DIR)
  set(PREFIX ${WORK_DIR}/prefix)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX})
endif()
if(NOT IS_DIRECTORY ${PREFIX}/log)
  message(FATAL_ERROR "the installation has no log/ beside bin/")
endif()
# The installation ships this project as it is.
foreach(source CMakeLists.txt hello_plugin.cc)
  file(READ ${CMAKE_CURRENT_LIST_DIR}/${source} text)
  file(READ ${PREFIX}/examples/hello_plugin/${source} shipped)
  if(NOT shipped STREQUAL text)
    message(FATAL_ERROR "examples/hello_plugin/${source} is not the guide's ${source}")
  endif()
endforeach()

if(WINDOWS)
  file(GLOB toolchain ${PREFIX}/lib/cmake/QelPluginSdk/toolchain-*.cmake)
  list(LENGTH toolchain toolchains)
  if(NOT toolchains EQUAL 1)
    message(FATAL_ERROR "the installation ships [${toolchain}], not one toolchain file")
  endif()
  set(compiler -DCMAKE_TOOLCHAIN_FILE=${toolchain})
  # The toolchain file finds the SDK of its own installation.
  set(sdk_path "")
  set(program QelRunPluginService.exe)
  set(plugin HelloPlugin.dll)
else()
  if(CXX)
    set(compiler -DCMAKE_CXX_COMPILER=${CXX})
  endif()
  if(CXX_FLAGS)
    list(APPEND compiler "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_MODULE_LINKER_FLAGS=${CXX_FLAGS}")
  endif()
  set(sdk_path -DCMAKE_PREFIX_PATH=${PREFIX})
  set(program QelRunPluginService)
  set(plugin HelloPlugin.so)
  set(RUNNER "")
endif()
run(${CMAKE_COMMAND} -S ${PREFIX}/examples/hello_plugin -B ${plugin_build} -G ${GENERATOR}
    ${compiler} ${sdk_path})
run(${CMAKE_COMMAND} --build ${plugin_build})

# A copy of examples/ elsewhere builds as a project of its own, and so does
# its sample_plugin/ alone.
file(COPY ${PREFIX}/examples/ DESTINATION ${WORK_DIR}/examples-copy)
foreach(project examples-copy:copy-build examples-copy/sample_plugin:sample-build)
  string(REPLACE ":" ";" project ${project})
  list(GET project 0 source)
  list(GET project 1 build)
  run(${CMAKE_COMMAND} -S ${WORK_DIR}/${source} -B ${WORK_DIR}/${build} -G ${GENERATOR}
      ${compiler} ${sdk_path})
  run(${CMAKE_COMMAND} --build ${WORK_DIR}/${build})
endforeach()

# Debian's default MinGW-w64 compiler is of the win32 thread model, which
# cannot link the SDK's library: the package says so, not the linker.
if(WINDOWS)
  string(REGEX REPLACE "^.*/toolchain-(.*)\\.cmake$" "\\1-g++-win32" win32_model "${toolchain}")
  find_program(win32_model_compiler ${win32_model})
endif()
if(WINDOWS AND win32_model_compiler)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${PREFIX}/examples/hello_plugin
      -B ${WORK_DIR}/win32-model -G ${GENERATOR} ${compiler}
      -DCMAKE_CXX_COMPILER=${win32_model_compiler}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(status EQUAL 0 OR NOT "${out}${err}" MATCHES "posix[ \n]+thread[ \n]+model")
    message(FATAL_ERROR "a compiler of the win32 thread model: status ${status}, output:\n"
      "${out}\n${err}")
  endif()
endif()

# The examples build against the installation they lie in, with no path given.
set(examples_build ${WORK_DIR}/examples)
run(${CMAKE_COMMAND} -S ${PREFIX}/examples -B ${examples_build} -G ${GENERATOR} ${compiler})
run(${CMAKE_COMMAND} --build ${examples_build})
file(STRINGS ${examples_build}/CMakeCache.txt sdk_dir REGEX "^QelPluginSdk_DIR:")
string(REGEX REPLACE "^[^=]*=" "" sdk_dir "${sdk_dir}")
file(REAL_PATH "${sdk_dir}" sdk_dir)
file(REAL_PATH ${PREFIX}/lib/cmake/QelPluginSdk installed_sdk_dir)
if(NOT sdk_dir STREQUAL installed_sdk_dir)
  message(FATAL_ERROR "examples/ found the SDK in [${sdk_dir}], not in ${installed_sdk_dir}")
endif()
string(REPLACE HelloPlugin SamplePlugin sample_plugin ${plugin})

# Only the three entry points leave a plugin.
include(${CMAKE_CURRENT_LIST_DIR}/../pe_file.cmake)
foreach(built ${plugin_build}/${plugin} ${examples_build}/hello_plugin/${plugin}
        ${examples_build}/sample_plugin/${sample_plugin}
        ${WORK_DIR}/copy-build/sample_plugin/${sample_plugin}
        ${WORK_DIR}/sample-build/${sample_plugin})
  if(WINDOWS)
    check_pe(${built} TRUE)
  else()
    execute_process(COMMAND nm -D --defined-only ${built} OUTPUT_VARIABLE symbols)
    string(REGEX REPLACE "[^\n]* [A-Za-z] " "" exported "${symbols}")
    string(REPLACE "\n" ";" exported "${exported}")
    list(REMOVE_ITEM exported "")
    list(SORT exported)
    if(NOT exported STREQUAL "Initialize;Release;RequestService")
      message(FATAL_ERROR "${built} exports more than its entry points: ${exported}")
    endif()
  endif()
endforeach()
if(WINDOWS)
  if(NOT RUNNER)
    return()
  endif()
  separate_arguments(RUNNER UNIX_COMMAND "${RUNNER}")
endif()

# The sample plugin built from its shipped sources answers as the one in bin/.
string(REPLACE SamplePlugin ExampleSamplePlugin rebuilt ${sample_plugin})
configure_file(${examples_build}/sample_plugin/${sample_plugin} ${PREFIX}/bin/${rebuilt} COPYONLY)
execute_process(COMMAND ${RUNNER} ${PREFIX}/bin/${program} HostInfo ${rebuilt} NONE
    OPERATING_SYSTEM
  WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE status OUTPUT_VARIABLE output)
file(REMOVE ${PREFIX}/bin/${rebuilt})
if(NOT status EQUAL 0 OR NOT output MATCHES "\nOPERATING_SYSTEM=[^\r\n]+\r?\n$")
  message(FATAL_ERROR "the rebuilt sample plugin: exit status ${status}, output:\n${output}")
endif()

# Installed beside the program, the plugin is found in its default folder
# "./", the program's own, whatever folder the caller is in.
file(COPY ${plugin_build}/${plugin} DESTINATION ${PREFIX}/bin)
file(REMOVE ${PREFIX}/greetings.txt)
execute_process(COMMAND ${RUNNER} ${PREFIX}/bin/${program} Hello ${plugin}
    "Name=World File=../greetings.txt"
  WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE status OUTPUT_VARIABLE output)
string(REPLACE "\r\n" "\n" output "${output}")
set(expected "Service use = Hello
Plugin use = ./${plugin}
Service use parameters = Name=World File=../greetings.txt
Service returns parameter = QEL_PLUGIN_RESPONSE_MESSAGE
QEL_PLUGIN_RESPONSE_MESSAGE=hello World
")
if(NOT status EQUAL 0 OR NOT output STREQUAL expected)
  message(FATAL_ERROR "exit status ${status}, output:\n${output}\nexpected 0 and:\n${expected}")
endif()
file(READ ${PREFIX}/greetings.txt greetings)
if(NOT greetings MATCHES "^hello World\r?\n$")
  message(FATAL_ERROR "greetings.txt beside bin/ holds [${greetings}], not the greeting")
endif()
# The plugin's line lies in the program's own log file, after the request
# line the program wrote before calling it.
file(READ ${PREFIX}/log/1_qelRunPluginService.log log)
string(CONCAT run_lines "\\(DEBUG\\) request service with :"
  ".*\\[HelloPlugin\\]  \\(DEBUG\\) hello World[\r\n]+"
  ".*Service returns \\[0\\] with message \\[hello World\\]")
if(NOT log MATCHES "${run_lines}")
  message(FATAL_ERROR "the program's log lacks the plugin's line or the run:\n${log}")
endif()

# Windows opens the file by its wide name: "..＼greetings.txt", with a
# fullwidth backslash (U+FF3C), is a file in bin\, never the ANSI code page's
# look-alike "..\greetings.txt" in the folder above. (Wine reads the argument
# and names the file in UTF-8.)
if(WINDOWS)
  file(REMOVE ${PREFIX}/greetings.txt)
  set(look_alike "..＼greetings.txt")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8
      ${RUNNER} ${PREFIX}/bin/${program} Hello ${plugin} "Name=World File=${look_alike}"
    WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE status OUTPUT_VARIABLE output)
  if(NOT status EQUAL 0 OR EXISTS ${PREFIX}/greetings.txt
     OR NOT EXISTS "${PREFIX}/bin/${look_alike}")
    file(GLOB written RELATIVE ${PREFIX} ${PREFIX}/*greetings* ${PREFIX}/bin/*greetings*)
    message(FATAL_ERROR "File=${look_alike}: exit status ${status}, files written: "
      "[${written}], expected 0 and bin/${look_alike} alone; output:\n${output}")
  endif()
  file(REMOVE "${PREFIX}/bin/${look_alike}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
