"""The splash on a system that registers only the PNG decoder's first class
id (Windows 7, a stock Wine prefix): the test prefix registers the second
one as Windows 8 and later do (scripts/wine-prefix.sh), so these runs use a
copy of it with that class's key deleted, made once per test session."""

import json
import shutil
import subprocess

import pytest

from conftest import END, PREFIX, PROBE, package, record, wait_for, windows_path, wine_env
from screen import Xvfb, filled, png, wait_for_no_wine_desktop, wine_desktop_processes

CLASSES = r"HKLM\Software\Classes\CLSID"
PNG_DECODER2 = CLASSES + r"\{E018945B-AA86-4008-9BD4-6777A1E40C11}"
PNG_DECODER1 = CLASSES + r"\{389EA17B-5078-4CDE-B6EF-25C15175C751}"
COLOUR = (0x30, 0xA0, 0x50)


def reg(prefix, *args, display=""):
    """`wine reg ARGS` in prefix: its status. Output not captured: a Wine
    started here may leave a wineserver that holds on to a pipe."""
    return subprocess.run(["wine", "reg", *args], env=wine_env({"WINEPREFIX": str(prefix), "DISPLAY": display}),
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=120).returncode


@pytest.fixture(scope="session")
def prefix_without_png_decoder2(tmp_path_factory):
    """A copy of the test prefix that lacks the second class id's key, shown
    to lack it; the first class is Wine's own and stays."""
    assert reg(PREFIX, "query", PNG_DECODER2) == 0, "the test prefix should register the second class"
    copy = tmp_path_factory.mktemp("prefix") / "wineprefix"
    subprocess.run(["cp", "-a", str(PREFIX), str(copy)], check=True)
    try:
        assert reg(copy, "delete", PNG_DECODER2, "/f") == 0
        assert reg(copy, "query", PNG_DECODER2) != 0
        assert reg(copy, "query", PNG_DECODER1) == 0
        yield copy
    finally:
        subprocess.run(["wineserver", "-k"], env=wine_env({"WINEPREFIX": str(copy)}), check=False)
        subprocess.run(["wineserver", "-w"], env=wine_env({"WINEPREFIX": str(copy)}), check=False)
        shutil.rmtree(copy, ignore_errors=True)


@pytest.fixture
def display(prefix_without_png_decoder2, tmp_path):
    """A private display with the copy's desktop held up on it by a
    sleeping probe, so the packed launcher finds it running."""
    server = Xvfb()
    holder = None
    try:
        wait_for_no_wine_desktop(prefix_without_png_decoder2)
        report = tmp_path / "desktop.jsonl"
        holder = subprocess.Popen(
            ["wine", str(PROBE)], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=wine_env({"WINEPREFIX": str(prefix_without_png_decoder2), "DISPLAY": server.display,
                          "PROBE_ACTIONS": f"splash-window={windows_path(report)};sleep=3600000"}))
        assert wait_for(lambda: (report.exists() and wine_desktop_processes(prefix_without_png_decoder2))
                        or holder.poll() is not None, timeout=60)
        assert holder.poll() is None, "the Wine desktop did not start"
        yield server
    finally:
        if holder is not None:
            holder.kill()
            holder.wait()
        server.stop()


def test_splash_shows_with_only_the_first_png_decoder_class(tmp_path, prefix_without_png_decoder2, display):
    exe = package(tmp_path, record("probe.exe", PROBE.read_bytes()) + END, splash=png(filled(60, 40, COLOUR + (255,))))
    report, shown, seen = tmp_path / "windows.jsonl", tmp_path / "shown", tmp_path / "seen"
    actions = [f"splash-window={windows_path(report)}", f"touch={windows_path(shown)}",
               f"wait-file={windows_path(seen)}", "delete-feedback", "exit=4"]
    run = subprocess.Popen(["wine", str(exe)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE,
                           env=wine_env({"WINEPREFIX": str(prefix_without_png_decoder2), "DISPLAY": display.display,
                                         "PROBE_ACTIONS": ";".join(actions)}))
    try:
        assert wait_for(lambda: shown.exists() or run.poll() is not None, timeout=60), "no start"
        assert shown.exists(), run.communicate(timeout=60)
        window = json.loads(report.read_text().splitlines()[0])
        assert window["found"] and window["visible"], window
        left, top = window["rect"][:2]
        assert window["rect"][2:] == [left + 60, top + 40]
        inside = (left + 30, top + 20)
        assert wait_for(lambda: display.pixel(*inside) == COLOUR, timeout=10, interval=0.005), display.pixel(*inside)
    finally:
        seen.touch()
        _, err = run.communicate(timeout=60)
    assert run.returncode == 4, err
