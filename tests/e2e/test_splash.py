"""The splash screen of a packed launcher, as a user sees it on a private X
display: the picture centred on the screen with its transparency, the
feedback file that the child deletes to take it down (and what someone else
may have put at its name), and the launcher's supervision around it, read
from Wine's relay trace of the two calls that make it up (the waits on the
child and the feedback file checks)."""

import json
import os
import random
import re
import shutil
import subprocess
import time

import pytest

from conftest import (END, LAUNCHER, PE_TOOL, PREFIX, PROBE, RT_RCDATA, SPLASH_ID, WIN, WINE_TEMP, interrupt,
                      pack_folder, package, record, wait_for, windows_path, wine_env)
from screen import Xvfb, animated_png, filled, jpeg, png, wait_for_no_wine_desktop, wine_desktop_processes

EXIT_STATUS = WIN / "tests" / "programs" / "exit_status.exe"
INFINITE = 0xFFFFFFFF
POLL_MS = 50
WS_POPUP, WS_VISIBLE, WS_EX_LAYERED = 0x80000000, 0x10000000, 0x80000

OPAQUE = (0x20, 0x80, 0xC0, 255)
HALF = (200, 100, 50, 128)
CLEAR = (255, 255, 255, 0)
LOWER = (0x90, 0x30, 0x10, 255)
BAND = 40
PACKED = "packed.exe"


def picture():
    """120 x 80: an opaque, a half-transparent and a fully transparent
    (white) block side by side, over a band of another opaque colour, so
    that a flipped, unpremultiplied or channel-swapped picture shows."""
    upper = [[OPAQUE] * BAND + [HALF] * BAND + [CLEAR] * BAND for _ in range(BAND)]
    return png(upper + filled(3 * BAND, BAND, LOWER))


def premultiplied(colour):
    red, green, blue, alpha = colour
    return tuple(channel * alpha / 255 for channel in (red, green, blue))


