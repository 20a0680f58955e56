# Debian packages of install-complete, one for each build's architecture:
# `cpack --preset deb-amd64` on the native build, `deb-armhf` on the `arm`
# build, `deb-armel` on the `armel` one and `deb-arm64` on the `arm64` one.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME install-complete)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "message box that ends the flashing of a system image")
# The extended description, in lines of Debian's width; CPack puts the summary
# before it, a space before each line, and a "." on the empty one.
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "install-complete tells the operator of an installer image that the device's"
  "system image has been flashed. It shows a text-mode message box, drawn by"
  "dialog, relays the box's screen output to the terminal and, once the box has"
  "been dismissed, logs that the installation succeeded and exits with status 0."
  ""
  "It needs nothing at run time but the C library and dialog.")
set(CPACK_PACKAGE_CONTACT "install-complete maintainers <maintainers@install-complete.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

if(CMAKE_CROSSCOMPILING)
  # The Debian architecture of the cross compiler's target.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine OUTPUT_VARIABLE target
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(glibc_needed 2.34)
  if(target MATCHES "^arm.*-gnueabihf$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  elseif(target MATCHES "^arm.*-gnueabi$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armel)
  elseif(target MATCHES "^aarch64-")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
    # The linked-in unwinder of AArch64 (DWARF tables, not ARM's EHABI) finds
    # them with _dl_find_object, from glibc 2.35.
    set(glibc_needed 2.35)
  endif()
  # dpkg-shlibdeps cannot read the cross libraries: the dependencies of the
  # dynamic ARM build are named here (checked by scripts/check-packages).
  if(INSTALL_COMPLETE_STATIC)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "dialog")
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "dialog, libc6 (>= ${glibc_needed})")
  endif()
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "dialog")
endif()

include(CPack)
