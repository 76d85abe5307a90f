"""Symbolic links in a Linux package: the real packer packs the links of an
application folder that stay inside it, --list shows them, the real stub
makes them after every file and the program sees links with their targets
and reads through them; links leading out of the folder are refused in one
line; --cache checks them as it checks files; damaged links sections are
refused by the stub with nothing left on disk."""

import os
import shutil
import struct
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from conftest import PACK, REAL_LINUX_STUB, pack
from linux_packages import ENTRY, PROBE, entry_settings, package_bytes, probe_files, write_package
from test_linux_run import environment, parse_report, run_folders

pytestmark = pytest.mark.skipif(not REAL_LINUX_STUB.exists() or not PROBE.exists() or not PACK.exists(),
                                reason="the packer, the Linux stub and probe are built by scripts/build.sh")

LINKS = 35

# (link in the package, its target as packed, what reading through it gives)
EXPECTED_LINKS = [
    ("lib/libz.so", "libz.so.1", b"zlib 1.2.13\n"),
    ("lib/libz.so.1", "libz.so.1.2.13", b"zlib 1.2.13\n"),
    ("lib64", "lib", None),
    ("lib64/libz.so.1.2.13", None, b"zlib 1.2.13\n"),        # a file below a link to a folder
    ("share/doc", "../data", None),
    ("share/doc/sub/deep.txt", None, b"deep\n"),
    ("etc/here", ".", None),
    ("etc/absolute", "../lib/libz.so.1.2.13", b"zlib 1.2.13\n"),  # absolute into the folder, made relative
]


@pytest.fixture
def temp(tmp_path):
    folder = tmp_path / "temp"
    folder.mkdir(mode=0o700)
    return folder


def library_folder(root):
    """The probe, a library folder with its version links, a link to a
    folder with files below its target, and an absolute link into the folder."""
    app = root / "app"
    (app / "bin").mkdir(parents=True)
    shutil.copy(PROBE, app / "bin" / "probe")
    (app / "lib").mkdir()
    (app / "lib" / "libz.so.1.2.13").write_bytes(b"zlib 1.2.13\n")
    os.symlink("libz.so.1.2.13", app / "lib" / "libz.so.1")
    os.symlink("libz.so.1", app / "lib" / "libz.so")
    os.symlink("lib", app / "lib64")
    (app / "data" / "sub").mkdir(parents=True)
    (app / "data" / "sub" / "deep.txt").write_bytes(b"deep\n")
    (app / "share").mkdir()
    os.symlink("../data", app / "share" / "doc")
    (app / "etc").mkdir()
    os.symlink(".", app / "etc" / "here")
    os.symlink(app / "lib" / "libz.so.1.2.13", app / "etc" / "absolute")
    return app


def looks(output):
    """The probe's look lines: {path: (target or None, content or None)}."""
    found = {}
    for line in output.decode().splitlines():
        if line.startswith("look "):
            _, path, target, content = line.split(" ")
            found[path] = (None if target == "-" else target,
                           None if content == "-" else b"" if content == "-empty-" else bytes.fromhex(content))
    return found


def start(package, temp, **extra):
    actions = ",".join(["report"] + [f"look={name}" for name, _, _ in EXPECTED_LINKS])
    return subprocess.run([str(package)], env=environment(temp, actions=actions, **extra), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=30)


def check_links_seen(output):
    seen = looks(output)
    for name, target, content in EXPECTED_LINKS:
        assert seen[name][0] == target, name
        if content is not None:
            assert seen[name][1] == content, name


