"""onefile-pack as a tool people install and inspect packages with: the
installed tree (moved), --version, --list and --extract, the CMake helper,
and the release bundles."""

import os
import re
import shutil
import subprocess
import tarfile
import zipfile
from pathlib import Path

import pytest

from conftest import BUILD, END, HOST, LAUNCHER, PACK, PE_TOOL, PROBE, ROOT, WIN, package, record, run_wine
from pack_files import SPLASH, ico, run_pack, write_tree

SAMPLE = HOST / "sample"
SAMPLE_PACKAGE = SAMPLE / "hello-packed.exe"
# The options samples/hello/package.cmake gives through the CMake helper, in
# the helper's order (the order of the version texts shows in the output).
SAMPLE_OPTIONS = ["--splash", SAMPLE / "splash.png", "--icon", SAMPLE / "hello.ico", "--file-version", "1.0.0.0",
                  "--company", "Vorlix", "--product", "Onefile sample", "--description", "Sample packed application"]
VERSION = "1.0.0"
INSTALLED_FILES = {
    "bin/onefile-pack", "bin/onefile-pe", "share/onefile/launcher.exe", "share/onefile/launcher-windowed.exe",
    "share/onefile/launcher-linux", "share/onefile/launcher-linux-arm64", "share/onefile/LICENSE",
    "share/onefile/THIRD-PARTY-NOTICES.txt", "share/onefile/README.md",
    "share/onefile/cmake/onefileConfig.cmake", "share/onefile/cmake/OnefilePackage.cmake",
    "share/onefile/cmake/onefileConfigVersion.cmake",
}
WINDOWS_FILES = {
    "bin/onefile-pack.exe", "bin/onefile-pe.exe", "bin/launcher.exe", "bin/launcher-windowed.exe",
    "bin/launcher-linux", "bin/launcher-linux-arm64", "share/onefile/LICENSE",
    "share/onefile/THIRD-PARTY-NOTICES.txt", "share/onefile/README.md",
    "share/onefile/cmake/onefileConfig.cmake", "share/onefile/cmake/OnefilePackage.cmake",
    "share/onefile/cmake/onefileConfigVersion.cmake",
}


def files_under(folder):
    return {str(p.relative_to(folder)) for p in Path(folder).rglob("*") if p.is_file()}


def pack_sample(tool, out):
    done = subprocess.run([str(tool), *map(str, SAMPLE_OPTIONS), "-o", str(out), str(SAMPLE / "app"), "hello.exe"],
                          capture_output=True, text=True)
    assert (done.returncode, done.stderr) == (0, ""), done.stderr
    return Path(out).read_bytes()


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    """The host build installed to a prefix that is then moved elsewhere."""
    base = tmp_path_factory.mktemp("install")
    subprocess.run(["cmake", "--install", str(HOST), "--prefix", str(base / "first")], check=True,
                   capture_output=True)
    (base / "elsewhere").mkdir()
    moved = base / "elsewhere" / "onefile"
    (base / "first").rename(moved)
    return moved


def test_installed_tree_packs_after_a_move(installed, tmp_path):
    assert files_under(installed) == INSTALLED_FILES
    tool = installed / "bin" / "onefile-pack"
    help_text = subprocess.run([str(tool), "--help"], capture_output=True, text=True, check=True).stdout
    assert f"Default stub: {installed}/share/onefile/launcher.exe (installed with onefile-pack)." in help_text
    assert (f"Windowed stub (--windowed): {installed}/share/onefile/launcher-windowed.exe "
            "(installed with onefile-pack).") in help_text
    # No --stub: the installed stub is the build's launcher, so the package
    # is the one the build made.
    assert pack_sample(tool, tmp_path / "hello.exe") == SAMPLE_PACKAGE.read_bytes()
    # --windowed takes the windowed stub installed beside it: the package
    # the build made of the windowed sample through the CMake helper.
    windowed = HOST / "sample-windowed"
    done = subprocess.run([str(tool), "--windowed", "--splash", SAMPLE / "splash.png", "--file-version", "1.0.0.0",
                           "--product", "Onefile windowed sample", "--description", "Sample windowed application",
                           "-o", tmp_path / "windowed.exe", windowed / "app", "windowed_sample.exe"],
                          capture_output=True, text=True)
    assert (done.returncode, done.stderr) == (0, "")
    assert (tmp_path / "windowed.exe").read_bytes() == (windowed / "windowed-packed.exe").read_bytes()


