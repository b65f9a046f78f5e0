# qel_add_plugin(<name> <source>...): a plugin library named <name>, the file
# the program loads: a module library with no "lib" prefix (<name>.so,
# <name>.dll), linked to qel::plugin_sdk, which exports its entry points and
# nothing else. The SDK target brings what the program and every plugin need,
# here and from the installed package alike: hidden symbols, the static C++
# runtime, and on 32-bit Windows the entry points under their plain names.
function(qel_add_plugin name)
  add_library(${name} MODULE ${ARGN})
  target_link_libraries(${name} PRIVATE qel::plugin_sdk)
  set_target_properties(${name} PROPERTIES PREFIX "")
  if(NOT WIN32)
    # Libraries the plugin needs are found beside it, wherever it is
    # installed: a RUNPATH of $ORIGIN (DT_RUNPATH, which LD_LIBRARY_PATH
    # still comes before).
    set_target_properties(${name} PROPERTIES BUILD_RPATH "\$ORIGIN" INSTALL_RPATH "\$ORIGIN")
    target_link_options(${name} PRIVATE -Wl,--enable-new-dtags)
    # A symbol no library defines fails the link, not the load: the program
    # loads a plugin with every symbol bound at once (a DLL never links with
    # one). A sanitized build's plugins take the sanitizer's runtime from the
    # program, so they keep such symbols.
    if(NOT QEL_SANITIZE AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize")
      target_link_options(${name} PRIVATE -Wl,-z,defs)
    endif()
    # Instances of the C++ library's templates keep default visibility
    # whatever -fvisibility says (an unoptimised build keeps them out of
    # line): the version script leaves the entry points alone exported.
    set(exports ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/QelPluginExports.map)
    target_link_options(${name} PRIVATE -Wl,--version-script=${exports})
    set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${exports})
  endif()
endfunction()
