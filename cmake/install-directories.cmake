# Run at install time, before the files are installed: makes each destination
# directory that does not exist yet, and gives every directory it makes the
# mode 0755. CMake's own mkdir leaves out what the umask masks, so that under
# umask 077 the installed tree would be 0700. Set `destinations` first (the
# install directories, relative to the prefix or absolute).
foreach(destination IN LISTS destinations)
  cmake_path(ABSOLUTE_PATH destination BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}")
  set(path "$ENV{DESTDIR}${destination}")
  cmake_path(NORMAL_PATH path)
  string(REGEX REPLACE "(.)/$" "\\1" path "${path}")
  set(missing)
  while(NOT EXISTS "${path}")
    list(PREPEND missing "${path}")
    cmake_path(GET path PARENT_PATH parent)
    if(parent STREQUAL path)
      break()
    endif()
    set(path "${parent}")
  endwhile()
  foreach(directory IN LISTS missing)
    file(MAKE_DIRECTORY "${directory}")
    file(CHMOD "${directory}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
endforeach()
