"""Unpacking: the tree a packed launcher writes, checked while its child
runs, and the failures that stop it."""

import hashlib
import os
import random
import struct
import subprocess

import pytest

from conftest import (END, PROBE, RUN_MARK, RUN_MARK_CONTENT, WINE_TEMP, linux_path, pack_folder, package, record, run_wine, start_wine, wait_for,
                      windows_path)


def unpacked_tree(folder):
    """{relative name with '\\': sha256} for every file below folder."""
    tree = {}
    for dirpath, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, folder).replace("/", "\\")
            tree[rel] = hashlib.sha256(open(path, "rb").read()).hexdigest()
    # The launcher's own mark, with its exact content; not a packed file.
    if RUN_MARK in tree:
        assert tree.pop(RUN_MARK) == hashlib.sha256(RUN_MARK_CONTENT).hexdigest()
    return tree


def run_and_capture_tree(tmp_path, probe, exe):
    """Runs the packed probe; while it waits, records the unpacked tree;
    then lets it end, so the launcher cleans up as usual."""
    ready, release = tmp_path / "ready", tmp_path / "release"
    process = start_wine(exe, env=probe.env(f"touch={windows_path(ready)}", f"wait-file={windows_path(release)}"))
    try:
        assert wait_for(ready.exists, timeout=120), process.stderr.read1().decode(errors="replace")
        folder = linux_path(probe.report()["module_path"]).parent
        tree = unpacked_tree(folder)
        sizes = {k: os.path.getsize(folder / k.replace("\\", "/")) for k in tree}
        release.touch()
        assert process.wait(timeout=120) == 0
        assert not folder.exists()
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    return folder, tree, sizes


def test_names_with_subfolders_duplicates_and_chunk_boundaries(tmp_path, wine_temp, probe):
    rng = random.Random(7)
    files = {f"chunk\\{n}.bin": rng.randbytes(n) for n in (0, 1, 32767, 32768, 32769, 65536, 100000)}
    files["lib\\sub\\data.bin"] = b"deep"
    files["\U0001F600 ünï.txt"] = "outside the BMP".encode()
    stream = record("probe.exe", PROBE.read_bytes())
    for name, data in files.items():
        stream += record(name, data)
    # A later record of the same name replaces the earlier file, and an
    # empty one truncates it.
    stream += record("lib\\sub\\data.bin", b"replaced") + record("chunk\\100000.bin", b"") + END
    files["lib\\sub\\data.bin"] = b"replaced"
    files["chunk\\100000.bin"] = b""

    folder, tree, sizes = run_and_capture_tree(tmp_path, probe, package(tmp_path, stream))
    expected = {name: hashlib.sha256(data).hexdigest() for name, data in files.items()}
    expected["probe.exe"] = hashlib.sha256(PROBE.read_bytes()).hexdigest()
    assert tree == expected
    assert sizes == {name: len(data) for name, data in files.items()} | {"probe.exe": len(PROBE.read_bytes())}
    assert folder.parent == WINE_TEMP


UNSAFE_NAMES = ["..\\escape.txt", "a\\..\\..\\escape.txt", ".\\x", "a/../../x", "\\rooted.txt", "/rooted.txt",
                "C:\\abs.txt", "C:rel.txt", "a\\b:stream", "a\\.", "a\\..\\b"]


@pytest.mark.parametrize("name", UNSAFE_NAMES)
def test_unsafe_names_are_refused_before_anything_is_written(tmp_path, wine_temp, name):
    # The unsafe record comes second: the first file exists, nothing of the
    # unsafe one does, inside or outside the target folder.
    stream = record("first.txt", b"1") + record(name, b"evil") + END
    before = set(os.listdir(WINE_TEMP.parent))
    run = run_wine(package(tmp_path, stream))
    assert (run.returncode, run.stdout, run.stderr) == (2, b"Error, unsafe file name in attached data.\r\n", b"")
    (target,) = wine_temp.added()
    assert unpacked_tree(WINE_TEMP / target) == {"first.txt": hashlib.sha256(b"1").hexdigest()}
    assert set(os.listdir(WINE_TEMP.parent)) == before
    assert not (WINE_TEMP / "escape.txt").exists()


