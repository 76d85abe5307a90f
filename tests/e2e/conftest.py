"""Shared helpers for the end-to-end tests: they pack real programs, run the
packed launcher under Wine in the build's private prefix, and look at what a
user would see: exit status, output, files in the temporary folder."""

import getpass
import json
import os
import signal
import struct
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("ONEFILE_BUILD", ROOT / "build")).resolve()
WIN = BUILD / "win"
HOST = BUILD / "host"
PREFIX = BUILD / "wineprefix"
LAUNCHER = WIN / "launcher" / "launcher.exe"
# The same launcher linked for the GUI subsystem (--windowed).
WINDOWED_LAUNCHER = WIN / "launcher" / "launcher-windowed.exe"
STUBS = {"console": LAUNCHER, "windowed": WINDOWED_LAUNCHER}
PROBE = WIN / "tests" / "programs" / "probe.exe"
PACK = HOST / "pack" / "onefile-pack"
PE_TOOL = HOST / "pack" / "onefile-pe"
WINE_TEMP = PREFIX / "drive_c" / "users" / getpass.getuser() / "Temp"
# The file every per-run folder carries from its making until it is removed
# last (format/run_names.h): the sweep takes only folders with it.
RUN_MARK = "onefile-run.mark"
RUN_MARK_CONTENT = b"onefile per-run folder 1\r\n"

RT_RCDATA = 10
ATTACHED_ID = 27
SPLASH_ID = 28

HEADER_ERROR = b"Error, couldn't find attached data header.\r\n"
DECODE_ERROR = b"Error, couldn't decode attached data.\r\n"


