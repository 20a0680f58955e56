#!/usr/bin/env python3
"""Boots an emulated ARM machine with a build's programs and drives it
through its serial console: scripts/arm-machine is the way in (it installs what
this needs). Every failure is loud and ends with the console's tail."""

import argparse
import pathlib
import re
import shutil
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.dont_write_bytecode = True  # nothing written beside the scripts
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

from console import MachineFailure, stop_on_signals  # noqa: E402
from guest import Guest, build_architecture  # noqa: E402
import checks  # noqa: E402
import systemd_guest  # noqa: E402

# A guest that goes on writing and never ends (a silent one is caught sooner,
# console.SILENCE): the suite takes a few minutes.
SUITE_TIMEOUT = 20 * 60
BENCH_TIMEOUT = 10 * 60
BOX_TIMEOUT = 5 * 60
TYPED_AHEAD_WAIT = 1  # seconds the box must stay up after a typed-ahead Enter


def suite_inittab(console_device):
    """The suite, then install-complete started the two ways an image's init
    would start it (a line with no terminal, on init's own console, and a
    line that names the console), then the terminal cases, then power-off."""
    return (f"::sysinit:/machine/suite\n"
            f"::wait:/usr/bin/install-complete\n"
            f"::wait:/machine/announce @@machine box inittab\n"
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
               build / "testsupport" / "old-kernel", build / "install-complete" / "install-complete"]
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
    console.expect_marker("@@machine case no-terminal begin", SUITE_TIMEOUT)
    console.dismiss_box("no-terminal", b"\r", BOX_TIMEOUT,
                        ends_before="@@machine case no-terminal end")
    console.expect_marker("@@machine box inittab-no-terminal", BOX_TIMEOUT)
    console.dismiss_box("inittab, no terminal", b"\r", BOX_TIMEOUT,
                        ends_before="@@machine box inittab")
    console.expect_marker("@@machine box inittab", BOX_TIMEOUT)
    console.dismiss_box("inittab", b"\r", BOX_TIMEOUT, ends_before="@@machine case enter begin")
    console.expect_marker("@@machine case enter begin", BOX_TIMEOUT)
    console.dismiss_box("enter", b"\r", BOX_TIMEOUT, ends_before="@@machine case enter end")
    console.expect_marker("@@machine case typed-ahead begin", BOX_TIMEOUT)
    console.send("typed-ahead", b"\r")  # before the program has even started
    # Dropped: the box shows, and stays until the next Enter.
    console.dismiss_box("typed-ahead, on the box", b"\r", BOX_TIMEOUT,
                        ends_before="@@machine case typed-ahead end", stays=TYPED_AHEAD_WAIT)
    console.expect_marker("@@machine case space begin", BOX_TIMEOUT)
    console.dismiss_box("space", b" ", BOX_TIMEOUT, ends_before="@@machine case space end")
    console.expect_marker("@@machine case ctrl-c begin", BOX_TIMEOUT)
    console.dismiss_box("ctrl-c", b"\x03", BOX_TIMEOUT, ends_before="@@machine case ctrl-c end")
    # The guest stops the last one itself.
    console.expect_marker("@@machine case sigterm begin", BOX_TIMEOUT)
    console.expect_marker("@@machine case sigterm end", BOX_TIMEOUT)


def run_machine(build, files, inittab, timeout, drive):
    """Boots the machine for `build`'s architecture with `files` and `inittab`,
    lets `drive` answer its console and waits for it to power off."""
    guest = Guest(build_architecture(build), ROOT / "build" / "machine")
    if shutil.which(guest.machine.emulator) is None:
        raise MachineFailure(f"{guest.machine.emulator} is missing: scripts/arm-machine installs it")
    work = build / "machine"
    initrd = guest.initramfs(work, files, inittab(guest.machine.console))
    console = guest.machine.boot(guest.kernel(), initrd, work / "console.log", timeout)
    try:
        drive(console)
        console.expect_power_off()
    finally:
        console.stop()
    return console