def test_a_lone_copy_falls_back_to_the_build_trees_stub(installed, tmp_path):
    lone = tmp_path / "lone"
    lone.mkdir()
    shutil.copy(installed / "bin" / "onefile-pack", lone)
    app = write_tree(tmp_path / "app", {"probe.exe": PROBE.read_bytes()})
    done = subprocess.run([str(lone / "onefile-pack"), "-o", str(tmp_path / "out.exe"), str(app), "probe.exe"],
                          capture_output=True, text=True)
    # The build tree's launcher is still the last place to look.
    assert (done.returncode, done.stderr) == (0, "")
    assert "(the build tree onefile-pack comes from)" in subprocess.run(
        [str(lone / "onefile-pack"), "--help"], capture_output=True, text=True).stdout


def test_version_names_the_tool_and_zstd():
    zstd = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "libzstd-dev"], capture_output=True,
                          text=True, check=True).stdout.split("+")[0].split("-")[0]
    done = subprocess.run([str(PACK), "--version"], capture_output=True, text=True)
    assert (done.returncode, done.stdout, done.stderr) == (0, f"onefile-pack {VERSION} (zstd {zstd})\n", "")
    windows = run_wine(WIN / "pack" / "onefile-pack.exe", "--version")
    assert (windows.returncode, windows.stdout) == (0, f"onefile-pack {VERSION} (zstd {zstd})\r\n".encode())


def application(root):
    return write_tree(root, {
        "bin/probe.exe": PROBE.read_bytes(),
        "bin/empty.dat": b"",
        "data/text/readme.txt": b"hello\r\n" * 1000,
        "donn\u00e9es/\u00e9t\u00e9.txt": "\u00fcn\u00efc\u00f6d\u00e9".encode(),
        "Z-last.cfg": b"[x]\n",
    })


def resource_size(exe, type_id, resource_id):
    listing = subprocess.run([str(PE_TOOL), "list", str(exe)], capture_output=True, text=True, check=True).stdout
    for line in listing.splitlines():
        fields = line.split()
        if fields[:2] == [str(type_id), str(resource_id)]:
            return int(fields[3])
    raise AssertionError(f"no resource {type_id}/{resource_id} in {listing}")


@pytest.mark.parametrize("until,listed", [
    ("feedback", None),
    ("window", "splash until: the program's first window, or the feedback file if sooner (--splash-until window)"),
])
def test_splash_until_is_stored_only_when_not_the_default_and_listed(tmp_path, until, listed):
    app = application(tmp_path / "app")
    plain, out = tmp_path / "plain.exe", tmp_path / "out.exe"
    assert run_pack("-o", plain, "--splash", SPLASH, app, "bin/probe.exe").returncode == 0
    assert run_pack("-o", out, "--splash", SPLASH, "--splash-until", until, app, "bin/probe.exe").returncode == 0
    assert (out.read_bytes() == plain.read_bytes()) == (listed is None)
    done = run_pack("--list", out, stub=None)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    expected = [] if listed is None else [listed]
    assert [line for line in lines if line.startswith("splash until")] == expected
    [extras] = [line for line in lines if line.startswith("extra resources: ")]
    assert ("splash settings (--splash-until)" in extras) == (listed is not None)


