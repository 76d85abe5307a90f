"""What a Linux user gives as the program and its folder: a "#!" script is
a program (run by its interpreter from the private folder), and --cwd is a
Linux path."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from conftest import PACK, REAL_LINUX_STUB, pack
from linux_packages import PROBE
from test_linux_run import RUN_FOLDER, environment, parse_report, run_folders

pytestmark = pytest.mark.skipif(not REAL_LINUX_STUB.exists() or not PROBE.exists() or not PACK.exists(),
                                reason="the packer, the Linux stub and probe are built by scripts/build.sh")


@pytest.fixture
def temp(tmp_path):
    folder = tmp_path / "temp"
    folder.mkdir(mode=0o700)
    return folder


SHELL_SCRIPT = '#!/bin/sh\ncd "$(dirname "$0")"\necho "$0"\ncat data.txt\necho "args: $*"\nexit 3\n'
PYTHON_SCRIPT = ('#!/usr/bin/env python3\nimport os, sys\nprint(sys.argv[0])\n'
                 'print(open(os.path.join(os.path.dirname(sys.argv[0]), "data.txt")).read(), end="")\n'
                 'print("args:", " ".join(sys.argv[1:]))\nsys.exit(3)\n')

SCRIPTS = [
    ("shell", "run.sh", SHELL_SCRIPT, "/bin/sh"),
    ("through env", "tool/main.py", PYTHON_SCRIPT, "/usr/bin/env"),
]


@pytest.mark.parametrize("name,text,interpreter", [c[1:] for c in SCRIPTS], ids=[c[0] for c in SCRIPTS])
def test_a_script_is_the_program(tmp_path, temp, name, text, interpreter):
    app = tmp_path / "app"
    (app / name).parent.mkdir(parents=True, exist_ok=True)
    (app / name).write_text(text)
    (app / name).parent.joinpath("data.txt").write_text("packed data\n")
    out = tmp_path / "tool"
    packed = pack("--progress", "-o", out, app, name, check=True)
    summary = packed.stderr.strip().splitlines()[-1]
    assert summary.endswith(f"(Linux x86-64 package; its program is a script run by {interpreter})"), summary
    done = subprocess.run([str(out), "a", "b"], env=environment(temp), capture_output=True, timeout=30)
    assert (done.returncode, done.stderr) == (3, b""), done
    started_as, data, arguments = done.stdout.decode().splitlines()
    # Run by path from the private folder, the script's own name kept.
    folder, *inside = Path(started_as).relative_to(temp).parts
    assert RUN_FOLDER.fullmatch(folder) and "/".join(inside) == name
    assert (data, arguments) == ("packed data", "args: a b")
    assert run_folders(temp) == []


def test_a_script_that_names_no_interpreter_is_refused(tmp_path):
    app = tmp_path / "app"
    app.mkdir()
    (app / "run.sh").write_text("#!\necho hi\n")
    run = pack("-o", tmp_path / "out", app, "run.sh")
    assert run.returncode == 1
    assert run.stderr.endswith("is a script whose first line names no interpreter (or is longer than 256 bytes): "
                               "the first file of a Linux package must be a 64-bit (x86-64 or ARM64) Linux "
                               "program or a script (#!)\n"), run.stderr
    assert not (tmp_path / "out").exists()


def probe_app(tmp_path):
    app = tmp_path / "app"
    app.mkdir()
    (app / "probe").write_bytes(PROBE.read_bytes())
    os.chmod(app / "probe", 0o755)
    (app / "data").mkdir()
    (app / "data" / "file.txt").write_text("x")
    return app


@pytest.mark.parametrize("folder", ["{work}", "{{APP_DIR}}/data", "{{EXE_DIR}}"])
def test_cwd_takes_linux_paths(tmp_path, temp, folder):
    work = tmp_path / "work"
    work.mkdir()
    out = tmp_path / "tool"
    pack("-o", out, "--cwd", folder.format(work=work), probe_app(tmp_path), "probe", check=True)
    done = subprocess.run([str(out)], env=environment(temp), capture_output=True, timeout=30)
    assert done.returncode == 0, done.stderr
    arguments, cwd, _ = parse_report(done.stdout)
    app_dir = Path(arguments[0].decode()).parent
    expected = {"{work}": work, "{{APP_DIR}}/data": app_dir / "data", "{{EXE_DIR}}": tmp_path}[folder]
    assert Path(cwd) == expected


@pytest.mark.parametrize("folder", ["data", "C:\\srv\\app", "~/srv"])
def test_cwd_that_is_no_full_linux_path_is_refused(tmp_path, folder):
    run = pack("-o", tmp_path / "tool", "--cwd", folder, probe_app(tmp_path), "probe")
    assert run.returncode != 0
    assert run.stderr == ("onefile-pack: --cwd takes a folder that starts with {APP_DIR} or {EXE_DIR}, or a "
                          f"path from the root (/srv/app), not '{folder}'\nTry 'onefile-pack --help'.\n"), run.stderr
    assert not (tmp_path / "tool").exists()
