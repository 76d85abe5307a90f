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

import json
import os
import random
import re
import shutil
import subprocess
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path

import pytest

import fuzz_packages as fuzz
from conftest import (ATTACHED_ID, RUN_MARK, RUN_MARK_CONTENT, DECODE_ERROR, END, HEADER_ERROR, LAUNCHER, PREFIX, PROBE, WIN, WINE_TEMP, linux_path,
                      pack_folder, package, probe_package, record, run_wine, set_resources, start_wine, wait_for, windows_path,
                      wine_env)

EXIT_STATUS = WIN / "tests" / "programs" / "exit_status.exe"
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
    # The launcher's mark is no packed file.
    if files.get(RUN_MARK) == RUN_MARK_CONTENT:
        del files[RUN_MARK]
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
            # is whatever the first file did as a program, short of a crash.
            return not message and cleaned and outcome.status < 0xC0000000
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
    generator = fuzz.Generator(seed)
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


def test_tree_with_paths_over_max_path_is_removed_and_nothing_else(tmp_path, wine_temp, probe):
    """Found by the damaged packages: unpacking creates paths of MAX_PATH
    units and more, and the clean-up must remove them too. Wine's shell
    delete, given such a tree, emptied the current directory instead."""
    workdir = tmp_path / "work"
    (workdir / "keep").mkdir(parents=True)
    (workdir / "keep" / "data.txt").write_bytes(b"keep")
    exe = probe_package(tmp_path, record("d" * 100 + "\\" + "e" * 200, b"x"))
    run = run_wine(exe, env=probe.env(f"exit={fuzz.PROBE_STATUS}"), cwd=workdir)
    assert (run.returncode, run.stdout, run.stderr) == (fuzz.PROBE_STATUS, b"", b"")
    assert wine_temp.added() == []
    assert (workdir / "keep" / "data.txt").read_bytes() == b"keep"



# Links to folders the child could leave in its folder, made from Linux as
# Unix symbolic links, which Wine shows as directory links: (name in the
# tree, what it points to in the outside folder). Under Wine 8 every call
# that would remove such a link acts on its target (RemoveDirectoryW
# removes an empty one), so the launcher leaves them where they are. A hard
# link to a read-only file outside is a second name of that file: its
# read-only attribute is never cleared through it.
LINKS = [
    ("to-folder", "kept"),
    ("data\\deeper\\to-empty-folder", "empty"),
]
HARD_LINK = ("z\\hard-link.txt", "read-only.txt")


def test_links_made_in_the_tree_are_not_followed_and_the_rest_goes(tmp_path, wine_temp, probe):
    """Links made inside the tree while the child runs: nothing behind them
    is touched (a read-only file reached through a hard link keeps its
    attribute), and every other entry, those listed after a link included,
    is removed. The launcher still ends with the child's status."""
    outside = tmp_path / "outside"
    (outside / "kept").mkdir(parents=True)
    (outside / "kept" / "kept.txt").write_bytes(b"kept")
    (outside / "empty").mkdir()
    (outside / "read-only.txt").write_bytes(b"read-only")
    (outside / "read-only.txt").chmod(0o444)
    running, release = tmp_path / "running", tmp_path / "release"
    files = b"".join(record(name, name.encode()) for name in
                     ("a.txt", "data\\b.txt", "data\\deeper\\c.txt", "z\\d.txt"))
    exe = probe_package(tmp_path, files)
    process = start_wine(exe, env=probe.env(f"touch={windows_path(running)}", f"wait-file={windows_path(release)}",
                                            f"exit={fuzz.PROBE_STATUS}"))
    try:
        assert wait_for(running.exists, timeout=60), process.stderr.read()
        (target,) = [WINE_TEMP / name for name in wine_temp.added() if TARGET.fullmatch(name)]
        for name, points_to in LINKS:
            os.symlink(outside / points_to, target / name.replace("\\", "/"))
        os.link(outside / HARD_LINK[1], target / HARD_LINK[0].replace("\\", "/"))
        assert (target / "to-folder" / "kept.txt").read_bytes() == b"kept"
        release.touch()
        assert process.wait(timeout=120) == fuzz.PROBE_STATUS, process.stderr.read()
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    assert (process.stdout.read(), process.stderr.read()) == (b"", b"")
    assert sorted(p.relative_to(outside).as_posix() for p in outside.rglob("*")) == [
        "empty", "kept", "kept/kept.txt", "read-only.txt"]
    assert (outside / "kept" / "kept.txt").read_bytes() == b"kept"
    assert (outside / "read-only.txt").stat().st_mode & 0o777 == 0o444
    # What may stay: the links, the folders that hold them, and the folder's
    # mark, which goes last, only with everything else.
    links = {name.replace("\\", "/") for name, _ in LINKS + [HARD_LINK]}
    holders = {str(Path(name).parent) for name in links} | {"data", RUN_MARK}
    left = {p.relative_to(target).as_posix() for p in target.rglob("*")} if target.exists() else set()
    assert left <= links | holders, sorted(left)
    assert wine_temp.added() in ([], [target.name])


