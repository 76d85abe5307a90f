"""The whole way a user goes: the real packer makes a Linux package of an
application folder, and the real stub runs it. What the program receives
(fixed arguments before the caller's, variables, working folder), the
modes its files have while it runs, its exit status, and nothing left;
and the same package after the tools that strip installed programs."""

import os
import shutil
import stat
import struct
import subprocess
import sys
import time
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from conftest import PACK, REAL_LINUX_STUB, pack
from linux_packages import PACKAGE_SECTION, PROBE
from test_linux_run import HEADER_ERROR, RUN_FOLDER, STRIPPED_ERROR, environment, parse_report, run_folders

pytestmark = pytest.mark.skipif(not REAL_LINUX_STUB.exists() or not PROBE.exists() or not PACK.exists(),
                                reason="the packer, the Linux stub and probe are built by scripts/build.sh")


@pytest.fixture
def temp(tmp_path):
    folder = tmp_path / "temp"
    folder.mkdir(mode=0o700)
    return folder


@pytest.fixture
def packed(tmp_path):
    """bin/probe, an executable script and a data file, packed with an
    entry: a fixed argument naming a packed file, a variable, the folder."""
    app = tmp_path / "app"
    (app / "bin").mkdir(parents=True)
    (app / "bin" / "probe").write_bytes(PROBE.read_bytes())
    os.chmod(app / "bin" / "probe", 0o755)
    (app / "tool.sh").write_text("#!/bin/sh\necho tool\n")
    os.chmod(app / "tool.sh", 0o755)
    (app / "data.txt").write_text("data\n")
    os.chmod(app / "data.txt", 0o644)
    out = tmp_path / "probe.run"
    pack("-q", "-o", out, "--arg", "{APP_DIR}/data.txt", "--arg", "", "--env", "MODE=packed", "--cwd", "{APP_DIR}",
         app, "bin/probe", check=True)
    return out


