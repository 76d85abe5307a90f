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
from dataclasses import dataclass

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


# --- the swap ------------------------------------------------------------------

_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
RENAME_EXCHANGE = 2
AT_FDCWD = -100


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


def swap_package(tmp_path, count):
    """The probe first, then count files of 4 KiB of incompressible bytes
    (unpacking them is what leaves the time to swap). Returns the package
    and its files."""
    files = {"probe.exe": PROBE.read_bytes()}
    files.update((f"rest{i:05d}.bin", os.urandom(4096)) for i in range(count))
    stream = b"".join(record(name, data) for name, data in files.items()) + END
    return package(tmp_path, stream, name=f"swap-{count}.exe"), files


@dataclass
class SwapRun:
    status: int
    stdout: bytes
    stderr: bytes
    in_time: bool  # the last file was not yet there when the names were swapped
    away: object  # where the launcher's folder was renamed to


def run_with_swap(tmp_path, wine_temp, exe, last, attacker, env):
    """Runs exe; once its per-run folder appears and its program is written
    whole, the folder is renamed away and a link to attacker is put at its
    name. last: the name of the package's last file."""
    away = WINE_TEMP / f"away-{tmp_path.name}"
    link = WINE_TEMP / f"link-{tmp_path.name}"
    os.symlink(attacker, link)
    process = start_wine(exe, env=env)
    try:
        names = []
        assert wait_for(lambda: names.extend(n for n in wine_temp.added() if RUN_FOLDER.fullmatch(n)) or names,
                        timeout=60, interval=0.001), "no per-run folder appeared"
        folder = WINE_TEMP / names[0]
        program = folder / "probe.exe"
        size = PROBE.stat().st_size
        assert wait_for(lambda: program.exists() and program.stat().st_size == size, timeout=60, interval=0.001)
        exchange(folder, link)
        os.rename(link, away)
        in_time = last not in os.listdir(away)
        stdout, stderr = process.communicate(timeout=120)
        return SwapRun(process.returncode, stdout, stderr, in_time, away)
    finally:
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
        exe, files = swap_package(tmp_path, count)
        run = run_with_swap(tmp_path, wine_temp, exe, list(files)[-1], attacker, env)
        if run.in_time:
            break
        shutil.rmtree(run.away, ignore_errors=True)
    else:
        pytest.fail("the swap never came before the last file was written")

    assert not proof.exists(), "the planted program ran, from " + proof.read_bytes().decode("utf-16-le")
    assert b"planted program ran" not in run.stdout
    assert not probe.report_path.exists(), "the launcher's own program ran from its renamed folder"
    assert listing(attacker) == planted_before
    assert (run.status, run.stdout, run.stderr) == (2, NOT_UNPACKED, b"")
    # As after any failure, what was unpacked stays: all of it, in the
    # folder the launcher made, renamed away.
    assert {name: data for name, data in listing(run.away).items() if name != MARK} == files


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
