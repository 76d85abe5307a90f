"""The Linux stub run natively on packages written by linux_packages.py:
what reaches the program, how the launcher ends, what it leaves on disk,
the sweep, and the one-line errors of damaged packages."""

import errno
import fcntl
import os
import pty
import re
import signal
import stat
import struct
import subprocess
import sys
import termios
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from linux_packages import (END, ENTRY, FILE_MODES, INDEX_MAGIC, NO_SWEEP, PACKAGE_SECTION, PROBE, RUN_MARK,
                            RUN_MARK_CONTENT, STUB, add_section, attached_data, entry_settings, package_bytes,
                            package_with, probe_files, record, sections_and_index, write_package)

pytestmark = pytest.mark.skipif(not STUB.exists() or not PROBE.exists(),
                                reason="the Linux stub and probe are built by scripts/build.sh")

# The launcher's lines on standard error, named after the package as it
# was started (every package here is "app").
HEADER_ERROR = b"app: couldn't find attached data header\n"
STRIPPED_ERROR = b"app: the package's data is gone: was it stripped?\n"
DECODE_ERROR = b"app: couldn't decode attached data\n"
UNSAFE_ERROR = b"app: unsafe file name in attached data\n"
ENTRY_ERROR = b"app: the package's program entry (resource 32) is damaged\n"
LAUNCH_ERROR = re.compile(rb"app: couldn't launch child: ([^\n]+)\n")
RUN_FOLDER = re.compile(r"onefile_\d+_\d+")
HOUR = 36_000_000_000  # FILETIME units
FILETIME_EPOCH = 11644473600


@pytest.fixture
def temp(tmp_path):
    """The launcher's TMPDIR: a private folder of the test's own."""
    folder = tmp_path / "temp"
    folder.mkdir(mode=0o700)
    return folder


def environment(temp, actions="report", names=(), **extra):
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TMPDIR": str(temp), "ONEFILE_PROBE": actions,
           "PROBE_ENV": ":".join(names)}
    env.update(extra)
    return env


def run(exe, temp, *args, actions="report", names=(), timeout=30, **extra):
    return subprocess.run([str(exe), *args], env=environment(temp, actions, names, **extra), cwd=temp.parent,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)


def parse_report(output):
    """The probe's report: its arguments, working folder and variables."""
    arguments, variables, cwd = [], {}, None
    for line in output.decode().splitlines():
        kind, _, rest = line.partition(" ")
        if kind == "arg":
            arguments.append(b"" if rest == "-empty-" else bytes.fromhex(rest))
        elif kind == "cwd":
            cwd = rest
        elif kind == "env":
            name, _, value = rest.partition(" ")
            variables[name] = None if value == "-" else b"" if value == "-empty-" else bytes.fromhex(value)
    return arguments, cwd, variables


def run_folders(temp):
    return sorted(p.name for p in temp.iterdir() if RUN_FOLDER.fullmatch(p.name))


def probe_package(tmp_path, *extra, sections=()):
    return write_package(tmp_path / "app", package_bytes(probe_files(*extra), sections))


def wait_gone(path, seconds):
    deadline = time.monotonic() + seconds
    while path.exists() and time.monotonic() < deadline:
        time.sleep(0.05)
    return not path.exists()


# --- what reaches the program ---------------------------------------------

ARGUMENTS = [
    ("none", []),
    ("spaces and an empty one", [b"a b", b"", b"c"]),
    ("bytes that are no UTF-8", [b"\xff\xfe", b"caf\xc3\xa9"]),
    ("quotes and backslashes", [b'"', b"a\\b\\", b"--x=1"]),
]


@pytest.mark.parametrize("arguments", [c[1] for c in ARGUMENTS], ids=[c[0] for c in ARGUMENTS])
def test_arguments_reach_the_program_as_given(tmp_path, temp, arguments):
    exe = probe_package(tmp_path)
    result = run(exe, temp, *arguments)
    assert result.returncode == 0, result.stderr
    received, _, _ = parse_report(result.stdout)
    program = Path(received[0].decode())
    assert program.parent.parent == temp and RUN_FOLDER.fullmatch(program.parent.name)
    assert program.name == "probe"
    assert received[1:] == arguments
    assert run_folders(temp) == []


