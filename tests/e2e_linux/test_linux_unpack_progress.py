"""--unpack-progress, end to end on Linux: the packer's option (the default
writes the bytes it always wrote, a bad mode is refused in one line,
--list names the setting) and what a user of the package sees: a package
packed `line` draws "Unpacking: ..." on a terminal's standard error while a
large file unpacks and wipes it before the program's output; a pipe, or a
package packed without `line`, gets nothing.

The unpacking of a few hundred MB takes well under the second a start
waits before it shows anything, on a fast disk: the test stops the
launcher (SIGSTOP) once its folder exists and lets it go on a moment
later, so that the unpacking is still under way when its second is over,
without the test ever measuring a time."""

import os
import pty
import re
import select
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from conftest import PACK, REAL_LINUX_STUB, pack
from linux_packages import PROBE, package_bytes, probe_files, write_package
from test_linux_run import RUN_FOLDER, environment

UNPACK_PROGRESS_SECTION = 37
BIG_SIZE = 288 << 20
LINE = re.compile(rb"\rUnpacking: (\d+)% \((\d+) of (\d+) MB\)")
UNKNOWN_TOTAL_LINE = re.compile(rb"\rUnpacking: (\d+) MB")


@pytest.fixture(scope="module")
def app(tmp_path_factory):
    """The probe and one large incompressible file."""
    folder = tmp_path_factory.mktemp("progress") / "app"
    (folder / "bin").mkdir(parents=True)
    (folder / "bin" / "probe").write_bytes(PROBE.read_bytes())
    os.chmod(folder / "bin" / "probe", 0o755)
    with open(folder / "big.bin", "wb") as big:
        for _ in range(BIG_SIZE >> 24):
            big.write(os.urandom(1 << 24))
    return folder


def packed(app, name, *options):
    out = app.parent / name
    if not out.exists():
        pack("-q", "--stub", REAL_LINUX_STUB, "--level", "1", *options, "-o", out, app, "bin/probe", check=True)
    return out


def section_37(package):
    """What --list says of section 37, or None when the package has none."""
    listing = pack("--list", package, check=True).stdout
    found = [line for line in listing.splitlines() if line.startswith("unpack progress: ")]
    return found[0] if found else None


@pytest.fixture(scope="module")
def one_stream(app):
    """The same files as a package the stub unpacks on one thread: one
    frame and no frame index, as packages were written before it."""
    out = app.parent / "one-stream"
    if not out.exists():
        big = ("big.bin", (app / "big.bin").read_bytes(), False)
        write_package(out, package_bytes(probe_files(big), [(UNPACK_PROGRESS_SECTION, b"\2")]))
    return out


@pytest.fixture
def temp(tmp_path):
    folder = tmp_path / "temp"
    folder.mkdir(mode=0o700)
    return folder


def held_while_unpacking(pid, temp):
    """Stops the launcher once its folder is there, and lets it go on once
    a second has surely passed since it started unpacking."""
    while not any(RUN_FOLDER.fullmatch(p.name) for p in temp.iterdir()):
        try:
            if os.waitpid(pid, os.WNOHANG)[0] != 0:
                raise AssertionError("the package ended before it unpacked")
        except ChildProcessError:
            raise AssertionError("the package ended before it unpacked")
        time.sleep(0.002)
    os.kill(pid, signal.SIGSTOP)
    time.sleep(1.5)
    os.kill(pid, signal.SIGCONT)


def run_on_terminal(package, temp):
    """Runs the package with a pseudo-terminal as its standard streams, as
    a user at a terminal does; what the terminal got, and the status."""
    pid, master = pty.fork()
    if pid == 0:
        try:
            os.execve(str(package), [str(package)], environment(temp))
        finally:
            os._exit(127)
    seen = b""
    held = False
    while True:
        if not held:
            held_while_unpacking(pid, temp)
            held = True
        ready, _, _ = select.select([master], [], [], 30)
        if not ready:
            break
        try:
            piece = os.read(master, 65536)
        except OSError:  # EIO: the terminal's last writer has gone
            break
        if not piece:
            break
        seen += piece
    _, status = os.waitpid(pid, 0)
    os.close(master)
    return seen, os.waitstatus_to_exitcode(status)


