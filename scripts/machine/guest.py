"""The emulated machine and what it boots: Debian's kernel and packages of the
guest's architecture (downloaded once, cached), packed with the build's files
into an initramfs."""

import dataclasses
import hashlib
import pathlib
import re
import shutil
import subprocess

from console import Console, MachineFailure
from diagnosis import SystemTimer

GUEST_FILES = pathlib.Path(__file__).resolve().parent / "guest"

# The userland: busybox as init and shell, the real dialog, tmux for the
# terminal tests, and the C and C++ libraries the test programs load
# (libc-bin brings the C.UTF-8 locale).
PACKAGES = ["busybox-static", "dialog", "libncursesw6", "libtinfo6", "ncurses-base", "libc6",
            "libc-bin", "libgcc-s1", "libstdc++6", "gcc-12-base", "tmux", "libevent-core-2.1-7",
            "libutempter0"]
ARCHITECTURE_INDEPENDENT = {"ncurses-base"}
# Kernel modules that /init loads: overlayfs, for the test that mounts one.
MODULES = ["kernel/fs/overlayfs/overlay.ko"]
# Nothing a test needs, and most of the archive's size.
PRUNED = ["usr/share/doc", "usr/share/man", "usr/share/info", "usr/share/lintian",
          "usr/share/locale", "usr/share/bug"]
PRUNED_GLOBS = ["usr/lib/*/gconv"]


@dataclasses.dataclass
class Machine:
    """A qemu machine that boots a Debian kernel of the guest's architecture."""
    kernel_package: str  # the metapackage; it depends on the versioned image
    qemu: list
    console: str
    append: str = ""
    device_tree: str = ""  # a device tree of the kernel package's, for boards without one
    emulator: str = "qemu-system-arm"
    clock: object = None  # the board's timer, where its registers can tell a hang's cause

    def qemu_command(self, kernel, initrd, monitor):
        """The emulator's command line. The serial line is multiplexed with a
        monitor (mon:) only for its Ctrl-A b, a break, which SysRq needs; the
        monitor that the host asks is QMP on the unix socket `monitor`."""
        command = [self.emulator, *self.qemu, "-kernel", str(kernel.image),
                   "-initrd", str(initrd), "-nographic", "-nic", "none", "-serial", "mon:stdio",
                   "-qmp", f"unix:{monitor},server=on,wait=off", "-no-reboot",
                   "-append", f"console={self.console} rdinit=/init quiet panic=-1 "
                   f"sysrq_always_enabled {self.append}".rstrip()]
        if self.device_tree:
            command += ["-dtb", str(kernel.device_tree(self.device_tree))]
        return command

    def boot(self, kernel, initrd, log_path, timeout):
        """The machine started, its console read into `log_path`."""
        console = Console(log_path, self.clock)
        console.boot(lambda monitor: self.qemu_command(kernel, initrd, monitor), timeout)
        return console


MACHINES = {
    # ARMv7-A, two cores: Debian's multiplatform kernel has the virt board's
    # serial port (PL011), PSCI power-off and initramfs support built in. Its
    # clock event is the ARM generic timer, whose compare fires once the
    # counter is at or past it: a late compare fires at once.
    "armhf": Machine("linux-image-armmp",
                     ["-M", "virt", "-cpu", "cortex-a15", "-smp", "2", "-m", "256"], "ttyAMA0"),
    # ARMv6 (ARM1176), one core: Debian's armel Raspberry Pi kernel boots on
    # qemu's Pi A+ once the power-domain driver, which reads registers qemu
    # does not model and dies of an external abort, is left out. So is the I2C
    # driver: qemu models no I2C controller there, its clock divider reads 0
    # and the driver's rate computation divides by it ("Division by zero in
    # kernel.", twice for each of the three buses); nothing here uses I2C.
    #
    # The board's only clock event is the system timer's compare 3, which
    # fires only when the counter equals it: the kernel reads the counter and
    # writes the compare a little ahead. Without -icount the counter follows
    # the host's clock, and a host that holds the emulator up between the two
    # leaves the compare behind the counter, which then fires at the counter's
    # wrap, 71.6 min on: the guest sleeps till then (a few runs in ten on a
    # loaded host). With -icount the counter moves only with the instructions
    # the guest executes, so it cannot pass the compare between two of them.
    # shift=2 (4 ns an instruction) runs the suite as fast as without (the
    # README has the figures); auto is several times slower.
    "armel": Machine("linux-image-rpi", ["-M", "raspi1ap", "-icount", "shift=2"], "ttyAMA0",
                     append="initcall_blacklist=bcm2835_power_driver_init,bcm2835_i2c_driver_init",
                     device_tree="bcm2835-rpi-a-plus.dtb", clock=SystemTimer()),
    # ARMv8.0-A (Cortex-A53, the oldest 64-bit generation), two cores: Debian's
    # arm64 kernel has the same virt board drivers built in, and the same
    # generic timer for its clock.
    "arm64": Machine("linux-image-arm64",
                     ["-M", "virt", "-cpu", "cortex-a53", "-smp", "2", "-m", "256"], "ttyAMA0",
                     emulator="qemu-system-aarch64"),
}

