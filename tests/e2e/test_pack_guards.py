"""What onefile-pack refuses and guards against before and while it packs:
programs and stubs that cannot work, outputs that are inputs, options
with missing values, names Windows reserves; what an interruption leaves
(nothing) and what a later run finds; progress that moves while a slow
level compresses."""

import fcntl
import os
import pty
import random
import re
import select
import shutil
import signal
import socket
import stat
import struct
import subprocess
import tempfile
import time

from pathlib import Path

import pytest

from conftest import (LAUNCHER, PACK, PE_TOOL, PROBE, RT_RCDATA, WIN, probe_package, run_wine, start_wine, wait_for,
                      wine_env)
from pack_files import run_pack, write_tree

WIN_PACK = WIN / "pack" / "onefile-pack.exe"
NEEDED = ": the first file must be a 64-bit (x64) Windows program, console or GUI\n"
STUB_NEEDED = "pass the launcher.exe that comes with onefile-pack (or leave --stub out)\n"


def pe_headers(machine=0x8664, characteristics=0x0022, magic=0x20B, subsystem=3, size=1024):
    """A minimal image: DOS header, "PE", the COFF header and an optional
    header with the fields the checks read; zeros elsewhere."""
    optional_size = 240 if magic == 0x20B else 224
    optional = bytearray(optional_size)
    struct.pack_into("<H", optional, 0, magic)
    struct.pack_into("<H", optional, 68, subsystem)
    image = bytearray(64)
    image[0:2] = b"MZ"
    struct.pack_into("<I", image, 60, 64)
    image += b"PE\0\0" + struct.pack("<HHIIIHH", machine, 1, 0, 0, 0, optional_size, characteristics) + optional
    return bytes(image.ljust(size, b"\0"))


def with_subsystem(exe, subsystem):
    data = bytearray(exe)
    pe = struct.unpack_from("<I", data, 60)[0]
    struct.pack_into("<H", data, pe + 24 + 68, subsystem)
    return bytes(data)


NOT_PROGRAMS = [
    # (case, the file's bytes, what the message says it is)
    ("text", b"@echo off\r\necho hello\r\n", "a text file"),
    ("empty", b"", "an empty file"),
    ("data", bytes(range(256)) * 4, "not an executable (no 'MZ' header)"),
    ("MS-DOS program", b"MZ" + bytes(200), "an MS-DOS program, not a Windows one"),
    ("x64 DLL", pe_headers(characteristics=0x2022), "an x64 DLL, not a program"),
    ("32-bit program", pe_headers(machine=0x14C, magic=0x10B, characteristics=0x0102),
     "a 32-bit (x86) Windows program"),
    ("32-bit DLL", pe_headers(machine=0x14C, magic=0x10B, characteristics=0x2102), "a 32-bit (x86) DLL, not a program"),
    ("ARM64 program", pe_headers(machine=0xAA64), "an ARM64 Windows program"),
    ("native image", pe_headers(subsystem=1), "a native image (a driver or a boot-time program)"),
    ("EFI application", pe_headers(subsystem=10), "an EFI image"),
]


@pytest.mark.parametrize("data,what", [c[1:] for c in NOT_PROGRAMS], ids=[c[0] for c in NOT_PROGRAMS])
def test_a_program_that_cannot_run_is_refused_saying_what_it_is(tmp_path, data, what):
    app = write_tree(tmp_path / "app", {"tool.exe": data, "probe.exe": PROBE.read_bytes()})
    done = run_pack("-o", tmp_path / "out.exe", app, "tool.exe")
    assert (done.returncode, done.stderr) == (1, f"onefile-pack: error: the program '{app}/tool.exe' is {what}{NEEDED}")
    # --add names the program the same way.
    done = run_pack("-o", tmp_path / "out.exe", "--add", "tool.exe", app / "tool.exe")
    assert done.stderr == f"onefile-pack: error: the program '{app}/tool.exe' is {what}{NEEDED}"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["app"]


