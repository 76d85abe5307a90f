"""Console events: an interrupt while unpacking or while the child runs
removes the target directory; a child gets 5 seconds before it is ended."""

import os
import random

from conftest import (END, PROBE, WINE_TEMP, interrupt, package, record, start_wine, wait_for,
                      windows_path)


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


def test_interrupt_during_unpacking_leaves_nothing(tmp_path, wine_temp, probe):
    # Enough data that unpacking takes a while: 1,500 files of 100 KB,
    # little of which compresses.
    rng = random.Random(3)
    stream = bytearray(record("probe.exe", PROBE.read_bytes()))
    for i in range(1500):
        stream += record(f"d{i % 7}\\sub{i % 13}\\f{i}.bin", rng.randbytes(100_000))
    exe = package(tmp_path, bytes(stream) + END)
    for _ in range(3):
        process = start_wine(exe, env=probe.env())
        # Interrupt as soon as the target directory appears.
        assert wait_for(lambda: wine_temp.added() != [], timeout=60, interval=0.005)
        interrupt(process)
        signalled(process)
        assert not probe.report_path.exists(), "interrupted before the child started"
        assert wine_temp.added() == [], os.listdir(WINE_TEMP)
