#!/usr/bin/env python3
"""Boots an emulated 32-bit ARM machine with a build's programs and drives it
through its serial console: scripts/arm-machine is the way in (it installs what
this needs). Every failure is loud and ends with the console's tail.

  driver.py suite BUILD_DIR                  the build's test programs, stand-in
                                             dialogs and the real box on the console
  driver.py bench [--runs N] DYNAMIC_DIR STATIC_DIR
                                             install-complete's peak resident set
  driver.py architectures ...                the guest architectures those need
"""

import pathlib
import re
import shutil
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.dont_write_bytecode = True  # nothing written beside the scripts
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from console import Console, MachineFailure  # noqa: E402
from guest import Guest, build_architecture  # noqa: E402
import checks  # noqa: E402

SUITE_TIMEOUT = 20 * 60  # a hang, not a slow machine: the suite takes a few minutes
BENCH_TIMEOUT = 10 * 60
BOX_TIMEOUT = 5 * 60


def suite_inittab(console_device):
    """The suite, then install-complete started on the console the way an
    image's init would start it, then the terminal cases, then power-off."""
    return (f"::sysinit:/machine/suite\n"
            f"{console_device}::wait:/usr/bin/install-complete\n"
            f"{console_device}::wait:/machine/console-cases\n"
            f"::wait:/machine/power-off\n")


def bench_inittab(_console_device):
    return "::sysinit:/machine/peak-resident\n::wait:/machine/power-off\n"


def suite_files(build):
    """The build's test programs and every helper they start, for one directory."""
    programs = sorted(p for p in build.glob("*_tests") if p.is_file())
    if not programs:
        raise MachineFailure(f"no test programs in {build}: build it first")
    helpers = [build / "testsupport" / "test-child", build / "testsupport" / "shell-run",
               build / "install-complete" / "install-complete"]
    fault_injection = build / "testsupport" / "libfault-injection.so"
    if fault_injection.exists():
        helpers.append(fault_injection)
    missing = [str(p) for p in helpers if not p.exists()]
    if missing:
        raise MachineFailure(f"missing from the build: {', '.join(missing)}")
    files = {f"machine/bin/{p.name}": p for p in programs + helpers}
    # Where a package puts it, for the inittab's line.
    files["usr/bin/install-complete"] = build / "install-complete" / "install-complete"
    return files


def answer_console(console):
    """Answers the box wherever the guest shows it: after the inittab's plain
    line and in each terminal case."""
    console.expect_marker("@@machine box inittab", SUITE_TIMEOUT)
    console.dismiss_box("inittab", b"\r", BOX_TIMEOUT, ends_before="@@machine case enter begin")
    console.expect_marker("@@machine case enter begin", BOX_TIMEOUT)
    console.dismiss_box("enter", b"\r", BOX_TIMEOUT, ends_before="@@machine case enter end")
    console.expect_marker("@@machine case typed-ahead begin", BOX_TIMEOUT)
    console.send("typed-ahead", b"\r")  # before dialog has even started
    console.expect_marker("@@machine case ctrl-c begin", BOX_TIMEOUT)
    console.dismiss_box("ctrl-c", b"\x03", BOX_TIMEOUT, ends_before="@@machine case ctrl-c end")


def run_suite(build):
    arch = build_architecture(build)
    guest = Guest(arch, ROOT / "build" / "machine")
    work = build / "machine"
    files = suite_files(build)
    initrd = guest.initramfs(work, files, suite_inittab(guest.machine.console))
    console = Console(work / "console.log")
    console.boot(guest.machine.qemu_command(guest.kernel(), initrd), SUITE_TIMEOUT)
    try:
        answer_console(console)
        console.expect_power_off()
    finally:
        console.stop()
    raw, text = console.transcript()
    for up in re.findall(r"^@@machine up .*$", text, re.M):
        print(f"  {up[len('@@machine '):]}")
    names = [pathlib.Path(p).name for p in files if p.endswith("_tests")]
    fault_injection = "machine/bin/libfault-injection.so" in files
    failures = (checks.suites(text, names, fault_injection) + checks.stand_ins(text) +
                checks.console_cases(raw, text, console.sent_before_box))
    report(console, failures, f"the {arch} machine ran {build.name}")


def run_bench(dynamic, static, runs):
    arch = build_architecture(dynamic)
    guest = Guest(arch, ROOT / "build" / "machine")
    files = {"machine/bench/dynamic/install-complete":
             dynamic / "install-complete" / "install-complete",
             "machine/bench/static/install-complete": static / "install-complete" / "install-complete",
             "machine/bench/measure": dynamic / "bench" / "measure",
             "machine/bench/stand-in/dialog": dynamic / "bench" / "stand-in" / "dialog"}
    work = dynamic / "machine"
    (work / "runs").parent.mkdir(parents=True, exist_ok=True)
    (work / "runs").write_text(f"{runs}\n")
    files["machine/runs"] = work / "runs"
    initrd = guest.initramfs(work, files, bench_inittab(guest.machine.console))
    console = Console(work / "console.log")
    console.boot(guest.machine.qemu_command(guest.kernel(), initrd), BENCH_TIMEOUT)
    try:
        console.expect_power_off()
    finally:
        console.stop()
    peaks = checks.bench_peaks(console.transcript()[1])
    if set(peaks) != {("static", "quiet"), ("static", "flood"),
                      ("dynamic", "quiet"), ("dynamic", "flood")}:
        report(console, ["not every benchmark figure came back"], "")
    for (build, mode), kib in sorted(peaks.items(), reverse=True):
        print(f"guest {build} {mode} {kib}")


def report(console, failures, success):
    if failures:
        print(f"FAILED on the emulated machine (console: {console.log_path}):", file=sys.stderr)
        for failure in failures:
            print(f"  - {failure}", file=sys.stderr)
        print(console.tail(), file=sys.stderr)
        sys.exit(1)
    print(success)


def architectures(builds):
    return sorted({build_architecture(pathlib.Path(b)) for b in builds})


def main(arguments):
    if not arguments or arguments[0] not in ("suite", "bench", "architectures"):
        print(__doc__, file=sys.stderr)
        return 2
    if arguments[0] == "architectures":
        print(" ".join(architectures(a for a in arguments[2:] if not a.startswith("-")
                                     and not a.isdigit())))
        return 0
    for tool in ("qemu-system-arm", "cpio", "dpkg-deb", "apt-get"):
        if shutil.which(tool) is None:
            raise MachineFailure(f"{tool} is missing: scripts/arm-machine installs it")
    runs = 3
    if arguments[1:2] == ["--runs"] and len(arguments) > 2 and arguments[2].isdigit():
        runs = int(arguments[2])
        arguments = arguments[:1] + arguments[3:]
    builds = [pathlib.Path(a).resolve() for a in arguments[1:]]
    if arguments[0] == "suite" and len(builds) == 1:
        run_suite(builds[0])
    elif arguments[0] == "bench" and len(builds) == 2:
        run_bench(*builds, runs)
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except MachineFailure as failure:
        print(f"FAILED on the emulated machine: {failure}", file=sys.stderr)
        sys.exit(1)
