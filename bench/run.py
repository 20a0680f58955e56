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


def measure(command, mode, seconds=1.0, messages=False, extra_env=None):
    """The figures of one run of `command` with the stand-in dialog in `mode`."""
    env = dict(os.environ)
    env.update({"PATH": f"{BUILD / 'bench' / 'stand-in'}:{env.get('PATH', '/usr/bin:/bin')}",
                "BENCH_MODE": mode, "BENCH_SECONDS": str(seconds)})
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


def cycle_cpu(binaries, mode, cycle_us):
    """The CPU a relay cycle takes, for each of `binaries`, from the CPU and wall
    time between a short and a long run (start-up cancels out). The binaries take
    turns, so that a change in the host's load falls on each alike."""
    short_seconds, long_seconds = (0.3, 1.3) if SHORT else (1.0, 4.0)
    per_cycle = [[] for _ in binaries]
    for _ in range(REPEATS):
        for figures, binary in zip(per_cycle, binaries):
            short = measure([binary], mode, short_seconds)
            long = measure([binary], mode, long_seconds)
            wall = long["wall_us"] - short["wall_us"]
            figures.append((long["cpu_us"] - short["cpu_us"]) / (wall / cycle_us))
    return [median(figures) for figures in per_cycle]


def idle_cost(cycle_us):
    """The CPU of a silent cycle: the program's, the same without the stack
    protector, and the bare sleep loop's."""
    runner, unprotected = cycle_cpu([program(), program(unprotected=True)], "quiet", cycle_us)
    cycles_short, cycles_long = (150, 650) if SHORT else (500, 2000)
    reference = []
    for _ in range(REPEATS):
        figures = []
        for cycles in (cycles_short, cycles_long):
            out = subprocess.run([tool("sleep-loop"), "--fine-slack", str(cycles)], check=True,
                                 capture_output=True, text=True).stdout.split()
            figures.append(float(out[3]))
        reference.append((figures[1] - figures[0]) / (cycles_long - cycles_short))
    return runner, unprotected, median(reference)


def relay_cost(idle_per_cycle_us, cycle_us):
    """CPU a cycle while every cycle relays a block (to the null device), less the idle cost."""
    return cycle_cpu([program()], "stream", cycle_us)[0] - idle_per_cycle_us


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

    def information(figure, ours, reference, unit, digits=1):
        """A row with a reference but no target: what a choice of the build costs."""
        rows.append((figure, f"{ours:.{digits}f} {unit}", f"{reference:.{digits}f} {unit}",
                     f"{ours / reference:.3f}", "-", "-"))

    # The relay cycle against the floor measured in the same run: what the
    # host adds to every sleep and write cancels out of the ratio.
    (mean_cycle, p99_cycle), (mean_floor, p99_floor) = relay_cycle()
    row("relay cycle, mean (streaming child), against the floor", mean_cycle, mean_floor, 1.005,
        "us")
    row("relay cycle, 99th percentile, against the floor", p99_cycle, p99_floor, 1.03, "us")
    for label, floor in (("mean", mean_floor), ("99th percentile", p99_floor)):
        rows.append((f"(floor: bare 2 ms sleep and write, {label})", f"{floor:.1f} us",
                     f"{LIMIT_CYCLE_US:.1f} us", f"{floor / LIMIT_CYCLE_US:.3f}", "-", "-"))
    idle, unprotected, idle_reference = idle_cost(mean_cycle)
    row("CPU a cycle, silent child", idle, idle_reference, 1.10, "us")
    information(f"(CPU a cycle, silent child, against {WITHOUT_PROTECTOR})", idle, unprotected, "us")
    block_cost = relay_cost(idle, mean_cycle)
    rows.append(("CPU added by a relayed 1024-byte block", f"{block_cost:.1f} us", "-", "-",
                 "≤ 10 us", "met" if block_cost <= 10 else "NOT MET"))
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
