"""Packages in frames with an index, unpacked side by side by the Linux stub:
the files come out as packed whatever the workers, an index that lies is
refused with the one line and nothing left, an interrupt leaves nothing."""

import os
import signal
import subprocess
import time

import pytest

from conftest import PACK, REAL_LINUX_STUB
from linux_packages import (PROBE, STUB, framed_package_bytes, cuts_every, probe_files, stream_layout,
                            write_package)
from test_linux_run import DECODE_ERROR, UNSAFE_ERROR, environment, run, run_folders, temp  # noqa: F401

pytestmark = pytest.mark.skipif(not STUB.is_file() or not PROBE.is_file(), reason="needs the built Linux stub")

REPORT = "VORLIX_ONEFILE_UNPACK_REPORT"


def app_folder(tmp_path):
    """The probe with files of every shape: large ones that span frames,
    an empty one, many small ones in folders."""
    folder = tmp_path / "app"
    (folder / "data" / "deep" / "er").mkdir(parents=True)
    (folder / "probe").write_bytes(PROBE.read_bytes())
    (folder / "probe").chmod(0o755)
    (folder / "data" / "big.bin").write_bytes(os.urandom(700_000))
    (folder / "data" / "text.txt").write_bytes(b"the same words again " * 20000)
    (folder / "data" / "empty").write_bytes(b"")
    for i in range(300):
        (folder / "data" / "deep" / "er" / f"f{i}.txt").write_bytes(os.urandom(i * 37 % 3000))
    return folder


def files_under(folder):
    return {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}


