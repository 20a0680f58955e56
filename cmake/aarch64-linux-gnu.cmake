# Cross build for 64-bit ARM Linux (AArch64, ARMv8-A and later, Debian's
# arm64), with Debian's g++-aarch64-linux-gnu: for boards whose kernel runs no
# 32-bit programs (CONFIG_COMPAT off) or whose cores have no AArch32 at all.
set(ARM_TRIPLE aarch64-linux-gnu)
set(ARM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/arm-linux.cmake)
