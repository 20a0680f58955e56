"""What a silent guest can still tell: its emulator's monitor (the CPUs'
state, the board's timer registers) and its kernel's SysRq over the serial
line; and a one-line verdict from them."""

import dataclasses
import json
import re
import socket
import time

MONITOR_TIMEOUT = 10
# SysRq over the serial line: a break (the multiplexer's Ctrl-A b) then the
# key. 9 first, so that the dumps' info-level lines reach the console despite
# "quiet"; then the timers and clock event devices, every task, the blocked
# ones.
SYSRQ_KEYS = [("9", "console log level 9"), ("q", "timers and clock event devices"),
              ("t", "every task"), ("w", "blocked tasks")]
SYSRQ_QUIET = 2  # seconds without output that end one key's answer
SYSRQ_TIMEOUT = 20  # one key's answer, at most
MULTIPLEXER_ESCAPE = b"\x01"
READINGS_APART = 1  # seconds between the two readings of the timer


class Monitor:
    """qemu's QMP monitor on a unix socket, used for its human commands."""

    def __init__(self, path):
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.settimeout(MONITOR_TIMEOUT)
        try:
            self.socket.connect(str(path))
        except OSError:
            self.socket.close()
            raise
        self.stream = self.socket.makefile("rwb")
        self._answer()  # the greeting
        self._execute("qmp_capabilities")

    def _answer(self):
        while True:
            line = self.stream.readline()
            if not line:
                raise OSError("the monitor closed its socket")
            message = json.loads(line)
            if "event" not in message:
                return message

    def _execute(self, command, arguments=None):
        request = {"execute": command, **({"arguments": arguments} if arguments else {})}
        self.stream.write(json.dumps(request).encode() + b"\n")
        self.stream.flush()
        answer = self._answer()
        if "error" in answer:
            raise OSError(f"{command}: {answer['error'].get('desc', answer['error'])}")
        return answer["return"]

    def human(self, command_line):
        return self._execute("human-monitor-command", {"command-line": command_line})

    def close(self):
        self.stream.close()
        self.socket.close()


@dataclasses.dataclass(frozen=True)
class SystemTimer:
    """The BCM2835's system timer: a free-running 1 MHz counter and four
    compares, each of which fires only when the counter equals it. Linux's
    clock event is compare 3."""
    base: int = 0x20003000

    def readings(self, monitor):
        return monitor.human(f"xp /7wx {self.base:#x}")

    def verdict(self, readings):
        """From two readings a moment apart: a compare 3 that the counter has
        passed, with no match pending, fires again only at the counter's wrap.
        (Under -icount the counter stands still while the guest idles: an
        idle guest's counter may read the same twice.)"""
        states = [self._registers(text) for text in readings]
        if len(states) < 2 or None in states:
            return None
        (cs, counter, compare), (cs_later, counter_later, compare_later) = states
        behind = (counter - compare) & 0xFFFFFFFF
        pending = (cs | cs_later) & 0x8
        if (pending or compare != compare_later or behind >= 2 ** 31
                or (counter_later - compare) & 0xFFFFFFFF >= 2 ** 31):
            return None
        return (f"the system timer's compare is behind its counter (compare 3 {compare:#010x}, "
                f"counter {counter:#010x}, {behind} us past it: it fires when the counter comes "
                f"round to it, {(2 ** 32 - behind) / 1e6 / 60:.1f} min from now)")

    def _registers(self, text):
        """CS, CLO and C3 from `xp /7wx`: CS CLO CHI C0 C1 C2 C3."""
        words = [int(w, 16) for w in re.findall(r"0x[0-9a-fA-F]{8}(?!:)", text)]
        return (words[0], words[1], words[6]) if len(words) == 7 else None


def collect(console, clock):
    """Asks the silent guest what it can still tell, while its emulator runs;
    returns the record and a one-line verdict."""
    record = []
    readings = []
    status = ""
    try:
        monitor = Monitor(console.monitor_path)
        try:
            status = monitor.human("info status").strip()
            record.append(f"=== (qemu) info status\n{status}")
            record.append(f"=== (qemu) info registers -a\n{monitor.human('info registers -a').rstrip()}")
            if clock is not None:
                for _ in range(2):
                    readings.append(clock.readings(monitor))
                    record.append(f"=== {type(clock).__name__}, {time.strftime('%T')}\n"
                                  f"{readings[-1].rstrip()}")
                    time.sleep(READINGS_APART)
        finally:
            monitor.close()
    except (OSError, ValueError) as failure:
        record.append(f"=== the monitor did not answer: {failure}")
    answered = []
    for key, what in SYSRQ_KEYS:
        before = console.output_length()
        console.send_raw(MULTIPLEXER_ESCAPE + b"b" + key.encode())
        console.wait_quiet(SYSRQ_QUIET, SYSRQ_TIMEOUT)
        answer = console.output_since(before)
        record.append(f"=== SysRq {key} ({what})\n{answer.rstrip()}")
        answered.append(bool(answer.strip()))
    verdict = clock.verdict(readings) if clock is not None else None
    if status and not status.endswith("running"):
        # Held by a debugger, or stopped by the emulator on an error of its own.
        verdict = f"the emulator does not run the machine ({status})"
    elif verdict is None:
        kernel = ("its kernel still answers SysRq: see the task states" if any(answered)
                  else "nor does its kernel answer SysRq")
        verdict = f"the guest's console went silent ({kernel})"
    return verdict, "\n\n".join([f"verdict: {verdict}", *record]) + "\n"
