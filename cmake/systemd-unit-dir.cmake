# Where the install puts the systemd unit, decided for the install's own
# prefix: sets systemd_unit_dir_code, the install-time code that sets
# install_complete_unit_dir (absolute, DESTDIR not in it), and says at
# configure time what it will be.
#
# systemd says where it keeps units in its systemd.pc, as the target's
# pkg-config finds it: systemdsystemunitdir, for systemd's own prefix
# (/lib/systemd/system on Debian 12, whose prefix is /usr), and the same with
# its prefixes redefined (prefix, rootprefix), for any other prefix, as
# projects that take the directory from pkg-config do. The target's
# pkg-config is the one named (PKG_CONFIG_EXECUTABLE, which debhelper sets to
# /usr/bin/<triplet>-pkg-config in a cross build, or the environment's
# PKG_CONFIG), else <triplet>-pkg-config, else (native) pkg-config.
# Where that is missing, the build machine's pkg-config is asked, in a cross
# build with the target's directories, as Debian's cross pkg-config asks it:
# so a cross build puts the unit where the native build for the same system
# does.
set(placeholder install-complete-prefix)

function(install_complete_normal_prefix out path)
  cmake_path(NORMAL_PATH path)
  string(REGEX REPLACE "(.)/+$" "\\1" path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# A directory that an earlier configure worked out and kept, as its cache
# entry, is not the builder's: worked out again.
if(DEFINED CACHE{INSTALL_COMPLETE_SYSTEMD_UNIT_DIR_REASON})
  if(NOT INSTALL_COMPLETE_SYSTEMD_UNIT_DIR_REASON STREQUAL "as given")
    set_property(CACHE INSTALL_COMPLETE_SYSTEMD_UNIT_DIR PROPERTY VALUE "")
    set(INSTALL_COMPLETE_SYSTEMD_UNIT_DIR "")
  endif()
  unset(INSTALL_COMPLETE_SYSTEMD_UNIT_DIR_REASON CACHE)
endif()

if(NOT INSTALL_COMPLETE_SYSTEMD_UNIT_DIR STREQUAL "")
  set(systemd_unit_dir_code "
    set(install_complete_unit_dir [[${INSTALL_COMPLETE_SYSTEMD_UNIT_DIR}]])
    cmake_path(ABSOLUTE_PATH install_complete_unit_dir BASE_DIRECTORY \"\${CMAKE_INSTALL_PREFIX}\" NORMALIZE)")
  set(shown ${INSTALL_COMPLETE_SYSTEMD_UNIT_DIR})
  cmake_path(ABSOLUTE_PATH shown BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE)
  message(STATUS "install-complete: the systemd unit goes to ${shown} "
                 "(INSTALL_COMPLETE_SYSTEMD_UNIT_DIR as given)")
  return()
endif()

set(pkg_config "")
set(pkg_config_env "")
set(source "")
if(PKG_CONFIG_EXECUTABLE)
  set(named ${PKG_CONFIG_EXECUTABLE})
elseif(NOT "$ENV{PKG_CONFIG}" STREQUAL "")
  # As CMake's FindPkgConfig takes it.
  set(named $ENV{PKG_CONFIG})
elseif(CMAKE_CROSSCOMPILING)
  set(named ${INSTALL_COMPLETE_TARGET}-pkg-config)
else()
  set(named pkg-config)
endif()
find_program(found_pkg_config NAMES ${named} NO_CACHE)
if(found_pkg_config)
  set(pkg_config ${found_pkg_config})
  set(source "${found_pkg_config}")
else()
  find_program(found_pkg_config NAMES pkg-config pkgconf NO_CACHE NO_CMAKE_FIND_ROOT_PATH)
  if(found_pkg_config AND NOT CMAKE_CROSSCOMPILING)
    set(pkg_config ${found_pkg_config})
    set(source "${found_pkg_config}, there being no ${named}")
  elseif(found_pkg_config)
    set(pkg_config ${found_pkg_config})
    if(DEFINED ENV{PKG_CONFIG_LIBDIR})
      set(source "${found_pkg_config} with PKG_CONFIG_LIBDIR as set, there being no ${named}")
    else()
      set(target_dirs /usr/local/lib/${INSTALL_COMPLETE_TARGET}/pkgconfig /usr/local/share/pkgconfig
                      /usr/lib/${INSTALL_COMPLETE_TARGET}/pkgconfig /usr/share/pkgconfig)
      string(JOIN : target_dirs ${target_dirs})
      set(pkg_config_env "PKG_CONFIG_LIBDIR=${target_dirs}")
      set(source "${found_pkg_config} with the target's directories, there being no ${named}")
    endif()
  endif()
endif()

# A variable of systemd.pc, the sysroot that pkgconf puts in front of its
# paths taken off: the unit's place is the one on the target.
function(install_complete_systemd_variable out variable)
  set(value "")
  if(pkg_config)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env ${pkg_config_env} ${pkg_config} ${ARGN}
                            --variable=${variable} systemd
                    OUTPUT_VARIABLE value ERROR_QUIET RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(failed)
      set(value "")
    endif()
  endif()
  if(value AND NOT "$ENV{PKG_CONFIG_SYSROOT_DIR}" STREQUAL "")
    string(REGEX REPLACE "/+$" "" sysroot "$ENV{PKG_CONFIG_SYSROOT_DIR}")
    string(FIND "${value}" "${sysroot}/" at)
    if(sysroot AND at EQUAL 0)
      string(LENGTH "${sysroot}" length)
      string(SUBSTRING "${value}" ${length} -1 value)
    endif()
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

install_complete_systemd_variable(system_unit_dir systemdsystemunitdir)
install_complete_systemd_variable(system_prefix prefix)
install_complete_systemd_variable(prefixed_unit_dir systemdsystemunitdir
  --define-variable=prefix=${placeholder} --define-variable=rootprefix=${placeholder})
# Under another prefix: systemd's directory relative to its prefix, else
# systemd's default place under a prefix.
set(relative_unit_dir lib/systemd/system)
if(prefixed_unit_dir MATCHES "^${placeholder}/+(.+)$")
  set(relative_unit_dir ${CMAKE_MATCH_1})
endif()
if(system_unit_dir AND IS_ABSOLUTE "${system_unit_dir}" AND IS_ABSOLUTE "${system_prefix}")
  install_complete_normal_prefix(system_prefix "${system_prefix}")
  set(reason "systemd's systemdsystemunitdir from ${source}")
else()
  set(system_unit_dir "")
  set(system_prefix "")
  if(NOT pkg_config)
    set(reason "no ${named} found, and systemd's default place")
  else()
    set(reason "${source} finds no systemd.pc, and systemd's default place")
  endif()
endif()

set(systemd_unit_dir_code "
  set(install_complete_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  cmake_path(NORMAL_PATH install_complete_prefix)
  string(REGEX REPLACE \"(.)/+\$\" \"\\\\1\" install_complete_prefix \"\${install_complete_prefix}\")
  if(NOT [[${system_unit_dir}]] STREQUAL \"\" AND install_complete_prefix STREQUAL [[${system_prefix}]])
    set(install_complete_unit_dir [[${system_unit_dir}]])
  else()
    set(install_complete_unit_dir \"\${install_complete_prefix}/${relative_unit_dir}\")
    cmake_path(NORMAL_PATH install_complete_unit_dir)
  endif()")

install_complete_normal_prefix(configured_prefix "${CMAKE_INSTALL_PREFIX}")
if(system_unit_dir AND configured_prefix STREQUAL system_prefix)
  set(shown "${system_unit_dir}, systemd's own for the prefix ${configured_prefix}")
  set(elsewhere "under another prefix, ${relative_unit_dir} under it")
else()
  set(shown ${configured_prefix}/${relative_unit_dir})
  cmake_path(NORMAL_PATH shown)
  set(shown "${shown}, under the prefix ${configured_prefix}")
  if(system_unit_dir)
    set(elsewhere "under ${system_prefix}, systemd's prefix, ${system_unit_dir}")
  else()
    set(elsewhere "under another prefix, ${relative_unit_dir} under it")
  endif()
endif()
message(STATUS "install-complete: the systemd unit goes to ${shown}, and ${elsewhere} "
               "(${reason}; -DINSTALL_COMPLETE_SYSTEMD_UNIT_DIR= names it)")
