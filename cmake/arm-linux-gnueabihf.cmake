# Cross build for 32-bit ARM Linux, hard-float EABI (ARMv7-A and later,
# Debian's armhf), with Debian's g++-arm-linux-gnueabihf.
set(ARM_TRIPLE arm-linux-gnueabihf)
set(ARM_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/arm-linux.cmake)
