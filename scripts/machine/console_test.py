#!/usr/bin/env python3
"""The console driver against stand-in machines (shell scripts in qemu's
place): it must see a box drawn across reads and escape sequences, and fail
loudly, with the console's tail, on each way a run can go wrong; a silent
one diagnosed and stopped (against an emulator's stand-in with qemu's monitor
and SysRq), and no emulator left behind however the driver ends; and the
machine it picks for a build's program."""

import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import checks  # noqa: E402
import console  # noqa: E402
import diagnosis  # noqa: E402
from console import Console, MachineFailure  # noqa: E402
from guest import MACHINES, build_architecture  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
STAND_IN_EMULATOR = HERE / "stand_in_emulator.py"
WAIT = 20  # seconds, for what a stand-in does at once: a hang, not a slow host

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


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie is gone for this purpose: it has run its last instruction.
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0] != "Z"


def wait_for(condition, what):
    limit = time.monotonic() + WAIT
    while not condition():
        if time.monotonic() > limit:
            raise AssertionError(f"waited {WAIT} s for {what}")
        time.sleep(0.05)


def emulator(directory, timer, sysrq):
    """The stand-in emulator's command line, as a function of the monitor's path."""
    pid_file = pathlib.Path(directory) / "emulator.pid"
    return lambda monitor: [sys.executable, str(STAND_IN_EMULATOR), str(monitor), str(pid_file),
                            timer, sysrq]


class SilentMachine(unittest.TestCase):
    """A console silent for longer than console.SILENCE: the driver asks the
    monitor and SysRq what they can tell, keeps it beside the log, stops the
    emulator and fails with one line that names the cause where it can."""

    def setUp(self):
        saved = (console.SILENCE, diagnosis.SYSRQ_QUIET, diagnosis.READINGS_APART)
        console.SILENCE, diagnosis.SYSRQ_QUIET, diagnosis.READINGS_APART = 1, 0.3, 0.2

        def restore():
            console.SILENCE, diagnosis.SYSRQ_QUIET, diagnosis.READINGS_APART = saved
        self.addCleanup(restore)

    def test_a_silent_guest_is_diagnosed_and_stopped(self):
        cases = [
            # timer, SysRq, the verdict, what the record holds
            ("behind", "answers", "the system timer's compare is behind its counter",
             ["VM status: running", "CPU#0", "=== SysRq t (every task)\n[  77.000000] sysrq: "
              "SysRq : key t\n[  77.000100] task:sh"]),
            ("ahead", "answers", "the guest's console went silent (its kernel still answers SysRq",
             ["0x00400000", "key w"]),
            ("none", "deaf", "the guest's console went silent (nor does its kernel answer SysRq)",
             ["the monitor did not answer"]),
            ("paused", "deaf", "the emulator does not run the machine "
             "(VM status: paused (internal-error))", ["CPU#0"]),
        ]
        for timer, sysrq, verdict, recorded in cases:
            with self.subTest(timer=timer, sysrq=sysrq), tempfile.TemporaryDirectory() as directory:
                machine = Console(pathlib.Path(directory) / "console.log", diagnosis.SystemTimer())
                machine.boot(emulator(directory, timer, sysrq), WAIT * 3)
                try:
                    with self.assertRaises(MachineFailure) as raised:
                        machine.expect_marker("@@machine done", WAIT * 3)
                    pid = int((pathlib.Path(directory) / "emulator.pid").read_text())
                    self.assertFalse(alive(pid), "the emulator is stopped")
                    self.assertFalse(machine.monitor_path.parent.exists(), "the socket is gone")
                finally:
                    machine.stop()
                first_line = str(raised.exception).split("\n")[0]
                self.assertTrue(first_line.startswith(verdict), first_line)
                self.assertIn("while waiting for @@machine done", first_line)
                self.assertIn(str(machine.hang_path), first_line)
                self.assertIn("last words", str(raised.exception), "the tail before the dumps")
                record = machine.hang_path.read_text()
                self.assertIn(f"verdict: {verdict}", record)
                for part in recorded:
                    self.assertIn(part, record)

    def test_the_timer_verdict_needs_a_compare_left_behind_for_good(self):
        def xp(cs, counter, compare):
            return (f"0000000020003000: 0x{cs:08x} 0x{counter:08x} 0x00000000 0x00000000\n"
                    f"0000000020003010: 0x00000000 0x00000000 0x{compare:08x}\n")
        cases = [
            ("behind, across the wrap", [xp(0, 0xFFFFFFF0, 0xFFFFFF00), xp(0, 0x00000100, 0xFFFFFF00)],
             True),
            ("ahead", [xp(0, 0x1000, 0x2000), xp(0, 0x1800, 0x2000)], False),
            ("passed since: about to fire", [xp(0, 0x1000, 0x1800), xp(0, 0x2000, 0x1800)], False),
            ("matched, its interrupt pending", [xp(8, 0x2000, 0x1800), xp(8, 0x3000, 0x1800)],
             False),
            ("rearmed between the readings", [xp(0, 0x2000, 0x1800), xp(0, 0x3000, 0x3100)], False),
            ("behind, the counter still (an idle guest under -icount)",
             [xp(0, 0x2000, 0x1800), xp(0, 0x2000, 0x1800)], True),
            ("one reading", [xp(0, 0x2000, 0x1800)], False),
            ("not the registers", ["Cannot access memory\n", "Cannot access memory\n"], False),
        ]
        for name, readings, behind in cases:
            with self.subTest(name):
                verdict = diagnosis.SystemTimer().verdict(readings)
                self.assertEqual(verdict is not None, behind, verdict)