def test_first_record_path_too_long_aborts_before_its_file_exists(tmp_path, wine_temp):
    stream = record("x" * 1000 + ".exe", b"MZ") + END
    run = run_wine(package(tmp_path, stream))
    assert run.returncode not in (0, 2)
    assert run.stdout == b""
    for target in wine_temp.added():
        assert unpacked_tree(WINE_TEMP / target) == {}


def test_record_name_over_1023_units_aborts(tmp_path, wine_temp):
    stream = record("short.txt", b"1") + record("n" * 1024, b"2") + END
    run = run_wine(package(tmp_path, stream))
    assert run.returncode not in (0, 2)
    assert run.stdout == b""


def test_file_that_cannot_be_created(tmp_path, wine_temp):
    # "a" is a file, so "a\b.txt" cannot be created below it.
    stream = record("a", b"file") + record("a\\b.txt", b"x") + END
    run = run_wine(package(tmp_path, stream))
    assert run.returncode == 2
    assert run.stdout == b""
    (target,) = wine_temp.added()
    path = f"C:\\users\\{os.environ.get('USER', 'root')}\\Temp\\{target}\\a\\b.txt"
    assert run.stderr.decode().lower() == f"Error, failed to open '{path}' for writing.\r\n".lower()
    # What was unpacked before the failure stays.
    assert unpacked_tree(WINE_TEMP / target) == {"a": hashlib.sha256(b"file").hexdigest()}


def test_size_of_4_gib_and_more_is_read_whole(tmp_path, wine_temp, probe):
    """A 2^32 + 3 byte record (zeros compress to almost nothing); the
    second record proves the 64-bit size was consumed exactly."""
    if os.environ.get("CI") and not os.environ.get("ONEFILE_SLOW_TESTS"):
        pytest.skip("writes 4 GiB; set ONEFILE_SLOW_TESTS=1 to run")
    size = (1 << 32) + 3
    head = record("probe.exe", PROBE.read_bytes()) + "big.bin".encode("utf-16-le") + b"\0\0" + struct.pack("<Q", size)
    tail = record("after.txt", b"after") + END
    source = tmp_path / "stream.bin"
    with open(source, "wb") as f:
        f.write(head)
        f.truncate(len(head) + size)
        f.seek(len(head) + size)
        f.write(tail)
    frame = subprocess.run(["zstd", "-q", "-c", "-1", "--long=27", str(source)], check=True,
                           capture_output=True).stdout
    source.unlink()
    data = b"QVY" + frame
    exe = package(tmp_path, data=data)
    _, tree, sizes = run_and_capture_tree(tmp_path, probe, exe)
    assert sizes["big.bin"] == size
    assert tree["after.txt"] == hashlib.sha256(b"after").hexdigest()


def test_packed_folder_of_thousands_of_files_unpacks_byte_identically(tmp_path, wine_temp, probe):
    """The packer and the launcher together: 3,000 files in nested folders,
    of every size class, come out with the same bytes."""
    rng = random.Random(11)
    app = tmp_path / "app"
    expected = {"probe.exe": hashlib.sha256(PROBE.read_bytes()).hexdigest()}
    (app / "probe.exe").parent.mkdir(parents=True)
    (app / "probe.exe").write_bytes(PROBE.read_bytes())
    for i in range(3000):
        rel = f"lib{i % 5}/pkg{i % 17}/mod{i % 3}/f{i}.dat"
        data = rng.randbytes(rng.choice([0, 1, 100, 5000, 40000])) if i % 4 else bytes(rng.randrange(70000))
        path = app / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        expected[rel.replace("/", "\\")] = hashlib.sha256(data).hexdigest()
    exe = pack_folder(app, "probe.exe", tmp_path / "app.exe", "--level", "3", "-q")
    _, tree, _ = run_and_capture_tree(tmp_path, probe, exe)
    assert tree == expected
