"""The windowed launcher (--windowed): a GUI-subsystem program that never
brings up a console window, started as a desktop shell starts programs (no
console, no standard handles) on a private X display; its fatal errors in a
message box only when nobody can read its streams. What it hands the child
is checked beside the console launcher's in test_child.py; the end of a
session, for both launchers, in test_process_tree.py."""

import json
import re
import struct
import subprocess
import time
from pathlib import Path

import pytest

from conftest import (END, HEADER_ERROR, LAUNCHER, PACK, PREFIX, PROBE, STUBS, WIN, WINDOWED_LAUNCHER,
                      package, probe_package, record, run_wine, wait_for, windows_path, wine_env)
from screen import Xvfb, filled, png, wait_for_no_wine_desktop
from test_splash import hold_desktop

EXIT_STATUS = WIN / "tests" / "programs" / "exit_status.exe"
GUI, CONSOLE = 2, 3


def subsystem(exe):
    """The PE optional header's Subsystem field."""
    data = Path(exe).read_bytes()
    (pe_offset,) = struct.unpack_from("<I", data, 0x3C)
    return struct.unpack_from("<H", data, pe_offset + 4 + 20 + 68)[0]


def pack(*args):
    done = subprocess.run([str(PACK), "-q", *map(str, args)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done


def app(tmp_path):
    folder = tmp_path / "app"
    folder.mkdir()
    (folder / "probe.exe").write_bytes(PROBE.read_bytes())
    (folder / "data.txt").write_bytes(b"data")
    return folder


# --- packing ---------------------------------------------------------------

GUI_PROGRAM = WIN / "samples" / "windowed" / "windowed_sample.exe"
AS_CONSOLE = "console, as the program is a console program"
AS_GUI = "windowed (no console window), as the program is a windowed (GUI) program"


@pytest.mark.parametrize("program, flags, expected, listed, summary", [
    (PROBE, [], CONSOLE, AS_CONSOLE, "console stub, as the program is a console program"),
    (GUI_PROGRAM, [], GUI, AS_GUI,
     "windowed stub, as the program is a windowed (GUI) program (--console for a console window)"),
    (PROBE, ["--windowed"], GUI,
     "windowed (no console window), though the program is a console program (packed with --windowed or --stub)",
     "windowed stub (--windowed), though the program is a console program"),
    (GUI_PROGRAM, ["--console"], CONSOLE,
     "console, though the program is a windowed (GUI) program (packed with --console or --stub)",
     "console stub (--console), though the program is a windowed (GUI) program"),
    (GUI_PROGRAM, ["--windowed"], GUI, AS_GUI, "windowed stub (--windowed), as the program is a windowed (GUI) program"),
])
def test_the_stub_follows_the_program_unless_forced(tmp_path, program, flags, expected, listed, summary):
    folder = tmp_path / "app"
    folder.mkdir()
    (folder / "prog.exe").write_bytes(program.read_bytes())
    out = tmp_path / "out.exe"
    # No --stub: both found in this build, as an installed packer finds
    # them beside each other.
    done = subprocess.run([str(PACK), "--progress", *flags, "-o", str(out), str(folder), "prog.exe"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stderr.splitlines()[-2] == "launcher: " + summary
    assert subsystem(out) == expected
    # Byte for byte what the stub gives when named.
    named = tmp_path / "named.exe"
    pack("--stub", LAUNCHER if expected == CONSOLE else WINDOWED_LAUNCHER, "-o", named, folder, "prog.exe")
    assert out.read_bytes() == named.read_bytes()
    assert pack("--list", out).stdout.splitlines()[-2:] == ["launcher: " + listed, "extra resources: none"]


def test_the_stub_kinds_cannot_both_be_forced(tmp_path):
    done = subprocess.run([str(PACK), "--windowed", "--console", "-o", str(tmp_path / "o.exe"), str(app(tmp_path)),
                           "probe.exe"], capture_output=True, text=True)
    assert (done.returncode, done.stderr.splitlines()[0]) == \
        (2, "onefile-pack: --windowed and --console ask for different stubs: pass one of them")
    assert (subsystem(LAUNCHER), subsystem(WINDOWED_LAUNCHER)) == (CONSOLE, GUI)


def test_help_names_both_default_stubs():
    done = subprocess.run([str(PACK), "--help"], capture_output=True, text=True)
    assert f"Default stub: {LAUNCHER} (the build tree onefile-pack comes from)." in done.stdout
    assert f"Windowed stub (--windowed): {WINDOWED_LAUNCHER} (the build tree onefile-pack comes from)." in done.stdout


# --- fatal errors with streams -------------------------------------------------

def test_fatal_line_goes_to_a_redirected_stream_and_nothing_waits(tmp_path, wine_temp):
    bare = tmp_path / "bare.exe"
    bare.write_bytes(WINDOWED_LAUNCHER.read_bytes())
    # Both streams redirected: the line, stream and status of the console
    # launcher.
    done = run_wine(bare, timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (2, HEADER_ERROR, b"")
    # Started from no console with only standard error captured: this line
    # (standard output's in the console launcher) goes there rather than
    # into a box that nobody would dismiss.
    errors, status = tmp_path / "errors.txt", tmp_path / "status.txt"
    done = run_wine(EXIT_STATUS, "--desktop-stderr", windows_path(errors), windows_path(status), windows_path(bare),
                    timeout=60)
    assert done.returncode == 0, done.stderr
    assert (int(status.read_text(), 16), errors.read_bytes()) == (2, HEADER_ERROR)


# --- started as from a desktop ---------------------------------------------------

@pytest.fixture(scope="module")
def desktop(tmp_path_factory):
    """A display with the prefix's desktop on it, held for the module."""
    server = Xvfb()
    try:
        wait_for_no_wine_desktop(PREFIX)
        holder = hold_desktop(server, tmp_path_factory.mktemp("desktop"))
        try:
            yield server
        finally:
            holder.kill()
            holder.wait()
    finally:
        server.stop()


def start_from_desktop(desktop, exe, tmp_path, env=None):
    """Starts exe as Explorer would (exit_status.exe --desktop); returns the
    Popen and the file that receives the exit status."""
    status = tmp_path / "status.txt"
    process = subprocess.Popen(["wine", str(EXIT_STATUS), "--desktop", windows_path(status), windows_path(exe)],
                               env=wine_env({"DISPLAY": desktop.display, **(env or {})}),
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return process, status


def test_console_child_maps_no_window_where_the_console_launcher_maps_one(tmp_path, wine_temp, desktop, probe):
    ready, go = tmp_path / "ready", tmp_path / "go"
    before = desktop.mapped_windows()
    new_windows = {}
    for kind in ("console", "windowed"):
        ready.unlink(missing_ok=True)
        go.unlink(missing_ok=True)
        exe = probe_package(tmp_path, name=f"{kind}.exe", stub=STUBS[kind])
        process, status = start_from_desktop(
            desktop, exe, tmp_path, probe.env(f"touch={windows_path(ready)}", f"wait-file={windows_path(go)}"))
        try:
            assert wait_for(lambda: ready.exists() or process.poll() is not None, timeout=60), kind
            assert ready.exists(), process.communicate()
            # A console window shows within a moment of the child's start;
            # give the windowed launcher's child as long to show one.
            wait_for(lambda: desktop.mapped_windows() - before, timeout=5)
            time.sleep(0.5)
            new_windows[kind] = desktop.mapped_windows() - before
        finally:
            go.touch()
            process.wait(timeout=60)
        assert int(status.read_text(), 16) == 0
    # The control: this test does see the console window the console
    # launcher's child gets from a desktop.
    assert new_windows["console"], "no console window seen for the console launcher"
    assert new_windows["windowed"] == set()
    assert wine_temp.added() == []


LAUNCH_ERROR_LINE = re.compile(r"Error, couldn't launch child \(\[Error 193\] .+ \)")


@pytest.mark.parametrize("contents, line, splash", [
    (None, re.compile(re.escape(HEADER_ERROR.decode().strip())), False),
    (record("readme.txt", b"not a program") + END, LAUNCH_ERROR_LINE, False),
    # The splash is up when the start fails: it goes before the box shows.
    (record("readme.txt", b"not a program") + END, LAUNCH_ERROR_LINE, True),
], ids=["damaged", "not a program", "not a program, with a splash"])
def test_fatal_error_with_nobody_to_read_it_shows_a_message_box(tmp_path, wine_temp, desktop, contents, line, splash):
    exe = tmp_path / "My App.exe"
    if contents is None:
        exe.write_bytes(WINDOWED_LAUNCHER.read_bytes())
    else:
        picture = png(filled(30, 20, (0x20, 0x80, 0xC0, 255))) if splash else None
        package(tmp_path, contents, name=exe.name, stub=WINDOWED_LAUNCHER, splash=picture)
    process, status = start_from_desktop(desktop, exe, tmp_path)
    report = tmp_path / "splash.jsonl"
    try:
        # The box is titled with the program's name; the probe finds it,
        # sees whether a splash is up beside it, reads its text and presses
        # OK.
        actions = f"wait-window=#32770;splash-window={windows_path(report)};dismiss-box=My App"
        dismiss = subprocess.run(["wine", str(PROBE)], env=wine_env({"DISPLAY": desktop.display,
                                                                   "PROBE_ACTIONS": actions}),
                                 stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        assert dismiss.returncode == 0, dismiss.stderr
        texts = json.loads(dismiss.stdout)
        assert any(line.fullmatch(text) for text in texts), texts
        # The launcher ends once the box is gone.
        process.wait(timeout=60)
    finally:
        if process.poll() is None:
            process.kill()
    assert int(status.read_text(), 16) == 2
    assert json.loads(report.read_text())["found"] is False


def test_fatal_error_off_the_interactive_station_ends_at_once(tmp_path, wine_temp):
    """A service packed with the windowed stub, with no standard handles, on
    a window station nobody sees: no message box (it would never be
    answered), the launcher ends with status 2."""
    exe = tmp_path / "My Service.exe"
    exe.write_bytes(WINDOWED_LAUNCHER.read_bytes())
    status = tmp_path / "status.txt"
    done = subprocess.run(["wine", str(EXIT_STATUS), "--service-station", windows_path(status), windows_path(exe)],
                          env=wine_env(), stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert int(status.read_text(), 16) == 2
