#!/usr/bin/env python3
"""Idle cost of the packaged launcher against the floor program, in the same run.

    idle_bench.py INSTALL_DIR FLOOR_PROGRAM [--seconds N] [--runs R]

Each program is started in a process group of its own, left alone until its first
frame is on screen and a few seconds more, then measured for N seconds with its
window shown and N seconds with its window unmapped, which is what a minimized window
is to the program under X. Counted over the program and every process below it (the
web engine's processes): CPU time as a share of one core (from each thread's
schedstat), and wake-ups per second (voluntary and involuntary context switches of
every thread, from /proc). The runs alternate between the floor and the launcher;
the medians are printed with the ratios and the targets.
"""
import argparse
import os
import select
import signal
import statistics
import subprocess
import sys
import threading
import time

SETTLE_S = 5.0
UNMAP_SETTLE_S = 3.0
FIRST_PAINT_MARKER = b"shell: first paint"
FIRST_PAINT_TIMEOUT_S = 60.0
SHOWN_CPU_TARGET = 0.1  # per cent of one core
SHOWN_WAKEUPS_TARGET = 1.2  # times the floor's
MINIMIZED_TARGET = 1.0  # times the floor's, for both figures
DETAIL = False  # --detail: the busiest threads of each span


def children_of():
    parents = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as stat:
                text = stat.read()
        except OSError:
            continue
        parents.setdefault(int(text[text.rfind(")") + 2:].split()[1]), []).append(int(name))
    return parents


def process_tree(root):
    parents = children_of()
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(parents.get(pid, []))
    return tree


def sample(root):
    """CPU nanoseconds and context switches of every thread below `root`, keyed by thread."""
    threads = {}
    for pid in process_tree(root):
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/schedstat") as schedstat:
                    cpu_ns = int(schedstat.read().split()[0])
                switches = 0
                with open(f"/proc/{pid}/task/{tid}/status") as status:
                    for line in status:
                        if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                            switches += int(line.split()[1])
            except (OSError, ValueError, IndexError):
                continue
            threads[(pid, tid)] = (cpu_ns, switches)
    return threads


def measure_span(root, seconds):
    """(per cent of one core, wake-ups per second) over `seconds`."""
    before = sample(root)
    started = time.monotonic()
    time.sleep(seconds)
    after = sample(root)
    span = time.monotonic() - started
    cpu_ns = switches = 0
    per_thread = []
    for key, (cpu, ctx) in after.items():
        cpu0, ctx0 = before.get(key, (0, 0))  # a thread born in the span counts whole
        cpu_ns += cpu - cpu0
        switches += ctx - ctx0
        per_thread.append((ctx - ctx0, key))
    if DETAIL:
        for ctx, (pid, tid) in sorted(per_thread, reverse=True)[:6]:
            try:
                with open(f"/proc/{pid}/task/{tid}/comm") as comm:
                    name = comm.read().strip()
            except OSError:
                name = "?"
            print(f"    {ctx / span:6.1f} wake-ups/s  {pid}/{tid} {name}")
    return 100.0 * cpu_ns / 1e9 / span, switches / span


def windows_of(pid):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                           capture_output=True, text=True).stdout.split()
    return found


def measure(program, seconds):
    process = subprocess.Popen([program], stderr=subprocess.PIPE, start_new_session=True)
    try:
        deadline = time.monotonic() + FIRST_PAINT_TIMEOUT_S
        seen = b""
        while FIRST_PAINT_MARKER not in seen:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([process.stderr], [], [], left)[0]:
                raise RuntimeError(f"{program}: no first paint in time")
            chunk = os.read(process.stderr.fileno(), 4096)
            if not chunk:
                raise RuntimeError(f"{program} ended before its first paint")
            seen = seen[-4096:] + chunk
        # Keep draining its log so that it never blocks on a full pipe.
        threading.Thread(target=lambda: [None for _ in iter(lambda: os.read(process.stderr.fileno(), 4096), b"")],
                         daemon=True).start()
        time.sleep(SETTLE_S)
        shown = measure_span(process.pid, seconds)
        windows = windows_of(process.pid)
        if not windows:
            raise RuntimeError(f"{program}: no window found")
        for window in windows:
            subprocess.run(["xdotool", "windowunmap", window], check=True)
        time.sleep(UNMAP_SETTLE_S)
        minimized = measure_span(process.pid, seconds)
        return shown, minimized
    finally:
        try:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(timeout=5)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            pass
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()


def verdict(ok):
    return "ok" if ok else "OVER"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("install_dir")
    parser.add_argument("floor_program")
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--detail", action="store_true")
    args = parser.parse_args()
    global DETAIL
    DETAIL = args.detail
    launcher_program = os.path.join(args.install_dir, "tolvane-launcher")
    figures = {"launcher": [], "floor": []}
    for _ in range(args.runs):
        figures["floor"].append(measure(args.floor_program, args.seconds))
        figures["launcher"].append(measure(launcher_program, args.seconds))

    def median(name, state, figure):
        return statistics.median(run[state][figure] for run in figures[name])

    print(f"idle cost over {args.seconds:.0f} s shown and {args.seconds:.0f} s minimized, all processes, "
          f"median of {args.runs} run(s) each")
    for state, label in ((0, "shown"), (1, "minimized")):
        cpu_l, cpu_f = median("launcher", state, 0), median("floor", state, 0)
        wake_l, wake_f = median("launcher", state, 1), median("floor", state, 1)
        wake_ratio = wake_l / wake_f if wake_f else float("inf")
        if state == 0:
            cpu_text = f"(target <= {SHOWN_CPU_TARGET:.2f} %) {verdict(cpu_l <= SHOWN_CPU_TARGET)}"
            wake_text = f"(target <= {SHOWN_WAKEUPS_TARGET:.2f}) {verdict(wake_ratio <= SHOWN_WAKEUPS_TARGET)}"
        else:
            cpu_text = f"(target <= the floor's) {verdict(cpu_l <= cpu_f * MINIMIZED_TARGET)}"
            wake_text = f"(target <= {MINIMIZED_TARGET:.2f}) {verdict(wake_ratio <= MINIMIZED_TARGET)}"
        print(f"  {label:<9} CPU      launcher {cpu_l:7.3f} % of a core   floor {cpu_f:7.3f} %   {cpu_text}")
        print(f"  {label:<9} wake-ups launcher {wake_l:7.1f} /s          floor {wake_f:7.1f} /s  "
              f"ratio {wake_ratio:.3f} {wake_text}")
    for name in ("launcher", "floor"):
        runs = " ".join(f"{s[0]:.3f}%/{s[1]:.1f} {m[0]:.3f}%/{m[1]:.1f}" for s, m in figures[name])
        print(f"  {name} runs (shown cpu/wake-ups, minimized cpu/wake-ups): {runs}")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except RuntimeError as error:
        print(f"idle_bench: {error}", file=sys.stderr)
        sys.exit(1)
