"""Linux arm64 packages, end to end on this x86-64 machine: the real packer
makes a package of a static aarch64 program (built here with the cross
compiler and musl) from the aarch64 stub, and the kernel runs it through
qemu-aarch64 registered with binfmt_misc. What a user sees is checked as
for x86-64 (arguments, exit statuses, a signal passed on, the per-run
folder and its modes, the sweep, --cache), and a script packed with
--arch arm64; the packer's refusals need no emulation.

Without the emulator registered (scripts/setup-arm64-emulation.sh, as
root), the aarch64 stub or the cross compiler, the tests that run a
package fail; ONEFILE_SKIP_ARM64=1 skips them instead."""

import os
import shutil
import signal
import stat
import struct
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from conftest import BUILD, PACK, REAL_LINUX_STUB, ROOT, STUB_MARK, WINDOWS_STUB, pack
from test_linux_run import RUN_FOLDER, elf_sections_and_segments, environment, leftover_old, leftover_young, \
    parse_report, run_folders, start_holding

ARM64_STUB = BUILD / "linux-arm64" / "launcher-linux-arm64"
PROBE_SOURCE = ROOT / "tests" / "programs" / "linux" / "probe.c"
CROSS_COMPILER = "aarch64-linux-gnu-gcc"
MUSL_SPECS = Path("/usr/lib/aarch64-linux-musl/musl-gcc.specs")
SKIP_VARIABLE = "ONEFILE_SKIP_ARM64"
EM_AARCH64 = 183

pytestmark = pytest.mark.skipif(not PACK.exists(), reason="the packer is built by scripts/build.sh")


def unavailable(reason):
    if os.environ.get(SKIP_VARIABLE) == "1":
        pytest.skip(f"{reason} ({SKIP_VARIABLE}=1)")
    pytest.fail(f"{reason}: the arm64 tests need it (scripts/setup-deps.sh, scripts/build.sh, and as root "
                f"scripts/setup-arm64-emulation.sh), or set {SKIP_VARIABLE}=1 to skip them", pytrace=False)


@pytest.fixture(scope="module")
def arm64_probe(tmp_path_factory):
    """The probe (tests/programs/linux/probe.c) as a static aarch64
    program, once it is known to run here."""
    if not ARM64_STUB.is_file():
        unavailable(f"no aarch64 stub at {ARM64_STUB}")
    if shutil.which(CROSS_COMPILER) is None or not MUSL_SPECS.is_file():
        unavailable(f"no aarch64 cross compiler ({CROSS_COMPILER}) with musl ({MUSL_SPECS})")
    probe = tmp_path_factory.mktemp("arm64") / "probe"
    subprocess.run([CROSS_COMPILER, "-specs", str(MUSL_SPECS), "-static", "-O1", "-o", str(probe),
                    str(PROBE_SOURCE)], check=True)
    try:
        done = subprocess.run([str(probe)], env={"ONEFILE_PROBE": "exit=0"}, capture_output=True, timeout=30)
    except OSError as error:
        unavailable(f"this kernel cannot start an aarch64 program ({error.strerror}): qemu-aarch64 is not "
                    "registered with binfmt_misc")
    assert done.returncode == 0, done.stderr
    return probe


@pytest.fixture
def temp(tmp_path):
    folder = tmp_path / "temp"
    folder.mkdir(mode=0o700)
    return folder


def machine_of(path):
    return struct.unpack_from("<H", path.read_bytes(), 18)[0]


def probe_app(tmp_path, probe):
    """bin/probe, an executable script that starts it, and a data file."""
    app = tmp_path / "app"
    (app / "bin").mkdir(parents=True)
    shutil.copy(probe, app / "bin" / "probe")
    os.chmod(app / "bin" / "probe", 0o755)
    (app / "run.sh").write_text('#!/bin/sh\nexec "$(dirname "$0")/bin/probe" "$@"\n')
    os.chmod(app / "run.sh", 0o755)
    (app / "data.txt").write_text("data\n")
    os.chmod(app / "data.txt", 0o644)
    return app