def wine_reg_add(display, key, name, value):
    # Output not captured: a Wine started here may leave a wineserver that
    # holds on to it.
    subprocess.run(["wine", "reg", "add", key, "/v", name, "/d", value, "/f"],
                   env=wine_env({"DISPLAY": display.display}), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


@pytest.fixture(scope="module")
def display(tmp_path_factory):
    """The display, and a prefix whose desktop uses it. Wine's relay trace is
    limited to the two calls the supervision makes (written only for runs
    with WINEDEBUG=+relay), and the packed programs' windows are left
    unmanaged: the display has no window manager, and Wine would wait 2 s
    for one each time a window that had the focus is hidden, keeping the
    destroyed splash on the screen that long."""
    server = Xvfb()
    try:
        wait_for_no_wine_desktop(PREFIX)
        # Feedback files that children of earlier launchers left behind: one
        # of them may carry the process id a launcher gets now.
        for stale in WINE_TEMP.glob("onefile_*_splash_feedback.tmp"):
            stale.unlink()
        wine_reg_add(server, r"HKCU\Software\Wine\Debug", "RelayInclude", "WaitForSingleObject;PathFileExistsW")
        wine_reg_add(server, rf"HKCU\Software\Wine\AppDefaults\{PACKED}\X11 Driver", "Managed", "N")
        holder = hold_desktop(server, tmp_path_factory.mktemp("desktop"))
        try:
            yield server
        finally:
            holder.kill()
            holder.wait()
    finally:
        server.stop()


def hold_desktop(display, folder, attempts=3):
    """Brings up the prefix's desktop on the display and keeps it up for the
    module with a probe that sleeps, so the packed launchers find it running.
    Starting Wine's desktop process fails now and then ("failed to map the
    shared user data"), and a launcher that met such a failure would start
    without a splash for a reason of Wine's; here the start is retried."""
    for attempt in range(attempts):
        report = folder / f"window{attempt}.jsonl"
        holder = subprocess.Popen(
            ["wine", str(PROBE)], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=wine_env({"DISPLAY": display.display,
                          "PROBE_ACTIONS": f"splash-window={windows_path(report)};sleep=3600000"}))
        up = wait_for(lambda: (report.exists() and wine_desktop_processes(PREFIX)) or holder.poll() is not None,
                      timeout=60)
        if up and holder.poll() is None:
            return holder
        holder.kill()
        holder.wait()
        wait_for_no_wine_desktop(PREFIX)
    raise RuntimeError(f"the Wine desktop did not start on {display.display} in {attempts} attempts")


@pytest.fixture
def splash_run(tmp_path, display):
    runs = []

    def start(splash, actions, exe=None, paused=False, stub=LAUNCHER):
        runs.append(SplashRun(tmp_path, display, splash, actions, exe, paused, stub))
        return runs[-1]

    yield start
    for run in runs:
        run.end()


class SplashRun:
    """A packed probe with a splash picture, started under the display; the
    probe reports the splash window into a file and syncs with the test
    through marker files. A paused run is created suspended by
    exit_status.exe, which writes the launcher's process id to a file and
    lets it run once the test releases the mark "go"."""

    def __init__(self, tmp_path, display, splash, actions, exe=None, paused=False, stub=LAUNCHER):
        self.windows_report = tmp_path / "windows.jsonl"
        self.tmp_path = tmp_path
        if exe is None:
            exe = package(tmp_path, record("probe.exe", PROBE.read_bytes()) + END, splash=splash, name=PACKED,
                          stub=stub)
        self.exe = exe
        actions = [a.replace("REPORT", windows_path(self.windows_report)) for a in actions]
        self.marks = [tmp_path / m for a in actions for m in re.findall(r"MARK\((\w+)\)", a)]
        actions = [re.sub(r"MARK\((\w+)\)", lambda m: windows_path(tmp_path / m.group(1)), a) for a in actions]
        env = wine_env({"DISPLAY": display.display, "WINEDEBUG": "+relay",
                        "PROBE_REPORT": windows_path(tmp_path / "report.json"), "PROBE_ACTIONS": ";".join(actions)})
        # The trace goes to a file: a pipe that nobody reads while the test
        # waits would stall the launcher once it is full.
        self.output = tmp_path / "output.txt"
        command = ["wine", str(exe)]
        self.pid_file, self.status_file = tmp_path / "pid.txt", tmp_path / "status.txt"
        if paused:
            self.marks.append(tmp_path / "go")
            command = ["wine", str(EXIT_STATUS), "--paused", windows_path(self.pid_file), windows_path(tmp_path / "go"),
                       windows_path(self.status_file), windows_path(exe)]
        with open(self.output, "wb") as output:
            self.process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=output,
                                            stderr=subprocess.STDOUT)

    def paused_pid(self):
        """The paused launcher's process id, once exit_status.exe wrote it."""
        written = lambda: self.pid_file.exists() and self.pid_file.read_text().endswith("\n")
        assert wait_for(lambda: written() or self.process.poll() is not None, timeout=60), "no process id"
        if not written():
            self.finish()
            pytest.fail(f"the run ended with {self.process.returncode} before it started:\n{self.messages()}")
        return int(self.pid_file.read_text())

    def paused_status(self):
        """The launcher's exit status, from exit_status.exe."""
        return int(self.status_file.read_text(), 16)

    def wait_for(self, mark):
        path = self.tmp_path / mark
        assert wait_for(lambda: path.exists() or self.process.poll() is not None, timeout=60, interval=0.005), mark
        if not path.exists():
            self.finish()
            pytest.fail(f"the run ended with {self.process.returncode} before {mark}:\n{self.messages()}")

    def release(self, mark):
        (self.tmp_path / mark).touch()

    def end(self):
        """Lets a run that a failed test left behind go, so that its window
        does not show up in the next test."""
        if self.process.poll() is None:
            for mark in self.marks:
                mark.touch()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def finish(self):
        self.process.wait(timeout=60)
        self.log = self.output.read_bytes()
        return self.process.returncode

    def messages(self):
        """What the run wrote to standard error besides the relay trace."""
        lines = self.log.decode("utf-8", "replace").splitlines()
        return "\n".join(line for line in lines if not re.match(r"^\w+:(Call|Ret|trace:relay)", line))

    def windows(self):
        return [json.loads(line) for line in self.windows_report.read_text().splitlines()]

    def launcher_pid(self):
        return int(json.loads((self.tmp_path / "report.json").read_text())["parent"])

    def supervision(self):
        """The launcher's waits on the child (("wait", time-out)) and feedback
        file checks (("check", exists)) in the order it made them."""
        return supervision(self.log.decode("utf-8", "replace"), self.launcher_pid())