def test_list_shows_the_packers_input_in_order(tmp_path):
    app = application(tmp_path / "app")
    (tmp_path / "app.ico").write_bytes(ico())
    out = tmp_path / "app.exe"
    assert run_pack("-o", out, "--splash", SPLASH, "--icon", tmp_path / "app.ico", "--product", "P",
                    app, "bin/probe.exe").returncode == 0
    names = ["bin\\probe.exe", "Z-last.cfg", "bin\\empty.dat", "data\\text\\readme.txt",
             "donn\u00e9es\\\u00e9t\u00e9.txt"]
    sizes = [(app / n.replace("\\", "/")).stat().st_size for n in names]
    packed = resource_size(out, 10, 27)
    expected = ([f"{size:12}  {name}" for size, name in zip(sizes, names)] +
                [f"5 files, {sum(sizes)} bytes, packed into {packed} bytes (ratio {sum(sizes) / packed:.2f})",
                 "execution level: asInvoker",
                 "launcher: console, as the program is a console program",
                 "extra resources: splash picture, icon, version information"])
    done = run_pack("--list", out, stub=None)
    assert (done.returncode, done.stdout.splitlines(), done.stderr) == (0, expected, "")
    # The Windows build reads the same package the same way.
    windows = run_wine(WIN / "pack" / "onefile-pack.exe", "--list", out.name, cwd=tmp_path)
    assert windows.returncode == 0
    assert windows.stdout.decode().splitlines() == expected

    bare = tmp_path / "bare.exe"
    assert run_pack("-o", bare, app, "bin/probe.exe").returncode == 0
    assert run_pack("--list", bare, stub=None).stdout.splitlines()[-1] == "extra resources: none"

    # A crafted name cannot rewrite the terminal: control characters show
    # as \xNN.
    crafted = package(tmp_path, record("probe.exe", b"MZ") + record("x\r\x1b[2Jy.txt", b"1") + END, name="c.exe")
    assert run_pack("--list", crafted, stub=None).stdout.splitlines()[1] == "           1  x\\x0D\\x1B[2Jy.txt"


def test_extract_writes_every_file_back(tmp_path):
    app = application(tmp_path / "app")
    out = tmp_path / "app.exe"
    assert run_pack("-o", out, app, "bin/probe.exe").returncode == 0
    target = tmp_path / "out" / "new"
    # An earlier file is replaced, as the launcher replaces it.
    write_tree(target, {"Z-last.cfg": b"old and longer than the new one"})
    done = run_pack("--extract", out, target, stub=None)
    assert (done.returncode, done.stdout, done.stderr) == (0, "", "")
    assert files_under(target) == files_under(app)
    for name in files_under(app):
        assert (target / name).read_bytes() == (app / name).read_bytes(), name

    # The Windows build writes the same tree, through Windows paths.
    windows = run_wine(WIN / "pack" / "onefile-pack.exe", "--extract", out.name, "win\\out", cwd=tmp_path)
    assert (windows.returncode, windows.stderr) == (0, b"")
    for name in files_under(app):
        assert (tmp_path / "win" / "out" / name).read_bytes() == (app / name).read_bytes(), name
    # ... and refuses a climbing name the same way.
    climbing = package(tmp_path, record("probe.exe", b"MZ") + record("..\\evil.txt", b"evil") + END, name="c.exe")
    windows = run_wine(WIN / "pack" / "onefile-pack.exe", "--extract", climbing.name, "climb", cwd=tmp_path)
    assert windows.returncode == 1
    assert windows.stderr.endswith(b"holds the name '..\\evil.txt', which has a '..' component; "
                                   b"the launcher refuses it\r\n")
    assert not (tmp_path / "climb").exists() and not (tmp_path / "evil.txt").exists()


CLIMBING = [
    # (stored name, words in the message)
    ("..\\evil.txt", "has a '..' component"),
    ("sub\\..\\..\\evil.txt", "has a '..' component"),
    ("sub/../../evil.txt", "has a '..' component"),
    (".\\evil.txt", "has a '.' component"),
    ("\\evil.txt", "is absolute"),
    ("/tmp/evil.txt", "is absolute"),
    ("C:evil.txt", "is drive-qualified"),
    ("c:\\evil.txt", "is drive-qualified"),
    ("evil.txt:stream", "contains ':'"),
]


@pytest.mark.parametrize("name,reason", CLIMBING, ids=[c[0] for c in CLIMBING])
def test_extract_refuses_what_the_launcher_refuses(tmp_path, name, reason):
    exe = package(tmp_path, record("probe.exe", b"MZ") + record(name, b"evil") + END)
    target = tmp_path / "deep" / "out"
    done = run_pack("--extract", exe, target, stub=None)
    assert done.returncode == 1
    assert done.stderr == (f"onefile-pack: error: '{exe}' holds the name '{name}', which {reason}; "
                           "the launcher refuses it\n")
    # Nothing written at all: the names are checked before any file.
    assert not target.exists()
    assert [p for p in tmp_path.rglob("*") if "evil" in p.name] == []


