"""What the launcher's start and end cost against another build's stub (the
base), same package contents (the probe alone, which touches a file as it
starts and ends at once), same run, alternating, medians; written to
bench/RESULTS-lifecycle.md. Run through bench/run.sh --lifecycle --base-stub
STUB (it builds first and keeps the wineserver warm).

- Start to child start, nothing to sweep: this build's stub against the
  base, as a ratio.
- The launcher's end after a child that ends at once, from the child's
  start and from the start: with nothing to sweep, and with one old
  leftover in the temporary folder (a per-run folder of two hours ago whose
  launcher no longer runs, 2,000 files of 8 KiB, made anew before every run
  of either side), as a difference in milliseconds. For the leftover runs
  the files each side's sweep left are counted too.
- With many files (--files, 20,000 of 1 to 16 KiB by default, in a tree of
  1,000 folders; the same data set as bench/bench.py's unpack-small): start
  to child start and start to the launcher's end (unpacking, the probe's
  run, the removal), this build's stub against the base, as ratios.
- In one process (bench/unpack_profile.exe tree-pairs), the probe started
  plainly against started as the launcher starts it in its process tree,
  pair after pair: what the tree's own steps cost, without the noise of
  two Wine processes' starts.
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))

from bench import (PACK, PROBE, SCRATCH, WINE_TEMP, OutputFile, Timing, generated, log,  # noqa: E402
                   machine_description, median, ms, profile)
import datasets  # noqa: E402
from conftest import LAUNCHER, wine_env, windows_path  # noqa: E402

LEFTOVER_FILES, LEFTOVER_FILE_SIZE, FILES_PER_FOLDER = 2000, 8192, 100
TREE_PAIRS = 64  # unpack_profile's most
HOUR_TICKS = 36_000_000_000  # FILETIME units (100 ns)


def filetime(seconds):
    return (int(seconds) + 11_644_473_600) * 10_000_000


def package(stub, name, folder=None):
    """The probe alone, or the folder (probe.exe in it) packed with stub."""
    if folder is None:
        folder = SCRATCH / "lifecycle-app"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "probe.exe").write_bytes(PROBE.read_bytes())
    out = SCRATCH / name
    subprocess.run([str(PACK), "-q", "--stub", str(stub), "-o", str(out), str(folder), "probe.exe"], check=True)
    return out


# A process id no process has (above any Windows gives out), and a time two
# hours back: the sweep takes such a folder at once.
LEFTOVER = WINE_TEMP / f"onefile_4000000000_{filetime(time.time()) - 2 * HOUR_TICKS}"


def make_leftover():
    """The leftover of a start killed while its child ran: 2,000 files of
    8 KiB, 100 to a folder, and the mark its launcher wrote (without which
    the sweep leaves a folder alone)."""
    shutil.rmtree(LEFTOVER, ignore_errors=True)
    block = os.urandom(LEFTOVER_FILE_SIZE)
    for f in range(LEFTOVER_FILES):
        sub = LEFTOVER / f"d{f // FILES_PER_FOLDER}"
        if f % FILES_PER_FOLDER == 0:
            sub.mkdir(parents=True)
        (sub / f"f{f}.bin").write_bytes(block)
    (LEFTOVER / "onefile-run.mark").write_bytes(b"onefile per-run folder 1\r\n")


def leftover_files():
    return sum(len(files) for _, _, files in os.walk(LEFTOVER))


class Run(Timing):
    folder_left = False   # the run's own folder still there at the launcher's end
    leftover_left = None  # files of the leftover still there after the run
    leftover_gone = False  # the leftover's folder itself removed


def run_package(exe):
    """Starts exe under Wine, the probe told to touch a file as it starts,
    and times it to the child's start and to the launcher's end; then
    notes whether the run's own folder outlived the launcher and removes
    what the run added to the temporary folder."""
    touch = SCRATCH / "child-started"
    touch.unlink(missing_ok=True)
    before = set(os.listdir(WINE_TEMP))
    env = wine_env({"PROBE_ACTIONS": f"touch={windows_path(touch)}"})
    timing = Run()
    begin = time.time()
    with OutputFile() as errors:
        process = subprocess.Popen(["wine", str(exe)], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=errors.file)
        process.wait(timeout=600)
        timing.end = time.time() - begin
        stderr = errors.text()
    added = set(os.listdir(WINE_TEMP)) - before
    if not touch.exists():
        raise RuntimeError(f"{exe.name}: the probe never started (status {process.returncode}): {stderr!r}")
    if process.returncode != 0:
        raise RuntimeError(f"{exe.name}: exit status {process.returncode}: {stderr!r}")
    timing.child = touch.stat().st_mtime - begin
    timing.folder_left = any(name.startswith("onefile_") and (WINE_TEMP / name).is_dir() for name in added)
    if timing.folder_left:
        # A folder waiter may still be at work on it: give it its second.
        time.sleep(2)
    for name in set(os.listdir(WINE_TEMP)) - before:
        path = WINE_TEMP / name
        if path.is_dir():
            shutil.rmtree(path, ignore_errors=True)
        else:
            path.unlink(missing_ok=True)
    return timing


def quartiles(values):
    ordered = sorted(values)
    return f"{ordered[len(ordered) // 4] * 1000:.0f}–{ordered[(3 * len(ordered)) // 4] * 1000:.0f}"


def mean(values):
    return sum(values) / len(values)


def interval(n, b, statistic, resamples=2000):
    """The middle 95% of a statistic of the two medians over the rounds
    drawn again with replacement (a round's pair stays together): how far
    the figure could move with the same machine and as many runs."""
    draw = random.Random(24)
    values = []
    for _ in range(resamples):
        rounds = [draw.randrange(len(n)) for _ in n]
        values.append(statistic(median([n[i] for i in rounds]), median([b[i] for i in rounds])))
    values.sort()
    return values[int(0.025 * resamples)], values[int(0.975 * resamples) - 1]


def figures(new, base, what):
    """new's and base's times of one kind: medians with quartiles, the
    ratio of the medians and the difference of the medians (each with its
    95% interval), the median of the ratios of the pairs run one after the
    other, the ratio and the difference of the means."""
    n, b = [what(t) for t in new], [what(t) for t in base]
    low, high = interval(n, b, lambda x, y: x / y)
    low_ms, high_ms = interval(n, b, lambda x, y: (x - y) * 1000)
    return {
        "new": f"{ms(median(n))} ({quartiles(n)})",
        "base": f"{ms(median(b))} ({quartiles(b)})",
        "ratio": f"{median(n) / median(b):.3f} ({low:.3f}–{high:.3f})",
        "pairs": f"{median([x / y for x, y in zip(n, b)]):.3f}",
        "means": f"{mean(n) / mean(b):.3f}",
        "difference": f"{(median(n) - median(b)) * 1000:+.0f} ms ({low_ms:+.0f} to {high_ms:+.0f})",
        "mean difference": f"{(mean(n) - mean(b)) * 1000:+.0f} ms",
    }


def park_other_leftovers(parked):
    """Per-run folders already in the temporary folder are moved aside for
    the run (and put back after), so that "nothing to sweep" holds."""
    names = [name for name in os.listdir(WINE_TEMP) if name.startswith("onefile_")]
    parked.mkdir(parents=True, exist_ok=True)
    for name in names:
        os.rename(WINE_TEMP / name, parked / name)
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--base-stub", type=Path, required=True, help="the base build's console launcher.exe")
    parser.add_argument("--stub", type=Path, default=LAUNCHER, help="the stub measured (default: this build's)")
    parser.add_argument("--runs", type=int, default=41, help="runs of each package per setting (default 41)")
    parser.add_argument("--files", type=int, default=20_000,
                        help="files of the many-files package (default 20,000; 0: leave that figure out)")
    parser.add_argument("--files-runs", type=int, default=15,
                        help="runs of each many-files package (default 15)")
    parser.add_argument("--results", type=Path, default=HERE / "RESULTS-lifecycle.md")
    args = parser.parse_args()
    started = time.time()
    SCRATCH.mkdir(parents=True, exist_ok=True)
    WINE_TEMP.mkdir(parents=True, exist_ok=True)
    os.environ.pop("DISPLAY", None)
    new, base = package(args.stub, "lifecycle-new.exe"), package(args.base_stub, "lifecycle-base.exe")
    parked = SCRATCH / "parked-run-folders"
    parked_names = park_other_leftovers(parked)
    many = None
    if args.files > 0:
        folder = generated(f"lifecycle-files-{args.files}",
                           lambda folder: datasets.small_files(folder, args.files, seed=20_000))
        many = (package(args.stub, "lifecycle-files-new.exe", folder),
                package(args.base_stub, "lifecycle-files-base.exe", folder))
    machine = machine_description()
    # One warm-up run of each: the first start of a session pays for Wine's
    # own start-up.
    for exe in (new, base):
        run_package(exe)

    times = {(exe, setting): [] for exe in (new, base) for setting in ("none", "leftover")}
    try:
        log(f"{args.runs} rounds: each package with nothing to sweep and with the leftover")
        for run in range(args.runs):
            # Each side and each setting goes first in turn.
            sides = (new, base) if run % 2 == 0 else (base, new)
            settings = ("none", "leftover") if (run // 2) % 2 == 0 else ("leftover", "none")
            for setting in settings:
                for exe in sides:
                    if setting == "leftover":
                        make_leftover()
                    # The same pause before every start, the leftover's
                    # writing settled.
                    os.sync()
                    time.sleep(0.3)
                    timing = run_package(exe)
                    if setting == "leftover":
                        timing.leftover_left = leftover_files()
                        timing.leftover_gone = not LEFTOVER.exists()
                        shutil.rmtree(LEFTOVER, ignore_errors=True)
                    times[exe, setting].append(timing)
        if many is not None:
            log(f"{args.files_runs} rounds: each package of {args.files:,} files")
            for exe in many:
                run_package(exe)
            for run in range(args.files_runs):
                for exe in (many if run % 2 == 0 else many[::-1]):
                    os.sync()
                    time.sleep(0.3)
                    times.setdefault((exe, "files"), []).append(run_package(exe))
    finally:
        shutil.rmtree(LEFTOVER, ignore_errors=True)
        for name in parked_names:
            os.rename(parked / name, WINE_TEMP / name)
        shutil.rmtree(parked, ignore_errors=True)

    pairs = profile("tree-pairs", windows_path(PROBE), str(TREE_PAIRS))
    if pairs["starts_without_job"] != 0:
        log(f"tree-pairs: {pairs['starts_without_job']} starts got no job")

    def in_process(kind):
        plain, tree = pairs[f"plain_{kind}"], pairs[f"tree_{kind}"]
        return (f"{median(tree) * 1000:.2f} ms", f"{median(plain) * 1000:.2f} ms",
                f"{median([t / p for t, p in zip(tree, plain)]):.3f}",
                f"{(median(tree) - median(plain)) * 1000:+.2f} ms")

    def child(t):
        return t.child

    def child_to_end(t):
        return t.end - t.child

    def end(t):
        return t.end

    rows = []
    none_new, none_base = times[new, "none"], times[base, "none"]
    left_new, left_base = times[new, "leftover"], times[base, "leftover"]
    a = figures(none_new, none_base, child)
    rows.append(("(A) Start to child start, nothing to sweep", a, "ratio ≤ 1.02"))
    for label, new_runs, base_runs in (("(B1) nothing to sweep", none_new, none_base),
                                       ("(B2) one old leftover of 2,000 files of 8 KiB", left_new, left_base)):
        rows.append((f"{label}: child start to the launcher's end", figures(new_runs, base_runs, child_to_end),
                     "difference ≤ +100 ms"))
        rows.append((f"{label}: start to the launcher's end", figures(new_runs, base_runs, end),
                     "difference ≤ +100 ms"))
    rows.append(("(B2) the same runs: start to child start", figures(left_new, left_base, child), ""))
    if many is not None:
        label = f"(C) {args.files:,} files of 1 to 16 KiB"
        files_new, files_base = times[many[0], "files"], times[many[1], "files"]
        rows.append((f"{label}: start to child start", figures(files_new, files_base, child), "ratio ≤ 1.03"))
        rows.append((f"{label}: start to the launcher's end", figures(files_new, files_base, end), "ratio ≤ 1.03"))

    def left_counts(runs):
        counts = [t.leftover_left for t in runs]
        return (f"median {median(counts):,.0f} (least {min(counts):,}, most {max(counts):,}); "
                f"gone whole in {sum(1 for t in runs if t.leftover_gone)} of {len(counts)}")

    def folders_left(runs):
        return sum(1 for t in runs if t.folder_left)

    lines = [
        "# Launcher's start and end against the base stub",
        "",
        f"Written by `bash bench/run.sh --lifecycle` on {time.strftime('%Y-%m-%d %H:%M')} in "
        f"{(time.time() - started) / 60:.1f} minutes; {args.runs} runs of each package per setting, "
        "alternating (each side and each setting goes first in turn), medians. Each package holds the probe "
        "alone, which touches a file as it starts (child start) and ends at once.",
        "",
        *[f"- {line}" for line in machine],
        f"- measured stub: `{args.stub}` ({args.stub.stat().st_size:,} bytes)",
        f"- base stub: `{args.base_stub}` ({args.base_stub.stat().st_size:,} bytes)",
        "",
        "| figure | measured: median (quartiles) | base: median (quartiles) | ratio of medians (95% interval) "
        "| median of pair ratios | ratio of means | difference of medians (95% interval) | difference of means "
        "| target |",
        "|---|--:|--:|--:|--:|--:|--:|--:|---|",
        *[f"| {label} | {f['new']} | {f['base']} | {f['ratio']} | {f['pairs']} | {f['means']} "
          f"| {f['difference']} | {f['mean difference']} | {target} |" for label, f, target in rows],
        "",
        f"In one process, {pairs['pairs']} pairs (`unpack_profile.exe tree-pairs`; starts that got no job: "
        f"{pairs['starts_without_job']}):",
        "",
        "| the probe started and waited for | in the process tree: median | plainly: median "
        "| median of pair ratios | difference of medians |",
        "|---|--:|--:|--:|--:|",
        "| to the child let run (the starting process's own steps) | " + " | ".join(in_process("started")) + " |",
        "| to the child's end (its start, run and end; the tree's end check) | "
        + " | ".join(in_process("ended")) + " |",
        "",
        "| leftover runs | files of the leftover's 2,000 still there after the run |",
        "|---|---|",
        f"| measured | {left_counts(left_new)} |",
        f"| base | {left_counts(left_base)} |",
        "",
        f"Runs whose own folder was still there when the launcher had ended (a folder waiter's): measured "
        f"{folders_left(none_new) + folders_left(left_new)}, base {folders_left(none_base) + folders_left(left_base)}, "
        f"of {2 * args.runs} each.",
        "",
        "How each figure is taken:",
        "",
        "- Start to child start: from starting `wine PACKAGE.exe` to the modification time of a file the probe "
        "creates first thing (`PROBE_ACTIONS=touch=...`); to the launcher's end: until that process exits "
        "(the launcher's own exit, not any process it leaves behind). Child start to the launcher's end is "
        "the difference of the two, in the same run. The wineserver is kept up for the whole run.",
        "- The two packages differ only in their stub (`onefile-pack --stub`); they run one after the other in "
        "the same prefix, each side going first in turn, with the same 0.3 s pause before every start.",
        "- Nothing to sweep: per-run folders already in the temporary folder are moved aside for the whole "
        "run. One old leftover: before every start of either side, a folder "
        "`onefile_4000000000_<FILETIME of two hours before the run began>` (a process id no process has) with "
        f"{LEFTOVER_FILES:,} files of {LEFTOVER_FILE_SIZE // 1024} KiB, {FILES_PER_FOLDER} to a subfolder, is "
        "made anew in the temporary folder (written, then `sync`); after the run its files still there are "
        "counted and it is removed.",
        *([f"- Many files (C): a package of the probe and {args.files:,} files of 1 to 16 KiB (seeded, of mixed "
          "compressibility, about 20 to a folder in a tree of 10 x 10 x 10 folders: bench/datasets.py's "
          f"small_files), packed with each stub; {args.files_runs} runs of each, alternating (each side goes first "
          "in turn), the same pause before every start; nothing to sweep. "
          "Start to the launcher's end takes in the unpacking, the probe's run and the removal of the tree."]
          if many is not None else []),
        "- In one process: `unpack_profile.exe tree-pairs PROBE.exe 64` starts the probe (no actions: it ends at "
        "once) with `CreateProcessW` and waits for it, and, alternating with that, as the launcher does: the job "
        "made (`make_process_tree`), the probe created suspended, put in the job, let run, waited for, and the "
        "job asked whether anything of it still runs; each pair starts with the other way. Times by "
        "`QueryPerformanceCounter`.",
        "- (A) is a ratio (target: at most 1.02), (B1) and (B2) differences (target: at most +100 ms). Under "
        "Wine here the times of one package come in steps of about 50 ms (Wine's own start and end of a "
        "process; the bare probe shows the same steps), so a median moves by a whole step from one run of this "
        "script to the next; the ratio and difference of the means, which the steps disturb least, are given "
        "next to those of the medians. The 95% intervals come from drawing the rounds again with replacement "
        "(2,000 draws): a figure whose interval holds the target cannot tell it from this run alone.",
        "",
    ]
    args.results.write_text("\n".join(lines))
    log(f"wrote {args.results}")
    print(args.results.read_text())


if __name__ == "__main__":
    main()