@pytest.fixture
def packed(tmp_path, arm64_probe):
    """The aarch64 probe packed with an entry, from the default arm64 stub."""
    out = tmp_path / "probe.run"
    run = pack("--progress", "-o", out, "--arg", "{APP_DIR}/data.txt", "--env", "MODE=packed", "--cwd", "{APP_DIR}",
               probe_app(tmp_path, arm64_probe), "bin/probe", check=True)
    lines = run.stderr.strip().splitlines()
    assert lines[-2] == "launcher: Linux arm64 stub, as the program is an ARM64 Linux program", lines
    assert lines[-1].endswith("(Linux arm64 package)"), lines
    return out


def test_the_arm64_stub_is_static_and_carries_the_mark():
    if not ARM64_STUB.is_file():
        unavailable(f"no aarch64 stub at {ARM64_STUB}")
    sections, segments = elf_sections_and_segments(ARM64_STUB.read_bytes())
    assert machine_of(ARM64_STUB) == EM_AARCH64
    assert sections[".onefile.stub"] == STUB_MARK
    PT_INTERP, PT_DYNAMIC = 3, 2
    assert PT_INTERP not in segments and PT_DYNAMIC not in segments


def test_an_arm64_program_makes_a_package_of_the_arm64_stub(packed):
    data, stub = packed.read_bytes(), ARM64_STUB.read_bytes()
    # The stub's bytes but its section headers' place and count.
    assert data[:0x28] == stub[:0x28] and data[0x40:len(stub)] == stub[0x40:]
    assert machine_of(packed) == EM_AARCH64 and stat.S_IMODE(os.stat(packed).st_mode) == 0o755
    listing = pack("--list", packed, check=True).stdout.splitlines()
    assert "target: Linux arm64" in listing, listing


def test_the_program_gets_its_entry_and_the_callers_arguments(packed, temp):
    done = subprocess.run([str(packed), "a b", ""], env=environment(temp, names=("MODE",)), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60)
    assert (done.returncode, done.stderr) == (0, b"")
    arguments, cwd, variables = parse_report(done.stdout)
    folder = Path(cwd)
    assert folder.parent == temp and RUN_FOLDER.fullmatch(folder.name)
    assert arguments[1:] == [str(folder / "data.txt").encode(), b"a b", b""]
    assert variables == {"MODE": b"packed"}
    assert run_folders(temp) == []


@pytest.mark.parametrize("actions, status", [("exit=3", 3), ("exit=255", 255), ("kill=15", -15)])
def test_the_package_ends_as_its_program(packed, temp, actions, status):
    done = subprocess.run([str(packed)], env=environment(temp, actions=actions), stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, timeout=60)
    assert (done.returncode, done.stderr) == (status, b"")
    assert run_folders(temp) == []


def test_the_folder_and_files_have_their_modes_while_the_program_runs(packed, temp):
    process, (_, cwd, _) = start_holding(packed, temp)
    try:
        folder = Path(cwd)
        modes = {name: stat.S_IMODE(os.lstat(folder / name).st_mode)
                 for name in ("bin/probe", "run.sh", "data.txt", "bin", "")}
        assert modes == {"bin/probe": 0o700, "run.sh": 0o700, "data.txt": 0o600, "bin": 0o700, "": 0o700}
    finally:
        process.stdin.close()
    assert process.wait(timeout=60) == 0
    assert run_folders(temp) == []


@pytest.mark.parametrize("number", [signal.SIGTERM, signal.SIGUSR1], ids=["SIGTERM", "SIGUSR1"])
def test_a_signal_to_the_package_reaches_the_program(packed, temp, number):
    process, (_, cwd, _) = start_holding(packed, temp)
    assert Path(cwd).is_dir()
    process.send_signal(number)
    assert process.wait(timeout=60) == -number
    assert run_folders(temp) == []


@pytest.mark.parametrize("make, kept", [(leftover_old, False), (leftover_young, True)], ids=["old", "young"])
def test_the_sweep_takes_an_old_leftover_only(packed, temp, make, kept):
    leftover = make(temp, [])
    done = subprocess.run([str(packed)], env=environment(temp, actions="exit=0"), capture_output=True, timeout=60)
    assert (done.returncode, done.stderr) == (0, b"")
    assert leftover.exists() == kept


