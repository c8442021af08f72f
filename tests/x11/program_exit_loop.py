#!/usr/bin/env python3
"""Starts the control panel program under xvfb-run until its first frame and lets it exit, many
times, several at once: every run must end by itself with exit code 0. A run that outlives its
time-out (a hang at exit) or ends by a signal or a sanitizer report (an abort) fails the loop.
The runs start in turn with the stored renderer setting 0 (OpenGL, its text through FreeType) and
1 (GDI+, its text through the imaging library's fonts), and each must report its first frame drawn
by that renderer; a run that draws with another fails. Prints the figures of the loop, by renderer."""

import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

FIRST_DISPLAY = 700

# The stored "RendererType" of a run by its number, and the name the program reports it by.
RENDERERS = [(0, "OpenGL"), (1, "GDI+")]


class Displays:
    """A fresh X server number for every run: one another run has just left may still be held."""

    def __init__(self):
        self.lock = threading.Lock()
        self.next = FIRST_DISPLAY

    @staticmethod
    def held(number):
        return os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}")

    def take(self):
        with self.lock:
            while self.held(self.next):
                self.next += 1
            self.next += 1
            return self.next - 1


def run_once(program, displays, index, timeout, log_folder):
    """The run's outcome and seconds; a server that does not start is taken again on another number."""
    kind, renderer = RENDERERS[index % len(RENDERERS)]
    for _ in range(3):
        arguments = ["xvfb-run", "-n", str(displays.take()), "-s", "-screen 0 1024x768x24 -noreset", program,
                     "--first-frame", "--renderer", str(kind)]
        started = time.monotonic()
        process = subprocess.Popen(arguments, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   start_new_session=True)
        try:
            output, _ = process.communicate(timeout=timeout)
            outcome = None
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            output, _ = process.communicate()
            outcome = "hung"
        seconds = time.monotonic() - started
        text = output.decode("utf-8", "replace")
        if outcome is not None or "Xvfb failed to start" not in text:
            break
    if outcome is None:
        # xvfb-run answers the program's status: above 128 when a signal ended it.
        if process.returncode < 0 or process.returncode > 128 or "Assertion" in text or "Sanitizer" in text:
            outcome = "aborted"
        elif process.returncode != 0:
            outcome = "failed"
        elif f"drawn by the {renderer} renderer" not in text:
            outcome = "drawn by another renderer"
        else:
            outcome = "passed"
    if outcome != "passed":
        with open(os.path.join(log_folder, f"run-{index}.log"), "w", encoding="utf-8") as log:
            log.write(f"{' '.join(arguments)}\nexit {process.returncode}\n{text}")
    return outcome, seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("program")
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--timeout", type=float, default=20.0,
                        help="seconds a run may take: a hang guard, ten times the longest run on two cores")
    options = parser.parse_args()

    log_folder = tempfile.mkdtemp(prefix="program-exit-loop-")
    lock = threading.Lock()
    next_run = [0]
    results = []

    displays = Displays()

    def worker():
        while True:
            with lock:
                index = next_run[0]
                next_run[0] += 1
            if index >= options.runs:
                return
            outcome, seconds = run_once(options.program, displays, index, options.timeout, log_folder)
            with lock:
                results.append((index, outcome, seconds))

    started = time.monotonic()
    workers = [threading.Thread(target=worker) for _ in range(options.jobs)]
    for thread in workers:
        thread.start()
    for thread in workers:
        thread.join()
    wall = time.monotonic() - started

    print(f"{len(results)} runs, {options.jobs} at once, {wall:.0f} s wall")
    for position, (kind, renderer) in enumerate(RENDERERS):
        runs = [(outcome, s) for index, outcome, s in results if index % len(RENDERERS) == position]
        if not runs:
            continue
        counts = {name: sum(1 for outcome, _ in runs if outcome == name)
                  for name in ("passed", "hung", "aborted", "failed", "drawn by another renderer")}
        seconds = sorted(s for _, s in runs)
        print(f"stored renderer {kind} ({renderer}): {len(runs)} runs: " +
              ", ".join(f"{count} {name}" for name, count in counts.items() if count > 0 or name == "passed") +
              f"; seconds per run: min {seconds[0]:.1f}, median {statistics.median(seconds):.1f}, "
              f"max {seconds[-1]:.1f}")
    failed = sorted((index, outcome) for index, outcome, _ in results if outcome != "passed")
    if failed:
        print("failed runs: " + ", ".join(f"{index} ({RENDERERS[index % len(RENDERERS)][1]}, {outcome})"
                                          for index, outcome in failed) + f": logs in {log_folder}")
        return 1
    os.rmdir(log_folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
