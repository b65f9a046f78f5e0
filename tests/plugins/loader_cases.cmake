# The ingredients of the loader's differential table (tests/e2e/
# load_diagnosis_test.cc): plugins and libraries in test-plugins/loader/,
# which the test lays out in folders of its own, then loads through the
# program (the real loader) and checks with QelCheckPlugin. ELF only.
set(loader_dir ${CMAKE_BINARY_DIR}/test-plugins/loader)

# qel_add_loader_library(<name> <function> [<calls>]): a library defining
# <function> (calling <calls>), with no RUNPATH: found only where the
# loader's search for the object that needs it leads.
function(qel_add_loader_library name function)
  add_library(${name} SHARED dependency_library.cc)
  target_compile_definitions(${name} PRIVATE QEL_DEPENDENCY_FUNCTION=${function})
  if(ARGC GREATER 2)
    target_compile_definitions(${name} PRIVATE QEL_DEPENDENCY_CALLS=${ARGV2})
  endif()
  set_target_properties(${name} PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${loader_dir}
    SKIP_BUILD_RPATH ON)
  add_dependencies(qel_test_plugins ${name})
endfunction()
# qel_add_loader_plugin(<name> <runpath> <library>...): the Echo plugin of
# dependency_plugin.cc needing <library>s, with <runpath> as its RUNPATH.
function(qel_add_loader_plugin name runpath)
  qel_add_test_plugin(${name} dependency_plugin.cc)
  target_link_libraries(${name} PRIVATE ${ARGN})
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${loader_dir}
    BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${runpath}")
  # Every library named is needed, even those it calls nothing of.
  target_link_options(${name} PRIVATE -Wl,--no-as-needed)
endfunction()

# A middle library that needs a deep one, neither with a search path.
qel_add_loader_library(QelLoaderDeep QelDeeperFunction)
qel_add_loader_library(QelLoaderMiddle QelDependencyFunction QelDeeperFunction)
target_link_libraries(QelLoaderMiddle PRIVATE QelLoaderDeep)
# Its DT_RPATH (not RUNPATH) serves the middle library's need too.
qel_add_loader_plugin(RpathPlugin "\$ORIGIN/lib" QelLoaderMiddle)
target_link_options(RpathPlugin PRIVATE -Wl,--disable-new-dtags)
# RUNPATH serves its own needs alone: the middle one's is met only by the
# deep library it loads itself first, by name.
qel_add_loader_plugin(RunpathPlugin "\$ORIGIN/lib" QelLoaderMiddle)
qel_add_loader_plugin(EarlierLoadPlugin "\$ORIGIN/lib" QelLoaderDeep QelLoaderMiddle)
# Two folders searched in turn, and one with an empty entry: the current one.
qel_add_loader_library(QelLoaderBeside QelDependencyFunction)
qel_add_loader_plugin(TwoFolderPlugin "\$ORIGIN/first:\$ORIGIN/second" QelLoaderBeside)
qel_add_loader_plugin(EmptyEntryPlugin "\$ORIGIN/none:" QelLoaderBeside)
qel_add_loader_plugin(OriginPlugin "\$ORIGIN" QelLoaderBeside)

# A chain of ten libraries, each beside the one before it.
set(previous "")
foreach(i RANGE 9 0 -1)
  if(i EQUAL 0)
    set(function QelDependencyFunction)
  else()
    set(function QelChain${i})
  endif()
  if(previous STREQUAL "")
    qel_add_loader_library(QelChain${i} ${function})
  else()
    qel_add_loader_library(QelChain${i} ${function} ${previous_function})
    target_link_libraries(QelChain${i} PRIVATE ${previous})
  endif()
  set_target_properties(QelChain${i} PROPERTIES BUILD_WITH_INSTALL_RPATH ON
    INSTALL_RPATH "\$ORIGIN" SKIP_BUILD_RPATH OFF)
  set(previous QelChain${i})
  set(previous_function ${function})
endforeach()
qel_add_loader_plugin(ChainPlugin "\$ORIGIN" QelChain0)

# A need written with $ORIGIN: the library's SONAME, which the plugin's
# DT_NEEDED copies.
# The option goes through a file: no shell or build tool reads its "$".
qel_add_loader_library(QelLoaderToken QelDependencyFunction)
set(options ${CMAKE_CURRENT_BINARY_DIR}/token_soname.txt)
file(WRITE ${options} "-soname=$ORIGIN/token/QelLoaderToken.so\n")
target_link_options(QelLoaderToken PRIVATE -Wl,@${options})
set_target_properties(QelLoaderToken PROPERTIES NO_SONAME ON)
qel_add_loader_plugin(TokenPlugin "" QelLoaderToken)

# A need whose name holds an escape sequence (ESC [31m): a file name a
# report must not print raw.
string(ASCII 27 escape)
qel_add_loader_library(QelLoaderEscape QelDependencyFunction)
target_link_options(QelLoaderEscape PRIVATE "-Wl,-soname,Qel${escape}[31mEscape.so")
set_target_properties(QelLoaderEscape PROPERTIES NO_SONAME ON)
qel_add_loader_plugin(EscapePlugin "\$ORIGIN" QelLoaderEscape)