def supervision(trace, launcher_pid):
    feedback = f"onefile_{launcher_pid}_splash_feedback.tmp"
    call = re.compile(r"^(\w+):Call [\w.]+\.(WaitForSingleObject|PathFileExistsW)\((.*)\) ret=")
    ret = re.compile(r"^(\w+):Ret  [\w.]+\.PathFileExistsW\(\) retval=(\w+)")
    thread = child = None
    events, depth = [], 0
    for line in trace.splitlines():
        match = call.match(line)
        if match and match.group(2) == "WaitForSingleObject":
            handle, timeout = (int(x, 16) for x in match.group(3).split(","))
            if thread is None and timeout == POLL_MS:
                thread, child = match.group(1), handle
            if match.group(1) == thread and handle == child:
                events.append(("wait", timeout))
        elif match and feedback in match.group(3) and match.group(1) == thread:
            depth += 1
        elif depth and (match := ret.match(line)) and match.group(1) == thread:
            depth -= 1
            if depth == 0:
                events.append(("check", int(match.group(2), 16) != 0))
    return events


def centred(work, width, height):
    left, top, right, bottom = work
    x = left + int((right - left - width) / 2)
    y = top + int((bottom - top - height) / 2)
    return [x, y, x + width, y + height]


def test_splash_shows_centred_with_its_alpha_until_the_child_deletes_the_feedback_file(
        wine_temp, splash_run, display, stub):
    run = splash_run(picture(), [
        "splash-window=REPORT", "touch=MARK(shown)", "wait-file=MARK(seen)",
        "delete-feedback", f"sleep={6 * POLL_MS}", "splash-window=REPORT", "touch=MARK(deleted)",
        "wait-file=MARK(done)"], stub=stub)
    run.wait_for("shown")
    shown = run.windows()[0]
    assert shown["found"] and shown["visible"]
    assert shown["style"] & (WS_POPUP | WS_VISIBLE | 0x80) == WS_POPUP | WS_VISIBLE | 0x80
    assert shown["ex_style"] & WS_EX_LAYERED
    rect = shown["rect"]
    assert rect == centred(shown["work"], 3 * BAND, 2 * BAND)

    left, top = rect[0], rect[1]
    middle = BAND // 2
    # The X server shows what Wine sends it a moment later.
    wait_for(lambda: display.pixel(left + middle, top + middle) != (0, 0, 0), timeout=10, interval=0.005)
    seen = {name: display.pixel(left + x, top + y) for name, x, y in [
        ("opaque", middle, middle), ("half", BAND + middle, middle), ("clear", 2 * BAND + middle, middle),
        ("lower", BAND + middle, BAND + middle)]}
    # The root window is black, so what shows is the premultiplied colour.
    assert seen["opaque"] == OPAQUE[:3]
    assert all(abs(a - b) <= 1 for a, b in zip(seen["half"], premultiplied(HALF))), seen["half"]
    assert seen["clear"] == (0, 0, 0)
    assert seen["lower"] == LOWER[:3]
    assert display.pixel(left - 1, top - 1) == (0, 0, 0)

    feedback = WINE_TEMP / f"onefile_{run.launcher_pid()}_splash_feedback.tmp"
    assert feedback.stat().st_size == 0

    run.release("seen")
    run.wait_for("deleted")
    gone = run.windows()[1]
    assert not (gone["found"] and gone["visible"]), gone
    black = [[(0, 0, 0)] * (3 * BAND)] * (2 * BAND)
    wait_for(lambda: display.pixels(left, top, 3 * BAND, 2 * BAND) == black, timeout=10, interval=0.005)
    assert display.pixels(left, top, 3 * BAND, 2 * BAND) == black
    run.release("done")
    assert run.finish() == 0, run.messages()

    # Polled every 50 ms while the file was there; one check found it gone,
    # and from then on a single wait without a time-out.
    events = run.supervision()
    polls = events.index(("check", False)) // 2
    assert polls >= 1, events
    assert events == [("wait", POLL_MS), ("check", True)] * polls + [
        ("wait", POLL_MS), ("check", False), ("wait", INFINITE)]
    assert wine_temp.added() == []


