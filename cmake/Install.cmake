# Installed layout: bin/QelRunPluginService with an empty log/ beside bin/,
# and the plugin SDK (headers, library, CMake package QelPluginSdk).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS QelRunPluginService RUNTIME DESTINATION bin)
install(DIRECTORY DESTINATION log)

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
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QelPluginSdk)