EM_ARM = 40
EM_AARCH64 = 183
ELFCLASS32 = 1
ELFCLASS64 = 2
EF_ARM_ABI_FLOAT_HARD = 0x400


def build_architecture(build):
    """The Debian architecture of a build, from its program's ELF header: 64-bit
    ARM (arm64), or 32-bit ARM, hard-float (armhf) or not (armel)."""
    program = pathlib.Path(build) / "install-complete" / "install-complete"
    if not program.exists():
        raise MachineFailure(f"{program} is missing: build {build} first")
    header = program.read_bytes()[:64]
    if header[:4] != b"\x7fELF" or len(header) < 52:
        raise MachineFailure(f"{program} is no ELF program")
    elf_class = header[4]
    machine = int.from_bytes(header[18:20], "little")
    if elf_class == ELFCLASS64 and machine == EM_AARCH64:
        return "arm64"
    if elf_class == ELFCLASS32 and machine == EM_ARM:
        flags = int.from_bytes(header[36:40], "little")
        return "armhf" if flags & EF_ARM_ABI_FLOAT_HARD else "armel"
    raise MachineFailure(f"{program} is no ARM program")


def run(command, **options):
    try:
        return subprocess.run(command, check=True, capture_output=True, text=True, **options)
    except subprocess.CalledProcessError as failure:
        raise MachineFailure(f"{' '.join(map(str, command))} failed: {failure.stderr.strip()}")


class Kernel:
    def __init__(self, root):
        images = sorted(root.glob("boot/vmlinuz-*"))
        if not images:
            raise MachineFailure(f"no kernel image in {root}")
        self.root = root
        self.image = images[-1]

    def module(self, path):
        found = sorted(self.root.glob(f"lib/modules/*/{path}"))
        if not found:
            raise MachineFailure(f"the kernel package has no {path}")
        return found[-1]

    def device_tree(self, name):
        found = sorted(self.root.glob(f"usr/lib/linux-image-*/{name}"))
        if not found:
            raise MachineFailure(f"the kernel package has no {name}")
        return found[-1]


