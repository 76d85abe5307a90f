"""A first start of packages in frames, unpacked side by side, against
today's launcher (one stream, one 128 MiB-window frame) on the same folder
and against the floor of the same work, natively on Linux and under Wine,
with one worker and with all of them. Writes bench/RESULTS-frames.md.

Data: 400 MB in 4 files, the Node.js application (node.exe and ESLint's
modules, from npm) and 20,000 small files, each with a small program as the
first file (the figures are the unpacking's, not the program's).

The sides, in turn, each going first in turn:
- before: the folder packed by the packer and stub of --base (a build
  folder of the commit before frames: host/pack/onefile-pack,
  linux/launcher-linux, win/launcher/launcher.exe);
- all: this build's package, every worker;
- one: the same package on one core (taskset -c 0: the launcher takes one
  worker);
- floor: on Linux, `zstd -d -T1` of the same files' tar (one frame, level 9,
  128 MiB window) piped into tar, which writes them plainly, then the
  program, then `rm -rf`; under Wine, `zstd.exe -d -T1 -o NUL` of that frame
  plus the plain write loop and plain delete of the same files
  (unpack_profile.exe plain-extract) plus the probe's start
  (unpack_profile.exe start), each timed on its own and added up.

Each worker's busy time (decoding and writing its frames) comes from one
more start of each package with VORLIX_ONEFILE_UNPACK_REPORT=1.

  python3 bench/frames_bench.py --base BUILD [--runs N] [--only linux|wine] [--keep]
"""

import argparse
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tarfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
sys.path.insert(0, str(HERE))

import bench  # noqa: E402
import cache_bench  # noqa: E402
import datasets  # noqa: E402
from conftest import BUILD, LAUNCHER, PACK, PROBE, WINE_TEMP, wine_env, windows_path  # noqa: E402

LINUX_STUB = BUILD / "linux" / "launcher-linux"
SCRATCH = BUILD / "bench" / "frames"
REPORT = re.compile(r"onefile unpack: (\d+) frames, (\d+) workers, busy ms:((?: [\d.]+)+)")


def log(text):
    print(f"[frames {time.strftime('%H:%M:%S')}] {text}", flush=True)


def linux_program(folder):
    source = folder / "start.c"
    source.write_text("int main(void) { return 0; }\n")
    subprocess.run(["gcc", "-O1", "-static", "-o", str(folder / "start"), str(source)], check=True)
    source.unlink()


def data_sets(keep):
    """name -> folder; each folder holds the data, `start` (Linux) and
    `probe.exe` (Windows), the programs the packages start."""
    SCRATCH.mkdir(parents=True, exist_ok=True)
    sets = {}
    for name, fill in (("400 MB in 4 files", lambda f: datasets.large_files(f, 400_000_000, 4, 11)),
                       ("20,000 small files", lambda f: datasets.small_files(f, 20000, 7)),
                       ("the Node.js application", None)):
        folder = SCRATCH / re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-")
        done = folder.with_suffix(".complete")
        if not done.exists():
            shutil.rmtree(folder, ignore_errors=True)
            log(f"making {name}")
            if fill is None:
                cache_bench.SCRATCH = SCRATCH
                shutil.copytree(cache_bench.node_app(), folder, symlinks=True)
            else:
                folder.mkdir(parents=True)
                fill(folder)
            linux_program(folder)
            shutil.copy(PROBE, folder / "probe.exe")
            done.touch()
        sets[name] = folder
    return sets


def pack(packer, stub, folder, program, out):
    subprocess.run([str(packer), "-q", "--stub", str(stub), "-o", str(out), str(folder), program], check=True)
    if not str(out).endswith(".exe"):
        out.chmod(0o755)
    return out


def one_frame(folder, out):
    """The folder's tar as one zstd frame, as the packer wrote it before."""
    if not out.exists():
        with tarfile.open(out.with_suffix(".tar"), "w") as tar:
            tar.add(folder, arcname=".")
        subprocess.run(["zstd", "-q", "-f", "-9", "--long=27", "-T0", str(out.with_suffix(".tar")), "-o", str(out)],
                       check=True)
        out.with_suffix(".tar").unlink()
    return out


