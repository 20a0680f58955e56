# Shared by the build scripts: the packages of the builds, and their steps.
# pkg-config and systemd (its systemd.pc): the unit goes where systemd keeps
# units, which the first configure asks pkg-config.
build_packages=(cmake ninja-build g++ make googletest pkg-config systemd)
arm_packages=(g++-arm-linux-gnueabihf g++-arm-linux-gnueabi g++-aarch64-linux-gnu qemu-user)
# devscripts has hardening-check; checksec checks the same from another side;
# debhelper and build-essential build the package of docs/building.md's
# Debian recipe.
package_packages=(dpkg-dev man-db lintian devscripts checksec git debhelper build-essential)
# The emulated ARM machines (scripts/arm-machine); qemu-system-arm has
# qemu-system-aarch64 too, and systemctl enables the unit in the systemd guest.
machine_packages=(qemu-system-arm cpio python3 systemd)
check_packages=(clang libclang-rt-14-dev clang-format clang-tidy cppcheck)

configure_and_build() {
  local preset=$1
  cmake --preset "$preset"
  cmake --build --preset "$preset"
}

# A script's stages, timed: `stage NAME` ends the stage before (printing its
# wall-clock time) and begins NAME; the EXIT trap that stage_times_on_exit
# sets ends the last one and prints every stage's time in a table, the one
# that failed marked as such. `alongside [-n NICENESS] NAME COMMAND...` starts
# a stage in the background, niced (19 unless told) so that it only takes a
# core the foreground leaves idle, its output kept in build/logs/NAME.log; `await NAME` waits for it
# (bounded: the command is stopped after `alongside_limit` seconds), shows
# its output, its own time and how long the foreground waited for it, and
# fails as it failed.
stage_names=()
stage_times=()
stage_name=""
stage_began=0
alongside_limit=3600
declare -A alongside_pid
stage_clock() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }
stage_record() {
  stage_names+=("$1")
  stage_times+=("$2")
  echo "--- $1: $(stage_clock "$2")"
}
stage_end() {
  [ -n "$stage_name" ] || return 0
  stage_record "$stage_name${1:+ ($1)}" $((SECONDS - stage_began))
  stage_name=""
}
stage() {
  stage_end
  stage_name=$1
  stage_began=$SECONDS
  echo "=== $1"
}
alongside() {
  local niceness=19
  [ "$1" != -n ] || { niceness=$2; shift 2; }
  local name=$1
  shift
  mkdir -p build/logs
  echo "=== $name: started alongside, output in build/logs/$name.log"
  (
    began=$SECONDS status=0
    timeout -k 10 "$alongside_limit" nice -n "$niceness" "$@" >"build/logs/$name.log" 2>&1 </dev/null &
    echo $! >"build/logs/$name.pid"
    wait $! || status=$?
    echo $((SECONDS - began)) >"build/logs/$name.seconds"
    exit $status
  ) &
  alongside_pid[$name]=$!
}
await() {
  local name=$1 status=0 waited=$SECONDS
  stage_end
  echo "=== $name (alongside): waiting for it"
  wait "${alongside_pid[$name]}" || status=$?
  unset "alongside_pid[$name]"
  cat "build/logs/$name.log"
  [ "$status" -ne 124 ] || echo "$name: still running after $alongside_limit s, stopped"
  stage_record "$name (alongside$([ "$status" -eq 0 ] || echo ", failed"); waited for it $(
    stage_clock $((SECONDS - waited))))" "$(cat "build/logs/$name.seconds" 2>/dev/null || echo 0)"
  return "$status"
}
stage_summary() {
  local status=$1 i
  stage_end "$([ "$status" -eq 0 ] || echo failed)"
  for name in "${!alongside_pid[@]}"; do  # left running by a failure
    kill "$(cat "build/logs/$name.pid")" 2>/dev/null || true
    echo "--- $name (alongside): stopped unfinished, output in build/logs/$name.log"
  done
  echo "=== time by stage (wall clock, m:ss; those alongside overlap others)"
  for i in "${!stage_names[@]}"; do
    printf '%8s  %s\n' "$(stage_clock "${stage_times[$i]}")" "${stage_names[$i]}"
  done
  printf '%8s  %s\n' "$(stage_clock "$SECONDS")" "in all"
}
stage_times_on_exit() { trap 'stage_summary $?' EXIT; }
