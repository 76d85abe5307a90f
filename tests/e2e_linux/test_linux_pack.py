"""The packer's Linux target, end to end: a Linux program makes a Linux
package, what a Linux package cannot carry is refused in one line, and the
package reads back with --list and --extract, modes included; Windows
packages stay as they were."""

import os
import shutil
import struct
import subprocess

import pytest

from conftest import PACK, WINDOWS_STUB, mode_of, pack
from linux_packages import PACKAGE_SECTION, add_section


def test_a_linux_program_makes_an_executable_linux_package(app, linux_stub, tmp_path):
    out = tmp_path / "app-packed"
    run = pack("--progress", "--stub", linux_stub, "-o", out, app, "bin/app", check=True)
    summary = run.stderr.strip().splitlines()[-1]
    assert summary.startswith("packed 4 files") and summary.endswith("(Linux x86-64 package)"), summary
    assert mode_of(out) == 0o755
    data = out.read_bytes()
    # The stub with the package in its section: the same bytes as the
    # tests' own writer of the layout makes of the stub and that content.
    stub = linux_stub.read_bytes()
    start = (len(stub) + 7) // 8 * 8
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shnum, = struct.unpack_from("<H", data, 0x3C)
    name, kind, flags, _, offset, size = struct.unpack_from("<IIQQQQ", data, shoff + 64 * (shnum - 1))
    assert (kind, flags, offset) == (1, 0, start)
    assert data[start + size - 9:start + size - 8] == b"\0"  # the attached data's trailer ends the section
    assert data == add_section(stub, PACKAGE_SECTION, data[start:start + size])
    assert not list(tmp_path.glob("*.part*")) and not list(tmp_path.glob("*attached*"))


def refusal_cases():
    # (id, extra options, the program, a piece of the one-line refusal)
    return [
        ("splash", ["--splash", "x.png"], "--splash: a Linux package has no splash (the program is a Linux program)"),
        ("splash-until", ["--splash-until", "window"],
         "--splash-until: a Linux package has no splash (the program is a Linux program)"),
        ("icon", ["--icon", "x.ico"], "--icon: a Linux package has no icon (the program is a Linux program)"),
        ("manifest", ["--manifest", "x.manifest"],
         "--manifest: a Linux package has no application manifest (the program is a Linux program)"),
        ("company", ["--company", "Vorlix"],
         "--company: a Linux package has no version information (the program is a Linux program)"),
        ("file-version", ["--file-version", "1.2.3"],
         "--file-version: a Linux package has no version information (the program is a Linux program)"),
        ("product-version", ["--product-version", "2"],
         "--product-version: a Linux package has no version information (the program is a Linux program)"),
        ("windowed", ["--windowed"],
         "--windowed: a Linux package has no windowed launcher (the program is a Linux program)"),
    ]


@pytest.mark.parametrize("options,refusal", [c[1:] for c in refusal_cases()], ids=[c[0] for c in refusal_cases()])
def test_what_only_a_windows_package_has_is_refused(app, linux_stub, tmp_path, options, refusal):
    out = tmp_path / "out"
    run = pack("--stub", linux_stub, *options, "-o", out, app, "bin/app")
    assert run.returncode == 1, run.stderr
    assert run.stderr == f"onefile-pack: error: {refusal}\n"
    assert not out.exists()


