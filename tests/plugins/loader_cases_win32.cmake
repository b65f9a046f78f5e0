# Windows ingredients of the loader's differential table (tests/e2e/
# load_diagnosis_test.cc), in test-plugins/loader/: MissingDependencyPlugin's
# DLL, QelVanishedDependency.dll, also built for the other machine (other/)
# and exporting another function (renamed/); and a DLL that needs MinGW's
# runtime DLLs.
set(loader_dir ${CMAKE_BINARY_DIR}/test-plugins/loader)
set(other_dependency ${loader_dir}/other/QelVanishedDependency.dll)
add_custom_command(OUTPUT ${other_dependency}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${loader_dir}/other
  COMMAND ${QEL_OTHER_WORD_SIZE_CXX} -shared -static -o ${other_dependency}
    ${CMAKE_CURRENT_SOURCE_DIR}/vanished_dependency.cc
  DEPENDS vanished_dependency.cc
  COMMENT "Building QelVanishedDependency.dll with ${other_triplet}")
add_custom_target(QelVanishedDependencyOther DEPENDS ${other_dependency})
add_dependencies(qel_test_plugins QelVanishedDependencyOther)

add_library(QelVanishedRenamed SHARED dependency_library.cc)
target_compile_definitions(QelVanishedRenamed PRIVATE QEL_DEPENDENCY_FUNCTION=QelOtherFunction)
target_link_options(QelVanishedRenamed PRIVATE -static)
set_target_properties(QelVanishedRenamed PROPERTIES PREFIX "" OUTPUT_NAME QelVanishedDependency
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/renamed
  RUNTIME_OUTPUT_DIRECTORY ${loader_dir}/renamed)
add_dependencies(qel_test_plugins QelVanishedRenamed)

add_library(RuntimeDllPlugin MODULE runtime_dll_plugin.cc)
target_link_options(RuntimeDllPlugin PRIVATE -shared-libgcc)
set_target_properties(RuntimeDllPlugin PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${loader_dir})
add_dependencies(qel_test_plugins RuntimeDllPlugin)

# QelVanishedDependency.dll forwarding QelVanishedFunction to another DLL
# (forwarding/, with QelForwardTarget.dll), and in a loop with
# QelLoopBack.dll (looping/): the loader loads the DLL a forwarder names
# with the one that forwards, and a loop never binds.
# qel_add_forwarding_dll(<target> <folder> <output name> <forwarded to>)
function(qel_add_forwarding_dll target folder output forwarded_to)
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}.def)
  file(WRITE ${def} "LIBRARY ${output}.dll\nEXPORTS\nQelVanishedFunction = ${forwarded_to}.QelVanishedFunction\n")
  add_library(${target} SHARED dependency_library.cc ${def})
  target_compile_definitions(${target} PRIVATE QEL_DEPENDENCY_FUNCTION=QelForwardingDll)
  target_link_options(${target} PRIVATE -static)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${output}
    ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${target}
    RUNTIME_OUTPUT_DIRECTORY ${loader_dir}/${folder})
  add_dependencies(qel_test_plugins ${target})
endfunction()
qel_add_forwarding_dll(QelVanishedForwarding forwarding QelVanishedDependency QelForwardTarget)
add_library(QelForwardTarget SHARED vanished_dependency.cc)
target_link_options(QelForwardTarget PRIVATE -static)
set_target_properties(QelForwardTarget PROPERTIES PREFIX ""
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/QelForwardTarget
  RUNTIME_OUTPUT_DIRECTORY ${loader_dir}/forwarding)
add_dependencies(qel_test_plugins QelForwardTarget)
qel_add_forwarding_dll(QelVanishedLooping looping QelVanishedDependency QelLoopBack)
qel_add_forwarding_dll(QelLoopBack looping QelLoopBack QelVanishedDependency)