def timed(command, env=None):
    begin = time.monotonic()
    run = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE)
    seconds = time.monotonic() - begin
    if run.returncode != 0:
        raise RuntimeError(f"{command}: status {run.returncode}: {run.stderr[-500:]!r}")
    return seconds


def busy(command, env):
    before = set(os.listdir(WINE_TEMP)) if command[0] == "wine" or "wine" in command else None
    run = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True, errors="replace")
    if before is not None:
        bench.remove_new_temp_entries(before)
    match = REPORT.search(run.stderr)
    if not match:
        return "no report"
    frames, workers, times = match.group(1), match.group(2), match.group(3).split()
    return f"{frames} frames, {workers} worker{'s' if workers != '1' else ''}: " + ", ".join(f"{t} ms" for t in times)


# --- Linux --------------------------------------------------------------------

def linux_floor(frame, temp):
    target = temp / f"onefile-bench-floor-{os.getpid()}"
    begin = time.monotonic()
    target.mkdir()
    subprocess.run(f"zstd -q -d -T1 --long=27 -c '{frame}' | tar -x -C '{target}'", shell=True, check=True)
    subprocess.run([str(target / "start")], check=True)
    shutil.rmtree(target)
    return time.monotonic() - begin


def bench_linux(sets, base, runs, temp):
    rows = []
    env = {"PATH": os.environ["PATH"], "TMPDIR": str(temp)}
    report_env = dict(env, VORLIX_ONEFILE_UNPACK_REPORT="1")
    for name, folder in sets.items():
        log(f"Linux: {name}")
        before = pack(base / "host" / "pack" / "onefile-pack", base / "linux" / "launcher-linux", folder, "start",
                      SCRATCH / "before.linux")
        ours = pack(PACK, LINUX_STUB, folder, "start", SCRATCH / "frames.linux")
        frame = one_frame(folder, SCRATCH / (folder.name + ".tar.zst"))
        sides = {
            "before": lambda: timed([str(before)], env),
            "all": lambda: timed([str(ours)], env),
            "one": lambda: timed(["taskset", "-c", "0", str(ours)], env),
            "floor": lambda: linux_floor(frame, temp),
        }
        times = alternate(sides, runs)
        rows.append(figures(name, times, before.stat().st_size, ours.stat().st_size,
                            busy([str(ours)], report_env), busy(["taskset", "-c", "0", str(ours)], report_env)))
    return rows


# --- Wine ---------------------------------------------------------------------

def wine_run(command):
    before = set(os.listdir(WINE_TEMP))
    seconds = timed(command, wine_env())
    bench.remove_new_temp_entries(before)
    return seconds


def wine_floor(frame, package):
    decode = timed(["wine", str(bench.ZSTD_EXE), "-q", "-d", "-T1", "--long=27", windows_path(frame), "-o", "NUL"],
                   wine_env())
    plain = bench.profile("plain-extract", windows_path(package), "plain-delete")
    start = bench.run_probe_program(bench.PROFILE_TOOL, arguments=("start", windows_path(PROBE))).end
    return decode + plain["seconds"] + plain["plain_delete_seconds"] + start


def bench_wine(sets, base, runs):
    rows = []
    for name, folder in sets.items():
        log(f"Wine: {name}")
        before = pack(base / "host" / "pack" / "onefile-pack", base / "win" / "launcher" / "launcher.exe", folder,
                      "probe.exe", SCRATCH / "before.exe")
        ours = pack(PACK, LAUNCHER, folder, "probe.exe", SCRATCH / "frames.exe")
        frame = one_frame(folder, SCRATCH / (folder.name + ".tar.zst"))
        sides = {
            "before": lambda: wine_run(["wine", str(before)]),
            "all": lambda: wine_run(["wine", str(ours)]),
            "one": lambda: wine_run(["taskset", "-c", "0", "wine", str(ours)]),
            "floor": lambda: wine_floor(frame, ours),
        }
        times = alternate(sides, runs)
        report_env = wine_env({"VORLIX_ONEFILE_UNPACK_REPORT": "1"})
        rows.append(figures(name, times, before.stat().st_size, ours.stat().st_size,
                            busy(["wine", str(ours)], report_env),
                            busy(["taskset", "-c", "0", "wine", str(ours)], report_env)))
    return rows