def test_wrong_stubs_programs_and_names_are_refused(app, linux_stub, programs, tmp_path):
    earlier = tmp_path / "earlier"
    pack("--stub", linux_stub, "-o", earlier, app, "bin/app", check=True)
    weird = tmp_path / "weird"
    shutil.copytree(app, weird)
    (weird / "data" / "back\\slash.txt").write_text("x")
    riscv = tmp_path / "riscv"
    shutil.copytree(app, riscv)
    shutil.copy(programs["riscv64"], riscv / "bin" / "app")
    lib = tmp_path / "lib"
    shutil.copytree(app, lib)
    shutil.copy(programs["library"], lib / "bin" / "app")
    cases = [
        # The Windows launcher for a Linux program.
        (["--stub", WINDOWS_STUB, app, "bin/app"],
         "is a 64-bit (x64) Windows program, not a onefile Linux launcher: pass the launcher-linux that comes "
         "with onefile-pack (or leave --stub out)"),
        (["--stub", earlier, app, "bin/app"],
         "is an earlier package (it carries packed files in its section .onefile.package), not a bare launcher: "
         "pass the launcher-linux"),
        (["--stub", programs["program"], app, "bin/app"],
         "is an x86-64 Linux program but not a onefile launcher (it has no section .onefile.stub holding the "
         "stub mark)"),
        (["--stub", linux_stub, "--add", "bin/app", app / "bin" / "app", "--add", "data\\greeting.txt",
          app / "data" / "greeting.txt"],
         "contains '\\', which a Linux package cannot carry: separate folders with '/'"),
        (["--stub", linux_stub, weird, "bin/app"],
         "contains '\\', which a Linux package cannot carry: the launcher takes it as a folder separator"),
        (["--stub", linux_stub, riscv, "bin/app"],
         "is a 64-bit RISC-V Linux program: the first file of a Linux package must be a 64-bit (x86-64 or ARM64) "
         "Linux program"),
        (["--stub", linux_stub, lib, "bin/app"],
         "is an x86-64 Linux shared library, not a program: the first file of a Linux package must be"),
    ]
    for arguments, refusal in cases:
        if WINDOWS_STUB in arguments and not WINDOWS_STUB.is_file():
            continue
        out = tmp_path / "out"
        run = pack(*arguments, "-o", out)
        assert run.returncode == 1 and refusal in run.stderr, (arguments, run.stderr)
        assert len(run.stderr.splitlines()) == 1, run.stderr
        assert not out.exists()


def test_a_windows_stub_refuses_a_linux_stub_for_a_windows_program(linux_stub, tmp_path):
    if not WINDOWS_STUB.is_file():
        pytest.skip("no Windows build")
    run = pack("--stub", linux_stub, "-o", tmp_path / "out.exe", "--add", "app.exe", WINDOWS_STUB)
    assert run.returncode == 1
    assert "is an x86-64 Linux program, not a onefile launcher: pass the launcher.exe" in run.stderr


def test_list_names_the_target_the_modes_and_the_settings(app, linux_stub, tmp_path):
    out = tmp_path / "out"
    pack("--stub", linux_stub, "--no-sweep", "--cache", "--arg=--verbose", "--env", "MODE=packed",
         "--cwd", "{APP_DIR}", "-o", out, app, "bin/app", check=True)
    listing = pack("--list", out, check=True).stdout.splitlines()
    files = [line.split(None, 2)[1:] for line in listing[:4]]
    assert files == [["x", "bin/app"], ["-", "data/greeting.txt"], ["-", "data/notes.md"], ["x", "run.sh"]]
    assert listing[4].startswith("4 files, ")
    assert listing[5:9] == [
        "target: Linux x86-64",
        "settings: cache settings (--cache), no sweep of old folders (--no-sweep), program entry (--arg, --env, "
        "--cwd)",
        "file modes: 2 of 4 files executable (marked x)",
        'program entry: --arg "--verbose"',
    ]
    assert any(line.startswith("program entry: --env") and "MODE=packed" in line for line in listing)
    assert any(line.startswith("program entry: --cwd") for line in listing)

    plain = tmp_path / "plain"
    pack("--stub", linux_stub, "-o", plain, app, "bin/app", check=True)
    assert pack("--list", plain, check=True).stdout.splitlines()[5:] == [
        "target: Linux x86-64", "settings: none", "file modes: 2 of 4 files executable (marked x)"]


def without_section_headers(data):
    return data[:0x28] + bytes(8) + data[0x30:]


