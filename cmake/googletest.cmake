# GoogleTest for the tests: an installed one (Debian's libgtest-dev) where it
# is found for the target, else built here from the sources (Debian's
# googletest), which is what a cross build uses.
find_package(GTest)
if(NOT GTest_FOUND)
  set(GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
  if(NOT EXISTS ${GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "The tests need GoogleTest, installed or as sources in "
                        "GOOGLETEST_SOURCE_DIR (${GOOGLETEST_SOURCE_DIR}); on Debian, install "
                        "libgtest-dev or googletest, or configure with -DBUILD_TESTING=OFF.")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()