# A library in three releases: QEL_V2 (linked against), QEL_V1 (older), and
# one defining QEL_V2 with the function left unversioned (v3).
foreach(version v1 v2 v3)
  qel_add_loader_library(QelVersioned_${version} QelDependencyFunction)
  set(map ${CMAKE_CURRENT_SOURCE_DIR}/versioned_${version}.map)
  target_link_options(QelVersioned_${version} PRIVATE -Wl,--version-script=${map}
    -Wl,-soname,QelVersioned.so)
  set_target_properties(QelVersioned_${version} PROPERTIES LINK_DEPENDS ${map}
    OUTPUT_NAME QelVersioned LIBRARY_OUTPUT_DIRECTORY ${loader_dir}/${version})
endforeach()
qel_add_loader_plugin(VersionPlugin "\$ORIGIN" QelVersioned_v2)

# A plain need of the function, linked against a release without versions
# (v0), met at run time by releases that keep it only under the hidden
# version QEL_V1: the library's first version (h1), or a later one (h2).
qel_add_loader_library(QelVersioned_v0 QelDependencyFunction)
target_link_options(QelVersioned_v0 PRIVATE -Wl,-soname,QelVersioned.so)
set_target_properties(QelVersioned_v0 PROPERTIES OUTPUT_NAME QelVersioned
  LIBRARY_OUTPUT_DIRECTORY ${loader_dir}/v0)
qel_add_loader_plugin(PlainNeedPlugin "\$ORIGIN" QelVersioned_v0)
foreach(release h1 h2)
  add_library(QelVersioned_${release} SHARED hidden_version_library.cc)
  set(map ${CMAKE_CURRENT_SOURCE_DIR}/versioned_${release}.map)
  target_link_options(QelVersioned_${release} PRIVATE -Wl,--version-script=${map}
    -Wl,-soname,QelVersioned.so)
  set_target_properties(QelVersioned_${release} PROPERTIES PREFIX "" LINK_DEPENDS ${map}
    OUTPUT_NAME QelVersioned LIBRARY_OUTPUT_DIRECTORY ${loader_dir}/${release})
  add_dependencies(qel_test_plugins QelVersioned_${release})
endforeach()

# Defines the symbol UnresolvedSymbolPlugin needs, for a caller to preload.
qel_add_loader_library(QelPreloadProvider qel_test_symbol_defined_nowhere)

# Needs a symbol weakly that no library defines: it loads.
qel_add_test_plugin(WeakSymbolPlugin weak_symbol_plugin.cc)
set_target_properties(WeakSymbolPlugin PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${loader_dir})

# Initialize exported under a non-default version only.
add_library(HiddenVersionPlugin MODULE hidden_version_plugin.cc)
target_link_libraries(HiddenVersionPlugin PRIVATE qel::plugin_sdk)
set(map ${CMAKE_CURRENT_SOURCE_DIR}/hidden_version.map)
target_link_options(HiddenVersionPlugin PRIVATE -Wl,--version-script=${map})
set_target_properties(HiddenVersionPlugin PROPERTIES PREFIX "" LINK_DEPENDS ${map}
  LIBRARY_OUTPUT_DIRECTORY ${loader_dir})
add_dependencies(qel_test_plugins HiddenVersionPlugin)

# A position-independent executable named as a plugin.
add_executable(PiePlugin pie_plugin.cc)
target_link_libraries(PiePlugin PRIVATE qel::plugin_sdk)
target_link_options(PiePlugin PRIVATE -pie -rdynamic)
set_target_properties(PiePlugin PROPERTIES SUFFIX ".so" POSITION_INDEPENDENT_CODE ON
  RUNTIME_OUTPUT_DIRECTORY ${loader_dir})
add_dependencies(qel_test_plugins PiePlugin)

# No search path of its own: LD_LIBRARY_PATH, the cache and the system's
# folders alone.
qel_add_loader_plugin(PlainPlugin "" QelLoaderBeside)

# A filter whose filtee lies beside it (DT_FILTER), and one whose filtee is
# auxiliary (DT_AUXILIARY): the loader needs the former, and goes on
# without the latter.
qel_add_loader_library(QelLoaderFilter QelDependencyFunction)
target_link_options(QelLoaderFilter PRIVATE -Wl,--filter=QelLoaderBeside.so)
qel_add_loader_library(QelLoaderAuxiliary QelDependencyFunction)
target_link_options(QelLoaderAuxiliary PRIVATE -Wl,--auxiliary=QelLoaderBeside.so)
foreach(filter QelLoaderFilter QelLoaderAuxiliary)
  set_target_properties(${filter} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "\$ORIGIN"
    SKIP_BUILD_RPATH OFF)
endforeach()
qel_add_loader_plugin(FilterPlugin "\$ORIGIN" QelLoaderFilter)
qel_add_loader_plugin(AuxiliaryPlugin "\$ORIGIN" QelLoaderAuxiliary)

# A RUNPATH of 6 KB, the library in its last folder.
set(long_runpath "")
foreach(i RANGE 119)
  string(APPEND long_runpath "/nonexistent/a/long/folder/name/number/${i}:")
endforeach()
qel_add_loader_plugin(LongRunpathPlugin "${long_runpath}\$ORIGIN" QelLoaderBeside)
