"""The child: what it receives (command line, variables, directory,
handles), the exit status it hands back, and launch failures; the same for
the console and the windowed launcher."""

import json
import re

import pytest

from conftest import (END, PROBE, RUN_MARK, WIN, WINE_TEMP, linux_path, package, probe_package, record, run_wine, start_wine, wait_for,
                      windows_path)

EXIT_STATUS = WIN / "tests" / "programs" / "exit_status.exe"

Q = '"'
B = "\\"

# (argument as the launcher receives it, text appended for it)
WORKED_EXAMPLES = [
    ("-v", "-v"),
    ("a b", Q + "a b" + Q),
    ("a" + Q + "b", Q + "a" + B + Q + "b" + Q),
    ("a" + B * 2 + Q + "b", Q + "a" + B * 5 + Q + "b" + Q),
    ("a" + B + "b c", Q + "a" + B + "b c" + Q),
    ("x y" + B, Q + "x y" + B * 2 + Q),
    ("C:" + B + "d" + B, "C:" + B + "d" + B),
    (Q, Q + B + Q + Q),
    ("a\tb", Q + "a\tb" + Q),
    ("a\rb", "a\rb"),
    ("a\nb", Q + "a\nb" + Q),
    ("a\vb", Q + "a\vb" + Q),
]


def quoted_module_path(path):
    return Q + path + Q if any(c in path for c in " \t\n\v\"") else path


def test_arguments_reach_the_child_as_received(tmp_path, wine_temp, probe, stub):
    exe = probe_package(tmp_path, name="my app.exe", stub=stub)
    arguments = [arg for arg, _ in WORKED_EXAMPLES]
    run = run_wine(exe, *arguments, env=probe.env())
    assert run.returncode == 0, run.stderr
    report = probe.report()
    launcher_path = windows_path(exe)
    expected = " ".join([quoted_module_path(launcher_path)] + [text for _, text in WORKED_EXAMPLES])
    assert report["command_line"] == expected
    assert report["argv"] == [launcher_path] + arguments


def test_empty_arguments_reach_the_child_in_place(tmp_path, wine_temp, probe, stub):
    # Wine hands a program its empty arguments: the bare probe shows it.
    bare = run_wine(PROBE, "a", "", "b", "", env=probe.env())
    assert bare.returncode == 0, bare.stderr
    assert probe.report()["argv"][1:] == ["a", "", "b", ""]

    exe = probe_package(tmp_path, stub=stub)
    run = run_wine(exe, "42", "", "x y", "", env=probe.env())
    assert run.returncode == 0, run.stderr
    report = probe.report()
    assert report["command_line"] == windows_path(exe) + ' 42 "" "x y" ""'
    assert report["argv"] == [windows_path(exe), "42", "", "x y", ""]


def test_variables_directory_and_streams(tmp_path, wine_temp, probe, stub):
    exe = probe_package(tmp_path, stub=stub)
    workdir = tmp_path / "work dir"
    workdir.mkdir()
    run = run_wine(exe, env=probe.env("stdout=to stdout", "stderr=to stderr"), cwd=workdir)
    assert (run.returncode, run.stdout, run.stderr) == (0, b"to stdout\r\n", b"to stderr\r\n")
    report = probe.report()
    target = re.fullmatch(r"C:\\users\\[^\\]+\\Temp\\onefile_(\d+)_(\d{18})\\probe\.exe", report["module_path"],
                          re.IGNORECASE)
    assert target, report["module_path"]
    assert report["parent"] == target.group(1)
    assert report["binary"] == windows_path(exe)
    assert report["cwd"] == windows_path(workdir)
    # The target directory is gone after a normal run.
    assert wine_temp.added() == []


def test_target_folder_is_open_to_its_user_only(tmp_path, wine_temp, probe, stub):
    """While the child runs, its folder's DACL, as Windows reports it to the
    child, grants nothing to Everyone, Users or Authenticated Users and full
    control to the owner, passed on to everything below; Wine keeps it as
    the folder's Unix mode, which gives other users nothing."""
    security, running, release = tmp_path / "security.json", tmp_path / "running", tmp_path / "release"
    exe = probe_package(tmp_path, stub=stub)
    process = start_wine(exe, env=probe.env(f"folder-security={windows_path(security)}",
                                            f"touch={windows_path(running)}", f"wait-file={windows_path(release)}"))
    try:
        assert wait_for(lambda: running.exists() or process.poll() is not None, timeout=60)
        assert running.exists(), process.communicate()
        folder = linux_path(probe.report()["module_path"]).parent
        mode = folder.stat().st_mode
    finally:
        release.touch()
        process.wait(timeout=60)
    assert process.returncode == 0, process.stderr.read()

    sddl = json.loads(security.read_text())
    owner, dacl = re.fullmatch(r"O:(\S+?)D:(.*)", sddl).groups()
    aces = re.findall(r"\(([^)]*)\)", dacl)
    trustees = {ace.split(";")[5] for ace in aces}
    assert not trustees & {"WD", "BU", "AU"}, sddl
    assert f"A;OICI;FA;;;{owner}" in aces, sddl
    assert mode & 0o007 == 0 and mode & 0o700 == 0o700, oct(mode)
    assert wine_temp.added() == []


@pytest.mark.parametrize("status", [0, 7, 259, 0xC0000005])
def test_exit_status_passes_bit_for_bit(tmp_path, wine_temp, probe, status, stub):
    exe = probe_package(tmp_path, stub=stub)
    status_file = tmp_path / "status.txt"
    run = run_wine(EXIT_STATUS, windows_path(status_file), windows_path(exe), env=probe.env(f"exit={status}"),
                   timeout=60)
    assert run.returncode == 0, run.stderr
    assert int(status_file.read_text(), 16) == status
    assert wine_temp.added() == []


LAUNCH_ERROR = re.compile(rb"Error, couldn't launch child \(\[Error (-?\d+)\] .+\)\r\n", re.DOTALL)


def test_empty_package_cannot_launch_a_child(tmp_path, wine_temp, stub):
    run = run_wine(package(tmp_path, END, stub=stub))
    assert run.returncode == 2 and run.stdout == b""
    assert LAUNCH_ERROR.fullmatch(run.stderr), run.stderr
    assert wine_temp.added() == []


def test_first_file_that_is_not_a_program_leaves_the_tree(tmp_path, wine_temp, stub):
    run = run_wine(package(tmp_path, record("readme.txt", b"not a program") + record("b.txt", b"b") + END, stub=stub))
    assert run.returncode == 2 and run.stdout == b""
    match = LAUNCH_ERROR.fullmatch(run.stderr)
    assert match and match.group(1) == b"193", run.stderr
    (target,) = wine_temp.added()
    assert sorted(p.name for p in (WINE_TEMP / target).iterdir()) == sorted(["b.txt", RUN_MARK, "readme.txt"])