# A driver in little: a machine booted, a wait for what never comes.
DRIVER = textwrap.dedent("""\
    import pathlib, sys
    sys.path.insert(0, sys.argv[1])
    import console
    console.stop_on_signals()
    directory = pathlib.Path(sys.argv[2])
    machine = console.Console(directory / "console.log")
    machine.boot([sys.executable, sys.argv[3], str(directory / "qmp"), str(directory / "emulator.pid"),
                  "ahead", "answers"], 60)
    print(machine.monitor_path.parent, flush=True)
    try:
        machine.expect_marker("@@machine done", 60)
    finally:
        machine.stop()
    """)


class StoppedDriver(unittest.TestCase):
    def test_no_emulator_outlives_the_driver(self):
        # ctest's and timeout's stop, a closed terminal, Ctrl-C, and a kill
        # that leaves the driver no way out.
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGKILL):
            with self.subTest(signal.Signals(number).name), \
                    tempfile.TemporaryDirectory() as directory:
                pid_file = pathlib.Path(directory) / "emulator.pid"
                # SIGINT at its default, as at a terminal, whatever this test was
                # started with (a shell's background job ignores it).
                driver = subprocess.Popen([sys.executable, "-c", DRIVER, str(HERE), directory,
                                           str(STAND_IN_EMULATOR)], stdout=subprocess.PIPE,
                                          stderr=subprocess.DEVNULL, text=True,
                                          preexec_fn=lambda: signal.signal(signal.SIGINT,
                                                                           signal.SIG_DFL))
                try:
                    socket_directory = pathlib.Path(driver.stdout.readline().strip())
                    wait_for(lambda: pid_file.exists() and pid_file.read_text(),
                             "the emulator to start")
                    pid = int(pid_file.read_text())
                    driver.send_signal(number)
                    driver.wait(WAIT)
                finally:
                    driver.kill()
                    driver.wait()
                    driver.stdout.close()
                wait_for(lambda: not alive(pid), f"the emulator to end with the driver "
                         f"({signal.Signals(number).name})")
                if number == signal.SIGKILL:
                    # Nothing of the driver's ran: its socket's directory stays.
                    shutil.rmtree(socket_directory, ignore_errors=True)
                else:
                    self.assertNotEqual(driver.returncode, 0)
                    self.assertFalse(socket_directory.exists(), "the monitor's socket is gone")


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


class SuiteReport(unittest.TestCase):
    def test_a_suite_that_did_not_pass_names_what_failed_or_where_it_stopped(self):
        transcript = textwrap.dedent("""\
            @@machine suite a_tests begin
            [ RUN      ] Box.Shows
            [       OK ] Box.Shows (1 ms)
            [ RUN      ] Box.Ends
            box_test.cc:12: Failure
            Expected equality
            [  FAILED  ] Box.Ends (3 ms)
            [  FAILED  ] 1 test, listed below:
            [  FAILED  ] Box.Ends
            @@machine suite a_tests status 1
            @@machine suite b_tests begin
            [ RUN      ] Job.Stops
            @@machine suite c_tests begin
            [==========] 0 tests from 0 test suites ran.
            @@machine suite c_tests status 139
            """)
        cases = [("a_tests", "a_tests failed or did not finish\n    Box.Ends failed:\n"
                  "      box_test.cc:12: Failure\n      Expected equality"),
                 ("b_tests", "b_tests failed or did not finish: its output ends in Job.Stops"),
                 ("c_tests", "c_tests failed or did not finish: suite c_tests status 139"),
                 ("d_tests", "d_tests failed or did not finish: it never started")]
        for name, expected in cases:
            with self.subTest(name):
                self.assertEqual(checks.suites(transcript, [name], False), [expected])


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
