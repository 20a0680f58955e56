"""The emulated machine's serial console, seen from the host: qemu's standard
output read in the background into one transcript (and a log file), its
standard input the keyboard. Waits fail loudly with the console's tail."""

import os
import re
import signal
import subprocess
import threading
import time

# Escape sequences as a terminal would consume them: CSI, OSC, character-set
# and keypad switches, then any other two-byte sequence; and the shift bytes.
ESCAPES = re.compile(rb"\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)"
                     rb"|\x1b[()*+#][ -~]|\x1b[ -~]|[\x0e\x0f]")
CONTROLS = re.compile(r"[\x00-\x08\x0b-\x1f\x7f]")
POWER_OFF_TIMEOUT = 60
TAIL_LINES = 60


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


class Console:
    def __init__(self, log_path):
        self.log_path = log_path
        self.process = None
        self.raw = bytearray()
        self.changed = threading.Condition()
        self.position = 0  # in the visible text: where the next wait looks from
        self.sent_before_box = {}  # case: whether its key went before any box showed
        self.sent_at = {}  # case: where its key went, in the raw bytes and the visible text
        self.deadline = 0.0

    def boot(self, command, timeout):
        self.log_path.parent.mkdir(parents=True, exist_ok=True)
        self.deadline = time.monotonic() + timeout
        self.started = time.monotonic()
        # A group of its own, so that stopping it stops whatever it started.
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, start_new_session=True)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        with open(self.log_path, "wb") as log:
            while True:
                chunk = os.read(self.process.stdout.fileno(), 65536)
                log.write(chunk)
                log.flush()
                with self.changed:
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
                if self.process.poll() is not None and not self.reader.is_alive():
                    raise self.fail(f"the machine stopped while waiting for {what}")
                if time.monotonic() > limit:
                    raise self.fail(f"timed out waiting for {what}")
                self.changed.wait(0.2)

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
        self.process.stdin.write(key)
        self.process.stdin.flush()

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
        print(f"[{time.monotonic() - self.started:6.1f} s] powered off", flush=True)

    def stop(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
        self.reader.join()
        self.process.stdin.close()
        self.process.stdout.close()