# --- runs and the report ---------------------------------------------------------

def alternate(sides, runs):
    """Each side runs times; the order turns each round, so each goes first
    in turn. One warm-up round first, not counted."""
    names = list(sides)
    for name in names:
        sides[name]()
    times = {name: [] for name in names}
    for round_number in range(runs):
        order = names[round_number % len(names):] + names[:round_number % len(names)]
        for name in order:
            times[name].append(sides[name]())
    return times


def figures(name, times, before_size, ours_size, busy_all, busy_one):
    m = {side: statistics.median(values) for side, values in times.items()}
    return {
        "name": name, "runs": len(times["all"]), "median": m,
        "size": (before_size, ours_size), "busy": (busy_all, busy_one),
    }


def table(title, rows):
    lines = [f"### {title}", "",
             "| data | before | all workers | one worker | floor | all / before | one / before | all / floor |",
             "|---|--:|--:|--:|--:|--:|--:|--:|"]
    for r in rows:
        m = r["median"]
        lines.append(f"| {r['name']} ({r['runs']} runs) | {m['before']:.2f} s | {m['all']:.2f} s | {m['one']:.2f} s "
                     f"| {m['floor']:.2f} s | {m['all'] / m['before']:.2f} | {m['one'] / m['before']:.2f} "
                     f"| {m['all'] / m['floor']:.2f} |")
    lines += ["", "| data | package before | package in frames | size ratio | busy, all | busy, one |",
              "|---|--:|--:|--:|---|---|"]
    for r in rows:
        b, o = r["size"]
        lines.append(f"| {r['name']} | {b:,} | {o:,} | {o / b:.4f} | {r['busy'][0]} | {r['busy'][1]} |")
    return lines + [""]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--base", type=Path, required=True, help="the build folder of the launcher before frames")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", choices=("linux", "wine"))
    parser.add_argument("--keep", action="store_true", help="keep the data sets for a later run")
    args = parser.parse_args()
    started = time.time()
    load = os.getloadavg()
    sets = data_sets(args.keep)
    temp = SCRATCH / "temp"
    temp.mkdir(mode=0o700, exist_ok=True)
    sections = []
    if args.only != "wine":
        sections += table("Linux, natively", bench_linux(sets, args.base, args.runs, temp))
    if args.only != "linux":
        sections += table("Under Wine", bench_wine(sets, args.base, max(3, args.runs - 2)))
    header = [
        "# A first start in frames, side by side: figures", "",
        f"Written by `bench/frames_bench.py` on {time.strftime('%Y-%m-%d %H:%M', time.gmtime(started))} UTC in "
        f"{(time.time() - started) / 60:.1f} minutes. Medians of alternating runs (each side first in turn), "
        "start to end: the package started, its files unpacked, the program run, the folder removed.", "",
        f"- nproc: {os.cpu_count()}; {platform.platform()}; load average at the start: "
        f"{load[0]:.2f} {load[1]:.2f} {load[2]:.2f}",
        "- before: the packer and stub of the commit before frames (one frame, 128 MiB window, one thread); "
        "all / one: this build's package on every core / on one (taskset -c 0); floor: see "
        "bench/frames_bench.py (zstd -d -T1 of the same files in one frame, written plainly, the program "
        "started, the folder removed)",
        "- busy: the time each worker spent decoding and writing its frames, as the launcher reports it with "
        "VORLIX_ONEFILE_UNPACK_REPORT=1", "",
    ]
    (HERE / "RESULTS-frames.md").write_text("\n".join(header + sections))
    log("wrote bench/RESULTS-frames.md")
    if not args.keep:
        shutil.rmtree(SCRATCH, ignore_errors=True)


if __name__ == "__main__":
    main()
