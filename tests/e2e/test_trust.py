"""The per-run folder belongs to the launcher from its making to its end:
a folder renamed away while it is being unpacked, with a link put at its
name that leads to someone else's folder, gets none of the launcher's files
and never has their program started; and a temporary folder another user
controls is passed over for the user's own."""

import ctypes
import ctypes.util
import os
import re
import shutil
import struct
import time
from dataclasses import dataclass, field

import pytest

from conftest import END, PREFIX, PROBE, WIN, WINE_TEMP, linux_path, package, record, run_wine, start_wine, wait_for, \
    windows_path

PLANTED = WIN / "tests" / "programs" / "planted.exe"
NOT_UNPACKED = b"Error, the program to start is not the file that was unpacked.\r\n"
RUN_FOLDER = re.compile(r"onefile_(\d+)_(\d+)")
MARK = "onefile-run.mark"
LOCAL_APPDATA = PREFIX / "drive_c" / "users" / os.environ.get("USER", "root") / "AppData" / "Local"
RUNS = LOCAL_APPDATA / "onefile" / "runs"
NOBODY = 65534

needs_root = pytest.mark.skipif(os.geteuid() != 0, reason="giving a folder to another user needs root")


# --- watching a folder from Linux ---------------------------------------------

_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
IN_CLOSE_WRITE, IN_CREATE, IN_Q_OVERFLOW = 0x8, 0x100, 0x4000
RENAME_EXCHANGE = 2
AT_FDCWD = -100


class Written:
    """The names of the files closed after writing directly inside one
    folder, wherever it is renamed to (inotify follows the folder, not its
    name), read while the watch lasts."""

    def __init__(self, folder):
        self.fd = _libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        assert self.fd >= 0, os.strerror(ctypes.get_errno())
        if _libc.inotify_add_watch(self.fd, bytes(folder), IN_CLOSE_WRITE | IN_CREATE) < 0:
            os.close(self.fd)
            raise FileNotFoundError(folder)
        self.names = set()

    def read(self):
        while True:
            try:
                events = os.read(self.fd, 1 << 20)
            except BlockingIOError:
                return self.names
            offset = 0
            while offset < len(events):
                _, mask, _, length = struct.unpack_from("iIII", events, offset)
                name = events[offset + 16:offset + 16 + length].rstrip(b"\0").decode()
                offset += 16 + length
                assert not mask & IN_Q_OVERFLOW, "events were lost: read them more often"
                if mask & IN_CLOSE_WRITE:
                    self.names.add(name)

    def close(self):
        self.read()
        os.close(self.fd)


def exchange(a, b):
    """Swaps two names of one folder in a single step (Linux's
    renameat2 RENAME_EXCHANGE), so that no moment passes with neither at
    the name; os.rename and then a link where the file system has no
    exchange."""
    if _libc.renameat2(AT_FDCWD, bytes(a), AT_FDCWD, bytes(b), RENAME_EXCHANGE) == 0:
        return
    target = os.readlink(b)
    os.unlink(b)
    os.rename(a, b)
    os.symlink(target, a)


def listing(folder):
    """Every entry below folder with its bytes (None for a folder)."""
    found = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs:
            found[os.path.relpath(os.path.join(root, name), folder)] = None
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as data:
                found[os.path.relpath(path, folder)] = data.read()
    return found


# --- the swap ------------------------------------------------------------------

def rest_names(count):
    return [f"rest{i:05d}.bin" for i in range(count)]


def swap_package(tmp_path, count):
    """The probe first, then count files of 4 KiB of incompressible bytes
    (unpacking them is what leaves the time to swap), directly in the
    folder so that one watch sees them all."""
    records = [record("probe.exe", PROBE.read_bytes())] + [record(name, os.urandom(4096)) for name in rest_names(count)]
    return package(tmp_path, b"".join(records) + END, name=f"swap-{count}.exe")


@dataclass
class SwapRun:
    status: int
    stdout: bytes
    stderr: bytes
    in_time: bool  # the last file was not yet there when the names were swapped
    away: object  # where the launcher's folder was renamed to
    written: set = field(default_factory=set)  # files written in it, wherever it was


