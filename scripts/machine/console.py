"""The emulated machine's serial console, seen from the host: qemu's standard
output read in the background into one transcript (and a log file), its
standard input the keyboard. Waits fail loudly with the console's tail, and
a console silent for too long is a hang: what the guest can still tell is
kept beside the log, with a verdict."""

import ctypes
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

import diagnosis

# Escape sequences as a terminal would consume them: CSI, OSC, character-set
# and keypad switches, then any other two-byte sequence; and the shift bytes.
ESCAPES = re.compile(rb"\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)"
                     rb"|\x1b[()*+#][ -~]|\x1b[ -~]|[\x0e\x0f]")
CONTROLS = re.compile(r"[\x00-\x08\x0b-\x1f\x7f]")
POWER_OFF_TIMEOUT = 60
TAIL_LINES = 60
# A guest that has written nothing for this long is stuck. Its suites print a
# line at least every 30 s (guest/suite), its boots and boxes take well under
# a minute on a loaded host; the longest silence of each run is printed at
# its end, to keep an eye on the margin.
SILENCE = 3 * 60
PR_SET_PDEATHSIG = 1


class MachineFailure(Exception):
    pass


def visible(raw):
    """What a reader sees of the bytes the guest wrote: the escape sequences
    removed over the whole stream (a sequence may span two reads), line ends
    made plain."""
    text = ESCAPES.sub(b"", raw).decode("utf-8", "replace").replace("\r\n", "\n")
    return CONTROLS.sub("", text)


def box_drawn(text):
    return "'Flash_Image_Completed'" in text and re.search(r"<\s*OK\s*>", text) is not None


def stop_on_signals():
    """A driver stopped by a signal (ctest's or timeout's SIGTERM, a closed
    terminal's SIGHUP, Ctrl-C) unwinds like a failure, through every
    Console.stop."""
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda number, _: sys.exit(128 + number))


