"""What a package shows while a large file unpacks, on a private X display
under Wine, started as from a desktop: a windowed package without a splash
a small window of its own once the unpacking has taken a second, gone
before the program starts (packed --unpack-progress off, no window at
all); a package with a splash a thin bar along the picture's bottom edge,
gone while the splash stays; a console package packed --unpack-progress
line the line on its console, and nothing into a pipe. --list names the
setting.

A few hundred MB unpack in about a second here, so the tests keep the
launcher stopped (SIGSTOP) most of the time once its folder is there: the
unpacking then goes on for several seconds, and nothing in the tests
measures a time."""

import contextlib
import os
import pty
import re
import select
import signal
import subprocess
import threading
import time

import pytest

from conftest import (LAUNCHER, PACK, PROBE, WINDOWED_LAUNCHER, pack_folder, processes_started_as, wait_for,
                      windows_path, wine_env)
from screen import SCREEN_HEIGHT, SCREEN_WIDTH, filled, png
from test_windowed import desktop, start_from_desktop  # noqa: F401 (the display fixture)

BIG_SIZE = 288 << 20
PICTURE = (0x90, 0x30, 0x10)
PICTURE_WIDTH, PICTURE_HEIGHT = 120, 80
# The bar's colours: the part done, and the track.
BAR_COLOURS = {(0x00, 0x78, 0xD7), (0x3C, 0x3C, 0x3C)}


@pytest.fixture(scope="module")
def app(tmp_path_factory):
    folder = tmp_path_factory.mktemp("progress") / "app"
    folder.mkdir()
    (folder / "probe.exe").write_bytes(PROBE.read_bytes())
    with open(folder / "big.bin", "wb") as big:
        for _ in range(BIG_SIZE >> 24):
            big.write(os.urandom(1 << 24))
    return folder


def throttled(pids, done):
    """Keeps the processes stopped most of the time until done is set."""
    while not done.is_set():
        for pid in pids:
            try:
                os.kill(pid, signal.SIGSTOP)
            except ProcessLookupError:
                return
        time.sleep(0.08)
        for pid in pids:
            os.kill(pid, signal.SIGCONT)
        time.sleep(0.02)


@contextlib.contextmanager
def slowed_unpacking(exe, wine_temp, process):
    """Once the launcher's folder is in the temporary folder, keeps it
    stopped most of the time (SIGSTOP, SIGCONT), so that its unpacking goes
    on for several seconds on any machine; lets it run at full speed again
    on leaving."""
    assert wait_for(lambda: any(n.startswith("onefile_") for n in wine_temp.added()) or process.poll() is not None,
                    timeout=60, interval=0.005)
    launchers = processes_started_as(exe)
    assert launchers, "the launcher ended before it unpacked"
    done = threading.Event()
    throttling = threading.Thread(target=throttled, args=(launchers, done))
    throttling.start()
    try:
        yield
    finally:
        done.set()
        throttling.join()


@pytest.mark.parametrize("options, shown", [([], True), (["--unpack-progress", "off"], False)],
                         ids=["default", "off"])
def test_a_windowed_package_without_a_splash_shows_a_window_while_it_unpacks(tmp_path, app, desktop, wine_temp,
                                                                            options, shown):
    exe = pack_folder(app, "probe.exe", tmp_path / "My App.exe", "-q", "--level", "1", *options,
                      stub=WINDOWED_LAUNCHER)
    ready, go = tmp_path / "ready", tmp_path / "go"
    before = desktop.mapped_windows()
    process, status = start_from_desktop(desktop, exe, tmp_path, {
        "PROBE_REPORT": windows_path(tmp_path / "report.json"),
        "PROBE_ACTIONS": f"touch={windows_path(ready)};wait-file={windows_path(go)}"})
    try:
        # Until the program has started: every window of ours seen.
        seen = set()

        def look():
            seen.update(desktop.mapped_windows() - before)
            return ready.exists() or process.poll() is not None

        with slowed_unpacking(exe, wine_temp, process):
            assert wait_for(look, timeout=120, interval=0.01)
        assert ready.exists(), process.communicate()
        assert (len(seen) == 1) if shown else (seen == set())
        # Gone before the program started: none of them is left.
        assert desktop.mapped_windows() - before == set()
    finally:
        go.touch()
        process.wait(timeout=120)
    assert int(status.read_text(), 16) == 0