def with_section_renamed(data):
    """The package's name in the section name table changed by its last letter."""
    at = data.rindex(PACKAGE_SECTION + b"\0")
    return data[:at + len(PACKAGE_SECTION) - 1] + b"f" + data[at + len(PACKAGE_SECTION):]


# A package whose section a tool dropped, read back: what --list says.
LOST_SECTIONS = [
    ("section headers gone", without_section_headers,
     "holds no packed files (an ELF file without section headers: the package's data is gone with them; was it "
     "stripped?)"),
    ("section gone", with_section_renamed,
     "holds no packed files (an ELF file without a Linux package in a section .onefile.package)"),
]


@pytest.mark.parametrize("change,message", [c[1:] for c in LOST_SECTIONS], ids=[c[0] for c in LOST_SECTIONS])
def test_list_says_what_is_gone_from_a_package(app, linux_stub, tmp_path, change, message):
    out = tmp_path / "out"
    pack("--stub", linux_stub, "-o", out, app, "bin/app", check=True)
    out.write_bytes(change(out.read_bytes()))
    for action in (["--list", out], ["--extract", out, tmp_path / "extracted"]):
        run = pack(*action)
        assert (run.returncode, run.stdout, run.stderr) == (1, "", f"onefile-pack: error: '{out}' {message}\n")
    assert not (tmp_path / "extracted").exists()


def test_extract_gives_back_the_files_and_their_modes(app, linux_stub, tmp_path):
    out = tmp_path / "out"
    pack("--stub", linux_stub, "-o", out, app, "bin/app", check=True)
    folder = tmp_path / "extracted"
    pack("--extract", out, folder, check=True)
    found = sorted(str(p.relative_to(folder)) for p in folder.rglob("*") if p.is_file())
    assert found == ["bin/app", "data/greeting.txt", "data/notes.md", "run.sh"]
    for name in found:
        assert (folder / name).read_bytes() == (app / name).read_bytes(), name
    executable = {name: bool(mode_of(folder / name) & 0o100) for name in found}
    assert executable == {"bin/app": True, "data/greeting.txt": False, "data/notes.md": False, "run.sh": True}
    assert all(mode_of(folder / name) & 0o011 == 0 for name in found if not executable[name])


def test_repacking_gives_the_same_bytes_and_an_earlier_package_is_named(app, linux_stub, tmp_path):
    first, second = tmp_path / "first", tmp_path / "second"
    pack("--stub", linux_stub, "--threads", "1", "-o", first, app, "bin/app", check=True)
    pack("--stub", linux_stub, "--threads", "2", "-o", second, app, "bin/app", check=True)
    assert first.read_bytes() == second.read_bytes()
    # A Linux package among the files is one of ours, like a Windows one.
    shutil.copy(first, app / "data" / "old-build")
    run = pack("--stub", linux_stub, "-o", tmp_path / "third", app, "bin/app", check=True)
    assert "is a package made by onefile-pack; packing it as 'data\\old-build'" in run.stderr