def test_the_program_gets_its_entry_and_the_callers_arguments(packed, temp):
    assert stat.S_IMODE(os.stat(packed).st_mode) == 0o755
    done = subprocess.run([str(packed), "a b", ""], env=environment(temp, names=("MODE", "VORLIX_ONEFILE_BINARY")),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    assert done.returncode == 0, done.stderr
    arguments, cwd, variables = parse_report(done.stdout)
    folder = Path(cwd)
    assert folder.parent == temp and RUN_FOLDER.fullmatch(folder.name)
    assert arguments[1:] == [str(folder / "data.txt").encode(), b"", b"a b", b""]
    assert variables == {"MODE": b"packed", "VORLIX_ONEFILE_BINARY": str(packed).encode()}
    assert run_folders(temp) == []


def test_files_have_their_modes_while_the_program_runs(packed, temp):
    process = subprocess.Popen([str(packed)], env=environment(temp, actions="report,hold"), stdin=subprocess.PIPE,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        line = process.stdout.readline()
        while line and line.strip() != b"ready":
            line = process.stdout.readline()
        [folder] = [temp / name for name in run_folders(temp)]
        modes = {name: stat.S_IMODE(os.lstat(folder / name).st_mode)
                 for name in ("bin/probe", "tool.sh", "data.txt", "bin", "")}
        assert modes == {"bin/probe": 0o700, "tool.sh": 0o700, "data.txt": 0o600, "bin": 0o700, "": 0o700}
    finally:
        process.stdin.close()
        process.wait(timeout=30)
    assert process.returncode == 0
    assert run_folders(temp) == []


@pytest.mark.parametrize("actions, status", [("exit=0", 0), ("exit=3", 3), ("exit=255", 255), ("kill=15", -15)])
def test_the_package_ends_as_its_program(packed, temp, actions, status):
    done = subprocess.run([str(packed)], env=environment(temp, actions=actions), stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, timeout=30)
    assert (done.returncode, done.stderr) == (status, b"")
    assert run_folders(temp) == []


def test_a_cache_package_unpacks_once_and_runs_from_its_folder(tmp_path, temp):
    """--cache: the first start fills ~/.cache/onefile/<program>/<digest>
    (XDG_CACHE_HOME here), later starts run from it without unpacking; no
    per-run folder is made; a damaged copy is unpacked afresh."""
    app = tmp_path / "app"
    (app / "bin").mkdir(parents=True)
    (app / "bin" / "probe").write_bytes(PROBE.read_bytes())
    (app / "data.txt").write_text("data\n")
    out = tmp_path / "cached.run"
    pack("-q", "--cache", "-o", out, "--cwd", "{APP_DIR}", app, "bin/probe", check=True)
    cache_home = tmp_path / "cache-home"
    cache_home.mkdir(mode=0o700)
    env = environment(temp, XDG_CACHE_HOME=str(cache_home))

    def start():
        done = subprocess.run([str(out)], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        assert (done.returncode, done.stderr) == (0, b"")
        _, cwd, _ = parse_report(done.stdout)
        assert run_folders(temp) == []
        return Path(cwd)

    folder = start()
    assert folder.parent == cache_home / "onefile" / "probe" and len(folder.name) == 32
    assert stat.S_IMODE(os.stat(folder).st_mode) == 0o700
    assert stat.S_IMODE(os.stat(folder / "bin" / "probe").st_mode) == 0o700
    assert (folder / ".onefile-complete").is_file()
    first = os.stat(folder / "data.txt").st_ino
    assert start() == folder and os.stat(folder / "data.txt").st_ino == first

    # A file cut short: found at the next start, which runs from a fresh copy.
    (folder / "data.txt").write_text("")
    assert start() == folder
    assert (folder / "data.txt").read_text() == "data\n"


@pytest.mark.parametrize("template, below", [("{CACHE_DIR}/vorlix/tool/{DIGEST}", "cache-home/vorlix/tool"),
                                             ("ROOT/opt/tool/{DIGEST}", "opt/tool")])
def test_a_cache_folder_template_written_with_slashes(tmp_path, temp, template, below):
    app = tmp_path / "app"
    app.mkdir()
    (app / "probe").write_bytes(PROBE.read_bytes())
    out = tmp_path / "cached.run"
    template = template.replace("ROOT", str(tmp_path))
    pack("-q", "--cache-dir", template, "-o", out, "--cwd", "{APP_DIR}", app, "probe", check=True)
    (tmp_path / "cache-home").mkdir(mode=0o700)
    # The folders above the template's start are the test machine's; from
    # the start down they must be the user's and closed to others.
    os.chmod(tmp_path, 0o700)
    done = subprocess.run([str(out)], env=environment(temp, XDG_CACHE_HOME=str(tmp_path / "cache-home")),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    assert (done.returncode, done.stderr) == (0, b"")
    _, cwd, _ = parse_report(done.stdout)
    assert Path(cwd).parent == tmp_path / below and run_folders(temp) == []


# How packaging strips an installed program, each as the command that
# turns the package `source` into the stripped file `copy` (the tools
# that work in place are given a copy to work on).
STRIP_TOOLS = [
    ("strip", lambda source, copy: ["strip", copy]),
    ("strip --strip-all", lambda source, copy: ["strip", "--strip-all", copy]),
    ("objcopy --strip-debug", lambda source, copy: ["objcopy", "--strip-debug", copy]),
    ("install -s", lambda source, copy: ["install", "-s", "-m", "755", source, copy]),
    # What dh_strip runs on a program.
    ("dh_strip's strip", lambda source, copy: ["strip", "--remove-section=.comment", "--remove-section=.note", copy]),
]


def run_probe(exe, temp, *args, actions="report"):
    done = subprocess.run([str(exe), *args], env=environment(temp, actions=actions, names=("MODE",)),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    return done


def section_names(data):
    """The section names of a 64-bit little-endian ELF file."""
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    headers = [struct.unpack_from("<IIQQQQ", data, shoff + i * shentsize) for i in range(shnum)]
    names_offset = headers[shstrndx][4]
    return [data[names_offset + h[0]:data.index(b"\0", names_offset + h[0])] for h in headers]


@pytest.mark.parametrize("command", [c[1] for c in STRIP_TOOLS], ids=[c[0] for c in STRIP_TOOLS])
def test_a_stripped_package_runs_and_lists_as_before(packed, temp, tmp_path, command):
    stripped = tmp_path / "stripped"
    if command(packed, stripped)[0] != "install":
        shutil.copy(packed, stripped)
    subprocess.run([str(part) for part in command(packed, stripped)], check=True)
    # The tool rewrote the file (the stub's own section headers and names
    # that the package no longer uses are gone) and kept the package's
    # section.
    assert stripped.stat().st_size < packed.stat().st_size
    assert PACKAGE_SECTION in section_names(stripped.read_bytes())

    runs = []
    for exe in (packed, stripped):
        done = run_probe(exe, temp, "a b", "")
        assert done.returncode == 0, done.stderr
        arguments, cwd, variables = parse_report(done.stdout)
        folder = Path(cwd)
        runs.append(([a.replace(bytes(folder), b"APP_DIR") for a in arguments[1:]], folder.parent, variables))
        assert run_probe(exe, temp, actions="exit=3").returncode == 3
    assert runs[0] == runs[1]
    assert runs[1] == ([b"APP_DIR/data.txt", b"", b"a b", b""], temp, {"MODE": b"packed"})
    assert run_folders(temp) == []
    assert pack("--list", stripped, check=True).stdout == pack("--list", packed, check=True).stdout


# LLVM's tools drop what a GNU strip keeps: llvm-strip (--strip-all) every
# section the program does not load, --strip-sections the section headers
# themselves. The package cannot survive them; the launcher and --list say
# what is missing.
LLVM_STRIPS = [
    ("llvm-strip", ["llvm-strip"], HEADER_ERROR,
     "holds no packed files (an ELF file without a Linux package in a section .onefile.package)"),
    ("llvm-objcopy --strip-sections", ["llvm-objcopy", "--strip-sections"], STRIPPED_ERROR,
     "holds no packed files (an ELF file without section headers: the package's data is gone with them; was it "
     "stripped?)"),
]


@pytest.mark.parametrize("command,line,listed", [c[1:] for c in LLVM_STRIPS], ids=[c[0] for c in LLVM_STRIPS])
def test_a_package_stripped_of_its_section_says_so(packed, temp, tmp_path, command, line, listed):
    if shutil.which(command[0]) is None:
        pytest.skip(f"no {command[0]}")
    stripped = tmp_path / "stripped"
    shutil.copy(packed, stripped)
    subprocess.run([*command, str(stripped)], check=True)
    done = run_probe(stripped, temp)
    assert (done.returncode, done.stdout, done.stderr) == (2, line, b"")
    assert list(temp.iterdir()) == []
    run = pack("--list", stripped)
    assert (run.returncode, run.stderr) == (1, f"onefile-pack: error: '{stripped}' {listed}\n")
