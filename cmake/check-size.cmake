# Fails when the stripped program is larger than its budget
# (cmake/size-budget.cmake), and says so with the sizes; run with
# -DPROGRAM=... -DSTRIP=... -DREADELF=... -DSTATIC=ON|OFF -DBUDGET=bytes, or
# -DBUDGET=a ratio to the empty static program (1.40x) with -DCOMPILER=the C++
# compiler and -DLINK=its static link options (-static, or -fPIE;-static-pie).
# -DFATAL=OFF warns instead where the program is over its budget only;
# -DREPORT=a file gets the figures' line.
set(stripped "${PROGRAM}.stripped")
execute_process(COMMAND ${STRIP} -o ${stripped} ${PROGRAM} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot strip ${PROGRAM}")
endif()
file(SIZE ${PROGRAM} unstripped_size)
file(SIZE ${stripped} stripped_size)
math(EXPR stripped_kib "${stripped_size} / 1024")

if(BUDGET MATCHES "^([0-9]+)\\.([0-9][0-9])x$")
  # The empty static C program, linked as the program is.
  get_filename_component(work ${PROGRAM} DIRECTORY)
  set(empty ${work}/empty-static)
  file(WRITE ${empty}.c "int main(void) { return 0; }\n")
  execute_process(COMMAND ${COMPILER} -x c -Os ${LINK} -o ${empty} ${empty}.c RESULT_VARIABLE failed)
  if(NOT failed)
    execute_process(COMMAND ${STRIP} ${empty} RESULT_VARIABLE failed)
  endif()
  if(failed)
    message(FATAL_ERROR "cannot build the empty static program with ${COMPILER} ${LINK}")
  endif()
  file(SIZE ${empty} empty_size)
  set(hundredths "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
  math(EXPR budget_bytes "${empty_size} * ${hundredths} / 100")
  math(EXPR ratio_thousandths "${stripped_size} * 1000 / ${empty_size}")
  math(EXPR whole "${ratio_thousandths} / 1000")
  math(EXPR fraction "${ratio_thousandths} % 1000 + 1000")
  string(SUBSTRING ${fraction} 1 3 fraction)
  set(against "${whole}.${fraction} x the empty static program (${empty_size} bytes); budget ${BUDGET}, ${budget_bytes} bytes")
else()
  set(budget_bytes ${BUDGET})
  math(EXPR budget_kib "${BUDGET} / 1024")
  set(against "budget ${BUDGET} bytes (${budget_kib} KiB)")
endif()
math(EXPR room "${budget_bytes} - ${stripped_size}")
set(figures "install-complete: ${stripped_size} bytes stripped (${stripped_kib} KiB), ${unstripped_size} unstripped; ${against}; ${room} bytes of room")
message(STATUS "${figures}")

# A static program must need no shared library at all, a dynamic one the C
# library only, unless the build links libstdc++ and libgcc as shared
# libraries (INSTALL_COMPLETE_STATIC_RUNTIME=OFF).
execute_process(COMMAND ${READELF} --dynamic ${stripped} OUTPUT_VARIABLE dynamic)
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dynamic}")
if(STATIC AND needed)
  message(FATAL_ERROR "the static build needs shared libraries: ${needed}")
endif()
if(NOT SHARED_RUNTIME)
  foreach(library IN LISTS needed)
    if(NOT library MATCHES "\\[(libc\\.so\\.6|ld-linux[^]]*)\\]")
      message(FATAL_ERROR "install-complete needs more than the C library: ${library}")
    endif()
  endforeach()
endif()
if(stripped_size GREATER budget_bytes)
  math(EXPR over "${stripped_size} - ${budget_bytes}")
  set(over "install-complete is over its budget by ${over} bytes (docs/building.md, Sizes)")
  if(DEFINED FATAL AND NOT FATAL)
    message(WARNING "${over}; INSTALL_COMPLETE_SIZE_BUDGET_FATAL=OFF: the build goes on")
  else()
    message(FATAL_ERROR "${over}; INSTALL_COMPLETE_SIZE_BUDGET_FATAL=OFF makes it a warning, "
                        "INSTALL_COMPLETE_SIZE_BUDGET=BYTES another budget")
  endif()
endif()
if(REPORT)
  file(WRITE ${REPORT} "${figures}\n")
endif()
