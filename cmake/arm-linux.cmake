# The part of the 32-bit ARM toolchain files that is the same for each ARM
# flavour; they set ARM_TRIPLE (the compilers' prefix) and include this.
# Programs built here run on the build machine under user-mode QEMU, with the
# cross sysroot as their library prefix, where qemu-arm is installed; without
# it the programs still build, and the project says that its tests need it.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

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
set(ARM_EMULATOR_CPU "" CACHE STRING "CPU for qemu-arm to emulate; empty: qemu's default")
find_program(QEMU_ARM qemu-arm)
if(QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_ARM} -L ${ARM_SYSROOT})
  if(ARM_EMULATOR_CPU)
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -cpu ${ARM_EMULATOR_CPU})
  endif()
endif()
