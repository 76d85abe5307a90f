"""The packed program as a tree of processes: helpers its child starts go on
running from the folder after the child (and the launcher) have ended, and
the folder goes once the last of them has; Ctrl+C ends the whole tree and
the launcher's status says it was interrupted; the end of a session asks the
program rather than ending it, and Restart Manager's close asks its windows
to close; a fatal error's box does not hold up the end of a session; and a
short run still sweeps old leftovers."""

import json
import os
import random
import re
import signal
import subprocess
import time

import pytest

from conftest import (END, RUN_MARK_CONTENT, STUBS, WINDOWED_LAUNCHER, PROBE, WINE_TEMP, command_line, linux_path, package,
                      probe_package, processes_running, record, run_wine, start_wine, wait_for, windows_path,
                      wine_env)
from test_sweep import HOUR, MARK_CONTENT, MARK_NAME, filetime_now
from test_windowed import EXIT_STATUS, desktop, start_from_desktop  # noqa: F401 (desktop: a fixture)

STATUS_CONTROL_C_EXIT = 0xC000013A
WAITER_FLAG = b"/onefile-folder-waiter"


def helper(*actions):
    """The spawn= action: a helper started as a GUI program starts one."""
    return "spawn=" + "|".join(actions)


def folder_of(probe):
    """The child's folder, from the report it wrote at its start."""
    return linux_path(probe.report()["module_path"]).parent


def waiters(exe):
    """Folder waiters of the package: its own program again, with the flag."""
    return [pid for pid in processes_running(exe) if WAITER_FLAG in command_line(pid)]


def left_running(exe, folder=None, timeout=10):
    """Waits (up to timeout) for every process of the package to end, then
    kills and returns whatever still runs, so the next test does not meet
    it."""
    paths = [exe] + ([folder] if folder is not None else [])
    if wait_for(lambda: not processes_running(*paths), timeout=timeout):
        return []
    stragglers = processes_running(*paths)
    for pid in stragglers:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return stragglers


def several_files():
    rng = random.Random(24)
    return {f"data\\part{i}.bin": rng.randbytes(100_000 * (i + 1)) for i in range(3)}


# --- helpers outlive the child -------------------------------------------------

def test_a_helper_reads_the_folder_after_the_launcher_returned_and_the_folder_goes_after_it(
        tmp_path, wine_temp, probe):
    """The child starts a helper (detached, as a GUI program starts one) and
    returns at once. The launcher returns with the child's status, leaving
    the folder to a folder waiter; the helper, released only then, still
    reads every file whole; once it ends, the waiter removes the folder and
    ends too."""
    files = several_files()
    exe = probe_package(tmp_path, b"".join(record(name, data) for name, data in files.items()))
    go, tree, helper_done = tmp_path / "go", tmp_path / "tree.json", tmp_path / "helper-done"
    process = start_wine(exe, env=probe.env(
        helper(f"wait-file={windows_path(go)}", f"read-tree={windows_path(tree)}",
               f"touch={windows_path(helper_done)}"),
        "exit=7"))
    folder = None
    try:
        process.wait(timeout=60)
        assert process.returncode == 7, process.stderr.read()
        folder = folder_of(probe)
        assert (folder / "probe.exe").exists(), "the helper runs from the folder"
        assert wait_for(lambda: waiters(exe), timeout=10), "no folder waiter"
        # The waiter holds on while the helper runs.
        time.sleep(2)
        assert all((folder / name.replace("\\", "/")).exists() for name in files)
        go.touch()
        assert wait_for(helper_done.exists, timeout=60)
        # The program, the packed files and the launcher's mark.
        total = len(PROBE.read_bytes()) + sum(len(data) for data in files.values()) + len(RUN_MARK_CONTENT)
        assert json.loads(tree.read_text()) == {"files": 2 + len(files), "bytes": total, "failed": []}
        assert wait_for(lambda: not folder.exists(), timeout=10), "the folder outlived the helper"
        assert wait_for(lambda: not waiters(exe), timeout=10), "the waiter outlived the folder"
    finally:
        go.touch()
        stragglers = left_running(exe, folder)
    assert stragglers == []
    assert wine_temp.added() == []


def test_without_helpers_left_the_launcher_removes_the_folder_itself(tmp_path, wine_temp, probe):
    """A helper that ended before the child: nothing of the job runs when
    the child ends, and the folder is gone when the launcher returns, with
    no waiter started for it."""
    helper_done = tmp_path / "helper-done"
    exe = probe_package(tmp_path)
    run = run_wine(exe, env=probe.env(helper(f"touch={windows_path(helper_done)}"),
                                      f"wait-file={windows_path(helper_done)}", "sleep=2000", "exit=5"), timeout=60)
    assert run.returncode == 5, run.stderr
    assert not folder_of(probe).exists()
    assert waiters(exe) == []
    assert wine_temp.added() == []


# --- Ctrl+C ends the tree --------------------------------------------------------

