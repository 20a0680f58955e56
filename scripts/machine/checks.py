"""What the guest's transcript must show: every suite passed (and ran what
user-mode emulation skips), the logs of the stand-in and console runs, and a
terminal left as it was found."""

import re

from console import box_drawn, visible

START = "START dialog --ascii-lines --msgbox 'Flash_Image_Completed' 10 70"
END = "END    dialog --ascii-lines --msgbox 'Flash_Image_Completed' 10 70"
END_OF_ERRORS = "Read() count =  0 err =  EOF"
SUCCEEDED = "INSTALL SUCCEEDED"
STAMP = re.compile(r"\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)")


def as_expected(error=None):
    middle = [error] if error else []
    return [START, END_OF_ERRORS, *middle, END, SUCCEEDED, SUCCEEDED]


# install-complete with a stand-in dialog (or the real one where it cannot
# show the box): what its log must say.
STAND_INS = {
    "exit-0": as_expected(),
    "exit-3": as_expected("ERROR  exit status 3"),
    "killed": as_expected("ERROR  signal: killed"),
    # Under user-mode emulation this one logs "exit status 127": there the
    # spawn cannot see the exec fail.
    "missing-interpreter": as_expected('ERROR  cannot start "dialog": No such file or directory'),
    # The real dialog, started without a controlling terminal: the program
    # takes the console for it, and the box waits for Enter.
    "no-terminal": as_expected(),
}

# Skipped under user-mode emulation, so they must run here.
MUST_RUN = [re.compile(r"StartProcessTest\.ReportsAFileThatCannotStart$"),
            re.compile(r"RunResources\.TwoThousandRunsKeepDescriptorsThreadsAndMemoryFlat$")]
FAULT_TABLE = re.compile(r"(SystemCalls/Faults\.|FaultInjection\.)")

# The private modes dialog turns on (the alternate screen, mouse reporting):
# each must be off again by the end of the run.
MODES = {"47", "1047", "1049", "1000", "1002", "1003", "1005", "1006", "1015"}
MODE_SWITCH = re.compile(rb"\x1b\[\?([0-9;]+)([hl])")

# The terminal cases of the console, in the order the guest runs them.
CONSOLE_CASES = ["enter", "typed-ahead", "space", "ctrl-c", "sigterm"]


def messages(log):
    """The log's messages, without their time stamps."""
    return [found.group(1).rstrip() for found in map(STAMP.search, log.split("\n")) if found]


def section(text, begin, end):
    """The text between the line `begin` and the line `end`, or None."""
    found = re.search(rf"^{re.escape(begin)}\n(.*?)^{re.escape(end)}$", text, re.M | re.S)
    return found.group(1) if found else None


def logged(text, name):
    """The messages and exit status of a run whose log the guest printed."""
    found = re.search(rf"^@@machine log {re.escape(name)} begin\n(.*?)"
                      rf"^@@machine log {re.escape(name)} end status (\d+)$", text, re.M | re.S)
    return (messages(found.group(1)), int(found.group(2))) if found else (None, None)


def what_failed(text, name):
    """The tests that a suite which did not pass failed, each with its own
    output, or the test it was at when its output ends: the console's tail
    shows only the last suite's."""
    begin = text.find(f"@@machine suite {name} begin\n")
    if begin < 0:
        return ": it never started"
    output = text[text.index("\n", begin) + 1:]
    end = re.search(r"^@@machine .*$", output, re.M)
    output = output[:end.start()] if end else output
    failed = re.findall(r"^\[ RUN      \] (\S+)\n(.*?)"
                        r"^\[  FAILED  \] \1(?:, where .*)? \(\d+ ms\)$", output, re.M | re.S)
    if failed:
        return "".join(f"\n    {test} failed:\n" + "".join(f"      {line}\n" for line in
                                                         body.rstrip().split("\n"))
                       for test, body in failed).rstrip()
    started = re.findall(r"^\[ RUN      \] (\S+)$", output, re.M)
    if started and not re.search(rf"^\[       OK \] {re.escape(started[-1])} ", output, re.M):
        return f": its output ends in {started[-1]}"
    status = end and re.fullmatch(rf"@@machine suite {re.escape(name)} status \d+", end.group(0))
    return f": {end.group(0)[len('@@machine '):]}" if status else ": its output ends early"