def test_extract_never_writes_through_a_link_in_the_folder(tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    (outside / "kept.txt").write_bytes(b"kept")
    target = tmp_path / "out"
    target.mkdir()
    (target / "folder").symlink_to(outside)
    (target / "kept.txt").symlink_to(outside / "kept.txt")

    through_folder = package(tmp_path, record("probe.exe", b"MZ") + record("folder\\evil.txt", b"evil") + END,
                             name="a.exe")
    done = run_pack("--extract", through_folder, target, stub=None)
    assert done.returncode == 1 and done.stderr.count("\n") == 1
    assert f"'{target}/folder' is a symbolic link" in done.stderr
    # The link to a file is replaced by the file, not written through.
    replacing = package(tmp_path, record("probe.exe", b"MZ") + record("kept.txt", b"new") + END, name="b.exe")
    assert run_pack("--extract", replacing, target, stub=None).returncode == 0
    assert (target / "kept.txt").read_bytes() == b"new" and not (target / "kept.txt").is_symlink()
    assert sorted(p.name for p in outside.iterdir()) == ["kept.txt"]
    assert (outside / "kept.txt").read_bytes() == b"kept"


def test_list_and_extract_refuse_what_is_not_a_package(tmp_path):
    cases = [
        (LAUNCHER, "holds no packed files (no resource 10/27)"),
        (PROBE, "holds no packed files (no resource 10/27)"),
        (tmp_path / "text.exe", "is not a usable 64-bit Windows executable: no MZ header"),
        (package(tmp_path, data=b"QVY" + bytes(50)), "has damaged attached data: zstd: "),
    ]
    (tmp_path / "text.exe").write_bytes(b"not a program at all, just some text\n" * 4)
    for exe, message in cases:
        for args in (["--list", exe], ["--extract", exe, tmp_path / "out"]):
            done = run_pack(*args, stub=None)
            assert done.returncode == 1, (args, done.stderr)
            assert done.stderr.count("\n") == 1 and done.stderr.startswith("onefile-pack: error: ")
            assert message in done.stderr
    assert not (tmp_path / "out").exists()


CMAKE_PROJECT = """
cmake_minimum_required(VERSION 3.25)
project(uses_onefile LANGUAGES NONE)
find_package(onefile 1.0 REQUIRED)

# A build step fills the application folder, as an application's targets would.
set(app ${CMAKE_BINARY_DIR}/app)
add_custom_command(OUTPUT ${app}/hello.exe ${app}/data/greeting.txt
  COMMAND ${CMAKE_COMMAND} -E copy @HELLO@ ${app}/hello.exe
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/greeting.txt ${app}/data/greeting.txt
  DEPENDS ${CMAKE_SOURCE_DIR}/greeting.txt)
onefile_add_package(hello_package
  OUTPUT hello-packed.exe
  FOLDER app
  PROGRAM hello.exe
  SPLASH @SPLASH@
  ICON @ICON@
  VERSION 1.0.0.0
  COMPANY Vorlix
  PRODUCT "Onefile sample"
  DESCRIPTION "Sample packed application"
  DEPENDS ${app}/hello.exe ${app}/data/greeting.txt)
"""


def test_cmake_helper_packs_after_the_folder_is_filled(installed, tmp_path):
    source, build = tmp_path / "source", tmp_path / "build"
    source.mkdir()
    (source / "CMakeLists.txt").write_text(CMAKE_PROJECT.replace("@HELLO@", str(SAMPLE / "app" / "hello.exe"))
                                           .replace("@SPLASH@", str(SAMPLE / "splash.png"))
                                           .replace("@ICON@", str(SAMPLE / "hello.ico")))
    shutil.copy(SAMPLE / "app" / "data" / "greeting.txt", source / "greeting.txt")
    subprocess.run(["cmake", "-S", str(source), "-B", str(build), f"-DCMAKE_PREFIX_PATH={installed}"],
                   check=True, capture_output=True)
    subprocess.run(["cmake", "--build", str(build)], check=True, capture_output=True)
    # The same package as the project's own build makes with the helper.
    assert (build / "hello-packed.exe").read_bytes() == SAMPLE_PACKAGE.read_bytes()

    # A changed input is packed again on the next build.
    (source / "greeting.txt").write_text("changed greeting\n")
    subprocess.run(["cmake", "--build", str(build)], check=True, capture_output=True)
    listing = run_pack("--list", build / "hello-packed.exe", stub=None).stdout.splitlines()
    assert f"{len('changed greeting') + 1:12}  data\\greeting.txt" in listing


# --- release bundles ---------------------------------------------------------

def release(dist):
    env = dict(os.environ, ONEFILE_BUILD=str(BUILD), ONEFILE_DIST=str(dist))
    done = subprocess.run(["bash", str(ROOT / "scripts" / "release.sh")], env=env, capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    return (dist / f"onefile-{VERSION}-linux-x86_64.tar.gz", dist / f"onefile-{VERSION}-windows-x86_64.zip")


@pytest.fixture(scope="module")
def bundles(tmp_path_factory):
    return release(tmp_path_factory.mktemp("dist"))


def test_release_bundles_are_reproducible(bundles, tmp_path):
    again = release(tmp_path / "dist")
    for first, second in zip(bundles, again):
        assert first.read_bytes() == second.read_bytes(), first.name


def test_linux_bundle_packs_the_sample(bundles, tmp_path):
    with tarfile.open(bundles[0]) as bundle:
        members = bundle.getmembers()
        assert {m.uname for m in members} == {""} and {m.uid for m in members} == {0}
        bundle.extractall(tmp_path / "unpacked")
    top = tmp_path / "unpacked" / f"onefile-{VERSION}-linux-x86_64"
    assert files_under(top) == INSTALLED_FILES
    assert pack_sample(top / "bin" / "onefile-pack", tmp_path / "hello.exe") == SAMPLE_PACKAGE.read_bytes()


def test_windows_bundle_packs_the_sample(bundles, tmp_path):
    with zipfile.ZipFile(bundles[1]) as bundle:
        bundle.extractall(tmp_path / "unpacked")
    top = tmp_path / "unpacked" / f"onefile-{VERSION}-windows-x86_64"
    assert files_under(top) == WINDOWS_FILES
    # The Windows packer under Wine, with the stub beside it.
    options = [str(o) for o in SAMPLE_OPTIONS]
    run = run_wine(top / "bin" / "onefile-pack.exe", *options, "-o", "hello.exe", str(SAMPLE / "app"), "hello.exe",
                   cwd=tmp_path)
    assert (run.returncode, run.stderr) == (0, b"")
    assert (tmp_path / "hello.exe").read_bytes() == SAMPLE_PACKAGE.read_bytes()


def test_package_past_4_gib_is_refused_in_the_users_terms(tmp_path):
    if not os.environ.get("ONEFILE_SLOW_TESTS"):
        pytest.skip("writes 9 GB; set ONEFILE_SLOW_TESTS=1 to run")
    app = write_tree(tmp_path / "app", {"probe.exe": PROBE.read_bytes()})
    with open(app / "noise.bin", "wb") as noise:
        for _ in range(4500):
            noise.write(os.urandom(1000000))
    out = tmp_path / "big.exe"
    try:
        done = run_pack("-o", out, "--level", "1", app, "probe.exe")
    finally:
        # pytest keeps the last runs' folders: not with 4.5 GB in them.
        (app / "noise.bin").unlink()
    assert done.returncode == 1
    # Stopped as the package reached the limit, not after the last byte.
    assert re.fullmatch(r"onefile-pack: error: the package reached the 4 GiB a Windows executable must stay under "
                        r"\(4,294,967,296 bytes\) with 4\.[23]\d GB of the 4\.50 GB of files compressed \(ratio 1\.00\): "
                        r"the files do not compress enough to fit; pack fewer files, or try a higher --level \(this run: "
                        r"1; up to 22\) if they compress at all\n", done.stderr), done.stderr
    assert sorted(p.name for p in tmp_path.iterdir()) == ["app"]