def test_a_cache_package_unpacks_once(tmp_path, temp, arm64_probe):
    out = tmp_path / "cached.run"
    pack("-q", "--cache", "-o", out, "--cwd", "{APP_DIR}", probe_app(tmp_path, arm64_probe), "bin/probe",
         check=True)
    cache_home = tmp_path / "cache-home"
    cache_home.mkdir(mode=0o700)

    def start():
        done = subprocess.run([str(out)], env=environment(temp, XDG_CACHE_HOME=str(cache_home)),
                              capture_output=True, timeout=60)
        assert (done.returncode, done.stderr) == (0, b"")
        assert run_folders(temp) == []
        return Path(parse_report(done.stdout)[1])

    folder = start()
    assert folder.parent == cache_home / "onefile" / "probe" and (folder / ".onefile-complete").is_file()
    first = os.stat(folder / "data.txt").st_ino
    assert start() == folder and os.stat(folder / "data.txt").st_ino == first


def test_a_script_packed_with_arch_arm64(tmp_path, temp, arm64_probe):
    """The script runs on the host's /bin/sh and starts the packed aarch64
    program: the stub is the arm64 one only because --arch says so."""
    out = tmp_path / "script.run"
    run = pack("--progress", "--arch", "arm64", "-o", out, probe_app(tmp_path, arm64_probe), "run.sh", check=True)
    lines = run.stderr.strip().splitlines()
    assert lines[-2] == "launcher: Linux arm64 stub, as the program is a script run by /bin/sh (--arch arm64)"
    assert lines[-1].endswith("(Linux arm64 package; its program is a script run by /bin/sh)"), lines
    assert machine_of(out) == EM_AARCH64
    done = subprocess.run([str(out), "x"], env=environment(temp), capture_output=True, timeout=60)
    assert (done.returncode, done.stderr) == (0, b"")
    arguments, _, _ = parse_report(done.stdout)
    program = Path(arguments[0].decode())
    assert program.parent.parent.parent == temp and RUN_FOLDER.fullmatch(program.parent.parent.name)
    assert arguments == [f"{program.parent.parent}/bin/probe".encode(), b"x"]
    assert run_folders(temp) == []


# --- the packer's refusals (no emulation) ----------------------------------

def test_arch_and_stubs_of_the_other_architecture_are_refused(app, programs, tmp_path):
    arm = tmp_path / "arm"
    arm.mkdir()
    shutil.copy(programs["arm64"], arm / "app")
    x86 = tmp_path / "x86"
    x86.mkdir()
    shutil.copy(programs["program"], x86 / "app")
    cases = [
        (["--arch", "x86-64", arm, "app"],
         f"--arch x86-64: the program '{arm}/app' is an ARM64 Linux program, which runs on arm64 only (--arch "
         "chooses the architecture of a script)"),
        (["--arch", "arm64", x86, "app"],
         f"--arch arm64: the program '{x86}/app' is an x86-64 Linux program, which runs on x86-64 only (--arch "
         "chooses the architecture of a script)"),
        (["--stub", REAL_LINUX_STUB, arm, "app"],
         f"the stub '{REAL_LINUX_STUB}' is the onefile Linux launcher for x86-64, but the package is for arm64: "
         "pass the launcher-linux-arm64 that comes with onefile-pack (or leave --stub out)"),
        (["--stub", ARM64_STUB, "--arch", "x86-64", app, "run.sh"],
         f"the stub '{ARM64_STUB}' is the onefile Linux launcher for arm64, but the package is for x86-64: "
         "pass the launcher-linux that comes with onefile-pack (or leave --stub out)"),
        (["--arch", "arm64", "--add", "app.exe", WINDOWS_STUB],
         "--arch arm64: a Windows package has no architecture to choose (--arch is for a Linux package whose "
         "program is a script)"),
    ]
    for arguments, refusal in cases:
        # A stub the build did not make (the Windows side is optional).
        if any(a in (REAL_LINUX_STUB, ARM64_STUB, WINDOWS_STUB) and not a.is_file() for a in arguments):
            continue
        out = tmp_path / "out"
        run = pack(*arguments, "-o", out)
        assert (run.returncode, run.stderr) == (1, f"onefile-pack: error: {refusal}\n"), arguments
        assert not out.exists()
    run = pack("--arch", "mips", "-o", tmp_path / "out", arm, "app")
    assert run.returncode == 2 and run.stderr.startswith("onefile-pack: --arch takes x86-64 or arm64 (given 'mips')")
