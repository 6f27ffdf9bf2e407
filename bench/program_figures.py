#!/usr/bin/python3
"""Threads and memory of the program itself, as the operator starts it.

Starts the built executable (it reads the config.json beside it, as an operator's copy does),
samples its /proc/PID/status and its threads' names every 20 ms while it starts, runs its
start-up search over this machine's serial ports and idles, then ends it.  Run under the Qt
platform in QT_QPA_PLATFORM (bench/run: offscreen, and xcb under xvfb-run).

On X11 (QT_QPA_PLATFORM=xcb) it first times the start-up: from starting the process to its
window's mapping (the X server's MapNotify), the program against --bare, a bare window of a few
widgets with the same style sheet (bench_bare_window), started in turn, each also with Qt's
OpenGL integration the other way (the program leaves it unloaded, Qt loads it by default).

    program_figures.py [--quick] [--bare BARE_WINDOW] EXECUTABLE
"""
import argparse
import collections
import ctypes
import ctypes.util
import select
import statistics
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


MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class MapWatch:
    """Top-level windows mapped on the display, as the X server reports them."""

    def __init__(self):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11"))
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.x.XPending.argtypes = [ctypes.c_void_p]
        self.x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        self.x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.dpy = self.x.XOpenDisplay(None)
        if not self.dpy:
            raise RuntimeError("no X display")
        self.x.XSelectInput(self.dpy, self.x.XDefaultRootWindow(self.dpy),
                            SUBSTRUCTURE_NOTIFY_MASK)
        self.x.XFlush(self.dpy)
        self.fd = self.x.XConnectionNumber(self.dpy)
        self.event = (ctypes.c_long * 24)()

    def drain(self):
        while self.x.XPending(self.dpy):
            self.x.XNextEvent(self.dpy, self.event)

    def wait_map(self, deadline):
        """Seconds on the monotonic clock when the next top-level window was mapped."""
        while True:
            while self.x.XPending(self.dpy):
                self.x.XNextEvent(self.dpy, self.event)
                now = time.monotonic()
                # XMapEvent on LP64: type, serial, send_event, display, event, window, o_r.
                if ctypes.c_int.from_buffer(self.event).value == MAP_NOTIFY and \
                        ctypes.c_int.from_buffer(self.event, 48).value == 0:
                    return now
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            select.select([self.fd], [], [], left)


def stop(proc):
    """Ends a started program: asked first, killed after 5 s."""
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def time_to_map(watch, argv, cwd, gl=None):
    """Seconds from starting argv to its window's mapping; gl: QT_XCB_GL_INTEGRATION, or None
    to leave it unset (each program's own choice)."""
    env = dict(os.environ)
    env.pop("QT_XCB_GL_INTEGRATION", None)
    if gl is not None:
        env["QT_XCB_GL_INTEGRATION"] = gl
    watch.drain()
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=cwd,
                            env=env)
    try:
        mapped = watch.wait_map(start + 20.0)
    finally:
        stop(proc)
    if mapped is None:
        sys.exit(f"program_figures: {argv[0]} mapped no window within 20 s")
    return mapped - start


def start_up(args, platform):
    program_path, bare_path = os.path.abspath(args.executable), os.path.abspath(args.bare)
    folder = os.path.dirname(program_path)
    style = os.path.join(folder, "style.qss")
    runs = 5 if args.quick else 15
    watch = MapWatch()
    # The program leaves OpenGL unloaded, which Qt loads for every window by default; the bare
    # window keeps Qt's default. Each is also timed the other way, for like against like.
    kinds = [
        ("the program, as it ships", [program_path], None),
        ("bare window, same style sheet", [bare_path, style], None),
        ("the program, OpenGL loaded", [program_path], "xcb_glx"),
        ("bare window, OpenGL unloaded", [bare_path, style], "none"),
    ]
    times = {name: [] for name, _, _ in kinds}
    for _, argv, gl in kinds:  # the first starts fill the file cache
        time_to_map(watch, argv, folder, gl)
    for _ in range(runs):
        for name, argv, gl in kinds:
            times[name].append(time_to_map(watch, argv, folder, gl))
    median = {name: statistics.median(t) for name, t in times.items()}
    print(f"   start-up, process start to its window mapped ({runs} starts each, in turn):")
    for name, _, _ in kinds:
        print(f"     {name:31s} median {median[name] * 1e3:7.1f} ms, "
              f"min {min(times[name]) * 1e3:7.1f} ms")
    goal = 1.15

    def compare(what, program, bare, key):
        # The noise: the spread of either side's starts.
        spread = max(statistics.pstdev(times[program]), statistics.pstdev(times[bare]))
        p, b = median[program], median[bare]
        met = p <= goal * b + spread
        print(f"     {what}: {p / b:.3f}x; start-up goal, within {goal:.2f}x: "
              f"{'met' if met else 'GOAL MISSED'} (spread of the starts {spread * 1e3:.1f} ms)")
        result(platform, key, p / b, "x")

    compare("as shipped, against Qt's default", "the program, as it ships",
            "bare window, same style sheet", "map_ratio_to_bare")
    print("     like against like, the program's own part of its start:")
    compare("  both loading OpenGL", "the program, OpenGL loaded",
            "bare window, same style sheet", "map_ratio_to_bare_with_gl")
    compare("  neither", "the program, as it ships", "bare window, OpenGL unloaded",
            "map_ratio_to_bare_without_gl")
    result(platform, "map_ms", median["the program, as it ships"] * 1e3, "ms")
    result(platform, "bare_map_ms", median["bare window, same style sheet"] * 1e3, "ms")
    result(platform, "map_with_gl_ms", median["the program, OpenGL loaded"] * 1e3, "ms")
    result(platform, "bare_map_without_gl_ms", median["bare window, OpenGL unloaded"] * 1e3, "ms")


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--quick", action="store_true")
    p.add_argument("--bare", help="bench_bare_window, the start-up's yardstick (X11 only)")
    p.add_argument("executable")
    args = p.parse_args()
    args.executable = os.path.abspath(args.executable)
    platform = os.environ.get("QT_QPA_PLATFORM", "default")
    if platform == "xcb" and args.bare:
        print(f"\n== Program: start-up of {os.path.basename(args.executable)} on X11 ==")
        start_up(args, platform)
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
        stop(proc)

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
