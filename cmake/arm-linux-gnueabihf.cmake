# Cross build for 32-bit ARM Linux, hard-float (ARMv7-A), with Debian's
# g++-arm-linux-gnueabihf. Programs built here run on the build machine under
# user-mode QEMU, with the cross sysroot as their library prefix.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(ARM_TRIPLE arm-linux-gnueabihf)
set(ARM_SYSROOT /usr/${ARM_TRIPLE} CACHE PATH "Libraries of the target")

set(CMAKE_C_COMPILER ${ARM_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ARM_TRIPLE}-g++)
set(CMAKE_STRIP ${ARM_TRIPLE}-strip CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH ${ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QEMU_ARM qemu-arm REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_ARM} -L ${ARM_SYSROOT})
