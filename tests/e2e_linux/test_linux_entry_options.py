"""The program entry's options and the packer's command line as a Linux
user meets them: a variable that extends the caller's, the warnings about
braces that are no token, the refusals of what could never start or was
given by mistake, and arguments read from a file."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))

from conftest import PACK, REAL_LINUX_STUB, pack
from linux_packages import PROBE
from test_linux_run import environment, parse_report

pytestmark = pytest.mark.skipif(not REAL_LINUX_STUB.exists() or not PROBE.exists() or not PACK.exists(),
                                reason="the packer, the Linux stub and probe are built by scripts/build.sh")

USAGE_END = "\nTry 'onefile-pack --help'.\n"


@pytest.fixture
def temp(tmp_path):
    folder = tmp_path / "temp"
    folder.mkdir(mode=0o700)
    return folder


@pytest.fixture
def app(tmp_path):
    folder = tmp_path / "app"
    folder.mkdir()
    (folder / "probe").write_bytes(PROBE.read_bytes())
    os.chmod(folder / "probe", 0o755)
    return folder


def package_part(exe):
    """What the packer added after the stub's bytes: its sections (the stub
    itself spells both magics)."""
    return exe.read_bytes()[REAL_LINUX_STUB.stat().st_size:]


def start(exe, temp, *args, names=(), **extra):
    done = subprocess.run([str(exe), *args], env=environment(temp, names=names, **extra), capture_output=True,
                          timeout=30)
    assert done.returncode == 0, done.stderr
    return parse_report(done.stdout)


# --- variables that extend the caller's ------------------------------------

def test_path_extended_reaches_the_program(tmp_path, temp, app):
    out = tmp_path / "tool"
    pack("-o", out, "--env", "PATH={APP_DIR}/bin:${PATH}", "--env", "PRICE=$$5 ${NOPE}.", app, "probe",
         check=True)
    assert b"OFENTRY2" in package_part(out) and b"OFENTRY1" not in package_part(out)
    arguments, _, variables = start(out, temp, names=("PATH", "PRICE"))
    app_dir = os.path.dirname(arguments[0])
    caller_path = os.environ.get("PATH", "/usr/bin:/bin").encode()
    assert variables == {"PATH": app_dir + b"/bin:" + caller_path, "PRICE": b"$5 ."}
    listed = pack("--list", out, check=True).stdout
    assert "--env PATH={APP_DIR}/bin:${PATH}\n" in listed and "--env PRICE=$$5 ${NOPE}.\n" in listed


def test_values_without_the_form_are_left_unmarked(tmp_path, temp, app):
    out = tmp_path / "tool"
    pack("-o", out, "--env", "A=$HOME %PATH% ${1}", "--arg", "${PATH}", app, "probe", check=True)
    assert b"OFENTRY1" in package_part(out) and b"OFENTRY2" not in package_part(out)
    arguments, _, variables = start(out, temp, names=("A",))
    assert arguments[1:] == [b"${PATH}"]
    assert variables == {"A": b"$HOME %PATH% ${1}"}


# --- braces that are no token -----------------------------------------------

def test_braces_that_are_no_token_are_warned_about_and_passed_on(tmp_path, temp, app):
    out = tmp_path / "tool"
    run = pack("-o", out, "--arg", "{APPDIR}/x.js", "--arg", '{"a":{b}}', "--arg", "${HOME}",
               "--env", "X={temp}/y", "--env", "Y={Exe_Dirr}", "--cwd", "{app_dir}", app, "probe", check=True)
    assert run.stderr == (
        "onefile-pack: warning: --arg '{APPDIR}/x.js': '{APPDIR}' is not a token; did you mean {APP_DIR}?\n"
        "onefile-pack: warning: --arg '{\"a\":{b}}': '{b}' is not a token; it is passed on as written\n"
        "onefile-pack: warning: --env 'X={temp}/y': '{temp}' is a --cache-dir token, not one here (only {APP_DIR}"
        " and {EXE_DIR} are); it is passed on as written\n"
        "onefile-pack: warning: --env 'Y={Exe_Dirr}': '{Exe_Dirr}' is not a token; did you mean {EXE_DIR}?\n")
    arguments, _, _ = start(out, temp)
    assert arguments[1:] == [b"{APPDIR}/x.js", b'{"a":{b}}', b"${HOME}"]


# --- refusals -----------------------------------------------------------------

def test_an_argument_longer_than_linux_takes_is_refused(tmp_path, app):
    out = tmp_path / "tool"
    run = pack("-o", out, "--arg", "{APP_DIR}" * 40, app, "probe")
    assert run.returncode == 1
    assert run.stderr == (f"onefile-pack: error: --arg '{'{APP_DIR}' * 4}{'{APP_DIR}'[:4]}...' takes up to 163841"
                          " bytes, its final null included, and Linux takes 131072 for an argument (MAX_ARG_STRLEN;"
                          " each {APP_DIR} and {EXE_DIR} counted as 4096 bytes, PATH_MAX)\n")
    assert not out.exists()


def test_arguments_past_the_budget_are_refused(tmp_path, app):
    out = tmp_path / "tool"
    # 25 arguments of 64,000 bytes each: each one fits, all of them do not.
    arguments = tmp_path / "arguments"
    arguments.write_text("".join("--arg\n" + "\u00e9" * 32000 + "\n" for _ in range(25)), encoding="utf-8")
    run = pack("-o", out, f"@{arguments}", app, "probe")
    assert run.returncode == 1
    assert run.stderr == ("onefile-pack: error: the fixed arguments and variables (--arg, --env) take up to 1604345"
                          " bytes of the program's start, and a Linux package keeps them within 1572864 (ARG_MAX is"
                          " 2 MiB on most systems; the rest is left to the caller's environment and arguments)\n")
    assert not out.exists()


TWICE = [
    ("-o", ["-o", "a", "-o", "b"], "-o is given twice ('a', then 'b'); it takes one value"),
    ("--output, then -o", ["--output=a", "-o", "b"], "-o is given twice ('a', then 'b'); it takes one value"),
    ("--cwd", ["-o", "t", "--cwd", "/x", "--cwd", "/y"], "--cwd is given twice ('/x', then '/y'); it takes one value"),
    ("--level", ["-o", "t", "--level", "3", "--level=9"], "--level is given twice ('3', then '9'); it takes one value"),
    ("--extract", ["--extract", "p", "f", "--extract", "q", "g"],
     "--extract is given twice ('p' 'f', then 'q' 'g'); it takes one value"),
]


@pytest.mark.parametrize("args,line", [c[1:] for c in TWICE], ids=[c[0] for c in TWICE])
def test_an_option_of_one_value_given_twice_is_a_usage_error(tmp_path, app, args, line):
    run = subprocess.run([str(PACK), *args, str(app), "probe"], capture_output=True, text=True, cwd=tmp_path)
    assert run.returncode == 2
    assert run.stderr == "onefile-pack: " + line + USAGE_END


def test_repeatable_options_take_every_value(tmp_path, temp, app):
    out = tmp_path / "tool"
    pack("-o", out, "--arg", "a", "--arg", "b", "--env", "X=1", "--env", "Y=2", app, "probe", check=True)
    arguments, _, variables = start(out, temp, names=("X", "Y"))
    assert arguments[1:] == [b"a", b"b"] and variables == {"X": b"1", "Y": b"2"}


def test_output_replaces_a_program_but_not_a_document_unless_forced(tmp_path, app):
    notes = tmp_path / "notes.txt"
    notes.write_text("my notes\n")
    run = pack("-o", notes, app, "probe")
    assert run.returncode == 1
    assert run.stderr == (f"onefile-pack: error: the output '{notes}' is there already and is not a program"
                          " (PE or ELF): pass --force to replace it\n")
    assert notes.read_text() == "my notes\n"
    pack("--force", "-o", notes, app, "probe", check=True)
    assert notes.read_bytes().startswith(b"\x7fELF")
    # An earlier package (or any program) is replaced as before.
    pack("-o", notes, "--arg", "again", app, "probe", check=True)
    assert "again" in pack("--list", notes, check=True).stdout


# --- @FILE --------------------------------------------------------------------

def test_arguments_come_from_a_file(tmp_path, temp, app):
    out = tmp_path / "tool"
    listed = tmp_path / "args.txt"
    lines = ["-o", str(out), "--arg", "two words", "", "--arg=@not-read", "--env", "X= spaced ", str(app), "probe"]
    listed.write_bytes(b"\xef\xbb\xbf" + "\r\n".join(lines).encode() + b"\r\n\r\n")
    pack(f"@{listed}", check=True)
    arguments, _, variables = start(out, temp, "caller", names=("X",))
    assert arguments[1:] == [b"two words", b"@not-read", b"caller"]
    assert variables == {"X": b" spaced "}


def test_an_at_line_inside_a_file_is_an_argument(tmp_path, temp, app):
    out = tmp_path / "tool"
    inner = tmp_path / "inner"
    inner.write_text("--arg\nnot me\n")
    listed = tmp_path / "args.txt"
    listed.write_text(f"--arg\n@{inner}\n")
    pack("-o", out, f"@{listed}", app, "probe", check=True)
    arguments, _, _ = start(out, temp)
    assert arguments[1:] == [f"@{inner}".encode()]


def test_an_argument_file_that_cannot_be_read_is_named(tmp_path, app):
    missing = tmp_path / "missing.txt"
    run = pack("-o", tmp_path / "tool", f"@{missing}", app, "probe")
    assert run.returncode == 1
    assert run.stderr == f"onefile-pack: error: cannot read the argument file '{missing}': No such file or directory\n"