def test_windows_packages_are_what_they_were(app, linux_stub, tmp_path):
    """A Windows program still makes a Windows package, with an ELF file and
    a Linux package among its files; with ONEFILE_BASE_PACK (a packer built
    before the Linux target) the bytes are compared too."""
    if not WINDOWS_STUB.is_file():
        pytest.skip("no Windows build")
    earlier = tmp_path / "earlier"
    pack("--stub", linux_stub, "-o", earlier, app, "bin/app", check=True)
    shutil.copy(WINDOWS_STUB, app / "tool.exe")
    shutil.copy(earlier, app / "data" / "linux-build")
    out = tmp_path / "out.exe"
    options = ["--stub", WINDOWS_STUB, "--no-sweep", "--cache", "--arg", "x", "--company", "Vorlix",
               "--file-version", "1.2"]
    run = pack("--progress", *options, "-o", out, app, "tool.exe", check=True)
    assert "(Linux" not in run.stderr and run.stderr.strip().splitlines()[-1].endswith(" MB")
    listing = pack("--list", out, check=True).stdout
    lines = listing.splitlines()
    # Size and name only: no mode marks, no target line.
    assert [line.split() for line in lines[:2]] == [[str(WINDOWS_STUB.stat().st_size), "tool.exe"],
                                                   [str((app / "bin" / "app").stat().st_size), "bin\\app"]]
    assert lines[6].startswith("6 files, ")
    assert "launcher: console, as the program is a console program\n" in listing and "target:" not in listing
    assert out.read_bytes()[:2] == b"MZ"
    base = os.environ.get("ONEFILE_BASE_PACK")
    if base:
        before = tmp_path / "before.exe"
        subprocess.run([base, "-q", *map(str, options), "-o", str(before), str(app), "tool.exe"], check=True)
        assert before.read_bytes() == out.read_bytes()


NAME_REFUSALS = [
    # (id, options, exit status, the whole of standard error)
    ("slash", ["--cache", "--name", "a/b"], 1,
     "onefile-pack: error: --name 'a/b' is not a safe folder name; for example 'a_b' would be\n"),
    ("dot-dot", ["--cache", "--name", ".."], 1,
     "onefile-pack: error: --name '..' is not a safe folder name; for example 'app' would be\n"),
    ("empty", ["--cache", "--name="], 1, "onefile-pack: error: --name is empty: give the product folder's name\n"),
    ("without --cache", ["--name", "tool"], 2,
     "onefile-pack: --name names the cache folder: pass --cache too\nTry 'onefile-pack --help'.\n"),
    ("template without {PRODUCT}", ["--cache-dir", "{CACHE_DIR}/tool/{DIGEST}", "--name", "tool"], 2,
     "onefile-pack: --name names {PRODUCT}, which --cache-dir '{CACHE_DIR}/tool/{DIGEST}' does not use\n"
     "Try 'onefile-pack --help'.\n"),
    ("--product still refused", ["--cache", "--name", "tool", "--product", "Tool"], 1,
     "onefile-pack: error: --product: a Linux package has no version information (the program is a Linux "
     "program)\n"),
]


@pytest.mark.parametrize("options,status,stderr", [c[1:] for c in NAME_REFUSALS], ids=[c[0] for c in NAME_REFUSALS])
def test_name_must_be_one_safe_folder_name(app, linux_stub, tmp_path, options, status, stderr):
    out = tmp_path / "out"
    run = pack("--stub", linux_stub, *options, "-o", out, app, "bin/app")
    assert (run.returncode, run.stderr) == (status, stderr)
    assert not out.exists()


def test_name_is_the_product_folder_and_nothing_else(app, linux_stub, tmp_path):
    """--name NAME writes NAME where the program's name went: naming the
    folder as the program does changes no byte, another name only the
    template's."""
    plain, same, other = tmp_path / "plain", tmp_path / "same", tmp_path / "other"
    pack("--stub", linux_stub, "--cache", "-o", plain, app, "bin/app", check=True)
    pack("--stub", linux_stub, "--cache", "--name", "app", "-o", same, app, "bin/app", check=True)
    pack("--stub", linux_stub, "--cache", "--name", "apq", "-o", other, app, "bin/app", check=True)
    assert same.read_bytes() == plain.read_bytes()
    template = "{CACHE_DIR}\\onefile\\app\\{DIGEST}".encode("utf-16-le")
    assert plain.read_bytes().count(template) == 1
    assert other.read_bytes() == plain.read_bytes().replace(template, template.replace(b"a\0p\0p", b"a\0p\0q"))


def test_help_names_the_linux_stub():
    out = subprocess.run([str(PACK), "--help"], capture_output=True, text=True, check=True).stdout
    assert "Linux stub (for a Linux program): " in out