def test_console_and_gui_programs_are_taken(tmp_path):
    app = write_tree(tmp_path / "app", {"console.exe": PROBE.read_bytes(),
                                        "gui.exe": with_subsystem(PROBE.read_bytes(), 2)})
    for program in ("console.exe", "gui.exe"):
        done = run_pack("-o", tmp_path / "out.exe", app, program)
        assert (done.returncode, done.stderr) == (0, ""), program


def resource_edit(command, source, out, *args):
    subprocess.run([str(PE_TOOL), command, str(source), str(out), *map(str, args)], check=True, capture_output=True)
    return out


def earlier_package(t):
    return probe_package(t, name="earlier.exe")


EARLIER_PACKAGE = ("is an earlier package (it carries packed files, resource 10/27), not a bare launcher: "
                   + STUB_NEEDED)


STUBS = [
    # (case, make(tmp_path) -> stub, the message after "the stub '<stub>' ")
    ("text", lambda t: write(t / "stub.exe", b"not a program\n"),
     "is a text file, not a onefile launcher: " + STUB_NEEDED),
    ("32-bit", lambda t: write(t / "stub.exe", pe_headers(machine=0x14C, magic=0x10B, characteristics=0x0102)),
     "is a 32-bit (x86) Windows program, not a onefile launcher: " + STUB_NEEDED),
    ("ARM64", lambda t: write(t / "stub.exe", pe_headers(machine=0xAA64)),
     "is an ARM64 Windows program, not a onefile launcher: " + STUB_NEEDED),
    ("x64 DLL", lambda t: write(t / "stub.exe", pe_headers(characteristics=0x2022)),
     "is an x64 DLL, not a program, not a onefile launcher: " + STUB_NEEDED),
    ("another x64 program", lambda t: write(t / "stub.exe", PROBE.read_bytes()),
     "is an x64 Windows program but not a onefile launcher (it has no stub mark, resource 10/30): " + STUB_NEEDED),
    ("another version's mark",
     lambda t: resource_edit("set", LAUNCHER, t / "stub.exe", RT_RCDATA, 30, write(t / "mark", b"onefile-launcher-stub/2")),
     "is a onefile launcher of another version (its mark is 'onefile-launcher-stub/2', this onefile-pack writes for "
     "'onefile-launcher-stub/1'): " + STUB_NEEDED),
    # Its splash, icon and version would go into the new package unasked.
    ("an earlier package", earlier_package, EARLIER_PACKAGE),
    ("an earlier package of a launcher from before the mark",
     lambda t: resource_edit("remove", earlier_package(t), t / "stub.exe", RT_RCDATA, 30), EARLIER_PACKAGE),
]


def write(path, data):
    path.write_bytes(data)
    return path


@pytest.mark.parametrize("make,message", [c[1:] for c in STUBS], ids=[c[0] for c in STUBS])
def test_only_a_onefile_launcher_is_taken_as_the_stub(tmp_path, make, message):
    app = write_tree(tmp_path / "app", {"probe.exe": PROBE.read_bytes()})
    stub = make(tmp_path)
    done = run_pack("-o", tmp_path / "out.exe", app, "probe.exe", stub=stub)
    assert (done.returncode, done.stderr) == (1, f"onefile-pack: error: the stub '{stub}' {message}")
    assert not (tmp_path / "out.exe").exists()


def test_a_launcher_from_before_the_mark_is_taken_with_a_warning(tmp_path):
    app = write_tree(tmp_path / "app", {"probe.exe": PROBE.read_bytes()})
    old = resource_edit("remove", LAUNCHER, tmp_path / "old.exe", RT_RCDATA, 30)
    done = run_pack("-o", tmp_path / "out.exe", app, "probe.exe", stub=old)
    assert (done.returncode, done.stderr) == (0, f"onefile-pack: warning: the stub '{old}' is a onefile launcher built "
                                                 "before launchers carried the stub mark; packing with it\n")


# --- the output against the inputs -------------------------------------------

