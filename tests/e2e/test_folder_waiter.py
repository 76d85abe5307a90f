"""A package started as its own folder waiter by another program of the
user, with real inherited handles (a job object and a hold on a folder) and
the waiter's command line: the folder goes only when it is a per-run folder
by every sign the sweep knows one by (its name's shape, the launcher's
mark, the user's own). Any other ends the start with status 2 and one line
on standard error, never in a message box, and stays as it was."""

import os
import subprocess

import pytest

from conftest import RUN_MARK, RUN_MARK_CONTENT, STUBS, WIN, probe_package, run_wine, wine_env, windows_path
from test_windowed import desktop  # noqa: F401 (a fixture)

FORGED_WAITER = WIN / "tests" / "programs" / "forged_waiter.exe"
NOBODY = 65534
RUN_NAME = "onefile_4000000009_133000000000000000"

def refusal(folder):
    return f"Error, folder '{windows_path(folder)}' is not a per-run folder; refusing to remove it.\r\n".encode()


def make_folder(parent, name, mark=RUN_MARK_CONTENT):
    """A folder with a file two levels down and, unless mark is None, the
    given bytes at the mark's name."""
    folder = parent / name
    (folder / "sub").mkdir(parents=True)
    (folder / "sub" / "file.txt").write_bytes(b"data")
    if mark is not None:
        (folder / RUN_MARK).write_bytes(mark)
    return folder


def give_away(path):
    """Another Unix owner reads as another user's file under Wine."""
    os.chown(path, NOBODY, NOBODY)


def snapshot(folder):
    return sorted((str(path.relative_to(folder)), path.read_bytes() if path.is_file() else None)
                  for path in folder.rglob("*"))


# Each case: the folder's name, its mark's bytes (None: no mark), who owns
# what (another user's folder or mark: needs root), and whether the path on
# the command line names the held folder or a sibling of the same kind.
CASES = {
    "the user's own folder, marked": ("Thesis", RUN_MARK_CONTENT, None, False),
    "named like a per-run folder, unmarked": (RUN_NAME, None, None, False),
    "named like a per-run folder, other bytes at the mark's name": (
        RUN_NAME, RUN_MARK_CONTENT.replace(b"1", b"2"), None, False),
    "a marked per-run folder of another user's": (RUN_NAME, RUN_MARK_CONTENT, "folder", False),
    "a per-run folder whose mark is another user's": (RUN_NAME, RUN_MARK_CONTENT, "mark", False),
    "the path names another per-run folder than the one held": (RUN_NAME, RUN_MARK_CONTENT, None, True),
}


@pytest.mark.parametrize("case", sorted(CASES))
def test_forged_handles_on_any_other_folder_change_nothing(tmp_path, wine_temp, case):
    name, mark, foreign, names_sibling = CASES[case]
    if foreign is not None and os.geteuid() != 0:
        pytest.skip("making another user's folder needs root")
    exe = probe_package(tmp_path)
    folder = make_folder(tmp_path / "documents", name, mark)
    if foreign == "folder":
        give_away(folder)
    elif foreign == "mark":
        give_away(folder / RUN_MARK)
    named = make_folder(tmp_path / "documents", "onefile_1_1") if names_sibling else folder
    before = snapshot(tmp_path / "documents")
    done = run_wine(FORGED_WAITER, windows_path(exe), windows_path(folder), windows_path(named), timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (2, b"", refusal(named))
    assert snapshot(tmp_path / "documents") == before
    assert wine_temp.added() == []


@pytest.mark.parametrize("kind", sorted(STUBS))
def test_a_per_run_folder_handed_over_so_goes_and_so_does_the_windowed_stubs_refusal(tmp_path, wine_temp, kind):
    """The control, with either stub: a marked per-run folder of the user's,
    handed over by the same program, goes without a word; the user's own
    folder stays, and the windowed stub's line goes to standard error like
    the console stub's."""
    exe = probe_package(tmp_path, stub=STUBS[kind])
    run_folder = make_folder(tmp_path / "temp", RUN_NAME)
    done = run_wine(FORGED_WAITER, windows_path(exe), windows_path(run_folder), windows_path(run_folder),
                    timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (0, b"", b"")
    assert not run_folder.exists()
    thesis = make_folder(tmp_path / "documents", "Thesis")
    done = run_wine(FORGED_WAITER, windows_path(exe), windows_path(thesis), windows_path(thesis), timeout=60)
    assert (done.returncode, done.stdout, done.stderr) == (2, b"", refusal(thesis))
    assert (thesis / "sub" / "file.txt").read_bytes() == b"data"
    assert wine_temp.added() == []


def test_the_windowed_stub_shows_no_box_for_a_refusal_nobody_can_read(tmp_path, wine_temp, desktop):  # noqa: F811
    """Started as a launcher starts its waiter (detached, no standard
    handles) from a desktop where a box would show and wait to be
    dismissed: the windowed stub ends with status 2 at once, no window
    mapped, the folder intact."""
    exe = probe_package(tmp_path, stub=STUBS["windowed"])
    thesis = make_folder(tmp_path / "documents", "Thesis")
    before = desktop.mapped_windows()
    done = subprocess.run(["wine", str(FORGED_WAITER), "--no-standard-handles", windows_path(exe),
                           windows_path(thesis), windows_path(thesis)],
                          env=wine_env({"DISPLAY": desktop.display}), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)
    assert (done.returncode, done.stdout, done.stderr) == (2, b"", b"")
    assert desktop.mapped_windows() - before == set()
    assert (thesis / "sub" / "file.txt").read_bytes() == b"data"
    assert wine_temp.added() == []