def run_suite(build):
    files = suite_files(build)
    console = run_machine(build, files, suite_inittab, SUITE_TIMEOUT, answer_console)
    raw, text = console.transcript()
    for up in re.findall(r"^@@machine up .*$", text, re.M):
        print(f"  {up[len('@@machine '):]}")
    names = [pathlib.Path(p).name for p in files if p.endswith("_tests")]
    fault_injection = "machine/bin/libfault-injection.so" in files
    failures = (checks.suites(text, names, fault_injection) + checks.stand_ins(text) +
                checks.console_cases(raw, text, console.sent_before_box))
    report(console, failures, f"the {build_architecture(build)} machine ran {build.name}")


def run_bench(dynamic, static, runs):
    work = dynamic / "machine"
    work.mkdir(parents=True, exist_ok=True)
    (work / "runs").write_text(f"{runs}\n")
    files = {"machine/runs": work / "runs",
             "machine/bench/dynamic/install-complete":
             dynamic / "install-complete" / "install-complete",
             "machine/bench/static/install-complete": static / "install-complete" / "install-complete",
             "machine/bench/measure": dynamic / "bench" / "measure",
             "machine/bench/stand-in/dialog": dynamic / "bench" / "stand-in" / "dialog"}
    console = run_machine(dynamic, files, bench_inittab, BENCH_TIMEOUT, lambda _: None)
    peaks = checks.bench_peaks(console.transcript()[1])
    if set(peaks) != {(build, mode) for build in ("static", "dynamic") for mode in ("quiet", "flood")}:
        report(console, ["not every benchmark figure came back"], "")
    for (build, mode), kib in sorted(peaks.items(), reverse=True):
        print(f"guest {build} {mode} {kib}")


def run_systemd(build):
    guest = systemd_guest.SystemdGuest(build_architecture(build), ROOT / "build" / "machine")
    systemd_guest.run_machine(guest, build, BOX_TIMEOUT, report)


def report(console, failures, success):
    if failures:
        print(f"FAILED on the emulated machine (console: {console.log_path}):", file=sys.stderr)
        for failure in failures:
            print(f"  - {failure}", file=sys.stderr)
        print(console.tail(), file=sys.stderr)
        sys.exit(1)
    print(success)


def parser():
    commands = argparse.ArgumentParser(description=__doc__,
                                       formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = commands.add_subparsers(dest="command", required=True)
    suite = sub.add_parser("suite", help="a build's tests, stand-in dialogs and the real box")
    suite.add_argument("build", type=pathlib.Path)
    systemd = sub.add_parser("systemd", help="the build's package under systemd: the unit's box, "
                             "journal and login prompt, and a stop while the box shows")
    systemd.add_argument("build", type=pathlib.Path)
    bench = sub.add_parser("bench", help="install-complete's peak resident set")
    bench.add_argument("--runs", type=int, default=3)
    bench.add_argument("dynamic", type=pathlib.Path)
    bench.add_argument("static", type=pathlib.Path)
    architectures = sub.add_parser("architectures",
                                   help="the guest architectures that a command's builds need")
    architectures.add_argument("words", nargs=argparse.REMAINDER)
    return commands


def main(arguments):
    options = parser().parse_args(arguments)
    if options.command == "architectures":
        command = parser().parse_args(options.words)
        builds = [command.dynamic] if command.command == "bench" else [command.build]
        print(" ".join(sorted({build_architecture(b) for b in builds})))
        return
    for tool in ("cpio", "dpkg-deb", "apt-get"):
        if shutil.which(tool) is None:
            raise MachineFailure(f"{tool} is missing: scripts/arm-machine installs it")
    if options.command == "suite":
        run_suite(options.build.resolve())
    elif options.command == "systemd":
        systemd_guest.check_tools()
        run_systemd(options.build.resolve())
    else:
        run_bench(options.dynamic.resolve(), options.static.resolve(), options.runs)


if __name__ == "__main__":
    stop_on_signals()
    try:
        main(sys.argv[1:])
    except MachineFailure as failure:
        print(f"FAILED on the emulated machine: {failure}", file=sys.stderr)
        sys.exit(1)
