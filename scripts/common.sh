# Shared by the build scripts: the packages of a native build, and its steps.
build_packages=(cmake ninja-build g++ make)

configure_and_build() {
  local preset=$1
  cmake --preset "$preset"
  cmake --build --preset "$preset"
}