def test_a_splash_gets_a_bar_along_its_bottom_edge_while_it_unpacks(tmp_path, app, desktop, wine_temp):
    splash = tmp_path / "splash.png"
    splash.write_bytes(png(filled(PICTURE_WIDTH, PICTURE_HEIGHT, PICTURE + (255,))))
    exe = pack_folder(app, "probe.exe", tmp_path / "My App.exe", "-q", "--level", "1", "--splash", splash,
                      stub=WINDOWED_LAUNCHER)
    ready, go = tmp_path / "ready", tmp_path / "go"
    process, status = start_from_desktop(desktop, exe, tmp_path, {
        "PROBE_REPORT": windows_path(tmp_path / "report.json"),
        "PROBE_ACTIONS": f"touch={windows_path(ready)};wait-file={windows_path(go)}"})
    # Centred on the screen, which is all work area without a taskbar.
    left, top = (SCREEN_WIDTH - PICTURE_WIDTH) // 2, (SCREEN_HEIGHT - PICTURE_HEIGHT) // 2
    bottom = top + PICTURE_HEIGHT - 1

    def edge():
        return [desktop.pixel(left + x, bottom) for x in (1, PICTURE_WIDTH - 2)]

    try:
        seen = []

        def look():
            row = edge()
            if all(pixel in BAR_COLOURS for pixel in row):
                seen.append(row)
            return seen or ready.exists() or process.poll() is not None

        with slowed_unpacking(exe, wine_temp, process):
            assert wait_for(look, timeout=120, interval=0.01)
            assert seen, "no bar before the program started"
            # The picture above the bar is untouched.
            assert desktop.pixel(left + PICTURE_WIDTH // 2, top + PICTURE_HEIGHT // 2) == PICTURE
        assert wait_for(lambda: ready.exists() or process.poll() is not None, timeout=120)
        assert ready.exists(), process.communicate()
        # The bar has gone; the splash stays until the program ends (the
        # probe never deletes the feedback file). The X server shows what
        # Wine sends it a moment later.
        wait_for(lambda: edge() == [PICTURE, PICTURE], timeout=10, interval=0.005)
        assert edge() == [PICTURE, PICTURE]
    finally:
        go.touch()
        process.wait(timeout=120)
    assert int(status.read_text(), 16) == 0


def test_list_names_the_setting(tmp_path):
    for mode, said in [("off", "none, not even on a splash (--unpack-progress off)"),
                       ("line", "as by default, and a line on standard error when it is a terminal "
                                "(--unpack-progress line)")]:
        out = tmp_path / f"{mode}.exe"
        subprocess.run([str(PACK), "-q", "--stub", str(LAUNCHER), "--unpack-progress", mode, "-o", str(out),
                        "--add", "probe.exe", str(PROBE)], check=True)
        listing = subprocess.run([str(PACK), "--list", str(out)], capture_output=True, text=True,
                                 check=True).stdout.splitlines()
        assert "extra resources: unpack progress (--unpack-progress)" in listing
        assert listing[-1] == f"unpack progress: {said}"


LINE = re.compile(rb"Unpacking: (\d+)% \((\d+) of (\d+) MB\)")


@pytest.mark.parametrize("terminal", [True, False], ids=["console", "pipe"])
def test_a_console_package_packed_line_writes_it_on_its_console_only(tmp_path, app, wine_temp, terminal):
    """Wine gives a program started on a terminal a console there: the
    line shows on it; into a pipe, standard error gets nothing."""
    exe = pack_folder(app, "probe.exe", tmp_path / "line.exe", "-q", "--level", "1", "--unpack-progress", "line")
    env = wine_env({"PROBE_ACTIONS": "exit=0"})
    done = threading.Event()
    if terminal:
        pid, master = pty.fork()
        if pid == 0:
            try:
                os.execvpe("wine", ["wine", str(exe)], env)
            finally:
                os._exit(127)
    else:
        process = subprocess.Popen(["wine", str(exe)], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        pid = process.pid
    # Wine runs the package in the process it was started as.
    throttling = threading.Thread(target=throttled, args=([pid], done))
    throttling.start()
    try:
        if terminal:
            seen = b""
            while select.select([master], [], [], 120)[0]:
                try:
                    piece = os.read(master, 65536)
                except OSError:  # EIO: the terminal's last writer has gone
                    break
                if not piece:
                    break
                seen += piece
            status = os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])
            os.close(master)
        else:
            _, seen = process.communicate(timeout=300)
            status = process.returncode
    finally:
        done.set()
        throttling.join()
    assert status == 0, seen
    lines = [tuple(int(g) for g in found.groups()) for found in LINE.finditer(seen)]
    if terminal:
        assert lines, seen[:400]
        assert all(0 <= percent <= 100 and done_mb <= total for percent, done_mb, total in lines)
    else:
        assert seen == b""