def start_with_status(exe, tmp_path, env):
    """Starts the package from a console program that reports its whole
    32-bit status (Wine's own exit code keeps only the low byte)."""
    status = tmp_path / "status.txt"
    process = subprocess.Popen(["wine", str(EXIT_STATUS), windows_path(status), windows_path(exe)],
                               env=wine_env(env), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    return process, status


def ctrl_c(exe, folder, child_too=False):
    """Ctrl+C in the console the package runs in. Wine turns SIGINT into
    CTRL_C_EVENT for the one process that gets it; a console hands the event
    to every process attached to it. So SIGINT goes to the launcher (the
    process that maps the package) and, with child_too, to its child (it runs
    from the folder and its argument 0 is the package). A detached helper is
    attached to no console and gets nothing."""
    launcher = [pid for pid in processes_running(exe) if WAITER_FLAG not in command_line(pid)]
    child = [pid for pid in processes_running(folder) if command_line(pid).startswith(windows_path(exe).encode())]
    assert len(launcher) == 1 and len(child) == 1, (launcher, child)
    os.kill(launcher[0], signal.SIGINT)
    if child_too:
        # A moment later: a child that ends before its launcher has had the
        # event at all ends an ordinary run, whose status is the child's.
        time.sleep(1)
        os.kill(child[0], signal.SIGINT)


def interrupt_when_ready(exe, process, probe, ready, child_too=False):
    """Ctrl+C to the launcher (and its child too) once the child has made
    ready; waits for the launcher's end and checks that nothing of the
    package still runs. Returns the run's folder."""
    folder = None
    try:
        assert wait_for(ready.exists, timeout=60), process.communicate(timeout=60)
        folder = folder_of(probe)
        ctrl_c(exe, folder, child_too)
        process.wait(timeout=60)
    finally:
        if process.poll() is None:
            process.kill()
        stragglers = left_running(exe, folder)
    assert stragglers == [], "processes of the package still ran"
    return folder


def test_interrupt_ends_the_helpers_the_program_started(tmp_path, wine_temp, probe):
    """A helper that sleeps and would then leave a mark: the launcher gives
    the whole tree its grace, then ends every process of it, removes the
    folder, and ends with STATUS_CONTROL_C_EXIT."""
    helper_ready, helper_done, ready = tmp_path / "helper-ready", tmp_path / "helper-done", tmp_path / "ready"
    exe = probe_package(tmp_path)
    process, status = start_with_status(exe, tmp_path, probe.env(
        helper(f"touch={windows_path(helper_ready)}", "sleep=60000", f"touch={windows_path(helper_done)}"),
        f"wait-file={windows_path(helper_ready)}", f"touch={windows_path(ready)}", "sleep=60000"))
    folder = interrupt_when_ready(exe, process, probe, ready)
    assert int(status.read_text(), 16) == STATUS_CONTROL_C_EXIT
    assert not helper_done.exists()
    assert not folder.exists()
    assert wine_temp.added() == []


@pytest.mark.parametrize("actions, child_too", [
    # Terminated once the grace is over.
    (("ignore-ctrl", "sleep=60000"), False),
    # Ends by itself within the grace, with status 0.
    (("sleep=3000", "exit=0"), False),
    # Gets the event too, and ends at once with status 0, as a program that
    # catches Ctrl+C to end cleanly does.
    (("exit-on-ctrl=0", "sleep=60000"), True),
], ids=["ignores-ctrl", "ends-within-the-grace", "ends-at-ctrl-c"])
def test_interrupted_runs_end_with_status_control_c_exit(tmp_path, wine_temp, probe, actions, child_too):
    """Whatever the child makes of Ctrl+C, the run was interrupted: the
    launcher says so in its status (not the child's 0), with the folder gone
    and nothing of the package left running."""
    ready = tmp_path / "ready"
    exe = probe_package(tmp_path)
    process, status = start_with_status(exe, tmp_path, probe.env(f"touch={windows_path(ready)}", *actions))
    folder = interrupt_when_ready(exe, process, probe, ready, child_too)
    assert int(status.read_text(), 16) == STATUS_CONTROL_C_EXIT
    assert not folder.exists()
    assert wine_temp.added() == []


# --- the end of the session --------------------------------------------------------

def wait_for_windows(desktop, *classes):
    """Waits (up to 60 s each) for top-level windows of the given classes."""
    found = subprocess.run(["wine", str(PROBE)], env=wine_env({
        "DISPLAY": desktop.display, "PROBE_ACTIONS": ";".join(f"wait-window={name}" for name in classes)}),
        stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
    assert found.returncode == 0, found.stderr


def end_session(desktop):
    """Wine's end of a session: for each process with windows, in the order
    of their process ids, WM_QUERYENDSESSION and WM_ENDSESSION to its
    windows, then TerminateProcess if it still runs."""
    return subprocess.Popen(["wine", "wineboot", "--end-session", "--shutdown"],
                            env=wine_env({"DISPLAY": desktop.display}), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def start_on(desktop, exe, env):
    return subprocess.Popen(["wine", str(exe)], env=wine_env({"DISPLAY": desktop.display, **env}),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


ASKED = re.compile(r"asked 1 0x[0-9A-F]+")


@pytest.mark.parametrize("kind", sorted(STUBS))
def test_end_of_session_asks_the_child_and_never_ends_it(tmp_path, wine_temp, desktop, probe, kind):
    """The child has a window that takes 1.5 s to save at WM_ENDSESSION. The
    launcher never ends it: it is asked, and saves. Wine asks processes in
    the order of their ids, which it reuses: the launcher comes before its
    child or after it."""
    ready, log = tmp_path / "ready", tmp_path / "log.txt"
    exe = probe_package(tmp_path, stub=STUBS[kind])
    launcher = start_on(desktop, exe, probe.env(f"touch={windows_path(ready)}", f"window={windows_path(log)},1500"))
    folder = None
    ending = None
    try:
        assert wait_for(lambda: ready.exists() or launcher.poll() is not None, timeout=60)
        assert ready.exists(), launcher.communicate()
        folder = folder_of(probe)
        # The launcher's hidden window comes a second after the start.
        wait_for_windows(desktop, "ProbeWindow", "OnefileSessionEnd")
        ending = end_session(desktop)
        launcher.wait(timeout=60)
        ending.wait(timeout=60)
    finally:
        for process in (launcher, ending):
            if process is not None and process.poll() is None:
                process.kill()
        left_running(exe, folder)
    lines = log.read_text().splitlines() if log.exists() else []
    assert any(ASKED.fullmatch(line) for line in lines) and lines[-1:] == ["saved"], lines
    assert "closed" not in lines
    # Asked first, the launcher ended while its child still ran: the folder
    # was left alone. (Asked after its child, which wineboot has ended by
    # then, it may find the child gone and remove the folder, or end before
    # it has seen that.)
    report = probe.report()
    if int(report["parent"]) < report["pid"]:
        assert (folder / "probe.exe").exists(), "removed while the child still ran"


@pytest.mark.parametrize("kind", sorted(STUBS))
def test_restart_managers_close_closes_the_windows_and_the_run_ends_as_usual(tmp_path, wine_temp, desktop, probe,
                                                                              kind):
    """WM_ENDSESSION with ENDSESSION_CLOSEAPP, as Restart Manager sends it to
    close one program while the session goes on: the launcher asks the
    child's windows to close; the child ends by itself, and the launcher
    with its status, removing the folder."""
    log = tmp_path / "log.txt"
    exe = probe_package(tmp_path, stub=STUBS[kind])
    launcher = start_on(desktop, exe, probe.env(f"window={windows_path(log)},0", "exit=9"))
    try:
        sender = subprocess.run(["wine", str(PROBE)], env=wine_env({
            "DISPLAY": desktop.display,
            "PROBE_ACTIONS": "wait-window=ProbeWindow;send-end-session=OnefileSessionEnd,0x1"}),
            stdin=subprocess.DEVNULL, capture_output=True, timeout=240)
        assert sender.returncode == 0, sender.stderr
        assert sender.stdout.splitlines()[0] == b"query 1", sender.stdout
        launcher.wait(timeout=60)
    finally:
        if launcher.poll() is None:
            launcher.kill()
        left_running(exe, folder_of(probe) if probe.report_path.exists() else None)
    assert launcher.returncode == 9, launcher.stderr.read()
    assert (log.read_text().splitlines() if log.exists() else []) == ["closed"]
    assert not folder_of(probe).exists()
    assert wine_temp.added() == []


def test_end_of_session_while_a_fatal_error_box_is_up_ends_the_launcher(tmp_path, wine_temp, desktop):
    """The child cannot be started (a disk step) and the windowed launcher,
    with nobody to read its streams, shows the error in a box; the session
    ends meanwhile. Nothing waits on the box: the launcher ends."""
    exe = tmp_path / "My App.exe"
    package(tmp_path, record("readme.txt", b"not a program") + END, name=exe.name, stub=WINDOWED_LAUNCHER)
    process, status = start_from_desktop(desktop, exe, tmp_path)
    ending = None
    try:
        wait_for_windows(desktop, "#32770", "OnefileSessionEnd")
        started = time.monotonic()
        ending = end_session(desktop)
        ended = wait_for(lambda: process.poll() is not None, timeout=60, interval=0.1)
        took = time.monotonic() - started
        assert ended and took < 15, took
        ending.wait(timeout=60)
    finally:
        for running in (process, ending):
            if running is not None and running.poll() is None:
                running.kill()
        left_running(exe)


# --- a short run sweeps -------------------------------------------------------------

def test_a_short_run_removes_an_old_leftover(tmp_path, wine_temp, probe):
    """A folder an earlier start left (its launcher no longer runs, over an
    hour old) goes at the end of a run whose child ends at once."""
    leftover = WINE_TEMP / f"onefile_4000000003_{filetime_now() - 2 * HOUR}"
    (leftover / "sub").mkdir(parents=True)
    for name in ("a.txt", "b.bin", "sub/c.txt"):
        (leftover / name).write_bytes(b"left over")
    (leftover / MARK_NAME).write_bytes(MARK_CONTENT)
    exe = probe_package(tmp_path)
    run = run_wine(exe, env=probe.env(), timeout=60)
    assert (run.returncode, run.stdout, run.stderr) == (0, b"", b"")
    assert not leftover.exists()
