# Shared by the build scripts: the packages of the builds, and their steps.
build_packages=(cmake ninja-build g++ make googletest)
arm_packages=(g++-arm-linux-gnueabihf g++-arm-linux-gnueabi g++-aarch64-linux-gnu qemu-user)
# devscripts has hardening-check.
package_packages=(dpkg-dev man-db lintian devscripts git)
# The emulated ARM machines (scripts/arm-machine); qemu-system-arm has
# qemu-system-aarch64 too, and systemctl enables the unit in the systemd guest.
machine_packages=(qemu-system-arm cpio python3 systemd)
check_packages=(clang libclang-rt-14-dev clang-format clang-tidy cppcheck)

configure_and_build() {
  local preset=$1
  cmake --preset "$preset"
  cmake --build --preset "$preset"
}
