# Fails when the stripped program is larger than its budget, and says so with
# the sizes; run with -DPROGRAM=... -DSTRIP=... -DBUDGET=bytes -DSTATIC=ON|OFF.
set(stripped "${PROGRAM}.stripped")
execute_process(COMMAND ${STRIP} -o ${stripped} ${PROGRAM} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot strip ${PROGRAM}")
endif()
file(SIZE ${PROGRAM} unstripped_size)
file(SIZE ${stripped} stripped_size)
math(EXPR stripped_kib "${stripped_size} / 1024")
math(EXPR budget_kib "${BUDGET} / 1024")
message(STATUS "install-complete: ${stripped_size} bytes stripped (${stripped_kib} KiB), "
               "${unstripped_size} unstripped; budget ${BUDGET} bytes (${budget_kib} KiB)")

# A static program must need no shared library at all, a dynamic one the C
# library only (libstdc++ and libgcc are linked in).
string(REGEX REPLACE "strip$" "readelf" READELF "${STRIP}")
execute_process(COMMAND ${READELF} --dynamic ${stripped} OUTPUT_VARIABLE dynamic)
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dynamic}")
if(STATIC AND needed)
  message(FATAL_ERROR "the static build needs shared libraries: ${needed}")
endif()
foreach(library IN LISTS needed)
  if(NOT library MATCHES "\\[(libc\\.so\\.6|ld-linux[^]]*)\\]")
    message(FATAL_ERROR "install-complete needs more than the C library: ${library}")
  endif()
endforeach()
if(stripped_size GREATER BUDGET)
  math(EXPR over "${stripped_size} - ${BUDGET}")
  message(FATAL_ERROR "install-complete is over its budget by ${over} bytes")
endif()