def test_environment_names_the_launcher_and_the_package(tmp_path, temp):
    exe = probe_package(tmp_path)
    names = ("VORLIX_ONEFILE_PARENT", "VORLIX_ONEFILE_BINARY", "CALLER")
    process = subprocess.Popen([str(exe)], env=environment(temp, names=names, CALLER="kept"), cwd=tmp_path,
                               stdout=subprocess.PIPE)
    output, _ = process.communicate(timeout=30)
    assert process.returncode == 0
    _, cwd, variables = parse_report(output)
    assert variables == {"VORLIX_ONEFILE_PARENT": str(process.pid).encode(),
                         "VORLIX_ONEFILE_BINARY": str(exe).encode(), "CALLER": b"kept"}
    assert cwd == str(tmp_path)


def test_program_entry_expands_folders_and_sets_variables(tmp_path, temp):
    work = tmp_path / "work"
    work.mkdir()
    entry = entry_settings(arguments=["--app={APP_DIR}", "{exe_dir}", ""],
                           variables=[("REPLACED", "new"), ("REMOVED", ""), ("ADDED", "{APP_DIR}/x")],
                           folder="{EXE_DIR}/work")
    exe = probe_package(tmp_path, sections=[(ENTRY, entry)])
    result = run(exe, temp, "caller", actions="report", names=("REPLACED", "REMOVED", "ADDED"),
                 REPLACED="old", REMOVED="old")
    assert result.returncode == 0, result.stderr
    arguments, cwd, variables = parse_report(result.stdout)
    app_dir = os.path.dirname(arguments[0])
    assert arguments[1:] == [b"--app=" + app_dir, str(tmp_path).encode(), b"", b"caller"]
    assert variables == {"REPLACED": b"new", "REMOVED": None, "ADDED": app_dir + b"/x"}
    assert cwd == str(work)


CALLER_VARIABLES = [("PATHS", "{APP_DIR}/bin:${OLD}"), ("UNSET", "a${NOPE}b"),
                    ("SIGNS", "$$5 $x ${ ${1} ${OLD"), ("EMPTY", "${NOPE}")]


@pytest.mark.parametrize("marked", [True, False], ids=["marked", "packed before the mark"])
def test_variables_take_the_callers_only_when_marked(tmp_path, temp, marked):
    exe = probe_package(tmp_path, sections=[(ENTRY, entry_settings(variables=CALLER_VARIABLES,
                                                                   caller_variables=marked))])
    result = run(exe, temp, names=[name for name, _ in CALLER_VARIABLES], OLD="/usr/bin:/bin")
    assert result.returncode == 0, result.stderr
    arguments, _, variables = parse_report(result.stdout)
    app_dir = os.path.dirname(arguments[0])
    if marked:
        assert variables == {"PATHS": app_dir + b"/bin:/usr/bin:/bin", "UNSET": b"ab",
                             "SIGNS": b"$5 $x ${ ${1} ${OLD", "EMPTY": b""}
    else:
        assert variables == {"PATHS": app_dir + b"/bin:${OLD}", "UNSET": b"a${NOPE}b",
                             "SIGNS": b"$$5 $x ${ ${1} ${OLD", "EMPTY": b"${NOPE}"}


# --- how the launcher ends ------------------------------------------------

ENDINGS = [
    ("exit 0", "exit=0", 0),
    ("exit 1", "exit=1", 1),
    ("exit 255", "exit=255", 255),
    ("killed by SIGKILL", "kill=9", -signal.SIGKILL),
    ("killed by SIGTERM", "kill=15", -signal.SIGTERM),
    ("killed by SIGSEGV", "kill=11", -signal.SIGSEGV),
]


@pytest.mark.parametrize("actions,returncode", [c[1:] for c in ENDINGS], ids=[c[0] for c in ENDINGS])
def test_launcher_ends_as_the_program_did(tmp_path, temp, actions, returncode):
    exe = probe_package(tmp_path)
    result = run(exe, temp, actions=actions)
    assert result.returncode == returncode
    assert result.stdout == b"" and result.stderr == b""
    assert run_folders(temp) == []
    # Core dumps are off for the launcher's own end by the program's signal.
    assert not any(p.name.startswith("core") for p in tmp_path.iterdir())


def start_holding(exe, temp, actions="report,hold", **extra):
    """Starts the package; returns the process once the probe has reported,
    with its report."""
    process = subprocess.Popen([str(exe)], env=environment(temp, actions, **extra), cwd=temp.parent,
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    lines = []
    while True:
        line = process.stdout.readline()
        assert line, "the probe ended before it reported"
        lines.append(line)
        if line == b"ready\n":
            return process, parse_report(b"".join(lines))


# Every signal is passed on and the program decides; these end the probe.
SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2,
           signal.SIGALRM]


