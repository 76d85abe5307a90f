"""onefile-pack as a user meets it: a folder in, one executable out that
runs under Wine and unpacks the folder byte for byte; refusals with one
line naming the file and nothing written; the same bytes every time."""

import hashlib
import os
import random
import subprocess

import pytest

from conftest import LAUNCHER, PE_TOOL, PROBE, RUN_MARK, RUN_MARK_CONTENT, WIN, WINE_TEMP, linux_path, run_wine, start_wine, wait_for, windows_path
from pack_files import SPLASH, ico, png, run_pack, write_tree


def application(root):
    rng = random.Random(11)
    return write_tree(root, {
        "bin/probe.exe": PROBE.read_bytes(),
        "bin/empty.dat": b"",
        "data/big.bin": rng.randbytes(3 * 1024 * 1024 + 5),
        "data/text/readme.txt": b"hello\r\n" * 1000,
        "donn\u00e9es/\u00e9t\u00e9 \U0001F600.txt": "ünïcödé".encode(),
        "Z-last.cfg": b"[x]\n",
    })


def unpacked_tree(tmp_path, probe, exe, program):
    """Runs a packed probe named `program` inside the package; while it
    waits, returns {name with '\\': sha256} of the unpacked folder and the
    folder; then lets it end, so the launcher cleans up as usual."""
    ready, release = tmp_path / "ready", tmp_path / "release"
    process = start_wine(exe, env=probe.env(f"touch={windows_path(ready)}", f"wait-file={windows_path(release)}"))
    try:
        assert wait_for(ready.exists, timeout=120), process.stderr.read1().decode(errors="replace")
        module = str(linux_path(probe.report()["module_path"]))
        assert module.endswith("/" + program)
        folder = linux_path(probe.report()["module_path"][:-len(program) - 1])
        tree = source_tree(folder)
        # The launcher's mark is not one of the packed files.
        assert tree.pop(RUN_MARK) == hashlib.sha256(RUN_MARK_CONTENT).hexdigest()
        return folder, tree
    finally:
        release.touch()
        process.wait(timeout=60)


def source_tree(folder):
    return {str(p.relative_to(folder)).replace("/", "\\"): hashlib.sha256(p.read_bytes()).hexdigest()
            for p in folder.rglob("*") if p.is_file()}


def test_packed_folder_runs_its_program_on_byte_identical_files(tmp_path, wine_temp, probe):
    app = application(tmp_path / "app")
    out = tmp_path / "app.exe"
    (tmp_path / "app.ico").write_bytes(ico())
    # No splash here: showing one needs a display (the splash tests have one).
    done = run_pack("-o", out, "--icon", tmp_path / "app.ico", "--company", "Vorlix", app, "bin/probe.exe")
    assert (done.returncode, done.stderr) == (0, "")

    folder, tree = unpacked_tree(tmp_path, probe, out, "bin/probe.exe")
    assert tree == source_tree(app)
    assert folder.parent == WINE_TEMP
    assert wine_temp.added() == []


def test_program_arguments_and_exit_status_pass_through(tmp_path, wine_temp, probe):
    app = write_tree(tmp_path / "app", {"probe.exe": PROBE.read_bytes()})
    out = tmp_path / "app.exe"
    assert run_pack("-o", out, app, "probe.exe").returncode == 0
    run = run_wine(out, "one", "two words", env=probe.env("exit=7"))
    assert run.returncode == 7
    assert probe.report()["argv"][1:] == ["one", "two words"]
    assert wine_temp.added() == []


def test_same_inputs_give_the_same_bytes(tmp_path):
    app = application(tmp_path / "app")
    first, second, listed = tmp_path / "first.exe", tmp_path / "second.exe", tmp_path / "listed.exe"
    (tmp_path / "app.ico").write_bytes(ico())
    options = ["--splash", SPLASH, "--icon", tmp_path / "app.ico", "--product", "P", "--file-version", "2.0"]
    assert run_pack("-o", first, "--threads", "1", *options, app, "bin/probe.exe").returncode == 0
    # Other modification times and another thread count change nothing.
    for path in app.rglob("*"):
        os.utime(path, (1, 1))
    assert run_pack("-o", second, "--threads", "3", *options, app, "bin/probe.exe").returncode == 0
    assert first.read_bytes() == second.read_bytes()

    # The same files in the same order through --add make the same package.
    order = ["bin/probe.exe"] + sorted((str(p.relative_to(app)) for p in app.rglob("*") if p.is_file()
                                        and str(p.relative_to(app)) != "bin/probe.exe"),
                                       key=lambda n: n.replace("/", "\\").encode("utf-16-be"))
    added = [arg for name in order for arg in ("--add", name, app / name)]
    assert run_pack("-o", listed, *options, *added).returncode == 0
    assert listed.read_bytes() == first.read_bytes()


