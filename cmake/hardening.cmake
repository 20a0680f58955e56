# Every program is built as the distributions build theirs: the stack
# protector, stack-clash protection, control-flow protection where the target
# has it (-fcf-protection on x86, -mbranch-protection on AArch64),
# _FORTIFY_SOURCE, full RELRO (-z relro -z now) and PIE, with its
# source paths mapped out of the binary so that it is the same from any
# directory. These are defaults: they go first on the command line, before
# the flags of an image builder (CXXFLAGS, CPPFLAGS and LDFLAGS from the
# environment, CMAKE_CXX_FLAGS and the linker flags of a toolchain file or the
# command line), which therefore still win. The static builds get the same,
# static-pie where the C library ships its start file (rcrt1.o).
include(CheckCXXSourceCompiles)
include(CheckCXXCompilerFlag)

# CMake reads CXXFLAGS and LDFLAGS but not CPPFLAGS; image builders pass the
# preprocessor's flags there, so they are taken as CMake takes CXXFLAGS: once,
# at the first configure.
set(INSTALL_COMPLETE_CPPFLAGS "$ENV{CPPFLAGS}" CACHE STRING
    "Preprocessor flags after the project's own (from CPPFLAGS at the first configure)")

string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)

set(hardening_compile -fstack-protector-strong)
# Stack-clash protection probes each page of a large frame, so that the stack
# cannot be stepped over its guard page into another mapping.
check_cxx_compiler_flag(-fstack-clash-protection INSTALL_COMPLETE_HAVE_STACK_CLASH)
if(INSTALL_COMPLETE_HAVE_STACK_CLASH)
  list(APPEND hardening_compile -fstack-clash-protection)
endif()
# Control-flow protection: on x86 the CET markings (indirect branch targets and
# the shadow stack); on AArch64 return addresses signed in each function that
# saves one (PAC, a no-op on cores before ARMv8.3) and BTI landing pads, which
# the kernel enforces only where every object linked in is marked for them.
# The processor is the toolchain's, or the compiler's target where the toolchain
# file names none (INSTALL_COMPLETE_TARGET_PROCESSOR).
if(INSTALL_COMPLETE_TARGET_PROCESSOR MATCHES "^(x86_64|amd64|AMD64|i[3-6]86)$")
  set(cf_flag -fcf-protection)