def suites(text, names, fault_injection):
    failures = []
    for name in names:
        output = section(text, f"@@machine suite {name} begin",
                         f"@@machine suite {name} status 0")
        if output is None:
            failures.append(f"{name} failed or did not finish{what_failed(text, name)}")
            continue
        passed = re.search(r"^\[  PASSED  \] (\d+) tests?", output, re.M)
        if not passed or int(passed.group(1)) == 0:
            failures.append(f"{name} passed no test")
        skipped = re.findall(r"^\[  SKIPPED \] (\S+)$", output, re.M)
        for test in skipped:
            if any(p.search(test) for p in MUST_RUN) or (fault_injection and FAULT_TABLE.match(test)):
                failures.append(f"{name}: {test} was skipped, and must run on a real kernel")
        for summary in re.findall(r"^\[  (?:PASSED  |SKIPPED |FAILED  )\] \d+ tests?.*$", output,
                                  re.M):
            print(f"  {name}: {summary}")
    return failures


def stand_ins(text):
    failures = []
    for name, expected in STAND_INS.items():
        got, status = logged(text, name)
        if status != 0 or got != expected:
            failures.append(f"stand-in {name}: exit status {status}, log {got}, expected {expected}")
    return failures


def restored(raw):
    """The private modes turned on in `raw` and not turned off after."""
    state = {}
    for modes, switch in MODE_SWITCH.findall(raw):
        for mode in modes.decode().split(";"):
            if mode in MODES:
                state[mode] = switch
    return sorted(mode for mode, switch in state.items() if switch == b"h")


def raw_case(raw, case):
    begin = raw.find(f"@@machine case {case} begin".encode())
    end = raw.find(f"@@machine case {case} end".encode(), begin)
    return raw[begin:end] if begin >= 0 and end >= 0 else b""


def console_cases(raw, text, sent_before_box):
    failures = []
    # The two inittab lines, with no terminal and with the console: each log
    # is on the console, between its box and the next job.
    for line, begin, end in (("inittab line with no terminal", "@@machine box inittab-no-terminal",
                              "@@machine box inittab"),
                             ("inittab line", "@@machine box inittab", "@@machine case enter begin")):
        inittab = section(text, begin, end)
        if inittab is None or messages(inittab) != as_expected():
            failures.append(f"{line}: log {inittab and messages(inittab)}, "
                            f"expected {as_expected()}")
    for case in CONSOLE_CASES:
        got, status = logged(text, f"console-{case}")
        if case == "ctrl-c":
            # dialog's own exit after the interrupt, whatever it is, is an error.
            error = next((m for m in got or [] if m.startswith("ERROR  ")), "ERROR  (none)")
            expected = as_expected(error)
        elif case == "sigterm":
            # dialog closes the box and exits 1; the program then ends by the signal.
            expected = as_expected("ERROR  exit status 1")
        else:
            expected = as_expected()
        wanted = 128 + 15 if case == "sigterm" else 0
        if status != wanted or got != expected:
            failures.append(f"console {case}: exit status {status}, log {got}, "
                            f"expected status {wanted} and {expected}")
        left_on = restored(raw_case(raw, case))
        if left_on:
            failures.append(f"console {case}: the terminal was left with private modes "
                            f"{', '.join(left_on)} on (alternate screen, mouse)")
        if not re.search(rf"^@@machine mode {re.escape(case)} same$", text, re.M):
            failures.append(f"console {case}: the terminal's mode (stty -g) was not put back")
        if re.search(rf"^@@machine dialog left {re.escape(case)}$", text, re.M):
            failures.append(f"console {case}: dialog outlived the program")
        if case == "sigterm" and not box_drawn(visible(raw_case(raw, case))):
            failures.append("console sigterm: the box never showed before the stop")
    if not sent_before_box.get("typed-ahead", False):
        failures.append("console typed-ahead: the Enter did not go before the box")
    return failures


def bench_peaks(text):
    """The highest peak resident set of each build and scenario, in KiB."""
    peaks = {}
    for build, mode, figures in re.findall(r"^@@machine bench (\w+) (\w+) (.*)$", text, re.M):
        words = figures.split()
        values = dict(zip(words[::2], words[1::2]))
        if "max_rss_kib" in values:
            kib = int(float(values["max_rss_kib"]))
            peaks[(build, mode)] = max(kib, peaks.get((build, mode), 0))
    return peaks
