"""Shared helpers for the Linux target's end-to-end tests: they run the real
packer natively on Linux programs and look at the packages it writes, the
way a user does (exit status, messages, --list, --extract, file modes).
Nothing here runs a package: no Wine is needed."""

import os
import shutil
import stat
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("ONEFILE_BUILD", ROOT / "build")).resolve()
PACK = BUILD / "host" / "pack" / "onefile-pack"
# The Linux stub of the build, when the build made one; a stub made here
# stands in for it otherwise (the packer reads only its ELF headers).
REAL_LINUX_STUB = BUILD / "linux" / "launcher-linux"
WINDOWS_STUB = BUILD / "win" / "launcher" / "launcher.exe"
STUB_MARK = b"onefile-launcher-stub/2"
EM_AARCH64 = 183
EM_RISCV = 243


def c_program(folder, name, source, *flags):
    """Compiles `source` with the host's C compiler into folder/name."""
    if shutil.which("gcc") is None:
        pytest.skip("no C compiler to make the test programs")
    folder.mkdir(parents=True, exist_ok=True)
    (folder / f"{name}.c").write_text(source)
    subprocess.run(["gcc", "-O1", "-o", str(folder / name), str(folder / f"{name}.c"), *flags], check=True)
    return folder / name


@pytest.fixture(scope="session")
def programs(tmp_path_factory):
    """An x86-64 program, the same for ARM64 and RISC-V (its header's
    machine changed: the packer reads only the headers), a shared library
    and a stand-in Linux stub (a program whose section .onefile.stub holds
    the stub mark)."""
    folder = tmp_path_factory.mktemp("programs")
    made = {"program": c_program(folder, "app", "int main(void) { return 7; }\n")}
    for key, machine in (("arm64", EM_AARCH64), ("riscv64", EM_RISCV)):
        data = bytearray(made["program"].read_bytes())
        data[18:20] = machine.to_bytes(2, "little")
        (folder / f"app-{key}").write_bytes(bytes(data))
        made[key] = folder / f"app-{key}"
    made["library"] = c_program(folder, "libthing.so", "int thing(void) { return 1; }\n", "-shared", "-fPIC")
    mark = ", ".join(str(b) for b in STUB_MARK)
    made["fake_stub"] = c_program(
        folder, "fake-launcher-linux",
        "__attribute__((section(\".onefile.stub\"), used))\n"
        f"static const unsigned char mark[{len(STUB_MARK)}] = {{{mark}}};\n"
        "int main(void) { return 0; }\n")
    return made


@pytest.fixture(scope="session")
def linux_stub(programs):
    return REAL_LINUX_STUB if REAL_LINUX_STUB.is_file() else programs["fake_stub"]


def pack(*args, check=False):
    """Runs onefile-pack; with check, a failure fails the test with its
    messages."""
    run = subprocess.run([str(PACK), *map(str, args)], capture_output=True, text=True)
    if check:
        assert run.returncode == 0, run.stderr
    return run


def mode_of(path):
    return stat.S_IMODE(os.stat(path).st_mode)


@pytest.fixture
def app(tmp_path, programs):
    """An application folder: the program in bin/, an executable script and
    data files that are not executable."""
    folder = tmp_path / "app"
    (folder / "bin").mkdir(parents=True)
    (folder / "data").mkdir()
    shutil.copy(programs["program"], folder / "bin" / "app")
    os.chmod(folder / "bin" / "app", 0o755)
    (folder / "run.sh").write_text("#!/bin/sh\nexec \"$(dirname \"$0\")/bin/app\" \"$@\"\n")
    os.chmod(folder / "run.sh", 0o750)
    (folder / "data" / "greeting.txt").write_text("hello\n")
    os.chmod(folder / "data" / "greeting.txt", 0o644)
    (folder / "data" / "notes.md").write_text("# notes\n" * 100)
    os.chmod(folder / "data" / "notes.md", 0o600)
    return folder
