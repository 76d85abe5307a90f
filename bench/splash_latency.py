#!/usr/bin/env python3
"""Time from starting a packed launcher to its splash being on the screen,
under Wine on a private Xvfb, with a warm wineserver.

The launcher carries a 1000 x 600 PNG and the test probe as its only file;
the script starts it and reads the pixel at the centre of the screen from
the X server until it shows the picture's colour. For scale it also gives
the time until the child runs (the probe touches a file first thing), the
same for a launcher without a splash, and the time Wine needs to start the
bare probe.

Usage: ONEFILE_BUILD=build-folder bench/splash_latency.py [--runs N] [--json]
(the build folder as scripts/build.sh made it; default: build/).
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))

from conftest import END, PREFIX, PROBE, WINE_TEMP, package, record, windows_path, wine_env  # noqa: E402
from screen import SCREEN_HEIGHT, SCREEN_WIDTH, Xvfb, png, wait_for_no_wine_desktop  # noqa: E402

WIDTH, HEIGHT = 1000, 600
CENTRE_COLOUR = (0x30, 0x90, 0xE0)


def splash_picture():
    """A 1000 x 600 splash as one would draw it: a soft vertical gradient,
    a flat panel in the middle and a half-transparent border."""
    rows = []
    for y in range(HEIGHT):
        row = []
        for x in range(WIDTH):
            border = min(x, y, WIDTH - 1 - x, HEIGHT - 1 - y)
            if abs(x - WIDTH // 2) < 100 and abs(y - HEIGHT // 2) < 60:
                row.append(CENTRE_COLOUR + (255,))
            else:
                row.append((20 + y * 200 // HEIGHT, 40, 90 + x * 120 // WIDTH, 128 if border < 12 else 255))
        rows.append(row)
    return png(rows)


def seconds_until(predicate, process, timeout=60.0):
    start = time.monotonic()
    while time.monotonic() - start < timeout:
        if predicate():
            return True
        if process.poll() is not None:
            return False
        time.sleep(0.001)
    return False


def one_run(exe, display, folder, with_report=True):
    """Starts exe; returns (seconds to the splash on screen or None, seconds
    to the child running)."""
    started_mark, release_mark = folder / "started", folder / "release"
    for mark in (started_mark, release_mark):
        if mark.exists():
            mark.unlink()
    actions = f"touch={windows_path(started_mark)};wait-file={windows_path(release_mark)}"
    env = wine_env({"DISPLAY": display.display, "PROBE_ACTIONS": actions})
    x, y = SCREEN_WIDTH // 2, SCREEN_HEIGHT // 2
    before = time.monotonic()
    process = subprocess.Popen(["wine", str(exe)], env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    splash = child = None
    while splash is None or child is None:
        now = time.monotonic() - before
        if splash is None and with_report and display.pixel(x, y) == CENTRE_COLOUR:
            splash = now
        if child is None and started_mark.exists():
            child = now
            if not with_report:
                break
        if process.poll() is not None or now > 60:
            break
        time.sleep(0.001)
    release_mark.touch()
    process.wait(timeout=60)
    return splash, child


def summary(values):
    values = [v * 1000 for v in values if v is not None]
    if not values:
        return None
    return {"runs": len(values), "min_ms": round(min(values), 1), "median_ms": round(statistics.median(values), 1),
            "max_ms": round(max(values), 1)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--json", action="store_true", help="print the figures as JSON")
    arguments = parser.parse_args()

    os.environ.setdefault("WINEPREFIX", str(PREFIX))
    # A warm wineserver for the whole measurement, which goes away by itself
    # 10 s after the last program (a server that stays would keep
    # scripts/wine-prefix.sh waiting).
    subprocess.run(["wineserver", "-p10"], env=wine_env(), check=False)
    display = Xvfb()
    try:
        wait_for_no_wine_desktop(PREFIX)
        with tempfile.TemporaryDirectory() as folder_name:
            folder = Path(folder_name)
            picture = splash_picture()
            stream = record("probe.exe", PROBE.read_bytes()) + END
            packed = package(folder, stream, splash=picture, name="splash-bench.exe")
            plain = package(folder, stream, name="plain-bench.exe")
            before = set(os.listdir(WINE_TEMP)) if WINE_TEMP.exists() else set()
            one_run(packed, display, folder)  # warms the page cache and the desktop
            splash_times, child_times, plain_times, bare_times = [], [], [], []
            for _ in range(arguments.runs):
                splash, child = one_run(packed, display, folder)
                splash_times.append(splash)
                child_times.append(child)
                plain_times.append(one_run(plain, display, folder, with_report=False)[1])
                bare_times.append(one_run(PROBE, display, folder, with_report=False)[1])
            # The probe never deletes the feedback file; leave no trace.
            for name in set(os.listdir(WINE_TEMP)) - before:
                if name.endswith("_splash_feedback.tmp"):
                    (WINE_TEMP / name).unlink()
    finally:
        display.stop()

    figures = {
        "picture": {"width": WIDTH, "height": HEIGHT, "png_bytes": len(picture)},
        "start_to_splash_on_screen": summary(splash_times),
        "start_to_child_running": summary(child_times),
        "start_to_child_running_without_splash": summary(plain_times),
        "start_to_bare_probe_running": summary(bare_times),
    }
    if arguments.json:
        print(json.dumps(figures, indent=2))
        return
    print(f"splash {WIDTH} x {HEIGHT}, PNG of {len(picture)} bytes, {arguments.runs} runs, warm wineserver")
    for name in ("start_to_splash_on_screen", "start_to_child_running", "start_to_child_running_without_splash",
                 "start_to_bare_probe_running"):
        figure = figures[name]
        if figure is None:
            print(f"  {name.replace('_', ' ')}: never seen")
        else:
            print(f"  {name.replace('_', ' ')}: median {figure['median_ms']} ms "
                  f"(min {figure['min_ms']}, max {figure['max_ms']}, {figure['runs']} runs)")


if __name__ == "__main__":
    main()
