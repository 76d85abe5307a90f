"""Packages in many frames with a frame index (resource 36), unpacked by
the pool of workers: the files come out as packed, an index that is
damaged or lies is refused with the decode line, and a package whose index
is gone unpacks on one thread as before."""

import hashlib
import random
import re
import subprocess

import pytest

from conftest import DECODE_ERROR, PE_TOOL, PROBE, RT_RCDATA, RUN_MARK, WINE_TEMP, pack_folder, run_wine
from frame_index import patch_magic, read_frames, resource_offset, write_frames
from test_unpack import run_and_capture_tree

REPORT = re.compile(rb"onefile unpack: (\d+) frames, (\d+) workers, busy ms:((?: \d+\.\d)+)\r?\n")


def make_app(folder):
    """The probe, a few files of 100-300 KB that span several 64 KiB
    frames, and many small ones: {name with '\\': sha256}."""
    rng = random.Random(37)
    files = {"probe.exe": PROBE.read_bytes()}
    for i, size in enumerate((100_000, 180_000, 300_000, 65_536)):
        files[f"big/b{i}.bin"] = rng.randbytes(size)
    for i in range(400):
        files[f"small/s{i % 9}/f{i}.dat"] = rng.randbytes(rng.choice([0, 1, 200, 3000, 20000]))
    for name, data in files.items():
        path = folder / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    return {name.replace("/", "\\"): hashlib.sha256(data).hexdigest() for name, data in files.items()}


@pytest.fixture
def framed(tmp_path):
    """A package of the app in 64 KiB frames, and what it should unpack to."""
    expected = make_app(tmp_path / "app")
    exe = pack_folder(tmp_path / "app", "probe.exe", tmp_path / "framed.exe", "--frame-size", "64", "--level", "1",
                      "-q")
    return exe, expected


def test_many_frames_unpack_byte_identically(tmp_path, wine_temp, probe, framed):
    exe, expected = framed
    frames = read_frames(exe)
    assert len(frames) > 20 and any(f.place == 1 for f in frames), "files span frames"
    _, tree, _ = run_and_capture_tree(tmp_path, probe, exe)
    assert tree == expected


def test_pool_figures_on_request(tmp_path, wine_temp, probe, framed):
    exe, _ = framed
    run = run_wine(exe, env=probe.env(VORLIX_ONEFILE_UNPACK_REPORT="1"))
    assert run.returncode == 0
    found = REPORT.fullmatch(run.stderr)
    assert found, run.stderr
    frames, workers, busy = int(found[1]), int(found[2]), found[3].split()
    assert frames == len(read_frames(exe)) and 1 <= workers <= 4 and len(busy) == workers
    assert run_wine(exe, env=probe.env()).stderr == b""


def first_at(frames, place):
    return next(i for i, f in enumerate(frames) if f.place == place and i >= 1)


def swap(frames, i, j):
    frames[i], frames[j] = frames[j], frames[i]


def shift(frames, position, field, by):
    setattr(frames[position], field, getattr(frames[position], field) + by)


# Each rewrites the index (or a frame) of a good package; each must be
# refused with the decode line alone.
LIES = {
    "frames out of order": lambda f: swap(f, 3, 4),
    "ranges overlapping": lambda f: shift(f, 2, "data_length", 1),
    "range past the end": lambda f: shift(f, len(f) - 1, "data_length", 1 << 20),
    "stream pieces overlapping": lambda f: shift(f, 5, "stream_offset", -1),
    "first frame's record": lambda f: shift(f, 0, "record", 1),
    "record shifted back": lambda f: shift(f, len(f) - 1, "record", -1),
    "record shifted inside a file": lambda f: shift(f, first_at(f, 1), "record", 1),
    "content offset shifted": lambda f: shift(f, first_at(f, 1), "content_offset", 1),
    "content offset shifted back": lambda f: shift(f, first_at(f, 1), "content_offset", -1),
    "place changed": lambda f: shift(f, first_at(f, 1), "place", -1),
    "last frame's content size": lambda f: shift(f, len(f) - 1, "stream_length", 1),
}


def corrupt_frame(exe, position):
    frames = read_frames(exe)
    at = resource_offset(exe, 27) + frames[position].data_offset + frames[position].data_length // 2
    image = bytearray(exe.read_bytes())
    image[at:at + 8] = bytes(b ^ 0x5A for b in image[at:at + 8])
    exe.write_bytes(bytes(image))


DAMAGE = {
    "magic": lambda exe: patch_magic(exe, b"OFFRAMEX"),
    "first frame's bytes": lambda exe: corrupt_frame(exe, 0),
    "a middle frame's bytes": lambda exe: corrupt_frame(exe, len(read_frames(exe)) // 2),
    "last frame's bytes": lambda exe: corrupt_frame(exe, len(read_frames(exe)) - 1),
}


def lie(change):
    def apply(exe):
        frames = read_frames(exe)
        change(frames)
        write_frames(exe, frames)
    return apply


CASES = {**{name: lie(change) for name, change in LIES.items()}, **DAMAGE}


@pytest.mark.parametrize("damage", CASES.values(), ids=CASES.keys())
def test_damaged_or_lying_index_is_refused(tmp_path, wine_temp, probe, framed, damage):
    exe, _ = framed
    damage(exe)
    run = run_wine(exe, env=probe.env())
    assert (run.returncode, run.stdout, run.stderr) == (2, DECODE_ERROR, b"")
    assert not probe.report_path.exists(), "the program never starts"
    # A fatal error leaves the per-run folder as it is, on Windows: at most
    # the one folder, marked, and nothing outside it.
    added = wine_temp.added()
    assert len(added) <= 1
    for name in added:
        assert name.startswith("onefile_")
        assert (WINE_TEMP / name / RUN_MARK).is_file()


def test_package_without_an_index_unpacks_on_one_thread(tmp_path, wine_temp, probe, framed):
    """Resource 36 removed: the frames, back to back, read as one stream."""
    framed_exe, expected = framed
    exe = tmp_path / "without_index.exe"
    subprocess.run([str(PE_TOOL), "remove", str(framed_exe), str(exe), str(RT_RCDATA), "36"], check=True,
                   capture_output=True)
    listing = subprocess.run([str(PE_TOOL), "list", str(exe)], capture_output=True, text=True, check=True).stdout
    assert ["10", "27"] in [line.split()[:2] for line in listing.splitlines()]
    assert ["10", "36"] not in [line.split()[:2] for line in listing.splitlines()]
    _, tree, _ = run_and_capture_tree(tmp_path, probe, exe)
    assert tree == expected
    run = run_wine(exe, env=probe.env(VORLIX_ONEFILE_UNPACK_REPORT="1"))
    assert (run.returncode, run.stderr) == (0, b"")


def test_a_damaged_frame_ends_each_stub_alike(tmp_path, wine_temp, probe, stub):
    """The line a worker meets is written by the main thread once the pool
    has stopped, where each stub writes its fatal lines."""
    make_app(tmp_path / "app")
    exe = pack_folder(tmp_path / "app", "probe.exe", tmp_path / "framed.exe", "--frame-size", "64", "--level", "1",
                      "-q", stub=stub)
    corrupt_frame(exe, len(read_frames(exe)) // 2)
    run = run_wine(exe, env=probe.env())
    assert (run.returncode, run.stdout, run.stderr) == (2, DECODE_ERROR, b"")
    assert not probe.report_path.exists()
