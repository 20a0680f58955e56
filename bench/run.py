#!/usr/bin/env python3
"""Builds the program and the benchmarks in release mode, runs every scenario
several times and prints one table: figure, this program, reference, ratio,
target, met or not. With --short, every scenario runs briefly and once: that
only shows that the benchmarks still work. The peak resident set is also
measured on an emulated ARM machine (scripts/arm-machine bench), where it is
the program's own and not qemu-arm's."""

import json
import os
import pathlib
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
SHORT = "--short" in sys.argv
REPEATS = 1 if SHORT else 5
BUILD = ROOT / "build" / "bench"
BUILD_STATIC = ROOT / "build" / "bench-static"
# The same program and micro-benchmarks without the stack protector (the
# caller's flags come after the project's and win), to show what it costs.
BUILD_UNPROTECTED = ROOT / "build" / "bench-unprotected"
# The same for 32-bit ARM, measured on the emulated machine (scripts/arm-machine).
BUILD_ARM = ROOT / "build" / "bench-arm"
BUILD_ARM_STATIC = ROOT / "build" / "bench-arm-static"
ARM_TOOLCHAIN = ROOT / "cmake" / "arm-linux-gnueabihf.cmake"
LIMIT_CYCLE_US = 2000.0  # the 2 ms sleep alone
WITHOUT_PROTECTOR = "the build without the stack protector"


def build():
    common = ["-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"]
    arm = [f"-DCMAKE_TOOLCHAIN_FILE={ARM_TOOLCHAIN}"]
    stand_in_and_harness = ["--target", "install-complete", "measure", "bench-dialog"]
    for directory, extra, targets in (
        (BUILD, ["-DINSTALL_COMPLETE_BENCHMARKS=ON"], []),
        (BUILD_STATIC, ["-DINSTALL_COMPLETE_STATIC=ON"], ["--target", "install-complete"]),
        (BUILD_UNPROTECTED, ["-DINSTALL_COMPLETE_BENCHMARKS=ON", "-DCMAKE_CXX_FLAGS=-fno-stack-protector"],
         ["--target", "install-complete", "micro-benchmarks", "bench-calls"]),
        (BUILD_ARM, [*arm, "-DINSTALL_COMPLETE_BENCHMARKS=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"],
         stand_in_and_harness),
        (BUILD_ARM_STATIC, [*arm, "-DINSTALL_COMPLETE_STATIC=ON"], ["--target", "install-complete"]),
    ):
        subprocess.run(["cmake", "-S", ROOT, "-B", directory, *common, *extra], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", directory, *targets], check=True,
                       stdout=subprocess.DEVNULL)


def program(static=False, unprotected=False):
    build_dir = BUILD_UNPROTECTED if unprotected else BUILD_STATIC if static else BUILD
    return str(build_dir / "install-complete" / "install-complete")


def tool(name, unprotected=False):
    return str((BUILD_UNPROTECTED if unprotected else BUILD) / "bench" / name)


def stand_in_environment(mode, seconds):
    """The environment of a run with the stand-in dialog on PATH, in `mode`."""
    env = dict(os.environ)
    env.update({"PATH": f"{BUILD / 'bench' / 'stand-in'}:{env.get('PATH', '/usr/bin:/bin')}",
                "BENCH_MODE": mode, "BENCH_SECONDS": str(seconds)})
    return env


def measure(command, mode, seconds=1.0, messages=False, extra_env=None):
    """The figures of one run of `command` with the stand-in dialog in `mode`."""
    env = stand_in_environment(mode, seconds)
    env.update(extra_env or {})
    flags = ["--messages"] if messages else []
    out = subprocess.run([tool("measure"), *flags, "--", *command], env=env, check=True,
                         capture_output=True, text=True).stdout.split()
    return {out[i]: float(out[i + 1]) for i in range(0, len(out) - 1, 2)}


def median(values):
    return statistics.median(values)


def relay_cycle():
    """The runner's relay cycle, mean and 99th percentile, and the same of the
    machine's floor: a bare loop of 2 ms sleeps that writes a block after each."""
    seconds = 1.0 if SHORT else 3.0
    cycles = str(int(seconds * 500))
    runs, floors = [], []
    for _ in range(REPEATS):
        runs.append(measure([program()], "stream", seconds, messages=True))
        floors.append(measure([tool("sleep-loop"), "--fine-slack", "--write", cycles], "quiet",
                              messages=True))

    def figures(of):
        return median([r["mean_gap_us"] for r in of]), median([r["p99_gap_us"] for r in of])
    return figures(runs), figures(floors)


