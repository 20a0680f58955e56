# The size budget of the stripped install-complete, a property of the program
# for each device architecture, held by every build for size (-Os or -Oz:
# MinSizeRel, a builder's -Os) whoever builds it: the presets, a Debian
# package's build, a Buildroot or Yocto recipe. The build checks it as it
# links the program (the target install-complete-size-budget, in every build
# with a budget, its tests built or not; INSTALL_COMPLETE_SIZE_BUDGET_FATAL=OFF
# makes it a warning), and so does the test install_complete_size_budget,
# which prints the figures.
#
# Why a budget: the program goes into the flash of small devices beside the
# image's installer, and on 32-bit ARM the file is whole pages: the RELRO data
# (GOT, dynamic section, vtables) ends on a page boundary, so that code
# growing past the page it ends on moves the file a whole 4 KiB page on. Each
# dynamic budget leaves a normal change room: at least a page of code (4 KiB
# on armhf and armel, some 40 KiB on arm64, whose segments are 64 KiB
# aligned) beyond the program as measured (docs/building.md). Clear, checked
# code comes first: a change that needs more raises the budget, with its
# reason, and no check is traded for bytes under it.
#
# A static program is mostly the C library's own static floor, which moves
# with glibc's version: its budget is a ratio to the empty static C program
# (int main(void) { return 0; }, -Os, linked as the program is, stripped),
# built by the check itself with the same compiler.
set(INSTALL_COMPLETE_SIZE_BUDGET "" CACHE STRING
    "Budget of the stripped install-complete: bytes, or a ratio to the empty static program (1.4x); empty: the project's own for the target when the build is for size; OFF: none")

if(INSTALL_COMPLETE_TARGET MATCHES "^arm.*-gnueabihf$")
  set(INSTALL_COMPLETE_DEBIAN_ARCH armhf)
elseif(INSTALL_COMPLETE_TARGET MATCHES "^arm.*-gnueabi$")
  set(INSTALL_COMPLETE_DEBIAN_ARCH armel)
elseif(INSTALL_COMPLETE_TARGET MATCHES "^aarch64-")
  set(INSTALL_COMPLETE_DEBIAN_ARCH arm64)
elseif(INSTALL_COMPLETE_TARGET MATCHES "^x86_64-")
  set(INSTALL_COMPLETE_DEBIAN_ARCH amd64)
else()
  set(INSTALL_COMPLETE_DEBIAN_ARCH "")
endif()

# Dynamic: bytes (armhf 60 KiB, armel 80 KiB, arm64 136 KiB), each a page
# and more of code room beyond the program as it is: the box taken under an
# init's script, the screen put back and the child's parent-death start took
# the 32-bit programs a page on; armel's preset program then crossed another
# page (a page larger than the same code with Debian's flags), with less than
# a page left under 76 KiB, and its budget went a page on; the job's loop, the
# relay's writes that never wait and the screen put back on a fault took the
# armhf program a page on, with less than a page left under 56 KiB, and its
# budget went a page on. Static: the ratio to the empty static program, for
# every architecture.
set(dynamic_budget_armhf 61440)
set(dynamic_budget_armel 81920)
set(dynamic_budget_arm64 139264)
set(static_budget 1.40x)

if(INSTALL_COMPLETE_STATIC)
  if(INSTALL_COMPLETE_HAVE_STATIC_PIE)
    set(static_link "-fPIE;-static-pie")
  else()
    set(static_link -static)
  endif()
else()
  set(static_link "")
endif()

set(size_budget "")
set(size_budget_reason "")
if(INSTALL_COMPLETE_SIZE_BUDGET STREQUAL "")
  if(INSTALL_COMPLETE_SANITIZE)
    set(size_budget_reason "a sanitizer build")
  elseif(NOT INSTALL_COMPLETE_FOR_SIZE)
    set(size_budget_reason "the build is not for size (its last -O is not -Os or -Oz)")
  elseif(INSTALL_COMPLETE_STATIC AND INSTALL_COMPLETE_DEBIAN_ARCH MATCHES "^(armhf|armel|arm64)$")
    set(size_budget ${static_budget})
  elseif(DEFINED dynamic_budget_${INSTALL_COMPLETE_DEBIAN_ARCH})
    set(size_budget ${dynamic_budget_${INSTALL_COMPLETE_DEBIAN_ARCH}})
  else()
    set(size_budget_reason "no budget for ${INSTALL_COMPLETE_TARGET}")
  endif()
elseif(NOT INSTALL_COMPLETE_SIZE_BUDGET)
  set(size_budget_reason "INSTALL_COMPLETE_SIZE_BUDGET=${INSTALL_COMPLETE_SIZE_BUDGET}")
else()
  set(size_budget ${INSTALL_COMPLETE_SIZE_BUDGET})
endif()
if(size_budget MATCHES "x$")
  message(STATUS "install-complete: size budget ${size_budget} the empty static program")
elseif(size_budget)
  message(STATUS "install-complete: size budget ${size_budget} bytes stripped")
else()
  message(STATUS "install-complete: no size budget: ${size_budget_reason}")
endif()
