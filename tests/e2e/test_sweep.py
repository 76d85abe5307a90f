"""The sweep: a start removes the per-run folders that earlier starts left
in the temporary folder, once they are past the grace hour and nothing of
theirs runs, and leaves everything else alone."""

import os
import random
import re
import signal
import subprocess
import time

from conftest import (END, PROBE, WINE_TEMP, package, probe_package, record, run_wine, start_wine, wait_for,
                      windows_path)

TARGET = re.compile(r"onefile_(\d+)_(\d+)")
HOUR = 36_000_000_000  # FILETIME units
# The mark a launcher writes into its per-run folder (format/run_names.h).
MARK_NAME = "onefile-run.mark"
MARK_CONTENT = b"onefile per-run folder 1\r\n"


def filetime_now():
    return (int(time.time()) + 11_644_473_600) * 10_000_000


def killed(process):
    """Ends the launcher's Wine process as Task Manager or a crash would:
    nothing of the launcher runs afterwards."""
    process.send_signal(signal.SIGKILL)
    process.wait(timeout=30)


def old_run_folder(pid, hours, mark=MARK_CONTENT):
    """A per-run folder made hours ago, with a file two levels down and the
    mark (mark=None: none; other bytes: a mark with them)."""
    folder = WINE_TEMP / f"onefile_{pid}_{filetime_now() - hours * HOUR}"
    (folder / "sub").mkdir(parents=True)
    (folder / "sub" / "file.txt").write_bytes(b"data")
    if mark is not None:
        (folder / MARK_NAME).write_bytes(mark)
    return folder


def renamed_old(name, hours=2):
    """Gives a per-run folder the name it would have had hours ago."""
    pid = TARGET.fullmatch(name).group(1)
    old = f"onefile_{pid}_{filetime_now() - hours * HOUR}"
    os.rename(WINE_TEMP / name, WINE_TEMP / old)
    return old


def test_old_folders_go_only_once_nothing_of_theirs_runs(tmp_path, wine_temp, probe):
    """A launcher killed while unpacking, and one killed while its child
    runs (the child goes on, holding the folder through the handle it
    inherited): a later start of another package removes the first at once
    and the second only after its child has ended. Inside the grace hour a
    folder stays; a link named like an old folder is not followed, and
    other names are not touched."""
    rng = random.Random(7)
    big = bytearray(record("probe.exe", PROBE.read_bytes()))
    for i in range(400):
        big += record(f"d{i % 4}\\f{i}.bin", rng.randbytes(100_000))
    unpacking = package(tmp_path, bytes(big) + END, name="unpacking.exe")
    process = start_wine(unpacking, env=probe.env())
    assert wait_for(lambda: wine_temp.added() != [], timeout=60, interval=0.005)
    time.sleep(0.1)
    killed(process)
    (killed_unpacking,) = wine_temp.added()
    killed_unpacking = renamed_old(killed_unpacking)

    ready, release, orphan_done = tmp_path / "ready", tmp_path / "release", tmp_path / "orphan-done"
    running = probe_package(tmp_path, name="running.exe")
    process = start_wine(running, env=probe.env(f"touch={windows_path(ready)}", f"wait-file={windows_path(release)}",
                                                f"touch={windows_path(orphan_done)}"))
    assert wait_for(ready.exists, timeout=60)
    killed(process)
    (killed_running,) = [name for name in wine_temp.added() if name != killed_unpacking]
    killed_running = renamed_old(killed_running)

    # A folder of the last half hour, whose launcher does not run either.
    recent = WINE_TEMP / f"onefile_4000000000_{filetime_now() - HOUR // 2}"
    (recent / "sub").mkdir(parents=True)
    (recent / "sub" / "file.txt").write_bytes(b"recent")
    (recent / MARK_NAME).write_bytes(MARK_CONTENT)
    # A link named like an old folder, to precious files.
    precious = tmp_path / "precious"
    (precious / "sub").mkdir(parents=True)
    (precious / "sub" / "keep.txt").write_bytes(b"keep")
    link = WINE_TEMP / f"onefile_4000000001_{filetime_now() - 3 * HOUR}"
    link.symlink_to(precious)
    file_link = WINE_TEMP / "onefile_4000000001_splash_feedback.tmp"
    file_link.symlink_to(precious / "sub" / "keep.txt")
    # Names near the shape, all old.
    old = filetime_now() - 3 * HOUR
    others = [f"onefile_x_{old}", f"onefile_1_{old}_2", f"onefile_1_{old}.bak", f"Onefile_1_{old}",
              f"onefile__{old}", f"onefile_1_", f"my_onefile_1_{old}", "onefile_1_splash_feedback.tmp.1"]
    for name in others:
        (WINE_TEMP / name).mkdir()
        (WINE_TEMP / name / "data.txt").write_bytes(b"not a leftover")
        (WINE_TEMP / name / MARK_NAME).write_bytes(MARK_CONTENT)

    # Another package's start, whose child runs long enough for the sweep.
    later = probe_package(tmp_path, name="later.exe")
    try:
        run = run_wine(later, env=probe.env("sleep=6000"))
        assert (run.returncode, run.stdout, run.stderr) == (0, b"", b"")
        assert not (WINE_TEMP / killed_unpacking).exists()
        assert (WINE_TEMP / killed_running / "probe.exe").exists(), "its child still runs from it"
        assert (recent / "sub" / "file.txt").read_bytes() == b"recent"
        assert link.is_symlink() and file_link.is_symlink()
        assert (precious / "sub" / "keep.txt").read_bytes() == b"keep"
        for name in others:
            assert (WINE_TEMP / name / "data.txt").read_bytes() == b"not a leftover", name

        release.touch()
        assert wait_for(orphan_done.exists, timeout=60)
        time.sleep(0.5)
        run = run_wine(later, env=probe.env("sleep=6000"))
        assert run.returncode == 0
        assert not (WINE_TEMP / killed_running).exists()
        assert (recent / "sub" / "file.txt").read_bytes() == b"recent"
        assert (precious / "sub" / "keep.txt").read_bytes() == b"keep"
    finally:
        release.touch()
        link.unlink(missing_ok=True)
        file_link.unlink(missing_ok=True)
        for name in others + [recent.name]:
            subprocess.run(["rm", "-rf", str(WINE_TEMP / name)], check=False)


