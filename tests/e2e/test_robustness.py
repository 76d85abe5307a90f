"""Robustness: packages damaged by a seeded generator, a temporary folder
that fills up or cannot be written, and two launchers of one package at
once.

The damaged packages run in batches through exit_status.exe --batch, each
with its own temporary folder (TEMP and TMP point the launcher there), so
every leftover is attributed to its case. Environment:
  ONEFILE_FUZZ_CASES   how many cases (default 300)
  ONEFILE_FUZZ_SEED    the seed (default 1; "random" picks one)
  ONEFILE_FUZZ_CASE    run only this case index (to replay a failure)
"""

import os
import random
import re
import shutil
import struct
import subprocess
import threading
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path

import pytest

import fuzz_packages as fuzz
from conftest import (DECODE_ERROR, END, HEADER_ERROR, PREFIX, PROBE, WIN, WINE_TEMP, linux_path, package, record,
                      set_resources, start_wine, wait_for, windows_path, wine_env, LAUNCHER, ATTACHED_ID)

EXIT_STATUS = WIN / "tests" / "windows" / "exit_status.exe"
UNSAFE_ERROR = b"Error, unsafe file name in attached data.\r\n"
OPEN_ERROR = re.compile(rb"Error, failed to open '(.*)' for writing\.\r\n", re.DOTALL)
LAUNCH_ERROR = re.compile(rb"Error, couldn't launch child \(\[Error -?\d+\] .*\)\r\n", re.DOTALL)
# The runtime's abort (abort_status.h): 3, or a fast-fail.
ABORT_STATUSES = {3, 0xC0000409}
CASE_FILES = {"packed.exe", "status", "stdout", "stderr", "report.json", "temp"}
TARGET = re.compile(r"onefile_(\d+)_(\d+)")
BATCH = 100  # cases made, run and checked together, then removed


# --- running many packages --------------------------------------------------

@dataclass
class Outcome:
    status: int
    pid: int
    timed_out: bool
    stdout: bytes
    stderr: bytes
    report: bool
    temp: list      # names in the case's temporary folder
    case_files: set  # names in the case folder


def run_cases(case_dirs, env=None, timeout_ms=20000, runners=2):
    """Runs DIR/packed.exe of every case folder (see exit_status.cpp) in
    `runners` Wine processes side by side; returns {dir: Outcome}."""
    groups = [case_dirs[i::runners] for i in range(runners)]

    def run_group(number, dirs):
        if not dirs:
            return
        listing = dirs[0].parent / f"cases-{number}.txt"
        listing.write_text("".join(windows_path(d) + "\n" for d in dirs), encoding="utf-8")
        with open(listing.with_suffix(".out"), "wb") as out:
            done = subprocess.run(["wine", str(EXIT_STATUS), "--batch", str(timeout_ms), windows_path(listing)],
                                  env=wine_env(env), stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                  timeout=len(dirs) * (timeout_ms / 1000 + 30))
        assert done.returncode == 0, listing.with_suffix(".out").read_text(errors="replace")

    with ThreadPoolExecutor(runners) as pool:
        for future in [pool.submit(run_group, n, g) for n, g in enumerate(groups)]:
            future.result()
    outcomes = {}
    for d in case_dirs:
        status, pid, timed_out, failed_starts, start_error = (d / "status").read_text().split()
        assert pid != "0", f"{d}: exit_status.exe could not start the package (error {start_error})"
        if failed_starts != "0":
            print(f"{d.name}: started after {failed_starts} failed tries (error {start_error})")
        outcomes[d] = Outcome(int(status, 16), int(pid), timed_out == "1", (d / "stdout").read_bytes(),
                              (d / "stderr").read_bytes(), (d / "report.json").exists(),
                              sorted(os.listdir(d / "temp")), set(os.listdir(d)))
    return outcomes


def new_case_dir(root, name):
    d = root / name
    (d / "temp").mkdir(parents=True)
    return d


def tree_below(folder):
    """({lower-case relative path with '\\': bytes}, {lower-case relative folders})."""
    files, dirs = {}, set()
    for dirpath, dirnames, filenames in os.walk(folder):
        rel = os.path.relpath(dirpath, folder)
        prefix = "" if rel == "." else rel.replace("/", "\\") + "\\"
        dirs.update((prefix + n).lower() for n in dirnames)
        for n in filenames:
            files[(prefix + n).lower()] = Path(dirpath, n).read_bytes()
    return files, dirs


