"""The systemd guest: Debian's systemd as PID 1 in the initramfs, with the
build's package installed as an image builder installs it and its unit enabled
on the serial console; two boots, one where Enter ends the box and one where
the service manager stops it. What the host drives and what it checks."""

import dataclasses
import hashlib
import pathlib
import re
import shutil

import checks
from console import MachineFailure
from guest import (ARCHITECTURE_INDEPENDENT, PRUNED, PRUNED_GLOBS, Guest, extract, merged_usr, pack,
                   place, run)

GUEST_FILES = pathlib.Path(__file__).resolve().parent / "systemd-guest"

# systemd with its libraries, udev (without it the serial port's device unit
# never appears, and its getty waits for it), util-linux for agetty, busybox
# for the machine's scripts, and dialog.
PACKAGES = ["systemd", "systemd-sysv", "libsystemd-shared", "libsystemd0", "udev", "libudev1",
            "util-linux", "util-linux-extra", "mount", "busybox-static", "dialog", "libncursesw6",
            "libtinfo6", "ncurses-base", "libc6", "libgcc-s1", "gcc-12-base", "libacl1",
            "libapparmor1", "libargon2-1", "libaudit-common", "libaudit1", "libblkid1",
            "libcap-ng0", "libcap2", "libcrypt1", "libcryptsetup12", "libdevmapper1.02.1",
            "libfdisk1", "libgcrypt20", "libgpg-error0", "libip4tc2", "libjson-c5", "libkmod2",
            "liblz4-1", "liblzma5", "libmount1", "libp11-kit0", "libffi8", "libpam0g",
            "libpcre2-8-0", "libseccomp2", "libselinux1", "libsmartcols1", "libssl3",
            "libuuid1", "libzstd1", "zlib1g"]
# The hardware database's sources: nothing here looks hardware up, and
# compiling them at boot would take the emulated machine a while.
SYSTEMD_PRUNED = ["usr/lib/udev/hwdb.d"]
ALL_ARCHITECTURES = ARCHITECTURE_INDEPENDENT | {"libaudit-common"}

CONSOLE_UNIT = "install-complete@{}.service"
BOOTS = {"enter": "", "stop": "machine.case=stop"}
TIMEOUT = 10 * 60  # a hang: a boot takes well under a minute
LOGIN_PROMPT = re.compile(r"login: ")
# What systemd prints on the console as units start and stop, which would be
# drawn into the box.
STATUS_LINE = re.compile(r"\[\s*(?:OK|FAILED|DEPEND|TIME)\s*\]|Start(?:ed|ing) |Reached target")
ALTERNATE_SCREEN = {"47", "1047", "1049"}


class SystemdGuest(Guest):
    def base_archive(self):
        """systemd's userland, made once for what it holds."""
        key = hashlib.sha256(repr((PACKAGES, SYSTEMD_PRUNED, PRUNED, PRUNED_GLOBS)).encode())
        archive = self.cache / f"systemd-base-{key.hexdigest()[:16]}.cpio.gz"
        if archive.exists():
            return archive
        root = self.cache / "systemd-base"
        self.userland(root, PACKAGES, ALL_ARCHITECTURES, SYSTEMD_PRUNED)
        # An image's own machine ID: without one systemd takes the boot for the
        # first and applies every unit's preset.
        (root / "etc" / "machine-id").write_text("6d616368696e652d73797374656d6400\n")
        (root / "root").mkdir()
        pack(root, archive)
        return archive

    def initramfs(self, work, package):
        """The base archive followed by the package, installed and enabled as an
        image builder would, and the machine's own files."""
        root = work / "initramfs"
        shutil.rmtree(root, ignore_errors=True)
        merged_usr(root)
        (root / "etc").mkdir()
        extract(package, root)
        unit = CONSOLE_UNIT.format(self.machine.console)
        place(GUEST_FILES / "init", root / "init")
        place(GUEST_FILES / "login", root / "usr/bin/login")
        place(GUEST_FILES / "stop-box", root / "machine/stop-box")
        place(GUEST_FILES / "machine-stop.service", root / "etc/systemd/system/machine-stop.service")
        place(GUEST_FILES / "terminal.conf", root / f"etc/systemd/system/{unit}.d/terminal.conf")
        systemctl(root, "enable", unit, "machine-stop.service")
        # No D-Bus here, for which the login manager would fail, and say so on
        # the console.
        systemctl(root, "mask", "systemd-logind.service")
        # The kernel has no autofs without its modules, and systemd would say
        # so on the console.
        systemctl(root, "mask", "proc-sys-fs-binfmt_misc.automount")
        return self.initrd(work, root)


def systemctl(root, *words):
    run(["systemctl", f"--root={root}", *words])


