#!/usr/bin/env python3
"""The console driver against stand-in machines (shell scripts in qemu's
place): it must see a box drawn across reads and escape sequences, and fail
loudly, with the console's tail, on each way a run can go wrong; and the
machine it picks for a build's program."""

import pathlib
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import checks  # noqa: E402
import console  # noqa: E402
from console import Console, MachineFailure  # noqa: E402
from guest import MACHINES, build_architecture  # noqa: E402

# A box as dialog draws it: cursor moves between the words, and the writes
# cut through an escape sequence.
BOX = ("printf \"'Flash_Image_Comp\\033[\"; sleep 0.3; "
       "printf \"0mleted'\\033[12;30H<  OK  >\"; ")


class StandInMachine(unittest.TestCase):
    def run_machine(self, script, steps, timeout=20):
        """Boots `script` as the machine and runs `steps` on its console."""
        with tempfile.TemporaryDirectory() as directory:
            machine = Console(pathlib.Path(directory) / "console.log")
            machine.boot(["sh", "-c", script], timeout)
            try:
                steps(machine)
            finally:
                machine.stop()
            return machine

    def assert_fails(self, script, steps, why):
        with self.assertRaises(MachineFailure) as raised:
            self.run_machine(script, steps)
        self.assertIn(why, str(raised.exception))
        self.assertIn("the console's last lines", str(raised.exception))
        self.assertIn("last words", str(raised.exception), "the tail shows what the guest wrote")

    def test_sees_a_box_drawn_across_reads_and_sends_the_key_once_it_shows(self):
        script = ("echo '@@machine case enter begin'; " + BOX +
                  "read key; echo \"got $key\"; echo '@@machine case enter end'; "
                  "echo '@@machine done'")

        def steps(machine):
            machine.expect_marker("@@machine case enter begin", 10)
            machine.dismiss_box("enter", b"pressed\n", 10, ends_before="@@machine case enter end")
            machine.expect_power_off()
        machine = self.run_machine(script, steps)
        self.assertIn("got pressed", machine.text())
        self.assertFalse(machine.sent_before_box["enter"])

    def test_fails_on_a_box_that_never_appears(self):
        script = "echo '@@machine box inittab'; echo last words; sleep 30"

        def steps(machine):
            machine.expect_marker("@@machine box inittab", 10)
            machine.dismiss_box("inittab", b"\r", 1, ends_before="@@machine case enter begin")
        self.assert_fails(script, steps, "timed out waiting for the box (inittab)")

    def test_fails_on_a_job_that_ends_before_its_key_was_sent(self):
        script = ("echo '@@machine case enter begin'; echo last words; "
                  "echo '@@machine case enter end'; sleep 30")

        def steps(machine):
            machine.expect_marker("@@machine case enter begin", 10)
            machine.dismiss_box("enter", b"\r", 10, ends_before="@@machine case enter end")
        self.assert_fails(script, steps, "the job ended before the key was sent")

    def test_fails_on_a_machine_that_does_not_power_off(self):
        script = "echo last words; echo '@@machine done'; sleep 30"
        saved = console.POWER_OFF_TIMEOUT
        console.POWER_OFF_TIMEOUT = 1
        try:
            self.assert_fails(script, lambda machine: machine.expect_power_off(),
                              "did not power off")
        finally:
            console.POWER_OFF_TIMEOUT = saved

    def test_fails_on_a_machine_that_stops_early_or_hangs(self):
        self.assert_fails("echo last words", lambda m: m.expect_marker("@@machine done", 10),
                          "the machine stopped while waiting for @@machine done")
        self.assert_fails("echo last words; sleep 30",
                          lambda m: m.expect_marker("@@machine done", 1),
                          "timed out waiting for @@machine done")


class TerminalModes(unittest.TestCase):
    def test_a_mode_turned_on_must_be_turned_off_after(self):
        cases = [
            (b"", []),
            (b"\x1b[?1049h\x1b[?1000h box \x1b[?1000l\x1b[?1049l", []),
            (b"\x1b[?1049h\x1b[?1000;1006h box", ["1000", "1006", "1049"]),
            (b"\x1b[?1049h\x1b[?1049l\x1b[?1049h", ["1049"]),  # on again at the end
            (b"\x1b[?25l\x1b[?1h", []),  # cursor and keypad modes are not checked
        ]
        for raw, left_on in cases:
            self.assertEqual(checks.restored(raw), left_on, raw)


class BuildArchitecture(unittest.TestCase):
    """The machine follows the ELF header of the build's program: the C libraries
    of the cross toolchains (scripts/test installs them) stand in for builds of
    each architecture, a host program and a script for builds of none."""

    def architecture_of(self, program):
        program = pathlib.Path(program)
        if not program.exists():
            self.skipTest(f"{program} is not installed")
        with tempfile.TemporaryDirectory() as build:
            (pathlib.Path(build) / "install-complete").mkdir()
            (pathlib.Path(build) / "install-complete" / "install-complete").symlink_to(program)
            return build_architecture(build)

    def test_each_arm_flavour_has_its_machine(self):
        cases = [("/usr/arm-linux-gnueabihf/lib/libc.so.6", "armhf"),
                 ("/usr/arm-linux-gnueabi/lib/libc.so.6", "armel"),
                 ("/usr/aarch64-linux-gnu/lib/libc.so.6", "arm64")]
        for program, architecture in cases:
            with self.subTest(architecture):
                self.assertEqual(self.architecture_of(program), architecture)
                self.assertIn(architecture, MACHINES)

    def test_a_program_for_no_arm_fails(self):
        cases = [("/bin/true", "is no ARM program"),  # the host's
                 (__file__, "is no ELF program")]
        for program, why in cases:
            with self.subTest(program):
                with self.assertRaises(MachineFailure) as raised:
                    self.architecture_of(program)
                self.assertIn(why, str(raised.exception))


if __name__ == "__main__":
    unittest.main()