def test_links_are_packed_listed_and_made_as_links(tmp_path, temp):
    app = library_folder(tmp_path)
    out = tmp_path / "app.run"
    run = pack("--progress", "-o", out, "--cwd", "{APP_DIR}", app, "bin/probe", check=True)
    assert run.stderr.strip().splitlines()[-1].startswith("packed 3 files and 6 symbolic links, "), run.stderr
    listing = pack("--list", out, check=True).stdout.splitlines()
    assert [line.strip() for line in listing if line.strip().startswith("l ")] == [
        "l etc/absolute -> ../lib/libz.so.1.2.13",
        "l etc/here -> .",
        "l lib64 -> lib",
        "l lib/libz.so -> libz.so.1",
        "l lib/libz.so.1 -> libz.so.1.2.13",
        "l share/doc -> ../data",
    ]
    assert "symbolic links: 6 (marked l), made after the files" in listing
    assert any(line.startswith("3 files, ") for line in listing)

    done = start(out, temp)
    assert (done.returncode, done.stderr) == (0, b"")
    check_links_seen(done.stdout)
    assert run_folders(temp) == []

    # --extract makes them too, after the files.
    extracted = tmp_path / "extracted"
    pack("--extract", out, extracted, check=True)
    for name, target, content in EXPECTED_LINKS:
        assert (os.readlink(extracted / name) if target else None) == target, name
        if content is not None:
            assert (extracted / name).read_bytes() == content, name

    # --follow-symlinks keeps its meaning: what the links lead to, packed as
    # files (a link to its own folder refused, as ever).
    os.unlink(app / "etc" / "here")
    followed = tmp_path / "followed.run"
    pack("-q", "--follow-symlinks", "-o", followed, app, "bin/probe", check=True)
    listing = pack("--list", followed, check=True).stdout
    assert " l " not in listing and "symbolic links" not in listing
    assert "lib64/libz.so.1.2.13" in listing


def refusal_cases():
    # (id, the link below app/ made by (name, target), the one-line refusal with APP for the folder)
    return [
        ("outside", ("lib/libc.so", "/etc/hostname"),
         "'APP/lib/libc.so' is a symbolic link to '/etc/hostname', outside the folder packed; "
         "pass --follow-symlinks to pack what it points to"),
        ("dangling", ("lib/libz.so", "libz.so.9"), "'APP/lib/libz.so' is a symbolic link to nothing"),
        ("dot-dot out and back", ("lib/self", "../../app/lib"),
         "'APP/lib/self' is a symbolic link to '../../app/lib', whose '..' leads out of the folder packed; "
         "pass --follow-symlinks to pack what it points to"),
        ("dot-dot out", ("up", "../outside.txt"),
         "'APP/up' is a symbolic link to '../outside.txt', whose '..' leads out of the folder packed; "
         "pass --follow-symlinks to pack what it points to"),
    ]


@pytest.mark.parametrize("link,refusal", [c[1:] for c in refusal_cases()], ids=[c[0] for c in refusal_cases()])
def test_links_leading_out_of_the_folder_are_refused(tmp_path, link, refusal):
    app = tmp_path / "app"
    (app / "lib").mkdir(parents=True)
    shutil.copy(PROBE, app / "probe")
    (tmp_path / "outside.txt").write_text("outside\n")
    os.symlink(link[1], app / link[0])
    out = tmp_path / "out"
    run = pack("-o", out, app, "probe")
    assert run.returncode == 1
    expected = refusal.replace("APP", str(app))
    assert run.stderr == f"onefile-pack: error: {expected}\n"
    assert not out.exists()


def test_a_cache_package_checks_its_links(tmp_path, temp):
    app = library_folder(tmp_path)
    out = tmp_path / "cached.run"
    pack("-q", "--cache", "-o", out, "--cwd", "{APP_DIR}", app, "bin/probe", check=True)
    cache_home = tmp_path / "cache-home"
    cache_home.mkdir(mode=0o700)

    def cached_start():
        done = start(out, temp, XDG_CACHE_HOME=str(cache_home))
        assert (done.returncode, done.stderr) == (0, b"")
        check_links_seen(done.stdout)
        assert run_folders(temp) == []
        _, cwd, _ = parse_report(done.stdout)
        assert Path(cwd).parent == cache_home / "onefile" / "probe"
        return Path(cwd)

    folder = cached_start()
    link = folder / "lib" / "libz.so"
    made = os.lstat(link).st_ino
    assert cached_start() == folder and os.lstat(link).st_ino == made

    # A link turned another way, to a target of another length and of the
    # same length, or replaced by a file: caught, and the folder unpacked afresh.
    for change in ("other length", "same length", "a file"):
        os.unlink(link)
        if change == "a file":
            link.write_bytes(b"zlib 1.2.13\n")
        else:
            os.symlink("libz.so.1.2.13" if change == "other length" else "libz.so.X", link)
        if change == "same length":
            # The once-per-boot read-back catches a target of the same
            # length: make this start another boot's.
            record = folder / ".onefile-complete"
            data = record.read_bytes()
            record.write_bytes(data[:-8] + struct.pack("<Q", 1))
        assert cached_start() == folder
        assert os.readlink(link) == "libz.so.1", change


