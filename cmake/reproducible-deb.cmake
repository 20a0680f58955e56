# Run by cpack before each package is built, on the staging tree, and after,
# on the .deb itself, so that the package does not depend on when, where or
# under which umask it was made. CPack takes its times from SOURCE_DATE_EPOCH
# (the changelog's latest entry unless the caller sets it), but the modes of
# the directories it creates and of the archive's own members from the umask.
if(NOT DEFINED CPACK_PACKAGE_FILES)
  if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(ENV{SOURCE_DATE_EPOCH} ${CPACK_INSTALL_COMPLETE_SOURCE_DATE_EPOCH})
  endif()
  file(GLOB_RECURSE directories LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
  foreach(directory IN LISTS directories)
    if(IS_DIRECTORY ${directory})
      file(CHMOD ${directory} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
           GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
  return()
endif()

# A .deb is an ar archive of three members. It is written again here as
# dpkg-deb writes one, each member's mode 0644, from its members as CPack made
# them: ar's headers are text, and the members are copied as they are.
function(field value width out)
  string(LENGTH "${value}" length)
  math(EXPR padding "${width} - ${length}")
  string(REPEAT " " ${padding} spaces)
  set(${out} "${${out}}${value}${spaces}" PARENT_SCOPE)
endfunction()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(work ${deb}.members)
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${deb} WORKING_DIRECTORY ${work}
                  RESULT_VARIABLE failed)
  file(GLOB control RELATIVE ${work} ${work}/control.tar*)
  file(GLOB data RELATIVE ${work} ${work}/data.tar*)
  if(failed OR NOT EXISTS ${work}/debian-binary OR NOT control OR NOT data)
    message(FATAL_ERROR "cannot read the members of ${deb}")
  endif()
  file(WRITE ${work}/archive "!<arch>\n")
  file(WRITE ${work}/padding "\n")
  set(parts ${work}/archive)
  foreach(member debian-binary ${control} ${data})
    file(SIZE ${work}/${member} size)
    set(header "")
    field(${member} 16 header)
    field($ENV{SOURCE_DATE_EPOCH} 12 header)
    field(0 6 header)
    field(0 6 header)
    field(100644 8 header)
    field(${size} 10 header)
    file(WRITE ${work}/${member}.header "${header}`\n")
    list(APPEND parts ${work}/${member}.header ${work}/${member})
    math(EXPR odd "${size} % 2")
    if(odd)
      list(APPEND parts ${work}/padding)
    endif()
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -E cat ${parts} OUTPUT_FILE ${deb}.rewritten
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot write ${deb} again")
  endif()
  file(RENAME ${deb}.rewritten ${deb})
  file(REMOVE_RECURSE ${work})
endforeach()