def _die_with_parent():
    """In the emulator, before its exec: killed when the driver dies, even of
    SIGKILL, which leaves no way out to run Console.stop."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Console:
    def __init__(self, log_path, clock=None):
        self.log_path = log_path
        self.clock = clock  # the board's timer, for the verdict on a hang
        self.hang_path = log_path.with_name(f"{log_path.stem}-hang.txt")
        self.process = None
        self.directory = None
        self.last_output = 0.0
        self.longest_silence = 0.0
        self.raw = bytearray()
        self.changed = threading.Condition()
        self.position = 0  # in the visible text: where the next wait looks from
        self.sent_before_box = {}  # case: whether its key went before any box showed
        self.sent_at = {}  # case: where its key went, in the raw bytes and the visible text
        self.deadline = 0.0

    def boot(self, command, timeout):
        """Starts `command`, a list or a function of the monitor socket's path
        that gives one."""
        self.log_path.parent.mkdir(parents=True, exist_ok=True)
        self.hang_path.unlink(missing_ok=True)
        # A unix socket's path is short: not beside the log.
        self.directory = pathlib.Path(tempfile.mkdtemp(prefix="machine-"))
        self.monitor_path = self.directory / "qmp"
        if callable(command):
            command = command(self.monitor_path)
        self.deadline = time.monotonic() + timeout
        self.started = self.last_output = time.monotonic()
        # A group of its own, so that stopping it stops whatever it started.
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, start_new_session=True,
                                        preexec_fn=_die_with_parent)
        self.reader = threading.Thread(target=self._read, args=(self.process.stdout.fileno(),),
                                       daemon=True)
        self.reader.start()

    def _read(self, output):
        with open(self.log_path, "wb") as log:
            while True:
                chunk = os.read(output, 65536)
                log.write(chunk)
                log.flush()
                with self.changed:
                    now = time.monotonic()
                    self.longest_silence = max(self.longest_silence, now - self.last_output)
                    self.last_output = now
                    self.raw += chunk
                    self.changed.notify_all()
                if not chunk:
                    return

    def text(self):
        with self.changed:
            return visible(bytes(self.raw))

    def transcript(self):
        """The raw bytes and the visible text of everything the guest wrote."""
        with self.changed:
            raw = bytes(self.raw)
        return raw, visible(raw)

    def tail(self):
        lines = self.text().rstrip("\n").split("\n")[-TAIL_LINES:]
        return "--- the console's last lines ---\n" + "\n".join(lines) + "\n---"

    def fail(self, why):
        return MachineFailure(f"{why} (console: {self.log_path})\n{self.tail()}")

    def _wait(self, done, what, timeout):
        """Waits until done(text) gives a value, then returns it."""
        limit = min(self.deadline, time.monotonic() + timeout)
        with self.changed:
            while True:
                value = done(visible(bytes(self.raw)))
                if value is not None:
                    return value
                if (self.process is None or self.process.poll() is not None) and \
                        not self.reader.is_alive():
                    raise self.fail(f"the machine stopped while waiting for {what}")
                if time.monotonic() > limit:
                    raise self.fail(f"timed out waiting for {what}")
                if time.monotonic() - self.last_output > SILENCE:
                    break
                self.changed.wait(0.2)
        raise self.hang(what)

    def hang(self, what):
        """Asks the silent guest what it can still tell, keeps it beside the
        log, stops the emulator and gives the failure with the verdict."""
        tail = self.tail()  # what the guest was doing, before the dumps
        silent = time.monotonic() - self.last_output
        verdict, record = diagnosis.collect(self, self.clock)
        self.hang_path.write_text(f"silent for {silent:.0f} s while waiting for {what}\n{record}")
        self.stop()
        return MachineFailure(f"{verdict}; silent for {silent:.0f} s while waiting for {what} "
                              f"(its state: {self.hang_path}; console: {self.log_path})\n{tail}")

    def output_length(self):
        with self.changed:
            return len(self.raw)

    def output_since(self, length):
        with self.changed:
            return visible(bytes(self.raw[length:]))

    def wait_quiet(self, quiet, timeout):
        """Until the guest has written nothing for `quiet` seconds since the
        call, or `timeout` seconds have gone: the end of an answer, or of none."""
        asked = time.monotonic()
        with self.changed:
            while time.monotonic() - max(asked, self.last_output) < quiet:
                if time.monotonic() - asked > timeout:
                    return
                self.changed.wait(0.2)

    def send_raw(self, data):
        """Bytes for the emulator's serial multiplexer, its escapes included."""
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def _marker_end(self, text, marker):
        """Where `marker`, a whole line or a compiled pattern, ends after the
        last wait's place."""
        if not isinstance(marker, re.Pattern):
            marker = re.compile(rf"^{re.escape(marker)}$", re.M)
        found = marker.search(text, self.position)
        return found.end() if found else None

    def expect_marker(self, marker, timeout):
        name = getattr(marker, "pattern", marker)
        self.position = self._wait(lambda text: self._marker_end(text, marker), name, timeout)
        print(f"[{time.monotonic() - self.started:6.1f} s] {name}", flush=True)

    def send(self, case, key):
        with self.changed:
            raw = bytes(self.raw)
        text = visible(raw)
        # A case's first key is the one that counts: a typed-ahead key is
        # followed by the one that ends the box.
        self.sent_before_box.setdefault(case, not box_drawn(text[self.position:]))
        self.sent_at.setdefault(case, (len(raw), len(text)))
        # The serial multiplexer's escape byte, doubled, reaches the guest.
        self.send_raw(key.replace(diagnosis.MULTIPLEXER_ESCAPE, diagnosis.MULTIPLEXER_ESCAPE * 2))

    def dismiss_box(self, case, key, timeout, ends_before, stays=0):
        """Waits for the box, then presses `key`; the job must not end first,
        nor within `stays` seconds of the box showing."""
        def shown(text):
            if self._marker_end(text, ends_before) is not None:
                raise self.fail(f"{case}: the job ended before the key was sent "
                                "(no box, or the program did not wait)")
            return True if box_drawn(text[self.position:]) else None
        self._wait(shown, f"the box ({case})", timeout)
        if stays:
            time.sleep(stays)
            shown(self.text())
        self.send(case, key)
        print(f"[{time.monotonic() - self.started:6.1f} s] box shown, key sent ({case})",
              flush=True)

    def expect_power_off(self):
        self.expect_marker("@@machine done", self.deadline - time.monotonic())
        try:
            self.process.wait(POWER_OFF_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise self.fail(f"the machine did not power off within {POWER_OFF_TIMEOUT} s")
        self.reader.join()
        print(f"[{time.monotonic() - self.started:6.1f} s] powered off "
              f"(the console's longest silence: {self.longest_silence:.0f} s)", flush=True)

    def stop(self):
        if self.process is not None:
            process, self.process = self.process, None
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
            self.reader.join()
            process.stdin.close()
            process.stdout.close()
        if self.directory is not None:
            shutil.rmtree(self.directory, ignore_errors=True)
            self.directory = None