# Start-up (exec, dynamic linking, the stand-in's start) is over by then: a
# window of the steady state begins after it.
WARM_UP_SECONDS = 0.5
WINDOW_SECONDS = 0.4 if SHORT else 3.0
# Left after a window before a run ends itself (perf stat takes a moment to attach).
MARGIN_SECONDS = 0.5
# How far the two clocks may differ on what a silent cycle of the program adds
# to the bare loop's, in microseconds and as a share of the larger figure.
CHECK_TOLERANCE_US = 1.5
CHECK_TOLERANCE_SHARE = 0.25
# The scheduler's count of a window moves by about 2 us a cycle from one
# process to the next (how each wakes an idle core): more windows than the
# other figures' runs keep the median of the difference within the tolerance.
SILENT_WINDOWS = 1 if SHORT else 9
# What a relayed block may add to a cycle: a read and a write, and the
# program's look at the bytes for the screen's switches.
BLOCK_TARGET_US = 3.0


def on_cpu(pid):
    """The CPU time every thread of `pid` has had, in nanoseconds, as the
    scheduler counts it (/proc/PID/task/*/schedstat; what getrusage adds up
    too, not tick samples), and how often they went to sleep: the voluntary
    context switches, one a cycle, be the wait a nanosleep or a ppoll."""
    nanoseconds = switches = 0
    for task in pathlib.Path(f"/proc/{pid}/task").iterdir():
        nanoseconds += int((task / "schedstat").read_text().split()[0])
        status = (task / "status").read_text()
        switches += int(status.split("\nvoluntary_ctxt_switches:")[1].split()[0])
    return nanoseconds, switches


