# Fails when the program lacks the hardening that cmake/hardening.cmake gives
# every build, and says which: a toolchain file, a link option or a compiler
# can each take part of it away without a word. Run with -DPROGRAM=...
# -DLIBRARIES=the project's static libraries, comma-separated -DREADELF=...
# -DSTATIC=ON|OFF -DSTATIC_PIE=ON|OFF.
function(readelf option file out)
  execute_process(COMMAND ${READELF} ${option} -W ${file} OUTPUT_VARIABLE report
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${READELF} ${option} cannot read ${file}")
  endif()
  set(${out} "${report}" PARENT_SCOPE)
endfunction()
readelf(--program-headers ${PROGRAM} segments)
readelf(--dynamic ${PROGRAM} dynamic)
# The project's own code calls the protector's failure (a static C library
# has it whether or not the program's code uses it).
string(REPLACE "," ";" libraries "${LIBRARIES}")
set(unprotected)
foreach(library IN LISTS libraries)
  readelf(--syms ${library} symbols)
  if(NOT symbols MATCHES " UND __stack_chk_fail\n")
    list(APPEND unprotected ${library})
  endif()
endforeach()

set(missing)
if(NOT segments MATCHES "\n  GNU_RELRO ")
  list(APPEND missing "RELRO (-z relro)")
endif()
# Bind now: ld writes it as FLAGS BIND_NOW or FLAGS_1 NOW. A static program
# without PIE has no dynamic section and nothing to bind.
if((NOT STATIC OR STATIC_PIE) AND NOT dynamic MATCHES "\\((FLAGS|FLAGS_1)\\)[^\n]*(BIND_NOW| NOW)")
  list(APPEND missing "immediate binding (-z now)")
endif()
if((NOT STATIC OR STATIC_PIE) AND NOT segments MATCHES "Elf file type is DYN")
  list(APPEND missing "PIE")
endif()
if(STATIC AND dynamic MATCHES "\\(NEEDED\\)")
  list(APPEND missing "a static link (it needs shared libraries)")
endif()
if(unprotected)
  list(APPEND missing "the stack protector (no call of __stack_chk_fail in ${unprotected})")
endif()
if(missing)
  list(JOIN missing ", " missing)
  message(FATAL_ERROR "${PROGRAM} is built without ${missing}")
endif()
if(NOT STATIC)
  set(linking PIE)
elseif(STATIC_PIE)
  set(linking static-pie)
else()
  set(linking "static, at a fixed address")
endif()
message(STATUS "${PROGRAM}: RELRO, stack protector, ${linking}")
