# Cross build for 32-bit ARM Linux, soft-float EABI (ARMv5TE and later,
# Debian's armel), with Debian's g++-arm-linux-gnueabi: the code runs on every
# 32-bit ARM Linux EABI core, ARMv5 and ARMv6 boards included.
set(ARM_TRIPLE arm-linux-gnueabi)
set(ARM_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/arm-linux.cmake)