def perf_counts(pid, seconds):
    """perf stat counting the task-clock and the context switches of `pid` for
    `seconds`, started: its output, once waited for, goes to perf_figures."""
    return subprocess.Popen(["perf", "stat", "-x,", "-e", "task-clock,context-switches",
                             "-p", str(pid), "--", "sleep", str(seconds)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


def perf_figures(counting):
    """The task-clock (us) and the context switches that perf_counts counted."""
    err = counting.communicate()[1]
    if counting.returncode != 0:
        raise RuntimeError(f"perf stat failed: {err}")
    counts = {}
    for line in err.splitlines():
        fields = line.split(",")
        if len(fields) > 2 and fields[2] in ("task-clock", "context-switches"):
            counts[fields[2]] = float(fields[0])
    return counts["task-clock"] * 1000, counts["context-switches"]


def perf_cannot_count():
    """Whether perf cannot count a task's clock here (a container, say)."""
    try:
        subprocess.run(["perf", "stat", "-e", "task-clock", "true"], check=True,
                       capture_output=True)
    except (OSError, subprocess.CalledProcessError):
        return True
    return False


def steady_cycle_cpu(commands, mode, perf=False):
    """The CPU a cycle takes in its steady state, in microseconds, for each of
    `commands` (the program, the bare loop), all run at once, so that the
    host's load at the time falls on each alike: the process's own CPU over
    one window that begins after their start-up, divided by the cycles slept
    in it, as the scheduler counts both (/proc schedstat and the voluntary
    context switches). `mode` is the stand-in's, or a list of one for each
    command. With `perf`, by perf stat instead: its task-clock over its own
    count of context switches (perf attached makes every switch dearer, which
    the scheduler's count would take in)."""
    seconds = WARM_UP_SECONDS + WINDOW_SECONDS + MARGIN_SECONDS
    modes = [mode] * len(commands) if isinstance(mode, str) else mode
    processes = [subprocess.Popen(command, env=stand_in_environment(its_mode, seconds),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                 for command, its_mode in zip(commands, modes)]
    try:
        time.sleep(WARM_UP_SECONDS)
        if perf:
            countings = [perf_counts(process.pid, WINDOW_SECONDS) for process in processes]
            figures = [perf_figures(counting) for counting in countings]
        else:
            start = [on_cpu(process.pid) for process in processes]
            time.sleep(WINDOW_SECONDS)
            end = [on_cpu(process.pid) for process in processes]
            figures = [((e[0] - s[0]) / 1000, e[1] - s[1]) for s, e in zip(start, end)]
        for command, process in zip(commands, processes):
            if process.poll() is not None:
                raise RuntimeError(f"{command[0]} ended before its window did")
    finally:
        for process in processes:
            process.wait(timeout=seconds + 10)
    return [cpu_us / cycles for cpu_us, cycles in figures]


def windows_taking_turns(commands, counted_commands, mode):
    """SILENT_WINDOWS windows of `commands` by the scheduler's count, each
    followed by one of `counted_commands` by perf's task-clock (none where
    perf cannot count): steady_cycle_cpu's figures of each, in two lists."""
    perf_works = not perf_cannot_count()
    plain, counted = [], []
    for _ in range(SILENT_WINDOWS):
        plain.append(steady_cycle_cpu(commands, mode))
        if perf_works:
            counted.append(steady_cycle_cpu(counted_commands, mode, perf=True))
    return plain, counted


def idle_cost():
    """The CPU of a silent cycle, by the scheduler's count: the program's, the
    same without the stack protector's and the bare sleep loop's, their ratios
    and what the program adds to the loop; then the program's, the loop's and
    that of the loop whose sleep is the program's wait (a ppoll of two empty
    pipes) by perf's task-clock, in windows of their own, the ratios to both
    loops and what the program adds (None where perf cannot count). Each the
    median of SILENT_WINDOWS windows."""
    loop = [tool("sleep-loop"), "--fine-slack",
            str(int((WARM_UP_SECONDS + WINDOW_SECONDS + MARGIN_SECONDS) * 500))]
    polling_loop = [*loop, "--watch-pipes"]
    plain, counted = windows_taking_turns([[program()], [program(unprotected=True)], loop],
                                          [[program()], loop, polling_loop], "quiet")
    figures = {name: median(run[i] for run in plain)
               for i, name in enumerate(("program", "unprotected", "loop"))}
    # Window by window, the ratios and what the program adds to the loop: the
    # load of the moment, which moves all that run in a window, falls out, and
    # so does what a clock leaves out or adds to every cycle alike.
    figures["ratio"] = median(run[0] / run[2] for run in plain)
    figures["ratio unprotected"] = median(run[0] / run[1] for run in plain)
    figures["added"] = median(run[0] - run[2] for run in plain)
    figures.update({name: None for name in ("program perf", "loop perf", "ratio perf",
                                            "added perf", "polling loop perf",
                                            "ratio polling perf")})
    if counted:
        figures["program perf"] = median(run[0] for run in counted)
        figures["loop perf"] = median(run[1] for run in counted)
        figures["ratio perf"] = median(run[0] / run[1] for run in counted)
        figures["added perf"] = median(run[0] - run[1] for run in counted)
        figures["polling loop perf"] = median(run[2] for run in counted)
        figures["ratio polling perf"] = median(run[0] / run[2] for run in counted)
    return figures


def relay_cost():
    """The CPU a relayed block adds to a cycle (a stand-in that writes without
    pause, the output going to the null device): the program's own, not the
    stand-in's writing. In each window a streaming and a silent run of the
    program take their cycles at once, and so do the same two of the minimal
    runner, the reference: what a window's load adds to every cycle falls out
    of each difference. By the scheduler's clock and, in windows of their own,
    by perf's task-clock (None where perf cannot count), which leaves out the
    cores' wake-ups from idle: the medians of SILENT_WINDOWS windows, the
    program's and the minimal runner's."""
    minimal = [tool("minimal-runner"), "dialog"]
    commands = [[program()], [program()], minimal, minimal]
    modes = ["stream", "quiet", "stream", "quiet"]
    plain, counted = windows_taking_turns(commands, commands, modes)

    def added(windows):
        if not windows:
            return None, None
        return (median(w[0] - w[1] for w in windows), median(w[2] - w[3] for w in windows))
    return added(plain), added(counted)


def start_to_exit():
    count = 5 if SHORT else 30
    ours = [measure([program()], "exit")["wall_us"] for _ in range(count)]
    reference = [measure([tool("minimal-runner"), "dialog"], "exit")["wall_us"]
                 for _ in range(count)]
    return median(ours), median(reference)


def peak_memory(static, mode):
    extra = {"BENCH_BYTES": "2000000"} if mode == "flood" else {}
    runs = [measure([program(static)], mode, 0.5, extra_env=extra) for _ in range(REPEATS)]
    return max(r["max_rss_kib"] for r in runs)


def guest_peaks():
    """The peak resident sets measured on the emulated ARM machine, in KiB, by
    build and scenario: there the figure is the program's own, not qemu-arm's."""
    out = subprocess.run([str(ROOT / "scripts" / "arm-machine"), "bench", "--runs", str(REPEATS),
                          str(BUILD_ARM), str(BUILD_ARM_STATIC)], check=True,
                         stdout=subprocess.PIPE, text=True).stdout
    peaks = {}
    for line in out.splitlines():
        words = line.split()
        if len(words) == 4 and words[0] == "guest":
            peaks[(words[1], words[2])] = int(words[3])
    return peaks


def instructions_a_call():
    """The instructions that describing an exit and rendering a dump take, as
    callgrind counts them (the host's load does not change the count): this
    build's, then the one's without the stack protector."""
    calls = 1000 if SHORT else 20000
    figures = []
    for unprotected in (False, True):
        counts = []
        for n in (calls, 2 * calls):
            err = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                                  tool("bench-calls", unprotected), str(n)],
                                 check=True, capture_output=True, text=True).stderr
            counts.append(int(err.split("Collected : ")[1].split()[0]))
        figures.append((counts[1] - counts[0]) / calls)
    return figures


def micro():
    """The micro-benchmarks' figures (splitting in MB/s, a dump and an exit's
    description in ns), the medians of runs that take turns with the build
    without the stack protector: this build's, then that one's."""
    runs = ([], [])
    for _ in range(REPEATS):
        for unprotected, figures in enumerate(runs):
            out = subprocess.run([tool("micro-benchmarks", bool(unprotected)),
                                  "--benchmark_format=json",
                                  f"--benchmark_min_time={0.05 if SHORT else 0.5}"],
                                 check=True, capture_output=True, text=True).stdout
            results = {b["name"]: b for b in json.loads(out)["benchmarks"]}
            figures.append((results["SplitMixedLine"]["bytes_per_second"] / 1e6,
                            results["RenderProcessDump"]["cpu_time"],
                            results["DescribeExits"]["cpu_time"]))
    return [tuple(median(run[i] for run in figures) for i in range(3)) for figures in runs]


def main():
    build()
    rows = []

    def row(figure, ours, reference, target_ratio, unit, lower_is_better=True, ratio=None):
        if ratio is None:
            ratio = ours / reference if reference else float("nan")
        met = ratio <= target_ratio if lower_is_better else ratio >= target_ratio
        sign = "≤" if lower_is_better else "≥"
        rows.append((figure, f"{ours:.1f} {unit}", f"{reference:.1f} {unit}", f"{ratio:.3f}",
                     f"{sign} {target_ratio:g}×", "met" if met else "NOT MET"))

    def information(figure, ours, reference, unit, digits=1, ratio=None):
        """A row with a reference but no target: what a choice of the build costs."""
        rows.append((figure, f"{ours:.{digits}f} {unit}", f"{reference:.{digits}f} {unit}",
                     f"{ours / reference if ratio is None else ratio:.3f}", "-", "-"))

    # The relay cycle against the floor measured in the same run: what the
    # host adds to every sleep and write cancels out of the ratio.
    (mean_cycle, p99_cycle), (mean_floor, p99_floor) = relay_cycle()
    row("relay cycle, mean (streaming child), against the floor", mean_cycle, mean_floor, 1.005,
        "us")
    row("relay cycle, 99th percentile, against the floor", p99_cycle, p99_floor, 1.03, "us")
    for label, floor in (("mean", mean_floor), ("99th percentile", p99_floor)):
        rows.append((f"(floor: bare 2 ms sleep and write, {label})", f"{floor:.1f} us",
                     f"{LIMIT_CYCLE_US:.1f} us", f"{floor / LIMIT_CYCLE_US:.3f}", "-", "-"))
    idle = idle_cost()
    row("CPU a cycle, silent child, against the bare sleep loop", idle["program"], idle["loop"],
        1.10, "us", ratio=idle["ratio"])
    information(f"(CPU a cycle, silent child, against {WITHOUT_PROTECTOR})", idle["program"],
                idle["unprotected"], "us", ratio=idle["ratio unprotected"])
    # The second measure: perf's task-clock, which starts a task's time only
    # once it has been switched in, so it leaves out what the scheduler's
    # count charges to every wake-up from an idle core (alike in both runs).
    # What the program adds to the loop is the same by both clocks.
    if idle["program perf"] is None:
        rows.append(("(check by perf task-clock: not run, perf cannot count here)", "-", "-", "-",
                     "-", "-"))
    else:
        information("(CPU a cycle, silent child, against the bare sleep loop, by perf task-clock)",
                    idle["program perf"], idle["loop perf"], "us", ratio=idle["ratio perf"])
        by_sched, by_perf = idle["added"], idle["added perf"]
        agree = abs(by_sched - by_perf) <= max(
            CHECK_TOLERANCE_US, CHECK_TOLERANCE_SHARE * max(abs(by_sched), abs(by_perf)))
        rows.append(("(check: CPU a silent cycle adds to the loop's, the figure above against "
                     "perf task-clock)", f"{by_sched:+.1f} us", f"{by_perf:+.1f} us",
                     f"{by_sched - by_perf:+.1f} us",
                     f"± {CHECK_TOLERANCE_US:g} us or {CHECK_TOLERANCE_SHARE:.0%}",
                     "agree" if agree else "DISAGREE"))
        information("(CPU a cycle, silent child, against a bare loop of the same wait, a 2 ms "
                    "ppoll of two empty pipes, by perf task-clock)", idle["program perf"],
                    idle["polling loop perf"], "us", ratio=idle["ratio polling perf"])
    (block_cost, minimal_block_cost), (block_perf, minimal_block_perf) = relay_cost()
    rows.append(("CPU added by a relayed 1024-byte block", f"{block_cost:.1f} us", "-", "-",
                 f"≤ {BLOCK_TARGET_US:g} us", "met" if block_cost <= BLOCK_TARGET_US else "NOT MET"))
    rows.append(("(CPU added by a relayed 1024-byte block, against the minimal runner)",
                 f"{block_cost:.1f} us", f"{minimal_block_cost:.1f} us",
                 f"{block_cost - minimal_block_cost:+.1f} us", "-", "-"))
    if block_perf is not None:
        rows.append(("(CPU added by a relayed 1024-byte block, against the minimal runner, by perf "
                     "task-clock)", f"{block_perf:.1f} us", f"{minimal_block_perf:.1f} us",
                     f"{block_perf - minimal_block_perf:+.1f} us", "-", "-"))
    ours, reference = start_to_exit()
    row("start to exit, child exits at once", ours / 1000, reference / 1000, 1.15, "ms")
    peaks = guest_peaks()
    for where, peak in (("", lambda linking, mode: peak_memory(linking == "static", mode)),
                        (" on the ARM machine", lambda linking, mode: peaks[(linking, mode)])):
        for linking, budget in (("static", 1024), ("dynamic", 2867)):
            for mode in ("quiet", "flood"):
                kib = peak(linking, mode)
                label = f"peak resident{where}, {linking}, " \
                        f"{'quiet child' if mode == 'quiet' else '2 MB on both pipes'}"
                rows.append((label, f"{kib:.0f} KiB", "-", "-", f"≤ {budget} KiB",
                             "met" if kib <= budget else "NOT MET"))
    (split, dump, describe), (split_bare, dump_bare, describe_bare) = micro()
    rows.append(("split a 1 MB mixed line", f"{split:.0f} MB/s", "-", "-", "≥ 500 MB/s",
                 "met" if split >= 500 else "NOT MET"))
    rows.append(("render a process dump", f"{dump:.0f} ns", "-", "-", "-", "-"))
    rows.append(("describe an exit", f"{describe:.1f} ns", "-", "-", "-", "-"))
    information(f"(split a 1 MB mixed line, against {WITHOUT_PROTECTOR})", split, split_bare,
                "MB/s", digits=0)
    information(f"(render a process dump, against {WITHOUT_PROTECTOR})", dump, dump_bare, "ns",
                digits=0)
    information(f"(describe an exit, against {WITHOUT_PROTECTOR})", describe, describe_bare, "ns")
    protected, bare = instructions_a_call()
    information(f"(instructions to describe an exit and render a dump, against {WITHOUT_PROTECTOR})",
                protected, bare, "instructions", digits=0)

    header = ("figure", "this program", "reference", "ratio", "target", "met")
    print("| " + " | ".join(header) + " |")
    print("|" + "|".join("---" for _ in header) + "|")
    for r in rows:
        print("| " + " | ".join(r) + " |")
    if SHORT:
        print("(short mode: one brief run each; the figures are not meant to be read)")


if __name__ == "__main__":
    main()