def test_windows_build_of_the_packer_makes_the_same_bytes(tmp_path):
    """Same sources, other file system API (wide names, Windows paths)."""
    app = application(tmp_path / "app")
    (tmp_path / "app.ico").write_bytes(ico())
    options = ["--icon", "app.ico", "--description", "\u00e9t\u00e9", "--file-version", "3.1"]
    assert run_pack("-o", tmp_path / "linux.exe", *options, app, "bin/probe.exe", cwd=tmp_path).returncode == 0
    # No --stub: the Windows build keeps a launcher.exe beside the packer.
    run = run_wine(WIN / "pack" / "onefile-pack.exe", "-o", "windows.exe", *options, "app", "bin\\probe.exe",
                   cwd=tmp_path)
    assert (run.returncode, run.stderr) == (0, b"")
    assert (tmp_path / "windows.exe").read_bytes() == (tmp_path / "linux.exe").read_bytes()
    # And launcher-windowed.exe beside it for --windowed.
    assert run_pack("--windowed", "-o", tmp_path / "linux-windowed.exe", *options, app, "bin/probe.exe",
                    stub=None, cwd=tmp_path).returncode == 0
    run = run_wine(WIN / "pack" / "onefile-pack.exe", "--windowed", "-o", "windows-windowed.exe", *options, "app",
                   "bin\\probe.exe", cwd=tmp_path)
    assert (run.returncode, run.stderr) == (0, b"")
    windowed = (tmp_path / "windows-windowed.exe").read_bytes()
    assert windowed == (tmp_path / "linux-windowed.exe").read_bytes() != (tmp_path / "linux.exe").read_bytes()


def fifo(app):
    os.mkfifo(app / "pipe")


def symlink(app):
    (app / "link.txt").symlink_to(app / "probe.exe")


REFUSALS = [
    # (case, prepare(app, tmp_path) -> extra arguments, words in the message)
    ("bad splash", lambda a, t: ["--splash", write(t / "s.png", b"\xff\xd8\xff\xe0JFIF")], "s.png' is not a usable PNG"),
    ("animated splash", lambda a, t: ["--splash", write(t / "s.png", png(extra_chunks=[(b"acTL", bytes(8))]))],
     "s.png' is not a usable PNG: it is animated"),
    ("splash-until without a splash", lambda a, t: ["--splash-until", "window"],
     "--splash-until has no splash to take down: pass --splash FILE.png"),
    ("malformed icon", lambda a, t: ["--icon", write(t / "i.ico", ico()[:40])], "i.ico' is not a usable .ico"),
    ("names differing in case", lambda a, t: [write(a / "README", b"1"), write(a / "readme", b"2")] and [],
     "differ only in letter case"),
    ("symbolic link", lambda a, t: symlink(a) or [], "link.txt' is a symbolic link; pass --follow-symlinks"),
    ("FIFO", lambda a, t: fifo(a) or [], "pipe' is not a regular file"),
    ("name not UTF-8", lambda a, t: write(a / b"caf\xe9".decode("utf-8", "surrogateescape"), b"") and [],
     "caf\\xE9' is not valid UTF-8"),
    ("colon in a name", lambda a, t: write(a / "a:b.txt", b"") and [], "'a:b.txt' (from"),
    ("Windows-invalid name", lambda a, t: write(a / "what?.txt", b"") and [], "contains '?'"),
    ("device name", lambda a, t: write(a / "aux.txt", b"") and [], "names the Windows device AUX (in 'aux.txt')"),
    ("stub not an executable", lambda a, t: ["--stub", write(t / "stub.exe", b"not a program")],
     "stub.exe' is a text file, not a onefile launcher"),
    ("program not in the folder", lambda a, t: ["--", a, "missing.exe"], "'missing.exe' is not a regular file inside"),
    ("output is the stub", lambda a, t: ["--stub", write(t / "stub.exe", LAUNCHER.read_bytes()), "-o", t / "stub.exe"],
     "stub.exe' is the launcher stub itself"),
    ("output folder missing", lambda a, t: ["-o", t / "missing" / "out.exe"], "missing' does not exist"),
]


def write(path, data):
    path.write_bytes(data)
    return path


@pytest.mark.parametrize("prepare,message", [c[1:] for c in REFUSALS], ids=[c[0] for c in REFUSALS])
def test_refusals_name_the_file_and_write_nothing(tmp_path, prepare, message):
    app = write_tree(tmp_path / "app", {"probe.exe": PROBE.read_bytes()})
    out = tmp_path / "out.exe"
    # An earlier package's start: a file -o may replace.
    out.write_bytes(b"MZprevious")
    extra = prepare(app, tmp_path)
    positional = [] if "--" in extra else [app, "probe.exe"]
    output = [] if "-o" in extra else ["-o", out]
    done = run_pack(*output, *extra, *positional, **({"stub": None} if "--stub" in extra else {}))
    assert done.returncode == 1, done.stderr
    assert done.stderr.count("\n") == 1 and done.stderr.startswith("onefile-pack: error: ")
    assert message in done.stderr
    assert out.read_bytes() == b"MZprevious"
    assert [p.name for p in tmp_path.iterdir() if p.name.startswith("out.exe.")] == [], "temporary files left"