def test_an_output_that_is_an_input_is_refused_and_left_alone(tmp_path):
    app = write_tree(tmp_path / "app", {"probe.exe": PROBE.read_bytes(), "a.txt": b"precious"})
    (tmp_path / "link.exe").symlink_to(app / "a.txt")
    os.link(app / "a.txt", tmp_path / "hard.exe")
    cases = [
        (app / "a.txt", "is the input file", app / "a.txt"),
        (app / "probe.exe", "is the program", app / "probe.exe"),
        (tmp_path / "link.exe", "leads to the input file", app / "a.txt"),
        (tmp_path / "hard.exe", "is the input file", app / "a.txt"),
    ]
    for output, relation, source in cases:
        done = run_pack("-o", output, app, "probe.exe")
        name = source.name
        assert (done.returncode, done.stderr) == (
            1, f"onefile-pack: error: the output '{output}' {relation} '{source}' (packed as '{name}'): writing it "
               "would destroy an input; write the output elsewhere\n"), output
    # --add: the files named are inputs too.
    done = run_pack("-o", app / "a.txt", "--add", "probe.exe", app / "probe.exe", "--add", "a.txt", app / "a.txt")
    assert done.returncode == 1 and "is the input file" in done.stderr
    assert (app / "a.txt").read_bytes() == b"precious" and (app / "probe.exe").read_bytes() == PROBE.read_bytes()
    assert (tmp_path / "link.exe").is_symlink()
    assert sorted(p.name for p in app.iterdir()) == ["a.txt", "probe.exe"]


def listed_names(exe):
    lines = run_pack("--list", exe, stub=None).stdout.splitlines()
    return [line.split(None, 1)[1] for line in lines if re.match(r"\s+\d+  ", line)]


def test_an_earlier_package_is_left_out_at_the_outputs_name_and_warned_about_elsewhere(tmp_path):
    app = write_tree(tmp_path / "app", {"probe.exe": PROBE.read_bytes(), "a.txt": b"a"})
    assert run_pack("-o", app / "v1.exe", app, "probe.exe").returncode == 0
    # v1.exe: an earlier package in the folder, packed, with a warning.
    done = run_pack("-o", app / "v2.exe", app, "probe.exe")
    assert (done.returncode, done.stderr) == (
        0, f"onefile-pack: warning: '{app}/v1.exe' is a package made by onefile-pack; packing it as 'v1.exe' "
           "(move it out of the folder if it is an old build)\n")
    assert listed_names(app / "v2.exe") == ["probe.exe", "a.txt", "v1.exe"]
    # v2.exe again: the earlier output is replaced, not packed.
    (app / "v1.exe").unlink()
    done = run_pack("-o", app / "v2.exe", app, "probe.exe")
    assert (done.returncode, done.stderr) == (
        0, f"onefile-pack: note: leaving out '{app}/v2.exe': it is the output, an earlier package, which this run "
           "replaces\n")
    assert listed_names(app / "v2.exe") == ["probe.exe", "a.txt"]
    assert run_pack("-q", "-o", app / "v2.exe", app, "probe.exe").stderr == ""
    # Through a link the package in the folder would not be replaced: it is
    # an input like any other.
    (tmp_path / "v2-link.exe").symlink_to(app / "v2.exe")
    done = run_pack("-o", tmp_path / "v2-link.exe", app, "probe.exe")
    assert done.returncode == 1 and f"v2-link.exe' leads to the input file '{app}/v2.exe'" in done.stderr


# --- what stands at the output -------------------------------------------------

def device_node(path):
    """A character device node like /dev/full (1, 7), made in the test's
    own folder; never a real /dev entry."""
    if os.geteuid() != 0:
        pytest.skip("making a device node needs root")
    try:
        os.mknod(path, stat.S_IFCHR | 0o600, os.makedev(1, 7))
    except PermissionError:
        pytest.skip("this container may not make device nodes")


def unix_socket(path):
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(str(path))
    listener.close()  # the socket file stays


def folder_with_a_file(path):
    write_tree(path, {"kept.txt": b"kept"})


def link_to_folder(path):
    folder_with_a_file(path.parent / "elsewhere")
    path.symlink_to(path.parent / "elsewhere")