class Guest:
    def __init__(self, arch, cache):
        if arch not in MACHINES:
            raise MachineFailure(f"no emulated machine for {arch}")
        self.arch = arch
        self.machine = MACHINES[arch]
        self.cache = cache / arch

    def download(self, package):
        """The package's .deb, fetched once into the cache."""
        directory = self.cache / "packages"
        directory.mkdir(parents=True, exist_ok=True)
        name = package.split(":")[0]
        found = sorted(directory.glob(f"{name}_*.deb"))
        if not found:
            run(["apt-get", "download", "-q", package], cwd=directory)
            found = sorted(directory.glob(f"{name}_*.deb"))
        if not found:
            raise MachineFailure(f"apt-get download {package} brought nothing")
        return found[-1]

    def kernel(self):
        root = self.cache / "kernel"
        if not root.exists():
            depends = run(["apt-cache", "depends", f"{self.machine.kernel_package}:{self.arch}"])
            image = re.search(r"Depends: (linux-image-\S+)", depends.stdout)
            if not image:
                raise MachineFailure(f"no kernel image behind {self.machine.kernel_package}")
            extract(self.download(image.group(1)), root.with_suffix(".part"))
            root.with_suffix(".part").rename(root)
        return Kernel(root)

    def base_archive(self):
        """The userland's part of the initramfs, made once for what it holds."""
        kernel = self.kernel()
        init = (GUEST_FILES / "init").read_bytes()
        key = hashlib.sha256(repr((PACKAGES, MODULES, str(kernel.image))).encode() + init)
        archive = self.cache / f"base-{key.hexdigest()[:16]}.cpio.gz"
        if archive.exists():
            return archive
        root = self.cache / "base"
        self.userland(root, PACKAGES, ARCHITECTURE_INDEPENDENT)
        shutil.copy(GUEST_FILES / "init", root / "init")
        (root / "modules").mkdir()
        for module in MODULES:
            shutil.copy(kernel.module(module), root / "modules")
        pack(root, archive)
        return archive

    def userland(self, root, packages, architecture_independent, pruned=()):
        """The packages unpacked afresh into root (with one /usr), what no test
        needs pruned, and root's account."""
        shutil.rmtree(root, ignore_errors=True)
        merged_usr(root)
        for package in packages:
            qualified = package if package in architecture_independent else f"{package}:{self.arch}"
            extract(self.download(qualified), root)
        for path in [*PRUNED, *pruned]:
            shutil.rmtree(root / path, ignore_errors=True)
        for pattern in PRUNED_GLOBS:
            for path in root.glob(pattern):
                shutil.rmtree(path)
        (root / "etc").mkdir(exist_ok=True)
        (root / "etc" / "passwd").write_text("root:x:0:0:root:/root:/bin/sh\n")
        (root / "etc" / "group").write_text("root:x:0:\ntty:x:5:\n")

    def initrd(self, work, root):
        """The base archive followed by one of root's tree: the kernel unpacks
        both in turn."""
        own = work / "own.cpio.gz"
        pack(root, own)
        initrd = work / "initrd.cpio.gz"
        with open(initrd, "wb") as out:
            for part in (self.base_archive(), own):
                out.write(part.read_bytes())
        return initrd

    def initramfs(self, work, files, inittab):
        """The base archive followed by one of `files` (guest path: host path),
        the guest's scripts and the inittab: the kernel unpacks both in turn."""
        root = work / "initramfs"
        shutil.rmtree(root, ignore_errors=True)
        (root / "etc").mkdir(parents=True)
        (root / "etc" / "inittab").write_text(inittab)
        for script in GUEST_FILES.iterdir():
            if script.name != "init":
                place(script, root / "machine" / script.name)
        for guest_path, host_path in files.items():
            place(host_path, root / guest_path)
        return self.initrd(work, root)


def merged_usr(root):
    """One /usr, as Debian's own systems have it."""
    for directory in ("bin", "sbin", "lib"):
        (root / "usr" / directory).mkdir(parents=True)
        (root / directory).symlink_to(f"usr/{directory}")


def place(source, target):
    target.parent.mkdir(parents=True, exist_ok=True)
    shutil.copy(source, target)


def extract(deb, root):
    """Unpacks a .deb's files into root, keeping root's directory symlinks."""
    root.mkdir(parents=True, exist_ok=True)
    tar = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", str(deb)], stdout=subprocess.PIPE)
    run(["tar", "-x", "--keep-directory-symlink", "-C", str(root)], stdin=tar.stdout)
    if tar.wait() != 0:
        raise MachineFailure(f"cannot read {deb}")


def pack(root, archive):
    """A gzip'd newc cpio archive of root's tree, every file owned by root."""
    names = sorted(str(p.relative_to(root)) for p in root.rglob("*"))
    listing = "\n".join(names) + "\n"
    with open(archive.with_suffix(".part"), "wb") as out:
        cpio = subprocess.Popen(["cpio", "--quiet", "-o", "-H", "newc", "-R", "0:0"], cwd=root,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        gzip = subprocess.Popen(["gzip", "-1", "-n"], stdin=cpio.stdout, stdout=out)
        cpio.stdout.close()
        cpio.stdin.write(listing.encode())
        cpio.stdin.close()
        if cpio.wait() != 0 or gzip.wait() != 0:
            raise MachineFailure(f"cannot pack {root}")
    archive.with_suffix(".part").rename(archive)
