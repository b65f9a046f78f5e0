# Installed layout, the program's own wherever it lies: bin/ with the program,
# QelCheckPlugin and the sample plugin, an empty log/ beside bin/, the plugin
# SDK (headers, library, CMake package QelPluginSdk, its reference
# docs/sdk.md), the example plugins' sources in examples/, README.md and
# LICENSE.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS QelRunPluginService QelCheckPlugin SamplePlugin RUNTIME DESTINATION bin LIBRARY DESTINATION bin)
install(DIRECTORY DESTINATION log)
install(FILES README.md LICENSE DESTINATION .)
install(FILES docs/sdk.md DESTINATION docs)  # the SDK reference, linked from README.md
# The guide's plugin and the sample plugin as sources, with a project that
# builds both against the installation they lie in.
install(FILES cmake/examples/CMakeLists.txt DESTINATION examples)
install(FILES tests/sdk_consumer/CMakeLists.txt tests/sdk_consumer/hello_plugin.cc
  DESTINATION examples/hello_plugin)
install(FILES plugins/sample/CMakeLists.txt plugins/sample/sample_plugin.cc
  plugins/sample/host_facts.h plugins/sample/host_facts_posix.cc plugins/sample/host_facts_win32.cc
  DESTINATION examples/sample_plugin)

install(TARGETS qel_plugin_sdk EXPORT QelPluginSdkTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY sdk/include/qel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT QelPluginSdkTargets NAMESPACE qel::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QelPluginSdk)
configure_package_config_file(cmake/QelPluginSdkConfig.cmake.in
  ${CMAKE_BINARY_DIR}/QelPluginSdkConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QelPluginSdk)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/QelPluginSdkConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/QelPluginSdkConfig.cmake
  ${CMAKE_BINARY_DIR}/QelPluginSdkConfigVersion.cmake cmake/QelAddPlugin.cmake
  cmake/QelPluginExports.map
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QelPluginSdk)

# The release package of this build, that layout in one archive, named
# QelRunPluginService-<version>-<system>: cmake --build --preset release
# --target package gives a .tar.gz, the mingw preset a .zip.
set(CPACK_PACKAGE_NAME QelRunPluginService)
set(CPACK_PACKAGE_VENDOR "QelRunPluginService authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()
include(CPack)
