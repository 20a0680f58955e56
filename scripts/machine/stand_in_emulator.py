#!/usr/bin/env python3
"""An emulator's stand-in for the console driver's tests: it writes a few
lines, then nothing, as a stuck guest does, and answers as qemu would: its
QMP monitor on the unix socket given, the BCM2835 system timer's registers
(the counter follows the clock; compare 3 where the test says), and SysRq
keys after the serial multiplexer's break, Ctrl-A b.

  stand_in_emulator.py MONITOR_PATH PID_FILE TIMER SYSRQ
    TIMER: "behind" (compare 3 passed by the counter), "ahead", "paused" (ahead,
           and the machine paused on an error), or "none" (no monitor at all)
    SYSRQ: "answers" or "deaf"
"""

import json
import os
import socket
import sys
import threading
import time

monitor_path, pid_file, timer, sysrq = sys.argv[1:5]
started = time.monotonic()
counter_at_start = 0xFFFFF000  # near the wrap, which the verdict must see through


def counter():
    return (counter_at_start + int((time.monotonic() - started) * 1e6)) & 0xFFFFFFFF


COMPARE = (counter_at_start - 115) & 0xFFFFFFFF if timer == "behind" else 0x00400000


def human(command):
    if command.startswith("xp /7wx 0x20003000"):
        return (f"0000000020003000: 0x00000000 0x{counter():08x} 0x00000000 0x00000000\r\n"
                f"0000000020003010: 0x00000000 0x00000000 0x{COMPARE:08x}\r\n")
    if command == "info status":
        return f"VM status: {'paused (internal-error)' if timer == 'paused' else 'running'}\r\n"
    if command == "info registers -a":
        return "CPU#0\r\nR00=00000000 R01=00000001 R02=00000002 R03=00000003\r\n"
    return f"unknown command: '{command}'\r\n"


def serve(connection):
    stream = connection.makefile("rwb")
    stream.write(json.dumps({"QMP": {"version": {}, "capabilities": []}}).encode() + b"\n")
    stream.flush()
    for line in stream:
        request = json.loads(line)
        if request["execute"] == "human-monitor-command":
            answer = {"return": human(request["arguments"]["command-line"])}
        else:
            answer = {"return": {}}
        stream.write(json.dumps(answer).encode() + b"\n")
        stream.flush()


def monitor():
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(monitor_path)
    server.listen()
    while True:
        connection, _ = server.accept()
        threading.Thread(target=serve, args=(connection,), daemon=True).start()


def write(text):
    os.write(1, text.encode())


with open(pid_file, "w") as out:
    out.write(str(os.getpid()))
if timer != "none":
    threading.Thread(target=monitor, daemon=True).start()
write("[    0.000000] Booting Linux\r\n@@machine suite platform_tests begin\r\n"
      "[ RUN      ] last words\r\n")
escaped = broken = False
while True:
    key = os.read(0, 1)
    if not key:
        break
    if escaped:
        escaped = False
        if key == b"b":
            broken = True
            continue
    if key == b"\x01":
        escaped = True
        continue
    if sysrq == "answers" and broken:
        broken = False
        write(f"[  77.000000] sysrq: SysRq : key {key.decode()}\r\n"
              "[  77.000100] task:sh state:S stack:0 pid:1\r\n")
