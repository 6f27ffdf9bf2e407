#!/usr/bin/python3
"""Threads and memory of the program itself, as the operator starts it.

Starts the built executable (it reads the config.json beside it, as an operator's copy does),
samples its /proc/PID/status and its threads' names every 20 ms while it starts, runs its
start-up search over this machine's serial ports and idles, then ends it.  Run under the Qt
platform in QT_QPA_PLATFORM (bench/run: offscreen, and xcb under xvfb-run).

    program_figures.py [--quick] EXECUTABLE
"""
import argparse
import collections
import glob
import os
import signal
import subprocess
import sys
import time

SAMPLE = 0.02


def status_of(pid):
    figures = {}
    try:
        with open(f"/proc/{pid}/status", encoding="ascii") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in ("VmRSS", "VmHWM", "Threads"):
                    figures[key] = int(value.split()[0])
    except (FileNotFoundError, ProcessLookupError):
        return None
    return figures


def thread_names(pid):
    names = collections.Counter()
    for comm in glob.glob(f"/proc/{pid}/task/*/comm"):
        try:
            with open(comm, encoding="utf-8", errors="replace") as f:
                names[f.read().strip()] += 1
        except FileNotFoundError:
            pass
    return names


def result(platform, key, value, unit):
    path = os.environ.get("BENCH_RESULTS")
    if path:
        with open(path, "a", encoding="utf-8") as f:
            f.write(f"program.{platform}\t{key}\t{value:.9g}\t{unit}\n")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--quick", action="store_true")
    p.add_argument("executable")
    args = p.parse_args()
    platform = os.environ.get("QT_QPA_PLATFORM", "default")
    # Qt's thread pool lets idle threads go after 30 s: watch past that.
    watch = 12.0 if args.quick else 40.0
    ports = sorted(glob.glob("/dev/ttyS*") + glob.glob("/dev/ttyUSB*") + glob.glob("/dev/ttyACM*"))
    print(f"\n== Program: {os.path.basename(args.executable)} on the {platform} platform ==")
    print(f"   its start-up search goes over this machine's ports: {' '.join(ports) or 'none'}")
    start = time.monotonic()
    proc = subprocess.Popen([args.executable], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL,
                            cwd=os.path.dirname(os.path.abspath(args.executable)))
    samples = []  # (seconds since start, figures)
    peak_names, peak = collections.Counter(), 0
    try:
        while time.monotonic() - start < watch:
            figures = status_of(proc.pid)
            if figures is None or proc.poll() is not None:
                sys.exit(f"program_figures: the program ended after "
                         f"{time.monotonic() - start:.1f} s (code {proc.returncode})")
            t = time.monotonic() - start
            samples.append((t, figures))
            if figures.get("Threads", 0) > peak:
                peak = figures["Threads"]
                peak_names = thread_names(proc.pid)
            time.sleep(SAMPLE)
        last_names = thread_names(proc.pid)
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()

    def at(seconds):
        return min(samples, key=lambda s: abs(s[0] - seconds))[1]

    first = [f for t, f in samples if t <= 30.0]
    steady = [f for t, f in samples if t >= watch - 3.0]
    peak_at = next(t for t, f in samples if f["Threads"] == peak)
    steady_threads = max(f["Threads"] for f in steady)
    print(f"   sampled every {SAMPLE * 1e3:.0f} ms for {watch:.0f} s")
    print(f"   threads: {at(1.0)['Threads']} at 1 s, at most {max(f['Threads'] for f in first)} "
          f"in the first 30 s (first at {peak_at:.2f} s), {steady_threads} over the last 3 s")
    print("   threads at the peak: " + ", ".join(f"{n} x{c}" if c > 1 else n
                                               for n, c in sorted(peak_names.items())))
    print("   threads at the end:  " + ", ".join(f"{n} x{c}" if c > 1 else n
                                               for n, c in sorted(last_names.items())))
    rss_end = steady[-1]["VmRSS"] / 1024
    # The kernel keeps RSS in per-CPU counters: a sample may read above the recorded peak.
    peak_mb = max([steady[-1]["VmHWM"]] + [f["VmRSS"] for _, f in samples]) / 1024
    print(f"   VmRSS {at(1.0)['VmRSS'] / 1024:.1f} MB at 1 s, {at(5.0)['VmRSS'] / 1024:.1f} MB at "
          f"5 s, {rss_end:.1f} MB at the end; peak {peak_mb:.1f} MB")
    result(platform, "threads_max_first_30s", max(f["Threads"] for f in first), "n")
    result(platform, "threads_end", steady_threads, "n")
    result(platform, "rss_end_mb", rss_end, "MB")
    result(platform, "peak_mb", peak_mb, "MB")


if __name__ == "__main__":
    main()