def run_with_swap(tmp_path, wine_temp, exe, attacker, count, env):
    """Runs exe; once its per-run folder appears and its program is written
    whole, the folder is renamed away and a link to attacker is put at its
    name. Returns what the run did."""
    away = WINE_TEMP / f"away-{tmp_path.name}"
    link = WINE_TEMP / f"link-{tmp_path.name}"
    os.symlink(attacker, link)
    process = start_wine(exe, env=env)
    watch = None
    try:
        names = []
        assert wait_for(lambda: names.extend(n for n in wine_temp.added() if RUN_FOLDER.fullmatch(n)) or names,
                        timeout=60, interval=0.001), "no per-run folder appeared"
        folder = WINE_TEMP / names[0]
        watch = Written(folder)
        program = folder / "probe.exe"
        size = len(PROBE.read_bytes())
        assert wait_for(lambda: program.exists() and program.stat().st_size == size, timeout=60, interval=0.001)
        exchange(folder, link)
        os.rename(link, away)
        in_time = rest_names(count)[-1] not in os.listdir(away)
        while process.poll() is None:
            watch.read()
            time.sleep(0.005)
        stdout, stderr = process.communicate(timeout=120)
        return SwapRun(process.returncode, stdout, stderr, in_time, away, watch.read())
    finally:
        if watch is not None:
            watch.close()
        if process.poll() is None:
            process.kill()
            process.wait()
        if os.path.lexists(link):
            os.unlink(link)


def test_a_run_folder_swapped_for_a_link_mid_unpack_starts_nothing(tmp_path, wine_temp, probe):
    """Someone who may rename entries of the temporary folder renames the
    run's folder away as soon as its program is written and puts a link to
    their own folder, which holds their program under the same name, in
    its place. The launcher goes on writing into its own folder (renamed,
    but the one it holds), starts neither program, says why and ends with
    status 2; the attacker's folder is left as it was. The package is made
    larger when the swap came too late to prove anything."""
    attacker = tmp_path / "attacker"
    attacker.mkdir()
    shutil.copyfile(PLANTED, attacker / "probe.exe")
    planted_before = listing(attacker)
    proof = tmp_path / "planted-ran"
    env = probe.env(PLANTED_PROOF=windows_path(proof))
    for count in (1000, 5000):
        run = run_with_swap(tmp_path, wine_temp, swap_package(tmp_path, count), attacker, count, env)
        if run.in_time:
            break
        shutil.rmtree(run.away, ignore_errors=True)
    else:
        pytest.fail("the swap never came before the last file was written")

    assert not proof.exists(), proof.read_bytes().decode("utf-16-le")
    assert b"planted program ran" not in run.stdout
    assert not probe.report_path.exists(), "the launcher's own program ran from its renamed folder"
    assert listing(attacker) == planted_before
    assert (run.status, run.stdout, run.stderr) == (2, NOT_UNPACKED, b"")
    assert set(rest_names(count)) <= run.written


# --- a temporary folder another user controls ------------------------------------

def give_to_another_user(folder):
    os.chown(folder, NOBODY, NOBODY)


def open_to_everyone(folder):
    os.chmod(folder, 0o1777)


@pytest.fixture(params=[give_to_another_user, open_to_everyone], ids=["another user's", "writable by everyone"])
def temp_others_control(request):
    """The Temp folder made another user's (Wine then reports another
    owner) or writable by everyone (Wine makes the DACL from the Unix
    mode: Everyone may then add entries), as /tmp is, for the test; given
    back as it was afterwards."""
    WINE_TEMP.mkdir(parents=True, exist_ok=True)
    before = os.stat(WINE_TEMP)
    request.param(WINE_TEMP)
    try:
        yield
    finally:
        os.chown(WINE_TEMP, before.st_uid, before.st_gid)
        os.chmod(WINE_TEMP, before.st_mode & 0o7777)


@needs_root
def test_a_temp_folder_others_control_is_passed_over_for_the_users_own(tmp_path, wine_temp, probe,
                                                                        temp_others_control):
    """The run goes on as ever, from a folder of the user's own local
    application data, removed at its end; nothing is made in Temp."""
    exe = package(tmp_path, record("probe.exe", PROBE.read_bytes()) + record("lib\\data.txt", b"data") + END)
    run = run_wine(exe, "an argument", env=probe.env("stdout=hello", "exit=7"))
    assert (run.returncode, run.stdout, run.stderr) == (7, b"hello\r\n", b"")
    report = probe.report()
    folder = linux_path(report["module_path"]).parent
    assert folder.parent == RUNS
    assert RUN_FOLDER.fullmatch(folder.name).group(1) == report["parent"]
    assert report["argv"][1:] == ["an argument"]
    assert report["binary"] == windows_path(exe)
    assert not folder.exists()
    assert wine_temp.added() == []