def snapshot_outside(root):
    """What a stray write could touch: the prefix's drive_c three levels
    deep, its Temp folder and the folder above, and root (whose case
    folders are checked one by one). Folders further up are shared with
    whatever else runs on the machine, so they are not watched."""
    seen = set()
    drive_c = PREFIX / "drive_c"
    for dirpath, dirnames, filenames in os.walk(drive_c):
        if len(Path(dirpath).relative_to(drive_c).parts) >= 3:
            dirnames[:] = []
        seen.update(os.path.join(dirpath, n) for n in dirnames + filenames)
    for folder in (WINE_TEMP, WINE_TEMP.parent, root):
        if folder.is_dir():
            seen.update(str(folder / n) for n in os.listdir(folder) if not n.startswith("batch"))
    return seen


# --- damaged packages -------------------------------------------------------

@dataclass
class Case:
    index: int
    how: str
    data: bytes         # resource 27
    stream: bytes       # the record stream a zstd decoder makes of data
    decodes: bool       # whether the decoder got through the data without error
    header: bool        # whether data starts with a valid header


class Generator:
    def __init__(self, seed):
        self.seed = seed
        head = fuzz.serialize(fuzz.base_records()[:1], end=False)
        self.head_stream = head
        self.head_frame = fuzz.compress(head, f"--stream-size={len(head)}")
        rest = fuzz.serialize(fuzz.base_records()[1:])
        self.tail_frames = [fuzz.compress(rest), fuzz.compress(rest, "--no-check", f"--stream-size={len(rest)}")]

    def frames(self, rng, stream):
        """The stream as zstd frames, in one of several shapes: the probe's
        record in a frame of its own where it is intact, with or without
        checksum and content size."""
        flags = rng.choice([[], ["--no-check"], ["-1"], ["-12"]])
        sized = rng.random() < 0.5

        def one(part):
            return fuzz.compress(part, *flags, *([f"--stream-size={len(part)}"] if sized else []))

        if stream.startswith(self.head_stream):
            return self.head_frame + one(stream[len(self.head_stream):])
        return one(stream)

    def case(self, index):
        rng = random.Random(f"{self.seed}/{index}")
        for _ in range(50):
            if index % 3 == 2:
                data, how = fuzz.mutate_compressed(rng, self.head_frame, rng.choice(self.tail_frames))
                header = len(data) >= 3 and data[:3] == b"QVY"
                stream, decodes = fuzz.decompress(data[3:]) if header else (b"", False)
                how = "compressed: " + how
            else:
                stream, how = fuzz.mutate_records(rng)
                body = b"QVY" + self.frames(rng, stream)
                data = body + (fuzz.trailer(body) if rng.random() < 0.8 else b"")
                header, decodes = True, True
                how = "stream: " + how
            if not fuzz.runs_an_interpreter(stream):
                return Case(index, how, data, stream, decodes, header)
        raise AssertionError(f"case {index}: no runnable variant")


def expected_for(case, case_dir, outcome):
    if not case.header:
        return fuzz.Expected({"header"}, folder=False, tree={}, dirs=set())
    temp_win = windows_path(case_dir / "temp")
    targets = [n for n in outcome.temp if TARGET.fullmatch(n)]
    name = targets[0] if targets else f"onefile_{outcome.pid}_{'1' * 18}"
    expected = fuzz.predict(case.stream, len(temp_win) + 1 + len(name))
    if not case.decodes:
        # The decoder stops where the damage is; what it handed out before
        # that was unpacked as the model says, or the error came first.
        expected = fuzz.Expected(expected.endings | {"decode"}, open_name=expected.open_name,
                                 long_paths=expected.long_paths)
    return expected