def test_no_sweep_package_leaves_old_folders(tmp_path, wine_temp, probe):
    """Packed with --no-sweep, a start removes nothing but its own folder;
    --list names the setting."""
    from conftest import PACK, pack_folder
    folder = tmp_path / "app"
    folder.mkdir()
    (folder / "probe.exe").write_bytes(PROBE.read_bytes())
    quiet = pack_folder(folder, "probe.exe", tmp_path / "quiet.exe", "--no-sweep")
    listing = subprocess.run([str(PACK), "--list", str(quiet)], capture_output=True, text=True, check=True).stdout
    assert listing.splitlines()[-1] == "extra resources: no sweep of old folders (--no-sweep)"
    leftover = old_run_folder(4000000002, 2)
    run = run_wine(quiet, env=probe.env("sleep=4000"))
    assert run.returncode == 0
    assert (leftover / "sub" / "file.txt").exists()
    default = pack_folder(folder, "probe.exe", tmp_path / "default.exe")
    run = run_wine(default, env=probe.env("sleep=6000"))
    assert run.returncode == 0
    assert not leftover.exists()


def test_only_folders_that_carry_the_mark_go(tmp_path, wine_temp, probe):
    """Old folders of the per-run name shape whose launchers are long gone:
    only the one that carries the mark, exactly as a launcher writes it,
    goes. One without it, or with other bytes at the mark's name, is some
    other program's (or a launcher's whose use of it the sweep cannot
    tell), and stays untouched, mark and all."""
    marked = old_run_folder(4000000003, 2)
    unmarked = {
        "no mark": old_run_folder(4000000003, 3, mark=None),
        "other bytes": old_run_folder(4000000003, 4, mark=MARK_CONTENT.replace(b"1", b"2")),
        "more bytes": old_run_folder(4000000003, 5, mark=MARK_CONTENT + b"x"),
    }
    # Another Unix owner reads as another user's file under Wine.
    if os.geteuid() == 0:
        unmarked["another user's mark"] = old_run_folder(4000000003, 6)
        os.chown(unmarked["another user's mark"] / MARK_NAME, 12345, 12345)
    run = run_wine(probe_package(tmp_path), env=probe.env("sleep=6000"))
    assert run.returncode == 0
    assert not marked.exists()
    for what, folder in unmarked.items():
        assert (folder / "sub" / "file.txt").read_bytes() == b"data", what
        if what != "no mark":
            assert (folder / MARK_NAME).exists(), what