@pytest.mark.parametrize("number", SIGNALS, ids=[s.name for s in SIGNALS])
def test_signal_to_the_launcher_reaches_the_program(tmp_path, temp, number):
    exe = probe_package(tmp_path)
    process, (arguments, _, _) = start_holding(exe, temp)
    folder = Path(arguments[0].decode()).parent
    assert folder.is_dir()
    process.send_signal(number)
    assert process.wait(timeout=10) == -number
    assert not folder.exists() and run_folders(temp) == []


def test_program_that_handles_a_signal_goes_on_running(tmp_path, temp):
    """A server that reloads on SIGHUP (or ignores SIGTERM) is not killed
    for it later: nothing ends the program on its behalf."""
    exe = probe_package(tmp_path)
    process, _ = start_holding(exe, temp, actions="trap=1,trap=15,report,hold")
    for number in (signal.SIGHUP, signal.SIGTERM):
        process.send_signal(number)
        assert process.stdout.readline() == f"got {number}\n".encode()
    # Past the 5 s a Windows program gets after an interruption.
    time.sleep(6)
    assert process.poll() is None
    process.stdin.close()
    assert process.wait(timeout=10) == 0
    assert run_folders(temp) == []


@pytest.mark.parametrize("delay", [0.0, 0.02, 0.1, 0.3])
def test_interrupt_at_any_moment_ends_the_run_by_it_and_leaves_nothing(tmp_path, temp, delay):
    """Before, while or after unpacking: the launcher ends by the signal
    and no folder is left."""
    files = [(f"data/{i // 100}/{i}.bin", os.urandom(16384), False) for i in range(1500)]
    exe = probe_package(tmp_path, *files)
    process = subprocess.Popen([str(exe)], env=environment(temp, "hold"), cwd=tmp_path, stdin=subprocess.PIPE)
    time.sleep(delay)
    process.send_signal(signal.SIGTERM)
    assert process.wait(timeout=15) == -signal.SIGTERM
    assert run_folders(temp) == []


def start_on_terminal(exe, temp, actions):
    """Starts the package as the leader of a new session whose controlling
    terminal is a new pseudo-terminal; returns the process and the master."""
    master, slave = pty.openpty()

    def take_terminal():
        os.setsid()
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)

    process = subprocess.Popen([str(exe)], env=environment(temp, actions), cwd=temp.parent, stdin=slave,
                               stdout=slave, stderr=slave, preexec_fn=take_terminal)
    os.close(slave)
    return process, master


def read_until(master, text, seconds=10):
    seen = b""
    deadline = time.monotonic() + seconds
    while text not in seen:
        assert time.monotonic() < deadline, seen
        seen += os.read(master, 4096)
    return seen


