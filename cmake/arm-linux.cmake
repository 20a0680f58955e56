# The part of the ARM toolchain files that is the same for each flavour, 32-bit
# and 64-bit; they set ARM_TRIPLE (the compilers' prefix) and ARM_PROCESSOR
# (arm or aarch64, which also names the emulator) and include this.
# Programs built here run on the build machine under user-mode QEMU, with the
# cross sysroot as their library prefix, where qemu-arm (qemu-aarch64) is
# installed; without it the programs still build, and the project says that
# its tests need it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${ARM_PROCESSOR})

set(ARM_SYSROOT /usr/${ARM_TRIPLE} CACHE PATH "Libraries of the target")

set(CMAKE_C_COMPILER ${ARM_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ARM_TRIPLE}-g++)
set(CMAKE_STRIP ${ARM_TRIPLE}-strip CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH ${ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The emulated CPU, so that the suites run on each generation of ARM core
# that a build is for (the presets set it; `qemu-arm -cpu help` lists them).
set(ARM_EMULATOR_CPU "" CACHE STRING "CPU for qemu-${ARM_PROCESSOR} to emulate; empty: qemu's default")
find_program(ARM_QEMU qemu-${ARM_PROCESSOR})
if(ARM_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ARM_QEMU} -L ${ARM_SYSROOT})
  if(ARM_EMULATOR_CPU)
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -cpu ${ARM_EMULATOR_CPU})
  endif()
endif()
