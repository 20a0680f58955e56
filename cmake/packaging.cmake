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
# With the unit, the maintainer scripts that keep systemd in step with it:
# nothing enabled or started on install, the instances stopped on removal and
# the links that enabling them made taken away after it (install-complete/debian/).
if(INSTALL_COMPLETE_SYSTEMD_UNIT)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA)
  foreach(script postinst prerm postrm)
    list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/install-complete/debian/${script})
  endforeach()
  # 0755 whatever the source's modes (the umask of its checkout).
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)

if(CMAKE_CROSSCOMPILING)
  # The Debian architecture of the cross compiler's target (cmake/size-budget.cmake).
  set(glibc_needed 2.34)
  if(INSTALL_COMPLETE_DEBIAN_ARCH)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${INSTALL_COMPLETE_DEBIAN_ARCH})
  endif()
  if(INSTALL_COMPLETE_DEBIAN_ARCH STREQUAL arm64)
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

# The same package from the same source, wherever and whenever it is built:
# every time in it is the changelog's latest entry's, as Debian's tools take
# it, unless SOURCE_DATE_EPOCH says otherwise when cpack runs; what the
# caller's umask would decide (the directories' modes, the .deb's members')
# is set (cmake/reproducible-deb.cmake).
set(changelog ${PROJECT_SOURCE_DIR}/install-complete/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
file(STRINGS ${changelog} trailer REGEX "^ -- ")
list(GET trailer 0 trailer)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
if(NOT trailer MATCHES
   "  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ([0-9]+):([0-9]+):([0-9]+) ([-+])([0-9][0-9])([0-9][0-9])$")
  message(FATAL_ERROR "${changelog}: no date in the latest entry's trailer: ${trailer}")
endif()
set(day ${CMAKE_MATCH_1})
list(FIND months ${CMAKE_MATCH_2} month)
math(EXPR month "${month} + 1")
set(year ${CMAKE_MATCH_3})
# Days since 1970-01-01 of a date in the proleptic Gregorian calendar, counted
# in 400-year eras of years that begin in March.
if(month LESS_EQUAL 2)
  math(EXPR year "${year} - 1")
  math(EXPR month "${month} + 9")
else()
  math(EXPR month "${month} - 3")
endif()
math(EXPR days "${year} / 400 * 146097 + (${year} % 400) * 365 + (${year} % 400) / 4 \
                - (${year} % 400) / 100 + (153 * ${month} + 2) / 5 + ${day} - 1 - 719468")
math(EXPR CPACK_INSTALL_COMPLETE_SOURCE_DATE_EPOCH
     "${days} * 86400 + ${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6} \
      - (${CMAKE_MATCH_7}1) * (${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/reproducible-deb.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/reproducible-deb.cmake)

include(CPack)
