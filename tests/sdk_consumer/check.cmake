# Installs the build tree into a fresh prefix, builds the plugin project
# beside this file with find_package(QelPluginSdk), and runs it through the
# installed program. Arguments: -DBUILD_DIR -DWORK_DIR -DGENERATOR -DCXX.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(plugin_build ${WORK_DIR}/plugin)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}\nfailed (${status}):\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
if(NOT IS_DIRECTORY ${prefix}/log)
  message(FATAL_ERROR "the installation has no log/ beside bin/")
endif()
run(${CMAKE_COMMAND} -S ${CMAKE_CURRENT_LIST_DIR} -B ${plugin_build} -G ${GENERATOR}
    -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${plugin_build})
run(${prefix}/bin/QelRunPluginService -w ${plugin_build}/ Hello HelloPlugin.so Name=World)

set(expected "Service use = Hello
Plugin use = ${plugin_build}/HelloPlugin.so
Service use parameters = Name=World
Service returns parameter = QEL_PLUGIN_RESPONSE_MESSAGE
QEL_PLUGIN_RESPONSE_MESSAGE=hello World
")
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "unexpected output:\n${output}\nexpected:\n${expected}")
endif()
file(READ ${prefix}/log/1_qelRunPluginService.log log)
if(NOT log MATCHES "Service returns \\[0\\] with message \\[hello World\\]")
  message(FATAL_ERROR "the installed program's log lacks the run:\n${log}")
endif()
# Only the three entry points leave the plugin.
execute_process(COMMAND nm -D --defined-only ${plugin_build}/HelloPlugin.so
  OUTPUT_VARIABLE symbols)
string(REGEX REPLACE "[^\n]* [A-Za-z] " "" exported "${symbols}")
string(REPLACE "\n" ";" exported "${exported}")
list(REMOVE_ITEM exported "")
list(SORT exported)
if(NOT exported STREQUAL "Initialize;Release;RequestService")
  message(FATAL_ERROR "the plugin exports more than its entry points: ${exported}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
