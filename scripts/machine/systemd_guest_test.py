#!/usr/bin/env python3
"""The systemd guest's checks against made-up consoles: a boot as it should go
passes, and each way it can go wrong is named."""

import pathlib
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

import checks  # noqa: E402
import systemd_guest  # noqa: E402
from console import visible  # noqa: E402

STAMP = "2026/12/21 08:00:00 "
BOX = b"\x1b[?1049h\x1b[?1006;1000h'Flash_Image_Completed'\x1b[15;38H<  OK  >"
CLOSED = b"\x1b[?1006;1000l\x1b[?1049l"
STOP_RECORD = (b"@@machine stop systemctl status 0\r\n"
               b"@@machine stop dialog while the box showed [140]\r\n"
               b"@@machine stop dialog after the stop []\r\n")


def journal(error=None):
    return "".join(f"{STAMP}{line}\r\n" for line in checks.as_expected(error)).encode()


def console(case, before=b"", box=BOX, closed=CLOSED, prompt=b"localhost login: ", unit=None,
            left=b"[]", log=None, stop=STOP_RECORD):
    """A console as the guest writes it, and where the key went."""
    if unit is None:
        unit = (b"ActiveState=inactive ExecMainCode=1 ExecMainStatus=0 Result=success "
                if case == "enter" else
                b"ActiveState=inactive ExecMainCode=2 ExecMainStatus=15 Result=success ")
    if log is None:
        log = journal() if case == "enter" else journal("ERROR  exit status 1")
    shown = b"[   16.3] booting\r\n" + before + box
    closing = (closed + b"\r\n" + prompt + b"report\r\n\r\n@@machine report begin\r\n"
               b"@@machine unit " + unit + b"\r\n@@machine dialog left " + left + b"\r\n" +
               (stop if case == "stop" else b"") +
               b"@@machine journal begin\r\n" + log + b"@@machine journal end\r\n@@machine done\r\n")
    raw = shown + closing
    return raw, visible(raw), {f"systemd-{case}": (len(shown), len(visible(shown)))}


class Checks(unittest.TestCase):
    def failures(self, case, **changes):
        raw, text, sent_at = console(case, **changes)
        return systemd_guest.check_boot(raw, text, case, sent_at)

    def test_a_boot_as_it_should_go_passes(self):
        for case in ("enter", "stop"):
            with self.subTest(case):
                self.assertEqual(self.failures(case), [])
        # Status lines once the box has gone are no fault.
        after = CLOSED + b"\r\n[  OK  ] Started serial-getty@ttyAMA0.service"
        self.assertEqual(self.failures("enter", closed=after), [])

    def test_each_fault_is_named(self):
        faults = [
            ("enter", {"box": BOX + b"\r\n[  OK  ] Started getty@tty2.service"}, "status line"),
            ("enter", {"before": b"localhost login: "}, "login prompt came before the box"),
            ("enter", {"prompt": b""}, "no login prompt after the box"),
            ("enter", {"closed": b""}, "private modes 1000, 1006, 1049 on"),
            ("enter", {"box": BOX.replace(b"\x1b[?1049h", b""), "closed": b"\x1b[?1006;1000l"},
             "never switched to the alternate screen"),
            ("enter", {"unit": b"ActiveState=failed ExecMainCode=1 ExecMainStatus=1 Result=exit-code "},
             "the unit"),
            ("enter", {"left": b"[140]"}, "dialog left running"),
            ("enter", {"log": journal()[:-40]}, "the journal"),
            ("stop", {"unit": b"ActiveState=failed ExecMainCode=2 ExecMainStatus=15 Result=signal "},
             "the unit"),
            ("stop", {"log": journal()}, "the journal"),
            ("stop", {"stop": STOP_RECORD.replace(b"after the stop []", b"after the stop [140]")},
             "the stop"),
            ("stop", {"stop": b""}, "the stop"),
        ]
        for case, changes, named in faults:
            with self.subTest(case=case, fault=named):
                found = self.failures(case, **changes)
                self.assertEqual(len(found), 1, found)
                self.assertIn(named, found[0])


if __name__ == "__main__":
    unittest.main()
