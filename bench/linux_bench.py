"""The Linux launcher beside the floor of the same work and beside the
program run directly, natively (no Wine), same run, alternating, medians;
written to bench/RESULTS-linux.md. Run through bench/run.sh --linux (it
builds first). Other programs' self-extracting archives are not run here.

- Start to end of 20,000 small files in 1,000 folders (the data set of
  bench/bench.py's unpack-small) with a program that ends at once: our
  package (unpack, run, remove) against the floor: the same files written
  plainly into a fresh folder and removed again by one Python process,
  with the program run from it.
- Start to the child's start of a one-file package, against the program
  started directly: the program writes the monotonic clock as it starts.
- The same for an arm64 package of the same program built for aarch64
  (the cross compiler with musl, static), against that program started
  directly, both run by qemu-aarch64-static through binfmt_misc: a ratio
  under one emulator, not a time an aarch64 machine would show.
- The stubs' sizes.
"""

import argparse
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import datasets  # noqa: E402

ROOT = HERE.parent
BUILD = Path(os.environ.get("ONEFILE_BUILD", ROOT / "build")).resolve()
PACK = BUILD / "host" / "pack" / "onefile-pack"
STUB = BUILD / "linux" / "launcher-linux"
ARM64_STUB = BUILD / "linux-arm64" / "launcher-linux-arm64"
CROSS_COMPILER = "aarch64-linux-gnu-gcc"
MUSL_SPECS = Path("/usr/lib/aarch64-linux-musl/musl-gcc.specs")
EMULATOR = Path("/usr/bin/qemu-aarch64-static")
SCRATCH = BUILD / "bench-linux"

# Prints CLOCK_MONOTONIC in nanoseconds as the first thing it does, then
# ends: the same clock as Python's time.monotonic_ns().
CLOCK_PROGRAM = r"""
#include <stdio.h>
#include <time.h>
int main(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    printf("%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    return 0;
}
"""


def log(text):
    print(f"[linux bench {time.strftime('%H:%M:%S')}] {text}", flush=True)


def build_program(folder):
    source = folder / "clock.c"
    source.write_text(CLOCK_PROGRAM)
    program = folder / "clock"
    subprocess.run(["gcc", "-O2", "-o", str(program), str(source)], check=True)
    return program


def build_arm64_program(folder):
    """The clock program as a static aarch64 program, or the reason there
    is none that runs here."""
    if not ARM64_STUB.is_file():
        return None, f"no aarch64 stub at {ARM64_STUB}"
    if shutil.which(CROSS_COMPILER) is None or not MUSL_SPECS.is_file():
        return None, f"no {CROSS_COMPILER} with musl for arm64"
    folder.mkdir()
    source = folder / "clock.c"
    source.write_text(CLOCK_PROGRAM)
    program = folder / "clock"
    subprocess.run([CROSS_COMPILER, "-specs", str(MUSL_SPECS), "-static", "-O2", "-o", str(program), str(source)],
                   check=True)
    # Run by the kernel through binfmt_misc, as the package starts it.
    interpreter = Path("/proc/sys/fs/binfmt_misc/qemu-aarch64")
    if not interpreter.is_file() or interpreter.read_text().split("\n", 1)[0] != "enabled":
        return None, "qemu-aarch64 is not registered with binfmt_misc (scripts/setup-arm64-emulation.sh)"
    try:
        subprocess.run([str(program)], stdout=subprocess.DEVNULL, check=True)
    except OSError as error:
        return None, f"an aarch64 program does not start here ({error.strerror})"
    return program, None