def test_symbolic_links_are_followed_when_asked(tmp_path, wine_temp, probe):
    app = write_tree(tmp_path / "app", {"probe.exe": PROBE.read_bytes()})
    (tmp_path / "shared.txt").write_bytes(b"shared")
    (app / "link.txt").symlink_to(tmp_path / "shared.txt")
    out = tmp_path / "out.exe"
    assert run_pack("-o", out, "--follow-symlinks", app, "probe.exe").returncode == 0
    _, tree = unpacked_tree(tmp_path, probe, out, "probe.exe")
    assert tree["link.txt"] == hashlib.sha256(b"shared").hexdigest()


USAGE_ERRORS = [
    [],
    ["-o"],
    ["-o", "x.exe", "only-a-folder"],
    ["-o", "x.exe", "--bogus", "app", "p.exe"],
    ["-o", "x.exe", "--level", "23", "app", "p.exe"],
    ["-o", "x.exe", "--threads", "zero", "app", "p.exe"],
    ["-o", "x.exe", "--file-version", "1.2.3.4.5", "app", "p.exe"],
    ["-o", "x.exe", "--splash-until", "Window", "app", "p.exe"],
    ["-o", "x.exe", "--add", "a.exe", "a.exe", "app", "p.exe"],
    ["--list"],
    ["--extract", "p.exe"],
    ["--list", "p.exe", "-o", "x.exe"],
    ["--extract", "p.exe", "out", "app", "p.exe"],
]


@pytest.mark.parametrize("args", USAGE_ERRORS, ids=[" ".join(a) or "nothing" for a in USAGE_ERRORS])
def test_usage_errors_exit_2(tmp_path, args):
    done = run_pack(*args)
    assert done.returncode == 2
    assert "onefile-pack --help" in done.stderr
    assert not (tmp_path / "x.exe").exists()


def test_help_and_progress(tmp_path):
    done = run_pack("--help", stub=None)
    assert done.returncode == 0 and "usage: onefile-pack" in done.stdout

    app = write_tree(tmp_path / "app", {"probe.exe": PROBE.read_bytes(), "a.txt": b"a" * 100000})
    quiet = run_pack("-o", tmp_path / "quiet.exe", app, "probe.exe")
    assert (quiet.returncode, quiet.stdout, quiet.stderr) == (0, "", "")
    asked = run_pack("-o", tmp_path / "asked.exe", "--progress", app, "probe.exe")
    assert asked.returncode == 0
    summary = asked.stderr.splitlines()[-1]
    assert summary.startswith("packed 2 files") and "ratio" in summary and "MB/s" in summary


@pytest.mark.parametrize("files,counted", [(1, "1 file"), (3, "3 files")])
def test_the_summary_counts_files_in_words(tmp_path, files, counted):
    app = write_tree(tmp_path / "app", {"probe.exe": PROBE.read_bytes(),
                                        **{f"{n}.txt": b"x" for n in range(1, files)}})
    done = run_pack("-o", tmp_path / "out.exe", "--progress", app, "probe.exe")
    assert done.returncode == 0
    assert done.stderr.splitlines()[-1].startswith(f"packed {counted}, ")


def test_long_program_name_warns_with_the_figures(tmp_path):
    app = write_tree(tmp_path / "app", {})
    # Linux limits one name to 255 bytes: a deep path makes the length.
    deep = "/".join(["d" * 200] * 4) + "/" + "p" * 150 + ".exe"
    write_tree(app, {deep: PROBE.read_bytes()})
    done = run_pack("-o", tmp_path / "out.exe", app, deep)
    assert done.returncode == 0
    assert "onefile-pack: warning: " in done.stderr
    assert f"would unpack to a path of {86 + 1 + len(deep)} UTF-16 units" in done.stderr
    assert "at most 1023 for the program it starts" in done.stderr


def test_repacking_an_output_replaces_its_resources(tmp_path, wine_temp, probe):
    app = write_tree(tmp_path / "app", {"probe.exe": PROBE.read_bytes(), "v.txt": b"1"})
    first = tmp_path / "first.exe"
    assert run_pack("-o", first, "--product", "P", app, "probe.exe").returncode == 0
    (app / "v.txt").write_bytes(b"2")
    second = tmp_path / "second.exe"
    # The earlier package without its packed files (a package itself is
    # refused as a stub): a stub this writer made, with a version.
    stub = tmp_path / "stub.exe"
    subprocess.run([str(PE_TOOL), "remove", str(first), str(stub), "10", "27"], check=True, capture_output=True)
    assert run_pack("-o", second, app, "probe.exe", stub=stub).returncode == 0
    listing = subprocess.run([str(PE_TOOL), "list", str(second)], capture_output=True, text=True).stdout.split("\n")
    # The stub mark (10/30) stays, as every resource of the stub does; the
    # frame index (10/36) is the new package's, never the earlier one's.
    assert [line.split()[:2] for line in listing if line] == [["10", "27"], ["10", "30"], ["10", "36"], ["16", "1"],
                                                              ["24", "1"]]
    _, tree = unpacked_tree(tmp_path, probe, second, "probe.exe")
    assert tree["v.txt"] == hashlib.sha256(b"2").hexdigest()