def test_feedback_file_the_child_keeps_is_gone_after_the_run(wine_temp, splash_run):
    """The splash waited on the file the whole run (every check found it);
    the launcher deletes it at the end, and the temporary folder is as it
    was."""
    run = splash_run(picture(), ["splash-window=REPORT", f"sleep={3 * POLL_MS}", "exit=7"])
    assert run.finish() == 7, run.messages()
    assert run.windows()[0]["visible"]
    events = run.supervision()
    assert events and set(events) <= {("wait", POLL_MS), ("check", True)}
    assert ("check", True) in events
    assert wine_temp.added() == []


def test_feedback_file_is_gone_after_an_interrupt_ends_the_run(wine_temp, splash_run):
    """An interrupt whose clean-up ends the run (the child ignores it and is
    ended after its grace) ends the launcher by ExitProcess: the event's
    clean-up deletes the feedback file itself."""
    run = splash_run(picture(), ["splash-window=REPORT", "ignore-ctrl", "touch=MARK(shown)", "sleep=60000"])
    run.wait_for("shown")
    assert (WINE_TEMP / f"onefile_{run.launcher_pid()}_splash_feedback.tmp").exists()
    interrupt(run.process)
    run.finish()
    assert run.process.returncode & 0xFF == 0x3A, run.messages()
    assert wine_temp.added() == []


def test_file_put_at_the_feedback_name_after_the_child_deleted_it_stays(wine_temp, splash_run):
    """Once the child has deleted the launcher's feedback file, the name is
    anyone's: what stands there at the end is not the file the launcher made,
    and it stays. The other file is made while the launcher's still exists
    and renamed into place, so that it cannot be given the deleted file's
    inode (Wine's file index) again."""
    other = WINE_TEMP / f"onefile_other_{os.getpid()}.tmp"
    other.write_bytes(b"someone else's")
    try:
        run = splash_run(picture(), ["splash-window=REPORT", "delete-feedback", "touch=MARK(deleted)",
                                     "wait-file=MARK(planted)", "exit=3"])
        run.wait_for("deleted")
        feedback = WINE_TEMP / f"onefile_{run.launcher_pid()}_splash_feedback.tmp"
        assert not feedback.exists()
        other.rename(feedback)
        run.release("planted")
        assert run.finish() == 3, run.messages()
        assert run.windows()[0]["visible"]
        assert feedback.read_bytes() == b"someone else's"
        assert wine_temp.added() == [feedback.name]
    finally:
        other.unlink(missing_ok=True)


def packed_probe(tmp_path, *options):
    """The probe packed by the packer with the splash picture."""
    (tmp_path / "app").mkdir()
    (tmp_path / "app" / "probe.exe").write_bytes(PROBE.read_bytes())
    (tmp_path / "splash.png").write_bytes(picture())
    return pack_folder(tmp_path / "app", "probe.exe", tmp_path / PACKED, "-q", "--splash", tmp_path / "splash.png",
                       *options)