# --- a temporary folder that fills up or cannot be written --------------------

UNPACK_ERROR = re.compile(rb"Error, couldn't unpack file to target path\. \(\[Error (-?\d+)\] (.*)\)\r\n", re.DOTALL)


@pytest.fixture
def mount_tmpfs():
    """mount_tmpfs(path, options): a tmpfs the test mounts (as root) and
    unmounts afterwards; skips where mounting is not allowed."""
    mounted = []

    def mount(path, options):
        if os.geteuid() != 0:
            pytest.skip("mounting a small file system needs root")
        path.mkdir(parents=True, exist_ok=True)
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", str(path)], capture_output=True,
                              text=True)
        if done.returncode != 0:
            pytest.skip(f"this machine does not let the test mount a tmpfs: {done.stderr.strip()}")
        mounted.append(path)
        return path

    yield mount
    for path in reversed(mounted):
        subprocess.run(["umount", str(path)], check=False)


def system_message(code):
    """The text the system gives for a Windows error, as the launcher's
    runtime writes it (text mode turns its CRLF into CR CR LF)."""
    done = subprocess.run(["wine", str(PROBE)], env=wine_env({"PROBE_ACTIONS": f"message={code}"}),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    assert done.returncode == 0 and done.stdout, done
    return done.stdout


def test_full_disk_mid_file_leaves_the_partial_tree(tmp_path, mount_tmpfs):
    """The temporary folder on a 1 MiB file system: the second file fills
    it, the run ends with the write's error 112 and its system text, and
    everything unpacked so far stays, the last file cut short."""
    rng = random.Random(3)
    first, second = rng.randbytes(200_000), rng.randbytes(3_000_000)
    stream = record("first\\a.bin", first) + record("second\\deep\\b.bin", second) + record("third.txt", b"x") + END
    case_dir = new_case_dir(tmp_path, "full")
    mount_tmpfs(case_dir / "temp", "size=1m,mode=0755")  # the user's alone, as UNWRITABLE says
    package(case_dir, stream, name="packed.exe")

    outcome = run_cases([case_dir], runners=1)[case_dir]
    assert (outcome.status, outcome.stdout) == (2, b"")
    match = UNPACK_ERROR.fullmatch(outcome.stderr)
    assert match and match.group(1) == b"112", outcome.stderr
    # The system's text as Windows gives it, with its own line end, then the
    # closing parenthesis on a line of its own.
    assert match.group(2) == system_message(112) and match.group(2).endswith(b"\r\r\n")

    (target,) = outcome.temp
    assert TARGET.fullmatch(target).group(1) == str(outcome.pid)
    files, dirs = tree_below(case_dir / "temp" / target)
    assert dirs == {"first", "second", "second\\deep"}
    assert set(files) == {"first\\a.bin", "second\\deep\\b.bin"}
    assert files["first\\a.bin"] == first
    partial = files["second\\deep\\b.bin"]
    assert 0 < len(partial) < len(second) and partial == second[:len(partial)]



def test_full_disk_while_the_pool_writes_ends_with_the_write_error(tmp_path, mount_tmpfs):
    """The same full disk under a package in 64 KiB frames, which the pool
    unpacks: the run ends with the write's line and status once every
    worker has stopped, and leaves what was written in the folder. Files
    are written at their offsets by several workers, so a file cut short
    need not be a prefix of its content: only its length is bounded."""
    rng = random.Random(3)
    app = tmp_path / "app"
    packed = {"probe.exe": PROBE.read_bytes(), "first/a.bin": rng.randbytes(200_000),
              "second/deep/b.bin": rng.randbytes(3_000_000), "third.txt": b"x"}
    for name, data in packed.items():
        (app / name).parent.mkdir(parents=True, exist_ok=True)
        (app / name).write_bytes(data)
    case_dir = new_case_dir(tmp_path, "full")
    mount_tmpfs(case_dir / "temp", "size=1m,mode=0755")
    pack_folder(app, "probe.exe", case_dir / "packed.exe", "--frame-size", "64", "--level", "1", "-q")

    outcome = run_cases([case_dir], runners=1)[case_dir]
    assert (outcome.status, outcome.stdout) == (2, b"")
    match = UNPACK_ERROR.fullmatch(outcome.stderr)
    assert match and match.group(1) == b"112", outcome.stderr
    assert not outcome.report
    (target,) = outcome.temp
    assert TARGET.fullmatch(target).group(1) == str(outcome.pid)
    files, _ = tree_below(case_dir / "temp" / target)
    sizes = {name.replace("/", "\\").lower(): len(data) for name, data in packed.items()}
    assert set(files) <= set(sizes)
    assert all(len(data) <= sizes[name] for name, data in files.items())

# Each: how the temporary folder is made unwritable, as mount options. A
# tmpfs is open to everyone (1777) unless told otherwise, and the launcher
# makes no folder where others may rename it: mode=0755 keeps it the user's.
UNWRITABLE = [
    ("read-only tmpfs", "ro,size=1m,mode=0755", "first\\a.bin"),
    # Room for the target folder, its mark, "first" and its file only: the folder
    # "second" cannot be made, so neither can the file below it.
    ("no inodes left", "size=1m,nr_inodes=6,mode=0755", "second\\b.txt"),
]


@pytest.mark.parametrize("options,failing", [u[1:] for u in UNWRITABLE], ids=[u[0] for u in UNWRITABLE])
def test_unwritable_temporary_folder_names_the_file(tmp_path, mount_tmpfs, options, failing):
    stream = record("first\\a.bin", b"a") + record("second\\b.txt", b"b") + END
    case_dir = new_case_dir(tmp_path, "unwritable")
    mount_tmpfs(case_dir / "temp", options)
    package(case_dir, stream, name="packed.exe")

    outcome = run_cases([case_dir], runners=1)[case_dir]
    temp = re.escape(windows_path(case_dir / "temp"))
    expected = rb"Error, failed to open '" + temp.encode() + rb"\\onefile_" + str(outcome.pid).encode() + \
        rb"_\d{18}\\" + re.escape(failing).encode() + rb"' for writing\.\r\n"
    assert (outcome.status, outcome.stdout) == (2, b"")
    assert re.fullmatch(expected, outcome.stderr), outcome.stderr
    assert not outcome.report


def test_read_only_bind_mount_of_the_temporary_folder(tmp_path):
    """A temporary folder that holds files but is mounted read-only: the
    launcher cannot make its target folder there and says which file it
    could not create; what was there is untouched."""
    if os.geteuid() != 0:
        pytest.skip("a bind mount needs root")
    case_dir = new_case_dir(tmp_path, "bound")
    temp = case_dir / "temp"
    (temp / "kept.txt").write_bytes(b"kept")
    done = subprocess.run(["mount", "--bind", "-o", "ro", str(temp), str(temp)], capture_output=True, text=True)
    if done.returncode != 0:
        pytest.skip(f"this machine does not let the test bind-mount: {done.stderr.strip()}")
    try:
        if os.access(temp, os.W_OK) and subprocess.run(["touch", str(temp / "probe")]).returncode == 0:
            pytest.skip("the bind mount did not become read-only")
        package(case_dir, record("a.txt", b"a") + END, name="packed.exe")
        outcome = run_cases([case_dir], runners=1)[case_dir]
    finally:
        subprocess.run(["umount", str(temp)], check=False)
    path = rf"{re.escape(windows_path(temp))}\\onefile_{outcome.pid}_\d{{18}}\\a\.txt"
    assert (outcome.status, outcome.stdout) == (2, b"")
    assert re.fullmatch(rb"Error, failed to open '" + path.encode() + rb"' for writing\.\r\n", outcome.stderr), \
        outcome.stderr
    assert os.listdir(temp) == ["kept.txt"]


# --- two launchers at once ------------------------------------------------------

def test_two_launchers_of_one_package_keep_to_their_own_folders(tmp_path, wine_temp):
    """Both children run at the same time (each waits for the other's mark);
    each launcher unpacks to a folder of its own and, ending first, removes
    only its own while the other's child still runs from its folder."""
    exe = package(tmp_path, record("probe.exe", PROBE.read_bytes()) + record("data\\shared.txt", b"same") + END)
    marks = {name: tmp_path / name for name in ("one-running", "two-running", "release-two")}
    reports = [tmp_path / "one.json", tmp_path / "two.json"]

    def env(report, *actions):
        return {"PROBE_REPORT": windows_path(report), "PROBE_ACTIONS": ";".join(actions)}

    mark = {name: windows_path(path) for name, path in marks.items()}
    processes = [
        start_wine(exe, env=env(reports[0], f"touch={mark['one-running']}", f"wait-file={mark['two-running']}")),
        start_wine(exe, env=env(reports[1], f"touch={mark['two-running']}", f"wait-file={mark['one-running']}",
                                f"wait-file={mark['release-two']}")),
    ]
    try:
        assert processes[0].wait(timeout=120) == 0, processes[0].stderr.read()
        seen = [json.loads(r.read_text()) for r in reports]
        folders = [linux_path(s["module_path"]).parent for s in seen]
        assert folders[0] != folders[1]
        for folder, report in zip(folders, seen):
            assert folder.parent == WINE_TEMP
            assert TARGET.fullmatch(folder.name).group(1) == report["parent"]
        assert not folders[0].exists()
        assert (folders[1] / "data" / "shared.txt").read_bytes() == b"same"

        marks["release-two"].touch()
        assert processes[1].wait(timeout=120) == 0, processes[1].stderr.read()
        assert not folders[1].exists()
        assert wine_temp.added() == []
    finally:
        for process in processes:
            if process.poll() is None:
                process.kill()
                process.wait()