elseif(INSTALL_COMPLETE_TARGET_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(cf_flag -mbranch-protection=standard)
endif()
if(cf_flag)
  check_cxx_compiler_flag(${cf_flag} INSTALL_COMPLETE_HAVE_CONTROL_FLOW_PROTECTION)
  if(INSTALL_COMPLETE_HAVE_CONTROL_FLOW_PROTECTION)
    list(APPEND hardening_compile ${cf_flag})
    # The marking that the objects then carry (cmake/check-hardening.cmake).
    if(cf_flag STREQUAL "-fcf-protection")
      set(INSTALL_COMPLETE_CONTROL_FLOW_MARKING "x86 feature: IBT, SHSTK")
    else()
      set(INSTALL_COMPLETE_CONTROL_FLOW_MARKING "AArch64 feature: BTI, PAC")
    endif()
  endif()
endif()
set(hardening_link -Wl,-z,relro -Wl,-z,now)
set(hardening_program_link)
if(NOT INSTALL_COMPLETE_STATIC)
  list(APPEND hardening_compile -fPIE)
  set(hardening_program_link -pie)
endif()
# A static build is static-pie where the C library ships its start file for it
# (rcrt1.o), and then compiled with -fPIE as a dynamic one is, not with the
# compiler's default. A caller whose flags end in -fno-PIE (or -fno-pie) gets
# a static program at a fixed address: position-dependent code cannot be
# linked as static-pie.
if(INSTALL_COMPLETE_STATIC)
  string(REGEX MATCHALL "(^| )-f(no-)?(PIE|pie|PIC|pic)( |$)" pie_flags
         "${CMAKE_CXX_FLAGS} ${INSTALL_COMPLETE_CPPFLAGS} ${CMAKE_CXX_FLAGS_${build_type}}")
  list(POP_BACK pie_flags pie_flag)
  if(pie_flag MATCHES "-fno-")
    set(INSTALL_COMPLETE_HAVE_STATIC_PIE OFF)
  else()
    set(CMAKE_REQUIRED_FLAGS -fPIE)
    set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
    check_cxx_source_compiles("int main() { return 0; }" INSTALL_COMPLETE_HAVE_STATIC_PIE)
    unset(CMAKE_REQUIRED_FLAGS)
    unset(CMAKE_REQUIRED_LINK_OPTIONS)
  endif()
  if(INSTALL_COMPLETE_HAVE_STATIC_PIE)
    list(APPEND hardening_compile -fPIE)
    add_link_options(-static-pie)
  else()
    add_link_options(-static)
  endif()
endif()

# _FORTIFY_SOURCE needs optimisation (glibc warns without it and checks
# nothing), and the sanitizers check the same calls themselves: their
# interceptors do not see the checked variants that fortify calls instead.
# Whether the build optimises is the last -O of its flags, the caller's
# included, as the compiler reads them.
# A level that the caller gives (Debian's CPPFLAGS carry -D_FORTIFY_SOURCE=2),
# or a -U, is the caller's choice: the project then adds none, which would
# only be redefined with a warning.
# In the order of the compiler's command line: CMAKE_CXX_FLAGS (the caller's
# CXXFLAGS), CPPFLAGS, then the build type's own flags.
set(effective_flags "${CMAKE_CXX_FLAGS} ${INSTALL_COMPLETE_CPPFLAGS} ${CMAKE_CXX_FLAGS_${build_type}}")
string(REGEX MATCHALL "(^| )-O[^ ]*" optimisations "${effective_flags}")
list(POP_BACK optimisations optimisation)
# A build for size is one whose last -O is -Os or -Oz: MinSizeRel, or a
# builder's own -Os (Buildroot's default, with its Release flags of -DNDEBUG
# alone). It is the device's build: linked with link-time optimisation,
# without libstdc++'s assertions, and held to the size budget
# (cmake/size-budget.cmake).
if(optimisation MATCHES "^ ?-O(s|z)$")
  set(INSTALL_COMPLETE_FOR_SIZE ON)
else()
  set(INSTALL_COMPLETE_FOR_SIZE OFF)
endif()
if(NOT effective_flags MATCHES "(^| )-[DU] *_FORTIFY_SOURCE" AND optimisation
   AND NOT optimisation MATCHES "-O0$" AND NOT INSTALL_COMPLETE_SANITIZE)
  # Level 3 (checks with sizes known only at run time) where the compiler and
  # the C library both have it, which glibc's own headers tell.
  set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
  check_cxx_source_compiles([[
    #include <cstring>
    #if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
    #error "no _FORTIFY_SOURCE=3"
    #endif
    int main() { return 0; }]] INSTALL_COMPLETE_HAVE_FORTIFY_3)
  unset(CMAKE_REQUIRED_FLAGS)
  if(INSTALL_COMPLETE_HAVE_FORTIFY_3)
    set(fortify_level 3)
  else()
    set(fortify_level 2)
  endif()
  # -U first: some compilers define it themselves, and a second definition
  # would warn.
  list(APPEND hardening_compile -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${fortify_level})
endif()

# libstdc++'s checks of indexes, iterators and null pointers (operator[],
# front(), back()...), which abort on a violation. On for every build but the
# builds for size (-Os, -Oz: the size-budgeted device builds), where they cost
# a page on armhf; the tests have them in every build.
if(INSTALL_COMPLETE_FOR_SIZE)
  set(assertions_default OFF)
else()
  set(assertions_default ON)
endif()
option(INSTALL_COMPLETE_GLIBCXX_ASSERTIONS
       "Build with -D_GLIBCXX_ASSERTIONS (default: on unless the build is for size, -Os or -Oz)"
       ${assertions_default})
if(INSTALL_COMPLETE_GLIBCXX_ASSERTIONS)
  list(APPEND hardening_compile -D_GLIBCXX_ASSERTIONS)
endif()


# The binaries name their sources relative to the project's root, and their
# compiler's directory (the build directory) as ".", wherever the two are:
# the debug information and the build ID (a hash over it) come out the same.
# The later map is tried first, so the build directory's wins inside the
# source tree.
list(APPEND hardening_compile -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                              -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)

list(JOIN hardening_compile " " hardening_compile)
list(JOIN hardening_link " " hardening_link)
set(CMAKE_CXX_FLAGS "${hardening_compile} ${CMAKE_CXX_FLAGS} ${INSTALL_COMPLETE_CPPFLAGS}")
set(CMAKE_EXE_LINKER_FLAGS "${hardening_link} ${hardening_program_link} ${CMAKE_EXE_LINKER_FLAGS}")
foreach(kind SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS "${hardening_link} ${CMAKE_${kind}_LINKER_FLAGS}")
endforeach()
