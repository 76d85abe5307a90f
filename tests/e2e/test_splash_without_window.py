"""A package with a splash picture where no window can be made: Wine with no
X display, whose desktop lets no program make a window (a service's desktop
or a used-up desktop heap do the same on Windows). The program runs as
without a splash: its output and status come through, and no feedback file
is made for a splash that is not there."""

import json

from conftest import END, PREFIX, PROBE, package, record, run_wine, windows_path
from screen import filled, png, wait_for_no_wine_desktop


def test_no_window_means_no_splash_and_the_program_runs(tmp_path, wine_temp, probe, stub):
    # A desktop that a run with a display brought up would still make
    # windows: this run brings up its own, without one (an empty DISPLAY
    # names none, whatever the caller's environment has).
    wait_for_no_wine_desktop(PREFIX)
    exe = package(tmp_path, record("probe.exe", PROBE.read_bytes()) + END,
                  splash=png(filled(30, 20, (0x20, 0x80, 0xC0, 255))), stub=stub)
    report = tmp_path / "windows.jsonl"
    env = probe.env("stdout=running", f"splash-window={windows_path(report)}", "exit=7")
    env["DISPLAY"] = ""
    done = run_wine(exe, env=env)
    assert done.returncode == 7, done
    assert done.stdout.replace(b"\r\n", b"\n") == b"running\n", done
    assert b"Assertion" not in done.stderr, done
    assert json.loads(report.read_text())["found"] is False
    assert wine_temp.added() == []
