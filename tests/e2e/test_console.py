"""Console events: an interrupt while unpacking or while the child runs
removes the target directory; a child gets 5 seconds before it is ended."""

import os
import random
import time

import pytest

from conftest import (END, PROBE, WINE_TEMP, interrupt, pack_folder, package, processes_started_as, record,
                      start_wine, wait_for, windows_path)

# STATUS_CONTROL_C_EXIT (0xC000013A) as the Linux side of Wine sees it.
CONTROL_C_EXIT_LOW_BYTE = 0x3A


def signalled(process, timeout=60):
    process.wait(timeout=timeout)
    return process.returncode


def test_interrupt_while_the_child_runs_waits_for_a_child_that_ends(tmp_path, wine_temp, probe):
    ready, done = tmp_path / "ready", tmp_path / "done"
    exe = package(tmp_path, record("probe.exe", PROBE.read_bytes()) + END)
    process = start_wine(exe, env=probe.env(f"touch={windows_path(ready)}", "sleep=1500",
                                            f"touch={windows_path(done)}"))
    assert wait_for(ready.exists)
    interrupt(process)
    signalled(process)
    assert done.exists(), "the child ended by itself within the grace period"
    assert wine_temp.added() == []


def test_interrupt_ends_a_child_that_outlives_the_grace_period(tmp_path, wine_temp, probe):
    ready, done = tmp_path / "ready", tmp_path / "done"
    exe = package(tmp_path, record("probe.exe", PROBE.read_bytes()) + END)
    process = start_wine(exe, env=probe.env(f"touch={windows_path(ready)}", "ignore-ctrl", "sleep=60000",
                                            f"touch={windows_path(done)}"))
    assert wait_for(ready.exists)
    interrupt(process)
    signalled(process, timeout=40)
    assert not done.exists(), "the child was terminated"
    assert wine_temp.added() == []


def unpacking_package(tmp_path, kind):
    """Enough data that unpacking takes a while: 1,500 files of 100 KB,
    little of which compresses; in one frame (the single thread reads it),
    or packed in frames with an index (the pool unpacks it)."""
    rng = random.Random(3)
    files = [(f"d{i % 7}\\sub{i % 13}\\f{i}.bin", rng.randbytes(100_000)) for i in range(1500)]
    if kind == "one frame":
        stream = bytearray(record("probe.exe", PROBE.read_bytes()))
        for name, data in files:
            stream += record(name, data)
        return package(tmp_path, bytes(stream) + END)
    app = tmp_path / "app"
    for name, data in [("probe.exe", PROBE.read_bytes())] + files:
        path = app / name.replace("\\", "/")
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    return pack_folder(app, "probe.exe", tmp_path / "framed.exe", "--frame-size", "1024", "--level", "1", "-q")


def files_unpacked(wine_temp):
    return sum(len(files) for added in wine_temp.added() for _, _, files in os.walk(WINE_TEMP / added))


# The first run is interrupted as soon as the target directory appears, the
# others once some files are in it: with frames, while the pool writes.
@pytest.mark.parametrize("kind", ["one frame", "frames"])
def test_interrupt_during_unpacking_leaves_nothing(tmp_path, wine_temp, probe, kind):
    exe = unpacking_package(tmp_path, kind)
    for files_first in (0, 20, 200):
        process = start_wine(exe, env=probe.env())
        assert wait_for(lambda: wine_temp.added() != [] and files_unpacked(wine_temp) >= files_first, timeout=60,
                        interval=0.005)
        interrupt(process)
        signalled(process)
        assert not probe.report_path.exists(), "interrupted before the child started"
        assert wine_temp.added() == [], os.listdir(WINE_TEMP)


def test_interrupt_around_the_childs_start_leaves_nothing_running(tmp_path, wine_temp, probe):
    """Ctrl+C landing as unpacking ends and the child is about to start:
    either the child had started and is ended with the folder, or it is
    never started; in no case does a child run from a folder being removed,
    and nothing stays. The moments are spread around the end of unpacking,
    measured first on the same package, and go on a little past the child's
    start. Every run ends, with STATUS_CONTROL_C_EXIT (whose low byte is
    what Wine hands on), and nothing of the package runs afterwards."""
    rng = random.Random(5)
    stream = bytearray(record("probe.exe", PROBE.read_bytes()))
    for i in range(300):
        stream += record(f"d{i % 5}\\f{i}.bin", rng.randbytes(100_000))
    exe = package(tmp_path, bytes(stream) + END)
    ready, done = tmp_path / "ready", tmp_path / "done"
    actions = (f"touch={windows_path(ready)}", "ignore-ctrl", "sleep=60000", f"touch={windows_path(done)}")
    start = time.monotonic()
    process = start_wine(exe, env=probe.env(*actions))
    assert wait_for(lambda: wine_temp.added() != [], timeout=60, interval=0.005)
    unpacking = time.monotonic() - start
    assert wait_for(ready.exists, timeout=60)
    until_child = time.monotonic() - start
    interrupt(process)
    assert signalled(process, timeout=40) == CONTROL_C_EXIT_LOW_BYTE
    started = 0
    # Counted from the moment the folder appears, which is after the
    # launcher's handler is in place: Wine drops a SIGINT that reaches a
    # process still starting up, and a Wine start on a loaded machine can
    # take longer than the first run's did.
    moments = [(until_child - unpacking) * k / 9 for k in range(1, 12)]
    for moment in moments:
        ready.unlink(missing_ok=True)
        process = start_wine(exe, env=probe.env(*actions))
        assert wait_for(lambda: wine_temp.added() != [] or process.poll() is not None, timeout=60, interval=0.005)
        time.sleep(moment)
        interrupt(process)
        assert signalled(process, timeout=40) == CONTROL_C_EXIT_LOW_BYTE, moment
        assert b"couldn't launch child" not in process.stderr.read()
        started += ready.exists()
        assert wine_temp.added() == [], (moment, os.listdir(WINE_TEMP))
        assert wait_for(lambda: not processes_started_as(exe), timeout=10), moment
    # A child that ran was ended with its launcher, not left behind.
    time.sleep(1)
    assert not done.exists()
    print(f"unpacking from {unpacking:.2f} s, child ready at {until_child:.2f} s: child started in "
          f"{started} of {len(moments)} interrupted runs")