def run_into_pipe(package, temp):
    process = subprocess.Popen([str(package)], env=environment(temp), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    held_while_unpacking(process.pid, temp)
    out, err = process.communicate(timeout=60)
    return out, err, process.returncode


def test_auto_writes_the_same_bytes_and_off_and_line_add_section_37(app):
    plain = packed(app, "plain")
    auto = packed(app, "auto", "--unpack-progress", "auto")
    assert plain.read_bytes() == auto.read_bytes()
    assert section_37(plain) is None
    assert section_37(packed(app, "off", "--unpack-progress", "off")) == (
        "unpack progress: none, not even on a splash (--unpack-progress off)")
    line = packed(app, "line", "--unpack-progress=line")
    assert section_37(line) == ("unpack progress: as by default, and a line on standard error when it is a "
                                "terminal (--unpack-progress line)")
    settings = [s for s in pack("--list", line, check=True).stdout.splitlines() if s.startswith("settings: ")]
    assert "unpack progress (--unpack-progress)" in settings[0]


@pytest.mark.parametrize("options,refusal", [
    (["--unpack-progress", "Line"], "--unpack-progress takes auto, off or line (given 'Line')"),
    (["--unpack-progress", ""], "--unpack-progress takes auto, off or line (given '')"),
    (["--unpack-progress"], "--unpack-progress needs MODE after it (--unpack-progress MODE), not the option '-o'; "
                            "for a value that starts with '-', write --unpack-progress=-o"),
    (["--unpack-progress", "off", "--unpack-progress", "line"],
     "--unpack-progress is given twice ('off', then 'line'); it takes one value"),
])
def test_a_bad_mode_is_refused_in_one_line(tmp_path, options, refusal):
    run = pack(*options, "-o", tmp_path / "out", tmp_path, "bin/probe")
    assert run.returncode == 2
    assert run.stderr.splitlines()[0] == f"onefile-pack: {refusal}"
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("unpacking", ["frames side by side", "one stream"])
def test_line_shows_on_a_terminal_and_is_wiped_before_the_program_writes(app, one_stream, temp, unpacking):
    """With a frame index the line says the whole; the one frame here
    (written by the zstd tool from a pipe) does not say its content's size,
    and the line says only what is done."""
    package = one_stream if unpacking == "one stream" else packed(app, "line", "--unpack-progress=line")
    seen, status = run_on_terminal(package, temp)
    assert status == 0, seen
    # The record stream: the files and a few bytes for their names.
    packed_bytes = (BIG_SIZE + PROBE.stat().st_size) // 1000000
    if unpacking == "one stream":
        lines = list(UNKNOWN_TOTAL_LINE.finditer(seen))
        assert lines, seen[:400]
        assert all(int(found.group(1)) <= packed_bytes for found in lines)
    else:
        lines = list(LINE.finditer(seen))
        assert lines, seen[:400]
        for found in lines:
            percent, done, total = (int(g) for g in found.groups())
            assert 0 <= percent <= 100 and done <= total
            assert total == packed_bytes
    last = lines[-1]
    width = last.end() - last.start() - 1
    wipe = b"\r" + b" " * width + b"\r"
    rest = seen[last.end():]
    assert rest.startswith(wipe), rest[:200]
    # The program's own output follows on the clean line.
    assert rest[len(wipe):].startswith(b"arg "), rest[:200]
    assert not any(RUN_FOLDER.fullmatch(p.name) for p in temp.iterdir())


@pytest.mark.parametrize("name,options", [("auto", []), ("off", ["--unpack-progress", "off"])])
def test_without_line_a_terminal_gets_only_the_programs_output(app, temp, name, options):
    seen, status = run_on_terminal(packed(app, name, *options), temp)
    assert status == 0, seen
    assert seen.startswith(b"arg "), seen[:200]
    assert b"Unpacking" not in seen


def test_line_never_goes_into_a_pipe(app, temp):
    out, err, status = run_into_pipe(packed(app, "line", "--unpack-progress=line"), temp)
    assert status == 0, err
    assert err == b""
    assert out.startswith(b"arg ")
