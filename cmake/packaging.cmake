# Debian packages of install-complete, one for each build's architecture:
# `cpack --preset deb-amd64` on the native build, `cpack --preset deb-armhf`
# on the ARM one.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME install-complete)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tells the operator that a system image has been flashed")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Shows a message box, drawn by dialog, saying that the flash image is\n completed, logs that the installation succeeded and exits with status 0.")
set(CPACK_PACKAGE_CONTACT "install-complete maintainers <install-complete@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

if(CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps cannot read the cross libraries: the dependencies of the
  # dynamic ARM build are named here (checked by scripts/check-packages).
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  if(INSTALL_COMPLETE_STATIC)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "dialog")
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "dialog, libc6 (>= 2.34)")
  endif()
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "dialog")
endif()

include(CPack)