def package_of(build, arch):
    found = sorted((build / "packages").glob(f"install-complete_*_{arch}.deb"))
    if not found:
        raise MachineFailure(f"no {arch} package in {build / 'packages'}: "
                             f"run cpack --preset deb-{arch} first")
    return found[-1]


def boot(guest, initrd, case, log_path, box_timeout):
    """One boot: the box on the console, answered as `case` says, then the
    login prompt, at which the host's name runs the guest's report."""
    machine = dataclasses.replace(guest.machine,
                                  append=f"{guest.machine.append} {BOOTS[case]}".strip())
    console = machine.boot(guest.kernel(), initrd, log_path, TIMEOUT)
    try:
        # Enter ends the box; in the stop case the box ignores the key, whose
        # arrival tells the guest to stop the unit.
        console.dismiss_box(f"systemd-{case}", b"\r" if case == "enter" else b"x", box_timeout,
                            ends_before=LOGIN_PROMPT)
        console.expect_marker(LOGIN_PROMPT, box_timeout)
        console.send("login", b"report\r")
        console.expect_power_off()
    finally:
        console.stop()
    return console


def report_lines(text, word):
    return re.findall(rf"^@@machine {word} (.*)$", text, re.M)


def check_boot(raw, text, case, sent_at):
    """What one boot's transcript must show."""
    failures = []
    box = text.find("'Flash_Image_Completed'")
    key = sent_at.get(f"systemd-{case}", (0, 0))
    status = STATUS_LINE.search(text[box:key[1]]) if 0 <= box < key[1] else None
    if status:
        failures.append(f"a status line was drawn into the box: "
                        f"{text[status.start():text.find(chr(10), status.start())]!r}")
    if LOGIN_PROMPT.search(text, 0, box if box >= 0 else len(text)):
        failures.append("the login prompt came before the box")
    if not LOGIN_PROMPT.search(text, key[1]):
        failures.append("no login prompt after the box")
    report_begins = raw.find(b"@@machine report begin")
    if report_begins < 0:
        failures.append("the guest printed no report")
    # The console up to the report.
    screen = raw[:report_begins] if report_begins >= 0 else raw
    turned_on = {mode for modes, switch in checks.MODE_SWITCH.findall(screen) if switch == b"h"
                 for mode in modes.decode().split(";")}
    if not turned_on & ALTERNATE_SCREEN:
        failures.append("dialog never switched to the alternate screen: the check below sees nothing")
    left_on = checks.restored(screen)
    if left_on:
        failures.append(f"the terminal was left with private modes {', '.join(left_on)} on "
                        "(alternate screen, mouse)")
    unit = " ".join(report_lines(text, "unit"))
    ended = "ExecMainCode=1 ExecMainStatus=0" if case == "enter" else "ExecMainCode=2 ExecMainStatus=15"
    expected = f"ActiveState=inactive {ended} Result=success "
    if unit != expected:
        failures.append(f"the unit: {unit!r}, expected {expected!r}")
    if report_lines(text, "dialog left") != ["[]"]:
        failures.append(f"dialog left running: {report_lines(text, 'dialog left')}")
    journal = checks.section(text, "@@machine journal begin", "@@machine journal end")
    got = checks.messages(journal or "")
    if case == "enter":
        wanted = checks.as_expected()
    else:
        # How dialog ends on the signal is its own affair; that it ended is the run's.
        wanted = checks.as_expected(next((m for m in got if m.startswith("ERROR  ")), "ERROR  (none)"))
    if got != wanted:
        failures.append(f"the journal: {got}, expected {wanted}")
    if case == "stop":
        stop = report_lines(text, "stop")
        if (len(stop) != 3 or stop[0] != "systemctl status 0" or stop[1] == "dialog while the box showed []"
                or stop[2] != "dialog after the stop []"):
            failures.append(f"the stop: {stop}, expected systemctl's status 0, a dialog while the "
                            "box showed and none after")
    return failures


def run_machine(guest, build, box_timeout, report):
    """Both boots of the systemd guest for `build` and its package."""
    work = build / "machine" / "systemd"
    initrd = guest.initramfs(work, package_of(build, guest.arch))
    for case in BOOTS:
        console = boot(guest, initrd, case, work / f"console-{case}.log", box_timeout)
        raw, text = console.transcript()
        up = " ".join(report_lines(text, "up"))
        failed = " ".join(report_lines(text, "failed units"))
        report(console, check_boot(raw, text, case, console.sent_at),
               f"the {guest.arch} machine under systemd ({case}): box, journal, unit and login "
               f"prompt as they should be; {up}; failed units {failed}")


def check_tools():
    if shutil.which("systemctl") is None:
        raise MachineFailure("systemctl is missing: scripts/arm-machine installs it")