def wine_env(extra=None):
    env = dict(os.environ)
    env.update(WINEPREFIX=str(PREFIX), WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    env.update(extra or {})
    return env


def windows_path(path):
    """A Linux path as Wine's Z: drive shows it."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


def linux_path(path):
    """A Windows path of the prefix (C: or Z:) as a Linux path."""
    drive, rest = path[:2].upper(), path[2:].replace("\\", "/").lstrip("/")
    if drive == "Z:":
        return Path("/") / rest
    if drive == "C:":
        # Wine's C: names are case-insensitive; the prefix spells them so.
        return PREFIX / "drive_c" / rest
    raise ValueError(f"no Linux path for {path}")


@dataclass
class Run:
    returncode: int
    stdout: bytes
    stderr: bytes


# Wine's own failure to set up a new process, which it reports before the
# program runs, now and then on a loaded machine.
WINE_START_FAILURE = b"failed to map the shared user data"


def run_wine(exe, *args, env=None, cwd=None, timeout=120):
    """Runs a Windows program to its end; a run that Wine failed to start
    (or whose child Wine failed to start) is run once more."""
    for attempt in range(2):
        done = subprocess.run(["wine", str(exe), *args], env=wine_env(env), cwd=cwd,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)
        if WINE_START_FAILURE not in done.stderr:
            break
    return Run(done.returncode, done.stdout, done.stderr)


def start_wine(exe, *args, env=None, cwd=None):
    """Starts a Windows program and returns the Popen of its Wine process."""
    return subprocess.Popen(["wine", str(exe), *args], env=wine_env(env), cwd=cwd,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def wait_for(predicate, timeout=30.0, interval=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(interval)
    return False


def interrupt(process):
    """Console interrupt: Wine turns SIGINT into CTRL_C_EVENT for the
    process's console handlers."""
    process.send_signal(signal.SIGINT)


# --- the processes of a package ----------------------------------------------

def _proc_entries():
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            yield int(entry)


def command_line(pid):
    """A Linux process's command line (Wine puts the Windows one there), or
    b"" once it has gone."""
    try:
        return Path(f"/proc/{pid}/cmdline").read_bytes()
    except OSError:
        return b""


def processes_started_as(exe):
    """Linux process ids of the Wine processes whose command line starts
    with the package's path: the launcher (started from Linux, its Linux
    path; from a Windows program, its Windows path), and its child, whose
    argument 0 is the launcher's Windows path."""
    wanted = (windows_path(exe).encode(), str(exe).encode())
    return [pid for pid in _proc_entries() if command_line(pid).startswith(wanted)]


def processes_running(*paths):
    """Linux process ids of the processes that have a file at or below one
    of paths mapped. Under Wine a process maps its program from where it
    lies: this finds a launcher (and its folder waiter) by the package, a
    child and the helpers it started by their folder."""
    wanted = [os.path.realpath(path) for path in paths]
    found = []
    for pid in _proc_entries():
        try:
            with open(f"/proc/{pid}/maps") as maps:
                fields = [line.rstrip("\n").split(None, 5) for line in maps]
        except OSError:
            continue
        mapped = {entry[5] for entry in fields if len(entry) == 6}
        if any(name == path or name.startswith(path + "/") for name in mapped for path in wanted):
            found.append(pid)
    return found


# --- attached data, built byte by byte -------------------------------------

def record(name, data):
    return name.encode("utf-16-le") + b"\0\0" + struct.pack("<Q", len(data)) + data


END = b"\0\0"


def zstd_frame(data, tmp_path, *flags):
    """One zstd frame as the reference tool writes it (window log 27,
    checksum and content size on)."""
    source = tmp_path / f"frame-{os.getpid()}-{time.monotonic_ns()}.bin"
    source.write_bytes(data)
    frame = subprocess.run(["zstd", "-q", "-c", "--long=27", *flags, str(source)],
                           check=True, capture_output=True).stdout
    source.unlink()
    return frame


def attached_data(stream, tmp_path, trailer=True):
    body = b"QVY" + zstd_frame(stream, tmp_path)
    if trailer:
        body += b"\0" + struct.pack("<Q", len(body) + 1)
    return body


def set_resources(stub, out, resources):
    """Writes out = stub with RT_RCDATA resources {id: bytes} added."""
    args = [str(PE_TOOL), "set", str(stub), str(out)]
    files = []
    for resource_id, data in resources.items():
        path = Path(str(out) + f".res{resource_id}")
        path.write_bytes(data)
        files.append(path)
        args += [str(RT_RCDATA), str(resource_id), str(path)]
    subprocess.run(args, check=True, capture_output=True)
    for path in files:
        path.unlink()
    return out


def package(tmp_path, stream=None, data=None, splash=None, name="packed.exe", stub=LAUNCHER):
    """A launcher carrying the given record stream (or raw resource 27)."""
    resources = {ATTACHED_ID: data if data is not None else attached_data(stream, tmp_path)}
    if splash is not None:
        resources[SPLASH_ID] = splash
    return set_resources(stub, tmp_path / name, resources)


def probe_package(tmp_path, extra_records=b"", name="packed.exe", stub=LAUNCHER):
    return package(tmp_path, record("probe.exe", PROBE.read_bytes()) + extra_records + END, name=name, stub=stub)


def pack_folder(folder, entry, out, *options, stub=LAUNCHER):
    done = subprocess.run([str(PACK), "--stub", str(stub), "-o", str(out), *options, str(folder), entry],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return out


# --- what the child saw, and what stays in the temporary folder -------------

class Probe:
    """Environment for a packed probe: where it reports, what it does."""

    def __init__(self, tmp_path):
        self.report_path = tmp_path / "report.json"

    def env(self, *actions, **extra):
        env = {"PROBE_REPORT": windows_path(self.report_path), "PROBE_ACTIONS": ";".join(actions)}
        env.update(extra)
        return env

    def report(self):
        return json.loads(self.report_path.read_text())


@pytest.fixture(params=sorted(STUBS))
def stub(request):
    """Each launcher stub in turn: what the console launcher does for the
    child, the windowed one does the same way."""
    return STUBS[request.param]


@pytest.fixture
def probe(tmp_path):
    return Probe(tmp_path)


class TempFolder:
    """The prefix's temporary folder: what a run added to it."""

    def __init__(self):
        WINE_TEMP.mkdir(parents=True, exist_ok=True)
        self.before = set(os.listdir(WINE_TEMP))

    def added(self):
        return sorted(set(os.listdir(WINE_TEMP)) - self.before)

    def remove_added(self):
        for name in self.added():
            subprocess.run(["rm", "-rf", str(WINE_TEMP / name)], check=False)


@pytest.fixture
def wine_temp():
    folder = TempFolder()
    yield folder
    folder.remove_added()