OUTPUT_PLACES = [
    # (case, make(path), what the message says it is, a check that it is as it was)
    ("FIFO", os.mkfifo, "is a FIFO (a named pipe): onefile-pack writes only a regular file there, and leaves this one "
     "as it is", lambda p: stat.S_ISFIFO(p.lstat().st_mode)),
    ("device node", device_node, "is a character device: onefile-pack writes only a regular file there, and leaves "
     "this one as it is", lambda p: stat.S_ISCHR(p.lstat().st_mode) and p.lstat().st_rdev == os.makedev(1, 7)),
    ("socket", unix_socket, "is a socket: onefile-pack writes only a regular file there, and leaves this one as it is",
     lambda p: stat.S_ISSOCK(p.lstat().st_mode)),
    ("folder", folder_with_a_file, "is a folder", lambda p: (p / "kept.txt").read_bytes() == b"kept"),
    ("link to a folder", link_to_folder, "is a folder",
     lambda p: p.is_symlink() and (p / "kept.txt").read_bytes() == b"kept"),
]


@pytest.mark.parametrize("make,what,as_it_was", [c[1:] for c in OUTPUT_PLACES], ids=[c[0] for c in OUTPUT_PLACES])
def test_only_a_regular_file_is_written_at_the_output(tmp_path, make, what, as_it_was):
    app = write_tree(tmp_path / "app", {"probe.exe": PROBE.read_bytes()})
    out = tmp_path / "out.exe"
    make(out)
    before = sorted(p.name for p in tmp_path.iterdir())
    done = run_pack("-o", out, app, "probe.exe")
    assert (done.returncode, done.stderr) == (1, f"onefile-pack: error: the output '{out}' {what}\n")
    assert as_it_was(out)
    assert sorted(p.name for p in tmp_path.iterdir()) == before


LINKS = [
    # (case, the link's target inside the test's folder, or None for a link to nothing)
    ("to a file", "precious.exe"),
    ("to a FIFO", "pipe"),
    ("to nothing", None),
]


@pytest.mark.parametrize("target", [c[1] for c in LINKS], ids=[c[0] for c in LINKS])
def test_a_link_at_the_output_is_replaced_itself_never_written_through(tmp_path, target):
    app = write_tree(tmp_path / "app", {"probe.exe": PROBE.read_bytes()})
    (tmp_path / "precious.exe").write_bytes(b"precious")
    os.mkfifo(tmp_path / "pipe")
    out = tmp_path / "out.exe"
    leads_to = tmp_path / (target or "missing.exe")
    out.symlink_to(leads_to)
    done = run_pack("-o", out, app, "probe.exe")
    assert (done.returncode, done.stderr) == (
        0, f"onefile-pack: note: replacing the symbolic link '{out}' itself (it leads to '{leads_to}', which is left "
           "as it is)\n")
    assert not out.is_symlink() and listed_names(out) == ["probe.exe"]
    assert (tmp_path / "precious.exe").read_bytes() == b"precious" and stat.S_ISFIFO(os.lstat(tmp_path / "pipe").st_mode)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["app", "out.exe", "pipe", "precious.exe"]


def test_a_read_only_output_folder_is_reported_by_the_outputs_name(tmp_path):
    """Root writes into any folder: as root the packer runs as nobody, from
    a folder everyone may read."""
    root = os.geteuid() == 0
    base = tempfile.mkdtemp(prefix="onefile-read-only-")
    try:
        os.chmod(base, 0o755)
        base = Path(base)
        shutil.copy(PACK, base / "onefile-pack")
        shutil.copy(LAUNCHER, base / "launcher.exe")
        app = write_tree(base / "app", {"probe.exe": PROBE.read_bytes()})
        for path in (base / "app", base / "app" / "probe.exe", base / "launcher.exe"):
            os.chmod(path, 0o755)
        (base / "locked").mkdir(mode=0o555)
        os.chmod(base / "locked", 0o555)
        out = base / "locked" / "out.exe"
        done = subprocess.run([str(base / "onefile-pack"), "--stub", str(base / "launcher.exe"), "-o", str(out),
                               str(app), "probe.exe"], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                              **({"user": 65534, "group": 65534} if root else {}))
        assert (done.returncode, done.stderr) == (1, f"onefile-pack: error: cannot create '{out}': Permission denied\n")
        assert list((base / "locked").iterdir()) == []
    finally:
        shutil.rmtree(base, ignore_errors=True)


