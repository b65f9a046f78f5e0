# Read by CPack for each package it makes: the Debian package installs the
# layout under /opt/qel, where the documents show it; the archives unpack
# wherever they are put.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /opt/qel)
endif()