def held_run(exe, temp, *prefix, **extra):
    """Starts the package holding; returns the process once the program is
    ready, and its standard error line of unpack figures."""
    process = subprocess.Popen([*prefix, str(exe)], env=environment(temp, "report,hold", **extra), cwd=temp.parent,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    for line in process.stdout:
        if line == b"ready\n":
            break
    return process


@pytest.mark.parametrize("workers", ["all", "one"])
def test_frames_unpack_exactly_as_packed(tmp_path, temp, workers):
    """Packed in 64 KiB frames by the packer: every file as packed, on one
    core (taskset) or all of them."""
    folder = app_folder(tmp_path)
    exe = tmp_path / "pkg"
    packed = subprocess.run([str(PACK), "-q", "--stub", str(REAL_LINUX_STUB), "--frame-size", "64", "-o", str(exe),
                             str(folder), "probe"], capture_output=True, text=True)
    assert packed.returncode == 0, packed.stderr
    prefix = ["taskset", "-c", "0"] if workers == "one" else []
    process = held_run(exe, temp, *prefix, **{REPORT: "1"})
    (name,) = run_folders(temp)
    unpacked = files_under(temp / name)
    assert unpacked.pop("onefile-run.mark")
    assert unpacked == files_under(folder)
    process.stdin.close()
    assert process.wait(timeout=30) == 0
    report = process.stderr.read().decode()
    expected = 1 if workers == "one" else min(2, os.cpu_count())
    assert f" workers, busy ms:" in report and f", {expected} workers" in report, report
    assert run_folders(temp) == []


def files():
    return probe_files(("a/one.bin", os.urandom(5000), False), ("a/two.txt", b"two" * 3000, False),
                       ("b.txt", b"bee", False))


def swap_frames(entries, frames):
    frames[1], frames[2] = frames[2], frames[1]
    for key in ("stream_offset", "stream_length", "record", "place", "content_offset"):
        entries[1][key], entries[2][key] = entries[2][key], entries[1][key]
    entries[1]["data_length"], entries[2]["data_length"] = entries[2]["data_length"], entries[1]["data_length"]
    entries[2]["data_offset"] = entries[1]["data_offset"] + entries[1]["data_length"]


def corrupt_frame(number):
    def change(entries, frames):
        frames[number] = frames[number][:6] + bytes(b ^ 0x5A for b in frames[number][6:])
    return change


# Cuts every 3000 bytes of the stream and at every record's name: the
# program spans several frames, later files are cut inside their content
# and at their names.
LIES = [
    ("frames out of order in the index", lambda e, f: e.__setitem__(slice(1, 3), [e[2], e[1]]), DECODE_ERROR),
    ("ranges overlapping", lambda e, f: e[2].update(data_offset=e[2]["data_offset"] - 1,
                                                    data_length=e[2]["data_length"] + 1), DECODE_ERROR),
    ("a range past the end", lambda e, f: e[-1].update(data_length=e[-1]["data_length"] + 1), DECODE_ERROR),
    ("frames swapped, their entries following them", swap_frames, DECODE_ERROR),
    ("record positions shifted inside content", lambda e, f: [x.update(content_offset=x["content_offset"] + 1)
                                                              for x in e if x["place"] == 1], DECODE_ERROR),
    ("a cut at a name claimed as the next record", lambda e, f: [x.update(record=x["record"] + 1)
                                                                 for x in e[1:] if x["place"] == 0][:1],
     DECODE_ERROR),
    ("a frame claimed to begin at a name inside content",
     lambda e, f: [x.update(place=0, content_offset=0, record=x["record"] + 1) for x in e if x["place"] == 1][:1],
     DECODE_ERROR),
    ("a frame's content size not its entry's", lambda e, f: (e[1].update(stream_length=e[1]["stream_length"] - 1),
                                                              e[2].update(stream_offset=e[2]["stream_offset"] - 1)),
     DECODE_ERROR),
    ("a damaged frame in the middle", corrupt_frame(2), DECODE_ERROR),
    ("the first frame claimed for another record", lambda e, f: e[0].update(record=7), DECODE_ERROR),
]


@pytest.mark.parametrize("change,expected", [c[1:] for c in LIES], ids=[c[0] for c in LIES])
def test_index_that_lies_is_refused_and_leaves_nothing(tmp_path, temp, change, expected):
    records = files()
    _, layout = stream_layout(records)
    cuts = sorted(set(cuts_every(layout, 3000) + [start for start, _, _ in layout[1:]]))
    exe = write_package(tmp_path / "app", framed_package_bytes(records, cuts, change))
    before = sorted(p.name for p in tmp_path.iterdir())
    result = run(exe, temp)
    assert (result.returncode, result.stdout, result.stderr) == (2, b"", expected)
    assert list(temp.iterdir()) == []
    assert sorted(p.name for p in tmp_path.iterdir()) == before


def test_a_name_made_twice_is_refused(tmp_path, temp):
    """Frames have no order to replace a file by: a second record of the
    same name ends the start, its folder gone."""
    records = probe_files(("x.txt", b"1" * 4000, False), ("x.txt", b"2" * 4000, False))
    _, layout = stream_layout(records)
    exe = write_package(tmp_path / "app", framed_package_bytes(records, cuts_every(layout, 3000)))
    result = run(exe, temp)
    assert result.returncode == 2
    assert result.stderr.startswith(b"app: failed to open '") and b"x.txt' for writing" in result.stderr
    assert list(temp.iterdir()) == []


def test_unsafe_name_in_a_later_frame(tmp_path, temp):
    records = probe_files(("ok.bin", os.urandom(5000), False), ("../out", b"x", False))
    _, layout = stream_layout(records)
    exe = write_package(tmp_path / "app", framed_package_bytes(records, cuts_every(layout, 3000)))
    result = run(exe, temp)
    assert (result.returncode, result.stderr) == (2, UNSAFE_ERROR)
    assert list(temp.iterdir()) == [] and not (tmp_path / "out").exists()


@pytest.mark.parametrize("delay", [0.0, 0.05, 0.2])
def test_interrupt_during_a_side_by_side_unpack_leaves_nothing(tmp_path, temp, delay):
    """As with one frame: the launcher ends by the signal, no folder left."""
    records = probe_files(*[(f"data/{i // 100}/{i}.bin", os.urandom(16384), False) for i in range(1500)])
    _, layout = stream_layout(records)
    exe = write_package(tmp_path / "app", framed_package_bytes(records, cuts_every(layout, 1 << 20)))
    process = subprocess.Popen([str(exe)], env=environment(temp, "hold"), cwd=tmp_path, stdin=subprocess.PIPE)
    time.sleep(delay)
    process.send_signal(signal.SIGTERM)
    assert process.wait(timeout=15) == -signal.SIGTERM
    assert run_folders(temp) == []