# --- interruption and what it leaves ------------------------------------------

def compressible_text(size, seed=7):
    """Text of random words: compresses well, and slowly at level 19."""
    rng = random.Random(seed)
    words = ["".join(rng.choices("abcdefghijklmnop", k=rng.randint(2, 9))) for _ in range(4000)]
    lines, length = [], 0
    while length < size:
        line = " ".join(rng.choices(words, k=12)) + "\n"
        lines.append(line)
        length += len(line)
    return "".join(lines).encode()[:size]


@pytest.fixture(scope="module")
def slow_app(tmp_path_factory):
    """A folder that a level-19 pack takes several seconds over."""
    return write_tree(tmp_path_factory.mktemp("slow") / "app",
                      {"probe.exe": PROBE.read_bytes(), "text.txt": compressible_text(8 << 20)})


def temporaries(folder, output_name):
    return sorted(p.name for p in folder.iterdir() if p.name.startswith(output_name + "."))


def start_pack(*args):
    return subprocess.Popen([str(PACK), "--stub", str(LAUNCHER), *map(str, args)], stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)


@pytest.mark.parametrize("signal_number", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_a_signal_removes_the_temporary_file_and_ends_as_the_signal_would(slow_app, tmp_path, signal_number):
    out = tmp_path / "out.exe"
    process = start_pack("--level", "19", "-o", out, slow_app, "probe.exe")
    try:
        assert wait_for(lambda: temporaries(tmp_path, "out.exe") != [], timeout=30)
        time.sleep(0.5)
        process.send_signal(signal_number)
        process.wait(timeout=30)
    finally:
        process.kill()
    assert process.returncode == -signal_number, process.stderr.read()
    assert sorted(p.name for p in tmp_path.iterdir()) == []


def test_ctrl_c_on_the_windows_build_removes_the_temporary_file(slow_app, tmp_path):
    process = start_wine(WIN_PACK, "--level", "19", "-o", "out.exe", str(slow_app), "probe.exe", cwd=tmp_path)
    try:
        assert wait_for(lambda: temporaries(tmp_path, "out.exe") != [], timeout=60)
        time.sleep(1)
        process.send_signal(signal.SIGINT)
        process.wait(timeout=60)
    finally:
        process.kill()
    # STATUS_CONTROL_C_EXIT (0xC000013A), as Wine hands its low byte on.
    assert process.returncode == 0x3A, process.stderr.read()
    assert sorted(p.name for p in tmp_path.iterdir()) == []


def test_a_killed_runs_file_is_removed_by_the_next_run_and_not_packed(slow_app, tmp_path):
    app = write_tree(tmp_path / "app", {"probe.exe": PROBE.read_bytes(), "text.txt": (slow_app / "text.txt").read_bytes()})
    out = app / "out.exe"
    process = start_pack("--level", "19", "-o", out, app, "probe.exe")
    assert wait_for(lambda: temporaries(app, "out.exe") != [], timeout=30)
    process.kill()  # SIGKILL: nothing of ours runs
    process.wait(timeout=30)
    (stale,) = temporaries(app, "out.exe")
    # Older than the next run, as a file left by a crash is.
    os.utime(app / stale, (time.time() - 60, time.time() - 60))
    # One that a running pack holds (its lock) stays, however old.
    held = app / "out.exe.attached-0123abcd"
    held.write_bytes(b"in use")
    os.utime(held, (time.time() - 60, time.time() - 60))
    # Not ours: other names beside the output stay too.
    others = ["out.exe.attached-XYZ", "out.exe.backup", "other.exe.attached-0123abcd"]
    for name in others:
        write(app / name, b"")
    with open(held, "rb") as holder:
        fcntl.flock(holder, fcntl.LOCK_EX)
        done = run_pack("--level", "1", "-o", out, "--add", "probe.exe", app / "probe.exe")
    assert (done.returncode, done.stderr) == (
        0, f"onefile-pack: note: removed '{app}/{stale}', left behind by an earlier run that did not finish\n")
    assert sorted(p.name for p in app.iterdir()) == sorted(["probe.exe", "text.txt", "out.exe", held.name, *others])

    # The next pack of the folder carries no file of ours.
    held.unlink()
    for name in others:
        (app / name).unlink()
    done = run_pack("--level", "1", "-o", out, app, "probe.exe")
    assert done.returncode == 0, done.stderr
    assert listed_names(out) == ["probe.exe", "text.txt"]


def test_the_windows_build_removes_a_stale_file_and_keeps_a_held_one(tmp_path):
    """Under Wine: the lock is LockFileEx's, the deletion through the handle."""
    app = write_tree(tmp_path / "app", {"probe.exe": PROBE.read_bytes()})
    stale = write(tmp_path / "out.exe.part-00aa11bb", b"left over")
    os.utime(stale, (time.time() - 60, time.time() - 60))
    young = write(tmp_path / "out.exe.part-00aa11cc", b"just made")
    run = run_wine(WIN_PACK, "-o", "out.exe", "app", "probe.exe", cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    assert run.stderr.decode().startswith("onefile-pack: note: removed 'out.exe.part-00aa11bb'")
    assert not stale.exists() and young.exists()


# --- progress -------------------------------------------------------------------

def test_progress_moves_while_a_slow_level_compresses(slow_app, tmp_path):
    """On a terminal: the line is rewritten from the compressor's figures
    (not from the bytes read, which are all in at once), at least every
    second, with the time left once it can be judged."""
    controller, terminal = pty.openpty()
    process = subprocess.Popen([str(PACK), "--stub", str(LAUNCHER), "--level", "19", "--threads", "2", "-o",
                                str(tmp_path / "out.exe"), str(slow_app), "probe.exe"],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=terminal)
    os.close(terminal)
    arrivals, text = [], b""
    try:
        while True:
            ready, _, _ = select.select([controller], [], [], 60)
            if not ready:
                break
            try:
                chunk = os.read(controller, 4096)
            except OSError:
                break
            if not chunk:
                break
            arrivals.append(time.monotonic())
            text += chunk
    finally:
        os.close(controller)
        process.wait(timeout=120)
    assert process.returncode == 0
    lines = [line.strip() for line in text.decode().replace("\r\n", "\r").split("\r") if line.strip()]
    progress = [line for line in lines if line.startswith("packing: ")]
    percents = [int(m.group(1)) for m in (re.match(r"packing: (\d+)%, ", line) for line in progress) if m]
    assert len(set(percents)) >= 3, lines
    assert percents == sorted(percents)
    # The time left shows after two seconds of compressing.
    if arrivals[-1] - arrivals[0] > 4:
        assert any(re.search(r", about \d+ s left$", line) for line in progress), progress
    ratio = [float(m.group(1)) for m in (re.search(r"\(ratio ([\d.]+)\)", line) for line in progress) if m]
    assert ratio and min(ratio) > 2, progress
    # Redrawn every quarter second while the compressor reports, which it
    # does after every piece of work: no long silence (a busy machine may
    # stretch a piece past the second the line aims at).
    assert max(b - a for a, b in zip(arrivals, arrivals[1:])) < 5, "the progress stalled"
    summary = lines[-1]
    size = (slow_app / "probe.exe").stat().st_size + (slow_app / "text.txt").stat().st_size
    assert re.fullmatch(rf"packed 2 files, {size / 1e6:.1f} MB, into '{tmp_path}/out.exe' in [\d.]+ s \([\d.]+ MB/s\): "
                        r"attached data [\d.]+ MB \(ratio [\d.]+\), executable [\d.]+ MB", summary), summary


# --- options ----------------------------------------------------------------------

def test_name_equals_value_forms_give_the_same_package(tmp_path):
    app = write_tree(tmp_path / "app", {"probe.exe": PROBE.read_bytes(), "a.txt": b"a" * 1000})
    assert run_pack("-o", tmp_path / "spaced.exe", "--level", "5", "--product", "P", app, "probe.exe").returncode == 0
    done = run_pack(f"--output={tmp_path}/joined.exe", "--level=5", "--product=P", app, "probe.exe")
    assert (done.returncode, done.stderr) == (0, "")
    assert (tmp_path / "joined.exe").read_bytes() == (tmp_path / "spaced.exe").read_bytes()
    # A value that starts with '-' goes with '='.
    assert run_pack("-o", tmp_path / "dash.exe", "--comments=-beta", app, "probe.exe").returncode == 0


MISSING_VALUES = [
    # (arguments, the first line of the message)
    (["--stub", "-o", "out.exe", "app", "probe.exe"],
     "--stub needs FILE after it (--stub FILE), not the option '-o'; for a value that starts with '-', write "
     "--stub=-o"),
    (["-o", "out.exe", "app", "probe.exe", "--level"], "--level needs N after it (--level N)"),
    (["-o"], "-o needs FILE after it (--output FILE)"),
    (["-o", "out.exe", "--add", "a.exe"], "--add needs FILE after it (--add NAME FILE)"),
    (["-o", "out.exe", "--add", "a.exe", "--level", "3"],
     "--add needs FILE after it (--add NAME FILE), not the option '--level'"),
    (["--extract", "p.exe"], "--extract needs FOLDER after it (--extract PACKAGE.exe FOLDER)"),
    (["-o", "out.exe", "--cache=yes", "app", "probe.exe"], "--cache takes no value (given '--cache=yes')"),
    (["-o", "out.exe", "--levels=3", "app", "probe.exe"], "unknown option --levels"),
]


@pytest.mark.parametrize("args,message", MISSING_VALUES, ids=[" ".join(a) for a, _ in MISSING_VALUES])
def test_a_missing_value_names_the_option_that_needs_it(tmp_path, args, message):
    done = run_pack(*args, stub=None, cwd=tmp_path)
    assert (done.returncode, done.stderr) == (2, f"onefile-pack: {message}\nTry 'onefile-pack --help'.\n")
    assert list(tmp_path.iterdir()) == []


def test_onefile_pe_says_what_was_wrong_in_one_line(tmp_path):
    cases = [
        ([], "no command: list, set or remove"),
        (["lsit", "a.exe"], "unknown command 'lsit': list, set or remove"),
        (["list"], "list takes one file, EXE"),
        (["set", "a.exe", "b.exe", "10", "27"], "set takes IN OUT, then TYPE ID FILE one or more times"),
        (["remove", "a.exe", "b.exe", "10"], "remove takes IN OUT, then TYPE ID one or more times"),
        (["remove", str(LAUNCHER), str(tmp_path / "b.exe"), "RCDATA", "27"],
         "TYPE must be a number from 0 to 65535, not 'RCDATA'"),
    ]
    for args, message in cases:
        done = subprocess.run([str(PE_TOOL), *args], capture_output=True, text=True)
        assert (done.returncode, done.stdout, done.stderr) == (2, "", f"onefile-pe: {message} (see 'onefile-pe --help')\n")
    done = subprocess.run([str(PE_TOOL), "--version"], capture_output=True, text=True)
    assert (done.returncode, done.stdout) == (0, "onefile-pe 1.0.0\n")


# --- names -------------------------------------------------------------------------

RESERVED = [
    # (file name, the device named and where)
    ("con.txt", "the Windows device CON (in 'con.txt')"),
    ("CONIN$", "the Windows device CONIN$"),
    ("conout$.log", "the Windows device CONOUT$ (in 'conout$.log')"),
    ("COM\u00b9", "the Windows device COM\u00b9"),
    ("lpt\u00b3.dat", "the Windows device LPT\u00b3 (in 'lpt\u00b3.dat')"),
    ("sub/nul", "the Windows device NUL"),
]


@pytest.mark.parametrize("name,device", RESERVED, ids=[n for n, _ in RESERVED])
def test_reserved_device_names_are_refused_naming_the_device(tmp_path, name, device):
    app = write_tree(tmp_path / "app", {"probe.exe": PROBE.read_bytes(), name: b"x"})
    done = run_pack("-o", tmp_path / "out.exe", app, "probe.exe")
    packed = name.replace("/", "\\")
    assert (done.returncode, done.stderr) == (
        1, f"onefile-pack: error: name '{packed}' (from '{app}/{name}') names {device}: Windows opens the device, "
           "not a file, for that name\n")


def test_a_colon_is_refused_as_a_character_not_as_a_drive(tmp_path):
    app = write_tree(tmp_path / "app", {"probe.exe": PROBE.read_bytes(), "a:b": b"x"})
    done = run_pack("-o", tmp_path / "out.exe", app, "probe.exe")
    assert done.stderr == (f"onefile-pack: error: name 'a:b' (from '{app}/a:b') contains ':', which Windows does not "
                           "allow in a file name\n")


def test_a_path_past_max_path_is_packed_with_a_warning(tmp_path):
    name = "deep/" + "n" * 170  # 87 + 175 = 262 characters unpacked
    app = write_tree(tmp_path / "app", {"probe.exe": PROBE.read_bytes(), name: b"x"})
    done = run_pack("-o", tmp_path / "out.exe", app, "probe.exe")
    assert done.returncode == 0
    assert done.stderr == (f"onefile-pack: warning: 'deep\\{'n' * 170}' would unpack to a path of 262 characters "
                           "under a typical temporary folder (C:\\Users\\abcdefghijklmnopqrst\\AppData\\Local\\Temp\\"
                           "onefile_4294967295_133500000000000000\\, 87 characters); a program that is not long-path "
                           "aware cannot open a path of 260 characters or more\n")


PROGRAM_NAMES = [
    # (FOLDER, PROGRAM, None when the program is taken, else what the refusal ends with)
    ("apps/esb", "esbuild.exe", None),
    # As a shell's completion writes it: from where the user stands.
    ("apps/esb", "apps/esb/esbuild.exe", None),
    ("apps/esb/", "./apps/esb/esbuild.exe", None),
    ("apps/esb", "apps/esb/tools/../esbuild.exe", None),
    ("./apps/esb", "apps\\esb\\esbuild.exe", None),
    ("apps/esb", "ESBUILD.EXE", "; did you mean 'esbuild.exe'? (letter case counts)"),
    ("apps/esb", "apps/esb/ESBUILD.EXE", "; did you mean 'esbuild.exe'? (letter case counts)"),
    ("apps/esb", "apps/other/esbuild.exe", ""),
    ("apps/esb", "apps/esbuild.exe", ""),
]


@pytest.mark.parametrize("folder,program,refusal", PROGRAM_NAMES, ids=[f"{f} {p}" for f, p, _ in PROGRAM_NAMES])
def test_the_program_is_found_inside_the_folder(tmp_path, folder, program, refusal):
    write_tree(tmp_path / "apps" / "esb", {"esbuild.exe": PROBE.read_bytes(), "tools/x.txt": b"x"})
    done = run_pack("-o", "out.exe", folder, program, cwd=tmp_path)
    if refusal is None:
        assert (done.returncode, done.stderr) == (0, "")
        assert listed_names(tmp_path / "out.exe") == ["esbuild.exe", "tools\\x.txt"]
    else:
        assert (done.returncode, done.stderr) == (
            1, f"onefile-pack: error: the program '{program}' is not a regular file inside '{folder}'{refusal}\n")


@pytest.mark.parametrize("name,warned", [("app", True), ("app.txt", True), ("APP.EXE", False), ("app.exe", False)])
def test_an_output_name_without_exe_is_warned_about(tmp_path, name, warned):
    app = write_tree(tmp_path / "folder", {"probe.exe": PROBE.read_bytes()})
    done = run_pack("-o", tmp_path / name, app, "probe.exe")
    warning = (f"onefile-pack: warning: the output '{tmp_path / name}' does not end in .exe: Explorer and the command "
               "prompt do not start a program by such a name\n")
    assert (done.returncode, done.stderr) == (0, warning if warned else "")
