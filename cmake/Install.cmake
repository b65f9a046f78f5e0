# Installed layout, the program's own wherever it lies: bin/ with the program,
# QelCheckPlugin and the sample plugin, an empty log/ beside bin/, the plugin
# SDK (headers, library, CMake package QelPluginSdk, and for Windows the
# toolchain file that cross-builds plugins), the example plugins' sources in
# examples/, the documentation in docs/, the package's own README.md and
# LICENSE.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS QelRunPluginService QelCheckPlugin SamplePlugin RUNTIME DESTINATION bin LIBRARY DESTINATION bin)
install(DIRECTORY DESTINATION log)
# The package's README starts from what its user does first; the source
# tree's starts from building it.
install(FILES packaging/README.md LICENSE DESTINATION .)
file(GLOB QEL_DOCS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
install(FILES ${QEL_DOCS} DESTINATION docs)
if(NOT WIN32)
  # A systemd service and its timer, as docs/operating.md shows them.
  install(DIRECTORY docs/examples/ DESTINATION docs/examples)
endif()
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
if(QEL_MINGW_TRIPLET)
  # A MinGW build ships the toolchain file its plugins are cross-built with.
  if(QEL_MINGW_TRIPLET MATCHES "^i686")
    set(QEL_MINGW_PACKAGE_ARCH i686)
  else()
    set(QEL_MINGW_PACKAGE_ARCH x86-64)
  endif()
  configure_file(cmake/QelPluginToolchain.cmake.in
    ${CMAKE_BINARY_DIR}/toolchain-${QEL_MINGW_TRIPLET}.cmake @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/toolchain-${QEL_MINGW_TRIPLET}.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/QelPluginSdk)
endif()

# The release packages of this build, that layout in one archive named
# QelRunPluginService-<version>-<system>: cmake --build --preset release
# --target package gives a .tar.gz and a Debian package that installs it
# under /opt/qel (qelrunpluginservice_<version>_<arch>.deb, made where
# dpkg-deb and dpkg-shlibdeps are: without the second, its Depends would be
# empty), the mingw preset a .zip.
set(CPACK_PACKAGE_NAME QelRunPluginService)
set(CPACK_PACKAGE_VENDOR "QelRunPluginService authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Runs one service of a plugin library, for scripts and schedulers")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
  find_program(QEL_DPKG_DEB dpkg-deb)
  find_program(QEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(QEL_DPKG_DEB AND QEL_DPKG_SHLIBDEPS)
    list(APPEND CPACK_GENERATOR DEB)
  elseif(QEL_DPKG_DEB)
    message(STATUS "No Debian package: dpkg-shlibdeps (package dpkg-dev) is missing")
  endif()
endif()
set(CPACK_DEBIAN_PACKAGE_NAME qelrunpluginservice)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER
  "${CPACK_PACKAGE_VENDOR} <maintainers@users.noreply.c-seed-8ec42e83.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The archives keep the layout relative; the Debian package alone has a
# place of its own.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/CPackOptions.cmake)
include(CPack)