def check_case(case, case_dir, outcome):
    """Returns what is wrong with one run (empty when nothing)."""
    if outcome.timed_out:
        return ["did not end in time"]
    problems = []
    stray = outcome.case_files - CASE_FILES
    targets = [n for n in outcome.temp if TARGET.fullmatch(n) and TARGET.fullmatch(n).group(1) == str(outcome.pid)]
    if stray or len(targets) != len(outcome.temp) or len(targets) > 1:
        problems.append(f"files outside the target folder: {sorted(stray)} {outcome.temp}")
    expected = expected_for(case, case_dir, outcome)
    target = case_dir / "temp" / targets[0] if targets else None
    target_win = windows_path(case_dir / "temp") + "\\" + targets[0] if targets else None
    message = outcome.stdout.startswith(b"Error, ") or outcome.stderr.startswith(b"Error, ")

    def ended_as(ending):
        out = (outcome.status, outcome.stdout, outcome.stderr)
        cleaned = not outcome.temp or expected.long_paths
        if ending == "child":
            return out == (fuzz.PROBE_STATUS, b"", b"") and outcome.report and cleaned
        if ending == "child-any":
            # The launcher got to its end (the folder is gone); the status
            # is whatever the first file did as a program.
            return not message and cleaned
        if outcome.report:
            return False
        if ending == "abort":
            return outcome.status in ABORT_STATUSES and out[1:] == (b"", b"")
        fixed = {"header": HEADER_ERROR, "decode": DECODE_ERROR, "unsafe": UNSAFE_ERROR}
        if ending in fixed:
            return out == (2, fixed[ending], b"")
        if ending == "launch":
            return out[:2] == (2, b"") and bool(LAUNCH_ERROR.fullmatch(outcome.stderr))
        if ending == "open":
            match = OPEN_ERROR.fullmatch(outcome.stderr)
            if out[:2] != (2, b"") or not match or target_win is None:
                return False
            path = match.group(1).decode("utf-8", "replace")
            if expected.open_name is not None:
                return path == target_win + "\\" + expected.open_name
            return path.lower().startswith(target_win.lower() + "\\")
        return False

    endings = [e for e in sorted(expected.endings) if ended_as(e)]
    if not endings:
        problems.append(f"expected one of {sorted(expected.endings)}")
    elif not endings[0].startswith("child"):
        # An error ending leaves everything on disk as it was.
        if expected.folder is not None and expected.folder != (target is not None):
            problems.append(f"target folder {'missing' if expected.folder else 'made'}")
        if expected.tree is not None and target is not None:
            files, dirs = tree_below(target)
            if files != expected.tree:
                wrong = sorted(set(files) ^ set(expected.tree)) or \
                    [k for k in files if files[k] != expected.tree[k]]
                problems.append(f"unpacked files differ: {wrong[:5]}")
            if dirs != expected.dirs:
                problems.append(f"folders differ: {sorted(dirs ^ expected.dirs)[:5]}")
    return problems


def describe(case, outcome, problems):
    return (f"case {case.index} ({case.how}): {'; '.join(problems)}\n"
            f"    status 0x{outcome.status:08X}, stdout {outcome.stdout[:160]!r}, stderr {outcome.stderr[:200]!r}, "
            f"temp {outcome.temp}, report {outcome.report}")


def fuzz_settings():
    seed = os.environ.get("ONEFILE_FUZZ_SEED", "1")
    if seed == "random":
        seed = str(random.SystemRandom().randrange(1 << 32))
    if os.environ.get("ONEFILE_FUZZ_CASE"):
        return seed, [int(os.environ["ONEFILE_FUZZ_CASE"])]
    return seed, list(range(int(os.environ.get("ONEFILE_FUZZ_CASES", "300"))))


def test_damaged_packages_end_cleanly(tmp_path):
    """Every damaged package ends normally or with one of the launcher's
    own endings, never a crash or a hang, never writes outside its target
    folder, and leaves on disk what the unpacking rules say."""
    seed, indexes = fuzz_settings()
    generator = Generator(seed)
    before = snapshot_outside(tmp_path)
    failures, endings = [], {}
    for start in range(0, len(indexes), BATCH):
        root = tmp_path / f"batch{start}"
        cases = {}

        def make(index):
            case = generator.case(index)
            case_dir = new_case_dir(root, f"c{index:05d}")
            set_resources(LAUNCHER, case_dir / "packed.exe", {ATTACHED_ID: case.data})
            return case_dir, case

        with ThreadPoolExecutor(2) as pool:
            cases = dict(pool.map(make, indexes[start:start + BATCH]))
        outcomes = run_cases(list(cases), env={"PROBE_ACTIONS": f"exit={fuzz.PROBE_STATUS}"})
        stray = set(os.listdir(root)) - {d.name for d in cases} - {f"cases-{n}.{e}" for n in (0, 1) for e in ("txt", "out")}
        if stray:
            failures.append(f"batch from case {indexes[start]}: files beside the case folders: {sorted(stray)}")
        for case_dir, case in cases.items():
            outcome = outcomes[case_dir]
            problems = check_case(case, case_dir, outcome)
            if problems:
                failures.append(describe(case, outcome, problems))
            else:
                shutil.rmtree(case_dir)
            kind = "child" if not outcome.temp and outcome.status == fuzz.PROBE_STATUS else \
                (outcome.stdout + outcome.stderr)[:30].decode(errors="replace").strip() or f"0x{outcome.status:X}"
            endings[kind] = endings.get(kind, 0) + 1
    after = snapshot_outside(tmp_path)
    assert after == before, f"seed {seed}: written outside the case folders: {sorted(after ^ before)[:10]}"
    print(f"seed {seed}, {len(indexes)} cases: {endings}")
    assert not failures, (f"seed {seed} (replay one with ONEFILE_FUZZ_SEED={seed} ONEFILE_FUZZ_CASE=N), "
                          f"{len(failures)} of {len(indexes)} cases failed:\n" + "\n".join(failures[:15]))
