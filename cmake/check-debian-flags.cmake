# The program as a Debian package's build makes it: Debian's own flags
# (dpkg-buildflags with hardening=+all, for the target's architecture: -g -O2,
# -D_FORTIFY_SOURCE=2, its -fstack-protector-strong...) with the build type of
# this build (a recipe passes it after debhelper's None: MinSizeRel for the
# device builds). Built twice, with those flags and with the same without -g:
# the stripped programs must be the same but for their build IDs (which hash
# the debug information), and the one with -g within the budget
# (cmake/check-size.cmake). Run with -DSOURCE=... -DWORK=a directory of its
# own -DTOOLCHAIN=the toolchain file (or empty) -DBUILD_TYPE=...
# -DSTATIC=ON|OFF, and check-size.cmake's variables but PROGRAM.
execute_process(COMMAND ${COMPILER} -dumpmachine OUTPUT_VARIABLE triple
                OUTPUT_STRIP_TRAILING_WHITESPACE)
find_program(dpkg_architecture dpkg-architecture)
if(NOT dpkg_architecture)
  message(STATUS "no dpkg-architecture: skipped")
  cmake_language(EXIT 77)
endif()
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${dpkg_architecture} -t ${triple} -c dpkg-buildflags --get ${kind}
    OUTPUT_VARIABLE ${kind} ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} fails for ${triple}")
  endif()
endforeach()
if(NOT CXXFLAGS MATCHES "(^| )-g( |$)")
  message(FATAL_ERROR "Debian's CXXFLAGS for ${triple} have no -g: ${CXXFLAGS}")
endif()
string(REGEX REPLACE "(^| )-g( |$)" " " CXXFLAGS_without_g "${CXXFLAGS}")
message(STATUS "Debian's flags for ${triple}: CPPFLAGS=${CPPFLAGS} CXXFLAGS=${CXXFLAGS} LDFLAGS=${LDFLAGS}")

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(toolchain)
if(TOOLCHAIN)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
foreach(variant with_g without_g)
  if(variant STREQUAL with_g)
    set(cxxflags "${CXXFLAGS}")
  else()
    set(cxxflags "${CXXFLAGS_without_g}")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "CPPFLAGS=${CPPFLAGS}" "CXXFLAGS=${cxxflags}" "LDFLAGS=${LDFLAGS}"
            ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/${variant} -G Ninja ${toolchain}
            -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DBUILD_TESTING=OFF -DINSTALL_COMPLETE_STATIC=${STATIC}
            -DCMAKE_INSTALL_PREFIX=/usr
    OUTPUT_FILE ${WORK}/${variant}.log ERROR_FILE ${WORK}/${variant}.log RESULT_VARIABLE failed)
  if(NOT failed)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/${variant} --target install-complete
                    OUTPUT_FILE ${WORK}/${variant}-build.log ERROR_FILE ${WORK}/${variant}-build.log
                    RESULT_VARIABLE failed)
  endif()
  if(failed)
    file(READ ${WORK}/${variant}.log log)
    if(EXISTS ${WORK}/${variant}-build.log)
      file(READ ${WORK}/${variant}-build.log build_log)
      string(APPEND log "${build_log}")
    endif()
    message(FATAL_ERROR "the build with Debian's flags (${variant}) fails:\n${log}")
  endif()
  set(program_${variant} ${WORK}/${variant}/install-complete/install-complete)
  execute_process(COMMAND ${STRIP} --remove-section=.note.gnu.build-id -o ${WORK}/${variant}.nobuildid
                          ${program_${variant}} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot strip ${program_${variant}}")
  endif()
  file(SIZE ${WORK}/${variant}.nobuildid size_${variant})
endforeach()
file(SHA256 ${WORK}/with_g.nobuildid with_g)
file(SHA256 ${WORK}/without_g.nobuildid without_g)
# The packages are dynamic, and there -g must change nothing. A static
# program's C library code is laid out by the linker around the LTO output,
# where -g has been seen to move a few instructions (17 bytes on armhf) at
# the same size: there the size must be the same.
if(NOT with_g STREQUAL without_g AND (NOT STATIC OR NOT size_with_g EQUAL size_without_g))
  message(FATAL_ERROR "-g changes the stripped program: ${size_with_g} bytes with it, "
                      "${size_without_g} without (build IDs left out)")
endif()
message(STATUS "-g leaves the stripped program as it is (${size_with_g} bytes without its build ID)")
set(PROGRAM ${program_with_g})
include(${CMAKE_CURRENT_LIST_DIR}/check-size.cmake)