def links_section(pairs):
    def text(value):
        units = value.encode("utf-16-le")
        return struct.pack("<H", len(units) // 2) + units

    return struct.pack("<I", len(pairs)) + b"".join(text(n) + text(t) for n, t in pairs)


DAMAGED = [
    ("target escaping", links_section([("lib/up", "../../etc")])),
    ("target absolute", links_section([("up", "/etc")])),
    ("dot-dot after a name", links_section([("a", "lib/../../etc")])),
    ("name unsafe", links_section([("../up", "etc")])),
    ("name absolute", links_section([("/tmp/x", "probe")])),
    ("a target beyond the end", links_section([("a", "probe")])[:-2]),
    ("a byte after the last link", links_section([("a", "probe")]) + b"\0"),
    ("no links", struct.pack("<I", 0)),
]


@pytest.mark.parametrize("section", [c[1] for c in DAMAGED], ids=[c[0] for c in DAMAGED])
def test_a_damaged_links_section_is_refused_before_anything_is_made(tmp_path, temp, section):
    package = write_package(tmp_path / "app", package_bytes(probe_files(("data.txt", b"x", False)),
                                                            [(LINKS, section)]))
    done = subprocess.run([str(package)], env=environment(temp), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=30)
    assert done.returncode == 2 and done.stdout == b""
    assert done.stderr == (b"app: the package's symbolic links (section 35) are damaged or lead outside "
                           b"its folder\n")
    assert list(temp.iterdir()) == []
    # The packer reads it back no more readily.
    listed = pack("--list", package)
    assert listed.returncode == 1 and listed.stderr == (
        f"onefile-pack: error: '{package}' is a damaged Linux package: its symbolic links (section 35) are not "
        "well formed or lead outside its folder; the launcher refuses it\n")


def test_a_hand_made_links_section_is_made_after_the_files(tmp_path, temp):
    """The stub alone: a link named like a folder of files is refused at
    the link, with nothing left; a good section gives the program its links."""
    links = links_section([("lib/libz.so.1", "libz.so.1.2.13"), ("lib64", "lib")])
    good = write_package(tmp_path / "app", package_bytes(
        probe_files(("lib/libz.so.1.2.13", b"z\n", False)), [(LINKS, links), (ENTRY, entry_settings(folder="{APP_DIR}"))]))
    done = subprocess.run([str(good)], env=environment(temp, actions="look=lib64/libz.so.1,look=lib64"),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    assert (done.returncode, done.stderr) == (0, b"")
    assert looks(done.stdout) == {"lib64/libz.so.1": ("libz.so.1.2.13", b"z\n"), "lib64": ("lib", None)}
    clash = write_package(tmp_path / "clash", package_bytes(
        probe_files(("lib/libz.so.1", b"z\n", False)), [(LINKS, links_section([("lib/libz.so.1", "x")]))]))
    done = subprocess.run([str(clash)], env=environment(temp), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=30)
    assert done.returncode == 2 and done.stdout == b""
    assert done.stderr.startswith(b"clash: failed to open '") and done.stderr.endswith(b"/lib/libz.so.1' for writing\n")
    assert run_folders(temp) == []
