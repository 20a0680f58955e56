# Fails when the program lacks the hardening that cmake/hardening.cmake gives
# every build, and says which: a toolchain file, a link option or a compiler
# can each take part of it away without a word. Run with -DPROGRAM=...
# -DLIBRARIES=the project's static libraries, comma-separated -DREADELF=...
# -DSTATIC=ON|OFF -DSTATIC_PIE=ON|OFF -DCONTROL_FLOW=the marking that every
# object of those libraries must carry ("x86 feature: IBT, SHSTK", "AArch64
# feature: BTI, PAC"; empty: none on this target).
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

# Control-flow protection, in the project's own objects: the program's own
# marking is the one that all its objects share, and the C library's start
# files may have none (Debian 12's have none).
set(unmarked)
if(CONTROL_FLOW)
  foreach(library IN LISTS libraries)
    readelf(--notes ${library} notes)
    string(REGEX MATCHALL "\nFile: [^\n]*" members "${notes}")
    string(REGEX MATCHALL "Properties: ${CONTROL_FLOW}" marked "${notes}")
    list(LENGTH members member_count)
    list(LENGTH marked marked_count)
    if(NOT member_count EQUAL marked_count)
      list(APPEND unmarked "${library} (${marked_count} of ${member_count} objects)")
    endif()
  endforeach()
endif()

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
if(unmarked)
  list(APPEND missing "control-flow protection (${CONTROL_FLOW} in ${unmarked})")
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
if(CONTROL_FLOW)
  set(linking "${linking}, ${CONTROL_FLOW} in its own objects")
endif()
message(STATUS "${PROGRAM}: RELRO, stack protector, ${linking}")