@pytest.mark.parametrize("until", [None, "window"])
def test_program_window_ends_the_splash_only_when_packed_splash_until_window(until, tmp_path, wine_temp, splash_run,
                                                                              display):
    """A program that never deletes the feedback file: its first visible
    window takes the splash down when packed --splash-until window, and
    leaves it up otherwise. The window is the child's; a helper it spawned
    (in the same job) says when it shows and closes it."""
    exe = packed_probe(tmp_path, *(["--splash-until", until] if until else []))
    run = splash_run(None, [
        "splash-window=REPORT", "touch=MARK(before)", "wait-file=MARK(go)",
        "spawn=wait-window=ProbeWindow|touch=MARK(shown)|wait-file=MARK(checked)|close-window=ProbeWindow",
        f"window={windows_path(tmp_path / 'window.log')},0", "exit=5"], exe)
    run.wait_for("before")
    shown = run.windows()[0]
    assert shown["visible"]
    inside = (shown["rect"][0] + BAND // 2, shown["rect"][1] + BAND // 2)
    splash_up = lambda: display.pixel(*inside) == OPAQUE[:3]
    assert wait_for(splash_up, timeout=10, interval=0.005)
    # No window yet, and the feedback file stays: the splash stays.
    time.sleep(6 * POLL_MS / 1000)
    assert splash_up()

    run.release("go")
    run.wait_for("shown")
    if until == "window":
        assert wait_for(lambda: display.pixel(*inside) == (0, 0, 0), timeout=10, interval=0.005)
    else:
        time.sleep(10 * POLL_MS / 1000)
        assert splash_up()
    run.release("checked")
    assert run.finish() == 5, run.messages()
    # The program never deleted the feedback file; the launcher did, at the
    # end of the run.
    assert wine_temp.added() == []


def test_feedback_file_still_ends_a_splash_until_window_before_any_window(wine_temp, splash_run, tmp_path):
    run = splash_run(None, ["splash-window=REPORT", "delete-feedback", f"sleep={6 * POLL_MS}",
                            "splash-window=REPORT", "exit=5"], packed_probe(tmp_path, "--splash-until", "window"))
    assert run.finish() == 5, run.messages()
    shown, gone = run.windows()
    assert shown["visible"]
    assert not (gone["found"] and gone["visible"]), gone
    assert wine_temp.added() == []


# What someone who can write to the temporary folder put at the feedback
# file's name, once the launcher's process id was known.
PLANTED = ["link-to-a-file", "link-to-nothing", "hard-link", "leftover-file", "other-users-file"]


@pytest.mark.parametrize("planted", PLANTED)
def test_what_is_at_the_feedback_file_name_is_not_followed(planted, wine_temp, splash_run):
    """The launcher's feedback file is the one thing it writes outside its
    own folder, at a name anyone can predict. A link there is neither
    followed nor removed: the file it leads to keeps its bytes, a missing
    one is not made. Only a plain leftover file of the user's, of one name,
    is replaced by the launcher's own, which goes at the end of the run
    since the child never deletes it. Whatever else stands there, the
    splash does not wait on it (the child might be unable to delete it): it
    ends at the first check, as when the feedback file cannot be made.
    Another user's file is made by giving it another Unix owner, which Wine
    shows as another owner."""
    victim = WINE_TEMP.parent / f"onefile_victim_{os.getpid()}.txt"
    missing = WINE_TEMP.parent / f"onefile_missing_{os.getpid()}.txt"
    victim.write_bytes(b"not yours")
    try:
        run = splash_run(picture(), ["splash-window=REPORT", "exit=7"], paused=True)
        feedback = WINE_TEMP / f"onefile_{run.paused_pid()}_splash_feedback.tmp"
        if planted == "link-to-a-file":
            feedback.symlink_to(victim)
        elif planted == "link-to-nothing":
            feedback.symlink_to(missing)
        elif planted == "hard-link":
            os.link(victim, feedback)
        else:
            feedback.write_bytes(b"stale")
            if planted == "other-users-file":
                if os.geteuid() != 0:
                    pytest.skip("giving a file another owner needs root")
                os.chown(feedback, 12345, 12345)
        run.release("go")
        assert run.finish() == 0, run.messages()
        assert run.paused_status() == 7, run.messages()
        if planted == "leftover-file":
            assert run.windows()[0]["visible"]

        assert victim.read_bytes() == b"not yours"
        assert not missing.exists()
        if planted.startswith("link"):
            assert feedback.is_symlink() and feedback.readlink() == (victim if planted == "link-to-a-file" else missing)
        elif planted == "hard-link":
            assert feedback.stat().st_ino == victim.stat().st_ino and feedback.read_bytes() == b"not yours"
        elif planted == "other-users-file":
            assert feedback.read_bytes() == b"stale"
        if planted == "leftover-file":
            # The splash waited on the launcher's own file, gone by now.
            assert ("check", True) in run.supervision()
            assert not feedback.exists() and wine_temp.added() == []
        else:
            assert wine_temp.added() == [feedback.name]
    finally:
        victim.unlink()
        missing.unlink(missing_ok=True)


def resource_sizes(exe):
    listing = subprocess.run([str(PE_TOOL), "list", str(exe)], check=True, capture_output=True, text=True).stdout
    return {int(f[1]): int(f[3]) for f in (line.split() for line in listing.splitlines()) if int(f[0]) == RT_RCDATA}


@pytest.mark.parametrize("splash", [
    pytest.param(None, id="no-resource-28"),
    pytest.param(b"", id="zero-bytes"),
    pytest.param(jpeg, id="jpeg"),
    pytest.param(random.Random(28).randbytes(600), id="random-bytes"),
])
def test_unusable_picture_gives_no_window_no_feedback_file_and_no_polling(
        splash, wine_temp, splash_run):
    if callable(splash):
        splash = splash()
    run = splash_run(splash, ["splash-window=REPORT", f"sleep={4 * POLL_MS}"])
    assert run.finish() == 0, run.messages()
    assert resource_sizes(run.exe).get(SPLASH_ID) == (None if splash is None else len(splash))
    assert not run.windows()[0]["found"]
    assert wine_temp.added() == []
    events = run.supervision()
    assert events[0] == ("wait", POLL_MS)
    assert set(events[1:]) <= {("wait", INFINITE)}


def test_animated_png_counts_as_one_frame_and_shows_its_first_frame(wine_temp, splash_run, display):
    # The PNG decoder ignores the animation chunks: an APNG is the one
    # picture of its default image, here the first of two frames.
    first, second = filled(40, 30, (255, 0, 0, 255)), filled(40, 30, (0, 0, 255, 255))
    run = splash_run(animated_png(first, second),
                    ["splash-window=REPORT", "touch=MARK(shown)", "wait-file=MARK(seen)"])
    run.wait_for("shown")
    window = run.windows()[0]
    assert window["visible"] and window["rect"] == centred(window["work"], 40, 30)
    assert display.pixel(window["rect"][0] + 20, window["rect"][1] + 15) == (255, 0, 0)
    run.release("seen")
    assert run.finish() == 0


def test_cached_package_shows_the_splash_on_a_later_start(tmp_path, wine_temp, splash_run, stub):
    """A later start of a --cache package runs nothing from the attached
    data, and still shows the splash until the child deletes the file."""
    (tmp_path / "app").mkdir()
    (tmp_path / "app" / "probe.exe").write_bytes(PROBE.read_bytes())
    (tmp_path / "splash.png").write_bytes(picture())
    # Under the user's local application data: the launcher keeps no cache
    # where other users may write (the world-writable /tmp, Z:\\tmp).
    cache = (PREFIX / "drive_c" / "users" / os.environ.get("USER", "root") / "AppData" / "Local" / "onefile-tests" /
             tmp_path.name)
    shutil.rmtree(cache, ignore_errors=True)
    exe = pack_folder(tmp_path / "app", "probe.exe", tmp_path / PACKED, "-q", "--splash", tmp_path / "splash.png",
                      "--cache-dir", "{CACHE_DIR}\\onefile-tests\\" + tmp_path.name + "\\{DIGEST}", stub=stub)
    try:
        check_cached_splash(exe, cache, tmp_path, wine_temp, splash_run)
    finally:
        shutil.rmtree(cache, ignore_errors=True)


def check_cached_splash(exe, cache, tmp_path, wine_temp, splash_run):
    first = splash_run(None, ["delete-feedback"], exe)
    assert first.finish() == 0, first.messages()
    [folder] = [entry for entry in cache.iterdir() if entry.is_dir()]

    later = splash_run(None, ["splash-window=REPORT", "touch=MARK(shown)", "wait-file=MARK(seen)",
                              "delete-feedback", f"sleep={6 * POLL_MS}", "splash-window=REPORT"], exe)
    later.wait_for("shown")
    feedback = WINE_TEMP / f"onefile_{later.launcher_pid()}_splash_feedback.tmp"
    assert feedback.stat().st_size == 0
    later.release("seen")
    assert later.finish() == 0, later.messages()
    shown, gone = later.windows()
    assert shown["visible"] and shown["rect"] == centred(shown["work"], 3 * BAND, 2 * BAND)
    assert not (gone["found"] and gone["visible"])
    assert json.loads((tmp_path / "report.json").read_text())["module_path"].endswith(folder.name + "\\probe.exe")
    assert later.supervision()[-3:] == [("wait", POLL_MS), ("check", False), ("wait", INFINITE)]
    assert wine_temp.added() == []
