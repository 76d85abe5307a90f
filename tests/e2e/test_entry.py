"""The program entry a package carries (--arg, --env, --cwd): fixed
arguments before the caller's, the package's variables in place of the
caller's, the working folder, with {APP_DIR} and {EXE_DIR} put in; what
--list shows, what the packer refuses, and the CMake helper's options."""

import ntpath
import re
import struct
import subprocess

import pytest

from conftest import LAUNCHER, PACK, PE_TOOL, PROBE, ROOT, pack_folder, probe_package, run_wine, set_resources, windows_path
from pack_files import run_pack, write_tree

ENTRY_ID = 32


def probe_app(tmp_path):
    return write_tree(tmp_path / "app", {"probe.exe": PROBE.read_bytes(), "data/x.txt": b"x"})


def entry_resource(arguments=(), variables=(), folder="", caller_variables=False):
    """Resource 32 by hand (format/entry_settings.h), for what the packer
    would not write: "OFENTRY2" when caller_variables."""

    def text(value):
        units = value.encode("utf-16-le")
        return struct.pack("<I", len(units) // 2) + units

    out = (b"OFENTRY2" if caller_variables else b"OFENTRY1") + struct.pack("<I", len(arguments))
    out += b"".join(text(a) for a in arguments) + struct.pack("<I", len(variables))
    return out + b"".join(text(n) + text(v) for n, v in variables) + text(folder)


def folders(report, exe):
    """What the two tokens stand for in this run."""
    return {"{APP_DIR}": ntpath.dirname(report["module_path"]), "{EXE_DIR}": ntpath.dirname(windows_path(exe))}


def expand(text, tokens):
    for token, value in tokens.items():
        text = text.replace(token, value)
    return text


# (option as given, argument the program receives with the tokens put in)
FIXED_ARGUMENTS = [
    ("--arg=", ""),
    ("--arg=two words", "two words"),
    ('--arg=say "hi" \\"there\\"', 'say "hi" \\"there\\"'),
    ("--arg=ends in a backslash\\", "ends in a backslash\\"),
    ("--arg=-m", "-m"),
    ("--arg={APP_DIR}\\app\\main.js", "{APP_DIR}\\app\\main.js"),
    ("--arg=--root={EXE_DIR}", "--root={EXE_DIR}"),
    ("--arg={app_dir}{EXE_DIR}", "{APP_DIR}{EXE_DIR}"),
    ("--arg={OTHER} {APP_DIR", "{OTHER} {APP_DIR"),
]


def test_fixed_arguments_go_before_the_callers(tmp_path, wine_temp, probe, stub):
    exe = pack_folder(probe_app(tmp_path), "probe.exe", tmp_path / "my app.exe",
                      *[option for option, _ in FIXED_ARGUMENTS], stub=stub)
    caller = ["c 1", "", '"']
    run = run_wine(exe, *caller, env=probe.env())
    assert run.returncode == 0, run.stderr
    report = probe.report()
    tokens = folders(report, exe)
    expected = [expand(argument, tokens) for _, argument in FIXED_ARGUMENTS]
    assert report["argv"] == [windows_path(exe)] + expected + caller
    assert wine_temp.added() == []


def variables_of(report):
    found = {}
    for line in report["environment"]:
        name, _, value = line[1:].partition("=")
        found.setdefault((line[0] + name).upper(), []).append(value)
    return found


# (options, the caller's variables, whether the caller starts in {START} (a
# folder of its own), {name: value or None for absent}, the program's folder)
ENTRIES = [
    (["--env", "ADDED={APP_DIR}\\lib;{EXE_DIR}", "--env", "REPLACED=package", "--env", "MIXEDCASE=package",
      "--env", "REMOVED=", "--env", "ABSENT_AND_EMPTY="],
     {"REPLACED": "caller", "MixedCase": "caller", "REMOVED": "caller", "KEPT": "caller"}, True,
     {"ADDED": "{APP_DIR}\\lib;{EXE_DIR}", "REPLACED": "package", "MIXEDCASE": "package", "REMOVED": None,
      "ABSENT_AND_EMPTY": None, "KEPT": "caller"}, "{START}"),
    (["--env", "LATER=first", "--env", "later=second", "--cwd", "{APP_DIR}\\data"], {}, True,
     {"LATER": "second"}, "{APP_DIR}\\data"),
    (["--cwd", "{EXE_DIR}"], {"KEPT": "caller"}, False, {"KEPT": "caller"}, "{EXE_DIR}"),
]


@pytest.mark.parametrize("options, caller, start_in, variables, folder", ENTRIES)
def test_variables_and_working_folder(tmp_path, wine_temp, probe, options, caller, start_in, variables, folder):
    (tmp_path / "pkg dir").mkdir()
    exe = pack_folder(probe_app(tmp_path), "probe.exe", tmp_path / "pkg dir" / "packed.exe", *options)
    start = tmp_path / "start"
    start.mkdir()
    run = run_wine(exe, env=probe.env(**caller), cwd=start if start_in else tmp_path)
    assert run.returncode == 0, run.stderr
    report = probe.report()
    tokens = dict(folders(report, exe), **{"{START}": windows_path(start)})
    seen = variables_of(report)
    for name, value in variables.items():
        assert seen.get(name) == (None if value is None else [expand(value, tokens)]), name
    # The launcher's own variables are the program's still, whatever the package sets.
    assert report["binary"] == windows_path(exe) and report["parent"]
    assert report["cwd"].rstrip("\\") == expand(folder, tokens)
    assert wine_temp.added() == []


def test_an_entry_that_cannot_be_followed_stops_the_start(tmp_path, wine_temp, probe):
    app = probe_app(tmp_path)
    missing = pack_folder(app, "probe.exe", tmp_path / "missing.exe", "--cwd", "{APP_DIR}\\nowhere")
    absolute = pack_folder(app, "probe.exe", tmp_path / "absolute.exe", "--cwd", "C:\\does\\not\\exist")
    (tmp_path / "a file").write_bytes(b"x")
    a_file = pack_folder(app, "probe.exe", tmp_path / "file.exe", "--cwd", "{EXE_DIR}\\a file")
    # Each is a well-formed resource; only the folders put in, or the two
    # together, pass what Windows takes (the packer refuses to write such
    # arguments: test_packer_refuses_a_command_line_windows_cannot_hold).
    long_line = set_resources(probe_package(tmp_path, name="plain.exe"), tmp_path / "long.exe",
                              {ENTRY_ID: entry_resource(arguments=["x" * 20000, "y" * 20000])})
    long_token = set_resources(probe_package(tmp_path, name="plain.exe"), tmp_path / "token.exe",
                               {ENTRY_ID: entry_resource(arguments=["x" * 32750 + "{APP_DIR}"])})
    long_value = pack_folder(app, "probe.exe", tmp_path / "value.exe", "--env", "V=" + "x" * 32750 + "{EXE_DIR}")
    damaged = set_resources(probe_package(tmp_path, name="plain.exe"), tmp_path / "damaged.exe",
                            {ENTRY_ID: b"OFENTRY1" + b"\xff" * 12})
    # The working folder is named as expanded; {APP_DIR} is this run's
    # per-run folder, whose name the test cannot know beforehand.
    cases = [
        (missing, re.compile(rb"Error, the program's working folder '[A-Z]:\\[^']*\\onefile_\d+_\d+\\nowhere' "
                             rb"\(--cwd\) is not a folder\.\r\n")),
        (absolute, b"Error, the program's working folder 'C:\\does\\not\\exist' (--cwd) is not a folder.\r\n"),
        (a_file, f"Error, the program's working folder '{windows_path(tmp_path)}\\a file' (--cwd) is not a folder.\r\n"
         .encode()),
        (long_line, b"Error, the program's command line is too long.\r\n"),
        (long_token, b"Error, the package's fixed argument does not fit once its folders are put in.\r\n"),
        (long_value, b"Error, the package's variable does not fit once its folders are put in.\r\n"),
        (damaged, b"Error, the package's program entry (resource 32) is damaged.\r\n"),
    ]
    for exe, line in cases:
        run = run_wine(exe, env=probe.env())
        if isinstance(line, bytes):
            assert (run.returncode, run.stdout) == (2, line), exe
        else:
            assert run.returncode == 2 and line.fullmatch(run.stdout), (exe, run.stdout)
        assert not probe.report_path.exists()
        assert wine_temp.added() == []


def test_variables_extend_the_callers_only_in_a_marked_package(tmp_path, wine_temp, probe):
    options = ["--env", "PATH={APP_DIR}\\bin;%PATH%", "--env", "MYPATH=%mypath%;{EXE_DIR}",
               "--env", "RATE=100%% of %NOPE%.", "--env", "LONE=50% off", "--env", "GONE=%NOPE%"]
    exe = pack_folder(probe_app(tmp_path), "probe.exe", tmp_path / "marked.exe", *options)
    old = set_resources(probe_package(tmp_path, name="plain.exe"), tmp_path / "old.exe",
                        {ENTRY_ID: entry_resource(variables=[("MYPATH", "%MYPATH%;50%%")])})
    run = run_wine(exe, env=probe.env(MYPATH="C:\\caller", GONE="caller"))
    assert run.returncode == 0, run.stderr
    report = probe.report()
    tokens = folders(report, exe)
    seen = variables_of(report)
    path = seen["PATH"][0]
    assert path.startswith(tokens["{APP_DIR}"] + "\\bin;") and "system32" in path.lower()
    assert seen["MYPATH"] == ["C:\\caller;" + tokens["{EXE_DIR}"]]
    assert (seen["RATE"], seen["LONE"], seen.get("GONE")) == (["100% of ."], ["50% off"], None)
    # A package packed before the mark keeps its values as they were.
    run = run_wine(old, env=probe.env(MYPATH="C:\\caller"))
    assert run.returncode == 0, run.stderr
    assert variables_of(probe.report())["MYPATH"] == ["%MYPATH%;50%%"]
    assert wine_temp.added() == []


def test_packer_refuses_a_command_line_windows_cannot_hold(tmp_path):
    done = run_pack("-o", tmp_path / "out.exe", "--arg", "x" * 20000, "--arg", "y" * 20000, probe_app(tmp_path),
                    "probe.exe")
    assert done.returncode == 1
    assert done.stderr == ("onefile-pack: error: the fixed arguments (--arg) make a command line of up to 40273"
                           " UTF-16 units, its final null included, and Windows takes 32767 (the package's folder and"
                           " each {APP_DIR} and {EXE_DIR} counted as 260 units, MAX_PATH)\n")
    assert not (tmp_path / "out.exe").exists()


def resources(exe):
    return subprocess.run([str(PE_TOOL), "list", str(exe)], check=True, capture_output=True, text=True).stdout.split("\n")


def test_list_shows_the_entry_and_a_plain_package_has_none(tmp_path):
    app = probe_app(tmp_path)
    options = ["--arg=", "--arg=-m", "--arg", "{APP_DIR}\\app\\main.js", "--env", "B=2", "--env", "a=1",
               "--cwd", "{EXE_DIR}"]
    with_entry = pack_folder(app, "probe.exe", tmp_path / "entry.exe", *options)
    plain = pack_folder(app, "probe.exe", tmp_path / "plain.exe")
    listing = run_pack("--list", with_entry, stub=None).stdout.splitlines()
    assert "extra resources: program entry (--arg, --env, --cwd)" in listing
    assert [line for line in listing if line.startswith("program entry: ")] == [
        'program entry: --arg ""', 'program entry: --arg "-m"', 'program entry: --arg "{APP_DIR}\\app\\main.js"',
        "program entry: --env a=1", "program entry: --env B=2", 'program entry: --cwd "{EXE_DIR}"']
    plain_listing = run_pack("--list", plain, stub=None).stdout
    assert "extra resources: none" in plain_listing and "program entry" not in plain_listing
    # Without the options the bytes are the plain package's; with them only
    # resource 32 is new.
    again = pack_folder(app, "probe.exe", tmp_path / "again.exe")
    assert again.read_bytes() == plain.read_bytes()
    assert not any(line.startswith("10 32 ") for line in resources(plain))
    assert [line for line in resources(with_entry) if not line.startswith("10 32 ")] == resources(plain)
    damaged = set_resources(plain, tmp_path / "damaged.exe", {ENTRY_ID: b"OFENTRY1"})
    done = run_pack("--list", damaged, stub=None)
    assert done.returncode == 1 and "program entry (resource 32) is damaged" in done.stderr


@pytest.mark.parametrize("options, message", [
    (["--env", "NOVALUE"], "--env takes NAME=VALUE"),
    (["--env=", ], "--env takes NAME=VALUE"),
    (["--env", "=C:=C:\\x"], "--env takes NAME=VALUE"),
    (["--env", "vorlix_onefile_parent=1"], "the launcher sets the VORLIX_ONEFILE_ variables itself"),
    (["--cwd", "data"], "--cwd takes a folder that starts with {APP_DIR} or {EXE_DIR}"),
    (["--cwd", "C:relative"], "--cwd takes a folder that starts with"),
    (["--cwd", "{TEMP}\\x"], "--cwd takes a folder that starts with"),
    (["--arg", "x" * 32768], "--arg takes at most 32767 UTF-16 units"),
    (["--arg", "-m"], "for a value that starts with '-', write --arg=-m"),
])
def test_packer_refuses_bad_entry_options(tmp_path, options, message):
    done = run_pack("-o", tmp_path / "out.exe", *options, probe_app(tmp_path), "probe.exe")
    assert done.returncode == 2, done.stderr
    assert message in done.stderr.splitlines()[0]
    assert not (tmp_path / "out.exe").exists()


CMAKE_PROJECT = """
cmake_minimum_required(VERSION 3.25)
project(uses_onefile LANGUAGES NONE)
include(@MODULE@)
onefile_add_package(entry_package
  OUTPUT packed.exe
  FOLDER @APP@
  PROGRAM probe.exe
  STUB @STUB@
  PACKER @PACK@
  ARGS "" "-m" "two words" "{APP_DIR}\\\\app\\\\main.js"
  ENV "NODE_ENV=production" "PATH={APP_DIR}$<SEMICOLON>{EXE_DIR}"
  CWD "{APP_DIR}")
"""


def test_cmake_helper_passes_the_entry_options(tmp_path):
    app = probe_app(tmp_path)
    source, build = tmp_path / "source", tmp_path / "build"
    source.mkdir()
    (source / "CMakeLists.txt").write_text(
        CMAKE_PROJECT.replace("@MODULE@", str(ROOT / "cmake" / "OnefilePackage.cmake")).replace("@APP@", str(app))
        .replace("@STUB@", str(LAUNCHER)).replace("@PACK@", str(PACK)))
    subprocess.run(["cmake", "-S", str(source), "-B", str(build)], check=True, capture_output=True)
    subprocess.run(["cmake", "--build", str(build)], check=True, capture_output=True)
    by_hand = pack_folder(app, "probe.exe", tmp_path / "by_hand.exe", "--arg=", "--arg=-m", "--arg", "two words",
                          "--arg", "{APP_DIR}\\app\\main.js", "--env", "NODE_ENV=production",
                          "--env", "PATH={APP_DIR};{EXE_DIR}", "--cwd", "{APP_DIR}")
    assert (build / "packed.exe").read_bytes() == by_hand.read_bytes()
