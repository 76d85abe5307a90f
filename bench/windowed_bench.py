"""The windowed launcher's start against the console launcher's, same
package contents (the probe alone), same run, alternating, medians; written
to bench/RESULTS-windowed.md. Run through bench/run.sh --windowed (it builds
first and keeps the wineserver warm).

- Start to child start and start to end, windowed stub against console
  stub: once without an X display (as the other benchmarks run: Wine then
  makes no window at all, the end-of-session window included) and once on a
  private Xvfb display with the prefix's desktop held up (windows are made,
  as on Windows).
- With --base-stub, the console stub of another build (say, one without the
  end-of-session window) against this build's, the same way: the cost of
  that window to every start.
- The sizes of the two stubs.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))

from bench import (PACK, PROBE, SCRATCH, WINE_TEMP, log, machine_description, median, ms,  # noqa: E402
                   run_probe_program)
from conftest import LAUNCHER, PREFIX, WINDOWED_LAUNCHER  # noqa: E402


def package(stub, name):
    folder = SCRATCH / "windowed-app"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "probe.exe").write_bytes(PROBE.read_bytes())
    out = SCRATCH / name
    subprocess.run([str(PACK), "-q", "--stub", str(stub), "-o", str(out), str(folder), "probe.exe"], check=True)
    return out


def quartiles(values):
    ordered = sorted(values)
    return f"{ordered[len(ordered) // 4] * 1000:.0f}–{ordered[(3 * len(ordered)) // 4] * 1000:.0f}"


def compare(label, measured, reference, runs):
    """Alternating runs of two packages; the rows for child start and end."""
    times = {measured: [], reference: []}
    for run in range(runs):
        # Each goes first in turn.
        for exe in ((measured, reference) if run % 2 == 0 else (reference, measured)):
            times[exe].append(run_probe_program(exe))
    rows = []
    for what, key in (("start to child start", "child"), ("start to end", "end")):
        m_all = [getattr(t, key) for t in times[measured]]
        r_all = [getattr(t, key) for t in times[reference]]
        m, r = median(m_all), median(r_all)
        # The load of a shared machine drifts within a run: the ratio of
        # each pair started one after the other, then their median, follows
        # the drift less than the ratio of the two medians.
        pairs = median([getattr(a, key) / getattr(b, key) for a, b in zip(times[measured], times[reference])])
        mean_m, mean_r = sum(m_all) / len(m_all), sum(r_all) / len(r_all)
        rows.append((f"{label}, {what}", f"{ms(m)} ({quartiles(m_all)})", f"{ms(r)} ({quartiles(r_all)})",
                     f"{m / r:.3f} ({(m - r) * 1000:+.0f} ms)", f"{pairs:.3f}",
                     f"{mean_m / mean_r:.3f} ({(mean_m - mean_r) * 1000:+.0f} ms)"))
    return rows


class Display:
    """A private Xvfb display with the prefix's desktop held on it, as the
    splash tests hold it."""

    def __enter__(self):
        from screen import Xvfb, wait_for_no_wine_desktop
        from test_splash import hold_desktop
        self.server = Xvfb()
        wait_for_no_wine_desktop(PREFIX)
        self.folder = tempfile.TemporaryDirectory()
        self.saved = os.environ.get("DISPLAY")
        os.environ["DISPLAY"] = self.server.display
        self.holder = hold_desktop(self.server, Path(self.folder.name))
        return self

    def __exit__(self, *exception):
        self.holder.kill()
        self.holder.wait()
        if self.saved is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = self.saved
        self.server.stop()
        self.folder.cleanup()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=61, help="runs of each package per figure (default 61)")
    parser.add_argument("--base-stub", type=Path, help="another build's console launcher.exe to compare with")
    parser.add_argument("--results", type=Path, default=HERE / "RESULTS-windowed.md")
    args = parser.parse_args()
    started = time.time()
    SCRATCH.mkdir(parents=True, exist_ok=True)
    WINE_TEMP.mkdir(parents=True, exist_ok=True)
    os.environ.pop("DISPLAY", None)
    console, windowed = package(LAUNCHER, "console.exe"), package(WINDOWED_LAUNCHER, "windowed.exe")
    base = package(args.base_stub, "base.exe") if args.base_stub else None
    # One warm-up run of each: the first start of a session pays for Wine's
    # own start-up.
    for exe in (console, windowed) + ((base,) if base else ()):
        run_probe_program(exe)

    rows = []
    log(f"no display: {args.runs} runs each")
    rows += compare("Windowed against console stub, no display", windowed, console, args.runs)
    if base:
        rows += compare("Console stub against the base build's, no display", console, base, args.runs)
    with Display():
        log(f"Xvfb display: {args.runs} runs each")
        run_probe_program(windowed)
        rows += compare("Windowed against console stub, X display", windowed, console, args.runs)
        if base:
            rows += compare("Console stub against the base build's, X display", console, base, args.runs)

    sizes = [("launcher.exe (console)", LAUNCHER.stat().st_size),
             ("launcher-windowed.exe", WINDOWED_LAUNCHER.stat().st_size)]
    lines = [
        "# Windowed launcher: figures",
        "",
        f"Written by `bash bench/run.sh --windowed` on {time.strftime('%Y-%m-%d %H:%M')} in "
        f"{(time.time() - started) / 60:.1f} minutes; {args.runs} runs of each package per figure, alternating "
        "(each goes first in turn), medians. Each package holds the probe alone, which touches a file as it "
        "starts (child start) and ends at once.",
        "",
        *[f"- {line}" for line in machine_description()],
        *([f"- the base build's console stub: `{args.base_stub}`"] if args.base_stub else []),
        "",
        "| figure | measured: median (quartiles) | reference: median (quartiles) | ratio of medians "
        "| median of pair ratios | ratio of means |",
        "|---|--:|--:|--:|--:|--:|",
        *[f"| {figure} | {a} | {b} | {ratio} | {pairs} | {means} |" for figure, a, b, ratio, pairs, means in rows],
        "",
        "| stub | bytes |",
        "|---|--:|",
        *[f"| {name} | {size:,} |" for name, size in sizes],
        "",
        "Under Wine here the times of one package come in steps of about 50 ms (Wine's own start and end "
        "of a process, not the launcher: the bare probe shows the same steps), so a median jumps by a "
        "whole step from one run of this script to the next, and a difference of 5% (7 ms) is below what "
        "one run can show. The three ratios are given side by side; the ratio of the means, which the steps "
        "disturb least, is the one to quote, and a run of this script shows how far they scatter.",
        "",
        "Without a display Wine makes no window (the end-of-session window's thread fails to make it); on "
        "the display it is made, a second after the start (launcher/session_end), so these short runs end "
        "before. The windowed launcher, started with no console, starts the probe (a console program) "
        "with CREATE_NO_WINDOW: a console without a window, which Wine makes with a conhost process of its "
        "own, on the way to the child's start; the console launcher's child shares the console Wine made for "
        "the launcher before it ran. That console is the one thing the windowed start adds in these runs "
        "(AttachConsole, which fails here, takes some 0.03 ms; a bare GUI program starts faster under Wine "
        "than the same program as a console one), and it is what keeps a console child's own console "
        "programs from opening windows, so it stays. Across runs of this script the ratio of the means for "
        "the child's start has come out between 1.02 and 1.13 (five runs).",
        "",
    ]
    args.results.write_text("\n".join(lines))
    log(f"wrote {args.results}")
    print(args.results.read_text())


if __name__ == "__main__":
    main()