def wait_stopped(pid, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        waited, status = os.waitpid(pid, os.WNOHANG | os.WUNTRACED)
        if waited == pid:
            return os.WIFSTOPPED(status)
        time.sleep(0.02)
    return False


def test_program_gets_the_terminal_and_its_keys(tmp_path, temp):
    exe = probe_package(tmp_path)
    process, master = start_on_terminal(exe, temp, "report,sleep=30")
    try:
        seen = read_until(master, b"ready")
        assert b"foreground yes" in seen
        # Ctrl-Z stops the program and, with it, the launcher; continued,
        # the launcher gives the terminal back to the program's group.
        os.write(master, b"\x1a")
        assert wait_stopped(process.pid, 10)
        assert os.tcgetpgrp(master) == process.pid
        os.kill(process.pid, signal.SIGCONT)
        deadline = time.monotonic() + 10
        while os.tcgetpgrp(master) == process.pid and time.monotonic() < deadline:
            time.sleep(0.02)
        # Ctrl-C goes to the foreground group: the program's.
        os.write(master, b"\x03")
        assert process.wait(timeout=10) == -signal.SIGINT
    finally:
        if process.poll() is None:
            process.kill()
        os.close(master)
    assert run_folders(temp) == []


# --- the folder -------------------------------------------------------------

def test_folder_and_files_are_private_with_their_modes(tmp_path, temp):
    exe = probe_package(tmp_path, ("data\\first.txt", b"old", False), ("bin/tool", b"#!/bin/sh\n", True),
                        ("data/first.txt", b"new", False), ("notes.txt", b"", False))
    process, (arguments, _, _) = start_holding(exe, temp)
    try:
        folder = Path(arguments[0].decode()).parent
        modes = {str(p.relative_to(folder)): stat.S_IMODE(p.lstat().st_mode) for p in folder.rglob("*")}
        assert stat.S_IMODE(folder.lstat().st_mode) == 0o700
        assert modes == {"probe": 0o700, "data": 0o700, "data/first.txt": 0o600, "bin": 0o700,
                         "bin/tool": 0o700, "notes.txt": 0o600, RUN_MARK: 0o600}
        assert (folder / "data" / "first.txt").read_bytes() == b"new"
        assert (folder / RUN_MARK).read_bytes() == RUN_MARK_CONTENT
    finally:
        process.stdin.close()
    assert process.wait(timeout=10) == 0
    assert run_folders(temp) == []


# Where the per-run folder goes, by the temporary folder's mode: a folder
# others may rename entries in is not trusted with it.
PARENTS = [
    ("private temporary folder", 0o700, {}, "temp"),
    ("sticky shared one", 0o1777, {}, "temp"),
    ("shared, not sticky: the runtime folder", 0o777, {"XDG_RUNTIME_DIR": "runtime"}, "runtime"),
    ("shared, no runtime folder: the cache's runs", 0o777, {"XDG_CACHE_HOME": "cache"}, "cache/onefile/runs"),
    ("shared, runtime folder shared too", 0o777, {"XDG_RUNTIME_DIR": "shared", "XDG_CACHE_HOME": "cache"},
     "cache/onefile/runs"),
]


@pytest.mark.parametrize("mode,variables,expected", [c[1:] for c in PARENTS], ids=[c[0] for c in PARENTS])
def test_folder_goes_where_its_name_is_safe(tmp_path, temp, mode, variables, expected):
    temp.chmod(mode)
    for name in ("runtime", "cache"):
        (tmp_path / name).mkdir(mode=0o700)
    (tmp_path / "shared").mkdir()
    (tmp_path / "shared").chmod(0o777)
    exe = probe_package(tmp_path)
    paths = {k: str(tmp_path / v) for k, v in variables.items()}
    result = run(exe, temp, **paths)
    assert result.returncode == 0, result.stderr
    folder = Path(parse_report(result.stdout)[0][0].decode()).parent
    assert folder.parent == tmp_path / expected
    if expected.endswith("runs"):
        assert stat.S_IMODE((tmp_path / expected).stat().st_mode) == 0o700
    assert not folder.exists()


UNTRUSTED_LINE = ("app: the temporary folder '{temp}' can't be trusted (another user may rename what is in "
                  "{failed}); set TMPDIR to a folder of your own\n")

# With HOME unset, when the temporary folder (or a folder above it) lets
# others rename its entries: the runtime folder, else <home>/.cache/onefile/runs
# with the home the password database gives, else nothing written and the
# line. Each case: the folders under the test's "t" with their modes (and
# those owned by another user), TMPDIR (None: unset), XDG_RUNTIME_DIR, the
# home in the password database (None: a home that does not exist), then
# where the run goes (None: the line) and the folder the line names as the
# one that failed ("it": the temporary folder itself).
TRUST = [
    ("shared, not sticky, no home: the line",
     {"temp": 0o777}, (), "temp", None, None, None, "it"),
    ("writable by its group, no home: the line",
     {"temp": 0o770}, (), "temp", None, None, None, "it"),
    ("another user's, no home: the line",
     {"temp": 0o755}, ("temp",), "temp", None, None, None, "it"),
    ("private below a shared folder, no home: the line",
     {"shared": 0o777, "shared/temp": 0o700}, (), "shared/temp", None, None, None, "shared"),
    ("private below a shared folder, a runtime folder: the runtime folder",
     {"shared": 0o777, "shared/temp": 0o700, "runtime": 0o700}, (), "shared/temp", "runtime", None, "runtime",
     None),
    ("private below a shared folder, the home: the home's runs",
     {"shared": 0o777, "shared/temp": 0o700, "home": 0o700}, (), "shared/temp", None, "home",
     "home/.cache/onefile/runs", None),
    ("shared, a runtime folder below a shared one, the home: the home's runs",
     {"temp": 0o777, "shared": 0o777, "shared/runtime": 0o700, "home": 0o700}, (), "temp", "shared/runtime",
     "home", "home/.cache/onefile/runs", None),
    ("shared, the home below a shared folder: the line",
     {"temp": 0o777, "shared": 0o777, "shared/home": 0o700}, (), "temp", None, "shared/home", None, "it"),
    ("TMPDIR unset: /tmp", {}, (), None, None, None, "/tmp", None),
]


def tree(folder):
    return sorted((str(p), p.lstat().st_mode) for p in folder.rglob("*"))


@pytest.fixture(scope="module")
def private_passwd():
    """Runs a command in a mount namespace of its own whose /etc/passwd is
    the file given: the launcher's user database without touching the
    machine's. Needs root and unshare."""
    if os.geteuid() != 0 or subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
        pytest.skip("a private /etc/passwd needs root and unshare -m")

    def command(passwd, exe):
        return ["unshare", "-m", "--propagation", "private", "sh", "-c", 'mount --bind "$0" /etc/passwd && exec "$1"',
                str(passwd), str(exe)]
    return command


@pytest.mark.parametrize("modes,others,tmpdir,runtime,home,goes,failed", [c[1:] for c in TRUST],
                         ids=[c[0] for c in TRUST])
def test_folder_never_goes_where_others_can_rename_it(tmp_path, private_passwd, modes, others, tmpdir, runtime,
                                                      home, goes, failed):
    exe = probe_package(tmp_path)
    base = tmp_path / "t"
    base.mkdir()
    for name, mode in modes.items():
        (base / name).mkdir()
        (base / name).chmod(mode)
    for name in others:
        os.chown(base / name, 65534, 65534)
    passwd = tmp_path / "passwd"
    passwd.write_text(f"root:x:0:0:root:{base / (home or 'missing')}:/bin/sh\n")
    env = environment(base / (tmpdir or "unused"))
    if tmpdir is None:
        del env["TMPDIR"]
    if runtime is not None:
        env["XDG_RUNTIME_DIR"] = str(base / runtime)
    before = tree(base)
    result = subprocess.run(private_passwd(passwd, exe), env=env, cwd=tmp_path, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, timeout=30)
    if goes is None:
        temp = base / tmpdir
        line = UNTRUSTED_LINE.format(temp=temp, failed="it" if failed == "it" else f"'{base / failed}'")
        assert (result.returncode, result.stdout, result.stderr.decode()) == (2, b"", line)
        assert tree(base) == before
        return
    assert result.returncode == 0, result.stderr
    folder = Path(parse_report(result.stdout)[0][0].decode()).parent
    assert folder.parent == base / goes
    assert RUN_FOLDER.fullmatch(folder.name) and not folder.exists()
    if goes.endswith("runs"):
        assert stat.S_IMODE((base / goes).stat().st_mode) == 0o700


def test_removal_takes_what_the_program_locked_down(tmp_path, temp):
    """A file the program made unreadable and a folder it made unwritable
    still go (the removal makes the user's own folders writable again)."""
    exe = probe_package(tmp_path)
    process, (arguments, _, _) = start_holding(exe, temp)
    folder = Path(arguments[0].decode()).parent
    os.chmod(folder / "probe", 0o000)
    (folder / "sub").mkdir(mode=0o500)
    process.stdin.close()
    assert process.wait(timeout=10) == 0
    assert wait_gone(folder, 2)


def test_processes_left_in_the_group_keep_the_folder_until_they_end(tmp_path, temp):
    exe = probe_package(tmp_path)
    result = run(exe, temp, actions="report,grandchild=1.5")
    assert result.returncode == 0
    folder = Path(parse_report(result.stdout)[0][0].decode()).parent
    assert folder.is_dir(), "removed while a process of the program still held it"
    assert wait_gone(folder, 10)
    assert run_folders(temp) == []


def test_helper_that_closed_every_descriptor_keeps_the_folder(tmp_path, temp):
    """A helper forked twice into a session of its own with every
    descriptor closed (as daemons and Python's subprocess start one) still
    finds its files; the caller, and a pipe it passed on, are let go at once."""
    exe = probe_package(tmp_path, ("data.txt", b"the helper's data", False))
    found = tmp_path / "found.txt"
    read_end, write_end = os.pipe()
    try:
        process = subprocess.Popen([str(exe)], env=environment(temp, f"report,helper=1.5:{found}"), cwd=tmp_path,
                                   stdout=subprocess.PIPE, pass_fds=(write_end,))
        os.close(write_end)
        output, _ = process.communicate(timeout=30)
        assert process.returncode == 0
        # The caller's own descriptor is at its end once the launcher is.
        assert os.read(read_end, 1) == b""
    finally:
        os.close(read_end)
    assert not found.exists(), "the launcher waited for the helper"
    folder = Path(parse_report(output)[0][0].decode()).parent
    assert folder.is_dir()
    deadline = time.monotonic() + 15
    while not found.exists() and time.monotonic() < deadline:
        time.sleep(0.05)
    assert wait_gone(folder, 10)
    assert found.read_bytes() == b"the helper's data"
    assert run_folders(temp) == []


def test_program_that_cannot_be_started(tmp_path, temp):
    exe = write_package(tmp_path / "app", package_bytes([("readme.txt", b"no program", True),
                                                         ("b.txt", b"b", False)]))
    result = run(exe, temp)
    match = LAUNCH_ERROR.fullmatch(result.stderr)
    assert (result.returncode, result.stdout) == (2, b"") and match, result.stderr
    assert match.group(1).decode() == os.strerror(errno.ENOEXEC)
    # What was unpacked is gone by the time the launcher has ended.
    assert run_folders(temp) == []


@pytest.fixture
def in_private_tmpfs():
    """Runs a package in a mount namespace of its own with a tmpfs mounted
    (with the options given) on a folder; what the tmpfs holds once the
    package has ended is written, one path a line, to the report file.
    Needs root and unshare."""
    if os.geteuid() != 0 or subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
        pytest.skip("a private tmpfs needs root and unshare -m")

    def command(options, folder, exe, report):
        return ["unshare", "-m", "--propagation", "private", "sh", "-c",
                'mount -t tmpfs -o "$0" tmpfs "$1" || exit 99; "$2"; status=$?; '
                'find "$1" -mindepth 1 > "$3"; exit $status', options, str(folder), str(exe), str(report)]
    return command


def listing(folder):
    return sorted(str(p.relative_to(folder)) for p in folder.rglob("*"))


# A start that fails leaves nothing of its own on disk. Each case: the
# tmpfs the temporary folder is (its mount options), the package's extra
# files and program entry, the variables, and the line (a pattern).
FAILED_STARTS = [
    ("noexec temporary folder, nowhere else", "noexec,mode=700", [], None,
     {"XDG_CACHE_HOME": "/nonexistent"},
     r"app: the temporary folder '{temp}' is on a file system mounted noexec, where programs can't run; "
     r"set TMPDIR to a folder of your own"),
    ("full disk", "size=64k,mode=700", [("big.bin", os.urandom(1 << 20), False)], None, {},
     r"app: couldn't unpack file to target path: No space left on device"),
    ("missing working folder", "mode=700", [], entry_settings(folder="/nonexistent/work"), {},
     r"app: the program's working folder '/nonexistent/work' \(--cwd\) is not a folder"),
]


@pytest.mark.parametrize("options,files,entry,variables,line", [c[1:] for c in FAILED_STARTS],
                         ids=[c[0] for c in FAILED_STARTS])
def test_failed_start_leaves_nothing(tmp_path, temp, in_private_tmpfs, options, files, entry, variables, line):
    exe = probe_package(tmp_path, *files, sections=[(ENTRY, entry)] if entry else [])
    env = environment(temp, **variables)
    left = tmp_path / "left.txt"
    result = subprocess.run(in_private_tmpfs(options, temp, exe, left), env=env, cwd=tmp_path,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    assert result.returncode == 2 and result.stdout == b""
    assert re.fullmatch(line.format(temp=re.escape(str(temp))) + "\n", result.stderr.decode()), result.stderr
    assert left.read_text() == ""


def test_noexec_temporary_folder_is_passed_over(tmp_path, temp, in_private_tmpfs):
    runtime = tmp_path / "runtime"
    runtime.mkdir(mode=0o700)
    exe = probe_package(tmp_path)
    env = environment(temp, XDG_RUNTIME_DIR=str(runtime))
    result = subprocess.run(in_private_tmpfs("noexec,mode=700", temp, exe, tmp_path / "left.txt"), env=env,
                            cwd=tmp_path,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    assert result.returncode == 0, result.stderr
    assert Path(parse_report(result.stdout)[0][0].decode()).parent.parent == runtime
    assert listing(runtime) == []


def test_empty_package_makes_no_folder(tmp_path, temp):
    exe = write_package(tmp_path / "app", package_bytes([]))
    result = run(exe, temp)
    match = LAUNCH_ERROR.fullmatch(result.stderr)
    assert (result.returncode, result.stdout) == (2, b"") and match, result.stderr
    assert match.group(1).decode() == os.strerror(errno.ENOENT)
    assert list(temp.iterdir()) == []


# --- the sweep --------------------------------------------------------------

def old_run_name(hours=2, pid=4000000):
    time_ = int((time.time() + FILETIME_EPOCH) * 10_000_000) - hours * HOUR
    return f"onefile_{pid}_{time_}"


def marked_folder(temp, name, mark=RUN_MARK_CONTENT):
    folder = temp / name
    (folder / "sub").mkdir(parents=True)
    (folder / "sub" / "file").write_bytes(b"x")
    (folder / RUN_MARK).write_bytes(mark)
    return folder


def leftover_old(temp, holds):
    return marked_folder(temp, old_run_name())


def leftover_held(temp, holds):
    folder = marked_folder(temp, old_run_name(pid=4000001))
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    fcntl.flock(fd, fcntl.LOCK_SH)
    holds.append(fd)
    return folder


def leftover_young(temp, holds):
    return marked_folder(temp, old_run_name(hours=0, pid=4000002))


def leftover_unmarked(temp, holds):
    folder = marked_folder(temp, old_run_name(pid=4000003))
    (folder / RUN_MARK).unlink()
    return folder


def leftover_wrong_mark(temp, holds):
    return marked_folder(temp, old_run_name(pid=4000004), mark=RUN_MARK_CONTENT + b"x")


def leftover_symlink(temp, holds):
    target = marked_folder(temp.parent, "elsewhere")
    link = temp / old_run_name(pid=4000005)
    link.symlink_to(target, target_is_directory=True)
    return target


def leftover_other_name(temp, holds):
    return marked_folder(temp, old_run_name(pid=4000006) + "x")


SWEEP = [
    ("old, marked, free", leftover_old, False),
    ("held by a running process", leftover_held, True),
    ("younger than an hour", leftover_young, True),
    ("without the mark", leftover_unmarked, True),
    ("with another mark", leftover_wrong_mark, True),
    ("a symbolic link", leftover_symlink, True),
    ("another name", leftover_other_name, True),
]


@pytest.mark.parametrize("make,kept", [c[1:] for c in SWEEP], ids=[c[0] for c in SWEEP])
def test_sweep_takes_only_old_free_marked_folders(tmp_path, temp, make, kept):
    holds = []
    try:
        leftover = make(temp, holds)
        exe = probe_package(tmp_path)
        assert run(exe, temp, actions="exit=0").returncode == 0
        assert leftover.exists() == kept
        if kept:
            assert (leftover / "sub" / "file").exists()
    finally:
        for fd in holds:
            os.close(fd)


def test_no_sweep_package_leaves_leftovers(tmp_path, temp):
    leftover = marked_folder(temp, old_run_name())
    exe = probe_package(tmp_path, sections=[(NO_SWEEP, b"\0")])
    assert run(exe, temp, actions="exit=0").returncode == 0
    assert leftover.exists()


# --- damaged packages -----------------------------------------------------

def good_stream():
    return record("a.txt", b"x") + END


def with_package(sections_index, data):
    return package_with(sections_index + data)


def good_content():
    return sections_and_index([]) + attached_data(good_stream())


def changed(data, offset, fmt, *values):
    """data with struct fields at offset set to values."""
    out = bytearray(data)
    struct.pack_into(fmt, out, offset, *values)
    return bytes(out)


def section_header_offset(data, index):
    shoff, = struct.unpack_from("<Q", data, 0x28)
    return shoff + 64 * index


def last_section(data):
    """Where the package's section header (the last one) starts."""
    shnum, = struct.unpack_from("<H", data, 0x3C)
    return section_header_offset(data, shnum - 1)


# Each case with its line and whether a file was unpacked before the damage
# showed (it goes with the failed start).
DAMAGED = [
    ("the stub alone", lambda: STUB.read_bytes(), HEADER_ERROR, False),
    ("package appended, no section", lambda: STUB.read_bytes() + good_content(), HEADER_ERROR, False),
    ("section of another name", lambda: add_section(STUB.read_bytes(), b".onefile.packagf", good_content()),
     HEADER_ERROR, False),
    ("section without file content", lambda: add_section(STUB.read_bytes(), PACKAGE_SECTION, good_content(),
                                                          section_type=8), HEADER_ERROR, False),
    ("section past the file's end", lambda: (lambda p: changed(p, last_section(p) + 0x20, "<Q", len(p)))(
        package_with(good_content())), HEADER_ERROR, False),
    ("section headers past the file's end", lambda: (lambda p: changed(p, 0x28, "<Q", len(p) - 64))(
        package_with(good_content())), HEADER_ERROR, False),
    ("section count past the file's end", lambda: (lambda p: changed(p, 0x3C, "<H", 0xfeff))(
        package_with(good_content())), HEADER_ERROR, False),
    ("name table past the file's end", lambda: (lambda p: changed(
        p, section_header_offset(p, struct.unpack_from("<H", p, 0x3E)[0]) + 0x18, "<Q", len(p)))(
        package_with(good_content())), HEADER_ERROR, False),
    ("section headers stripped", lambda: changed(package_with(good_content()), 0x28, "<Q", 0),
     STRIPPED_ERROR, False),
    ("trailer without its 0", lambda: with_package(sections_and_index([]), attached_data(good_stream())[:-9]
     + b"\1" + attached_data(good_stream())[-8:]), HEADER_ERROR, False),
    ("count past the section's start", lambda: with_package(sections_and_index([]), attached_data(good_stream())[:-8]
     + (1 << 40).to_bytes(8, "little")), HEADER_ERROR, False),
    ("count past the section into the stub", lambda: with_package(sections_and_index([]), attached_data(
        good_stream())[:-8] + (len(good_content()) + 64).to_bytes(8, "little")), HEADER_ERROR, False),
    ("index without its magic", lambda: with_package(b"OFLNXPK2" + bytes(8), attached_data(good_stream())),
     HEADER_ERROR, False),
    ("sections longer than the file", lambda: with_package(INDEX_MAGIC + (1 << 40).to_bytes(8, "little"),
                                                           attached_data(good_stream())), HEADER_ERROR, False),
    ("sections out of order", lambda: with_package(sections_and_index([(FILE_MODES, b"\1"), (NO_SWEEP, b"\0")]),
                                                   attached_data(good_stream())), HEADER_ERROR, False),
    ("flag other than Y", lambda: with_package(sections_and_index([]), b"QVN" + attached_data(good_stream())[3:]),
     HEADER_ERROR, False),
    ("header only", lambda: with_package(sections_and_index([]), attached_data(frame=b"")), DECODE_ERROR, False),
    ("corrupt frame", lambda: with_package(sections_and_index([]), attached_data(
        frame=bytes(b ^ 0x55 for b in attached_data(good_stream())[3:-9]))), DECODE_ERROR, False),
    ("stream without its end", lambda: with_package(sections_and_index([]), attached_data(record("a.txt", b"x"))),
     DECODE_ERROR, True),
    ("name climbing out", lambda: with_package(sections_and_index([]), attached_data(
        record("../x", b"x") + END)), UNSAFE_ERROR, False),
    ("absolute name", lambda: with_package(sections_and_index([]), attached_data(record("/x", b"x") + END)),
     UNSAFE_ERROR, False),
    ("damaged program entry", lambda: with_package(sections_and_index([(ENTRY, b"OFENTRY1\1")]),
                                                   attached_data(good_stream())), ENTRY_ERROR, False),
]


@pytest.mark.parametrize("make,expected,unpacked", [c[1:] for c in DAMAGED], ids=[c[0] for c in DAMAGED])
def test_damaged_package_gives_its_one_line(tmp_path, temp, make, expected, unpacked):
    exe = write_package(tmp_path / "app", make())
    result = run(exe, temp)
    assert (result.returncode, result.stdout, result.stderr) == (2, b"", expected)
    assert list(temp.iterdir()) == []


# --- the stub itself --------------------------------------------------------

def elf_sections_and_segments(data):
    """The section names with their contents, and the program header types,
    of a 64-bit little-endian ELF file."""
    assert data[:4] == b"\x7fELF" and data[4] == 2 and data[5] == 1
    phoff, shoff = struct.unpack_from("<QQ", data, 0x20)
    phentsize, phnum, shentsize, shnum, shstrndx = struct.unpack_from("<HHHHH", data, 0x36)
    segments = [struct.unpack_from("<I", data, phoff + i * phentsize)[0] for i in range(phnum)]
    headers = [struct.unpack_from("<IIQQQQ", data, shoff + i * shentsize) for i in range(shnum)]
    names_offset = headers[shstrndx][4]
    sections = {}
    for name, _type, _flags, _addr, offset, size in headers:
        end = data.index(b"\0", names_offset + name)
        sections[data[names_offset + name:end].decode()] = data[offset:offset + size]
    return sections, segments


def test_stub_is_static_and_carries_its_mark():
    sections, segments = elf_sections_and_segments(STUB.read_bytes())
    assert sections[".onefile.stub"] == b"onefile-launcher-stub/2"
    PT_INTERP, PT_DYNAMIC = 3, 2
    assert PT_INTERP not in segments and PT_DYNAMIC not in segments