def run_timed(command, env=None):
    """(start to end, start to the child's start) in seconds."""
    started = time.monotonic_ns()
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, check=False)
    ended = time.monotonic_ns()
    if done.returncode != 0:
        raise SystemExit(f"{command[0]} failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
    child = int(done.stdout.split()[-1])
    return (ended - started) / 1e9, (child - started) / 1e9


def write_plainly(source_files, target):
    """The floor: the same files written into a fresh folder, the program
    run from it, the folder removed."""
    started = time.monotonic_ns()
    target.mkdir(mode=0o700)
    for relative, data, mode in source_files:
        path = target / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
        os.chmod(path, mode)
    subprocess.run([str(target / "clock")], stdout=subprocess.DEVNULL, check=True)
    shutil.rmtree(target)
    return (time.monotonic_ns() - started) / 1e9


def quartiles(values):
    q = statistics.quantiles(values, n=4)
    return q[0], q[2]


def row(name, measured, reference):
    m, r = statistics.median(measured), statistics.median(reference)
    (m1, m3), (r1, r3) = quartiles(measured), quartiles(reference)
    return (f"| {name} | {m * 1000:.1f} ms ({m1 * 1000:.1f}–{m3 * 1000:.1f}) | {r * 1000:.1f} ms "
            f"({r1 * 1000:.1f}–{r3 * 1000:.1f}) | {m / r:.3f} ({(m - r) * 1000:+.1f} ms) |")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--files", type=int, default=20000)
    parser.add_argument("--runs", type=int, default=11, help="runs of each side for the many-files figures")
    parser.add_argument("--start-runs", type=int, default=61, help="runs of each side for the start figures")
    parser.add_argument("--out", type=Path, default=HERE / "RESULTS-linux.md")
    args = parser.parse_args()
    began = time.time()
    load = os.getloadavg()
    if SCRATCH.exists():
        shutil.rmtree(SCRATCH)
    SCRATCH.mkdir(parents=True)
    temp = Path(tempfile.gettempdir())
    try:
        program = build_program(SCRATCH)
        app = SCRATCH / "app"
        log(f"writing {args.files} small files in 1,000 folders")
        total = datasets.small_files(app, args.files, seed=7)
        shutil.copy(program, app / "clock")
        files = [(p.relative_to(app), p.read_bytes(), p.stat().st_mode & 0o777)
                 for p in sorted(app.rglob("*")) if p.is_file()]

        ours = SCRATCH / "many.run"
        subprocess.run([str(PACK), "-q", "-o", str(ours), str(app), "clock"], check=True)
        one = SCRATCH / "one"
        one.mkdir()
        shutil.copy(program, one / "clock")
        single = SCRATCH / "one.run"
        subprocess.run([str(PACK), "-q", "-o", str(single), str(one), "clock"], check=True)

        log(f"many files: {args.runs} runs of each, alternating")
        sides = {"ours": [], "floor": []}
        commands = {"ours": [str(ours)]}
        order = list(sides)
        for index in range(args.runs):
            for name in order[index % 2:] + order[:index % 2]:
                if name == "floor":
                    sides[name].append(write_plainly(files, temp / f"onefile-bench-floor-{os.getpid()}"))
                else:
                    sides[name].append(run_timed(commands[name])[0])
        log(f"start to the child's start: {args.start_runs} runs of each, alternating")
        packaged, direct = [], []
        for index in range(args.start_runs):
            pair = [("packaged", [str(single)]), ("direct", [str(one / "clock")])]
            for name, command in (pair if index % 2 == 0 else pair[::-1]):
                (packaged if name == "packaged" else direct).append(run_timed(command)[1])

        log(f"arm64 under qemu-aarch64-static, start to the child's start: {args.start_runs} runs of each, "
            "alternating")
        arm64_program, arm64_missing = build_arm64_program(SCRATCH / "arm64")
        arm64_packaged, arm64_direct = [], []
        if arm64_program is not None:
            arm64_single = SCRATCH / "one-arm64.run"
            subprocess.run([str(PACK), "-q", "-o", str(arm64_single), str(arm64_program.parent), "clock"],
                           check=True)
            for index in range(args.start_runs):
                pair = [("packaged", [str(arm64_single)]), ("direct", [str(arm64_program)])]
                for name, command in (pair if index % 2 == 0 else pair[::-1]):
                    (arm64_packaged if name == "packaged" else arm64_direct).append(run_timed(command)[1])
        else:
            log(f"no arm64 figure: {arm64_missing}")
        emulator = subprocess.run([str(EMULATOR), "--version"], capture_output=True, text=True).stdout.split("\n")[0] \
            if EMULATOR.is_file() else "?"

        filesystem = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "--target", str(temp)], capture_output=True,
                                    text=True).stdout.strip()
        cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")),
                   "?")
        lines = [
            "# Linux launcher: figures",
            "",
            f"Written by `bash bench/run.sh --linux` on {time.strftime('%Y-%m-%d %H:%M')} in "
            f"{(time.time() - began) / 60:.1f} minutes, natively (no Wine). Medians (quartiles), runs alternating "
            "(each side goes first in turn).",
            "",
            f"- nproc: {os.cpu_count()}; CPU: {cpu}; Linux {platform.release()}; temporary folder "
            f"{temp} on {filesystem or '?'}",
            f"- load average at the start: {' '.join(f'{x:.2f}' for x in load)}",
            f"- data: {len(files)} files ({total / 1e6:.1f} MB) in 1,000 folders, the program a small C program "
            "that prints the monotonic clock and ends",
            "",
            f"Many files, start to end: {args.runs} runs of each.",
            "",
            "| figure | measured | reference | ratio of medians |",
            "|---|--:|--:|--:|",
            row("onefile package against the floor (the files written plainly, run, removed)", sides["ours"],
                sides["floor"]),
            "",
            f"One-file package, start to the child's start: {args.start_runs} runs of each.",
            "",
            "| figure | measured | reference | ratio of medians |",
            "|---|--:|--:|--:|",
            row("packaged against run directly", packaged, direct),
            "",
            f"One-file arm64 package, start to the child's start, the package and the program both run by "
            f"{emulator} through binfmt_misc: {args.start_runs} runs of each. Only the ratio means something: "
            "emulation slows every instruction and adds its own start to each aarch64 process (the package starts "
            "two: the stub and, from its keeper, the program, which this qemu starts by its path as it answers "
            "execveat with ENOSYS).",
            "",
            "| figure | measured | reference | ratio of medians |",
            "|---|--:|--:|--:|",
            row("arm64 package against the aarch64 program run directly", arm64_packaged, arm64_direct)
            if arm64_program is not None else f"| arm64 package | not measured: {arm64_missing} | | |",
            "",
            "| file | bytes |",
            "|---|--:|",
            f"| launcher-linux (the stub) | {STUB.stat().st_size:,} |",
            f"| launcher-linux-arm64 (the aarch64 stub) | "
            f"{ARM64_STUB.stat().st_size if ARM64_STUB.is_file() else 0:,} |",
            f"| the one-file package | {single.stat().st_size:,} |",
            f"| the many-files package | {ours.stat().st_size:,} |",
            "",
            "The floor writes the files from one Python process that already holds them in memory: no reading, no "
            "decompressing, so it is lower than any unpacker can reach. The start figures are from the moment "
            "Python starts the process (fork and exec included) to the program's first instruction, by the same "
            "monotonic clock; the difference is what the package adds: reading its own end, making, holding and "
            "marking the folder, writing the program, starting it through its descriptor.",
            "",
        ]
        args.out.write_text("\n".join(lines))
        log(f"wrote {args.out}")
    finally:
        shutil.rmtree(SCRATCH, ignore_errors=True)


if __name__ == "__main__":
    main()
