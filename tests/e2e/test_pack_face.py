"""The program's own face: a package carries the icons (every size) and the
version information of the program it runs, as Explorer, the taskbar and
the Details tab read them, unless --icon or version options replace them.
The program with a face is itself made by the packer (a package is an x64
console program with an icon and version information)."""

import subprocess

import pytest

from conftest import PROBE
from pack_files import ico, run_pack, write_tree
from test_pack_resources import VERSION_OPTIONS, resource_probe

PROGRAM_STRINGS = {"CompanyName": "Vorlix Ltd", "ProductName": "Probe \u2713", "FileDescription": "Packed probe",
                   "FileVersion": "1.2.3.4", "ProductVersion": "1.2.3.4", "LegalCopyright": "\u00a9 2026 Vorlix",
                   "Comments": "none"}


def icon_sizes(exe):
    """The RT_ICON images binutils finds, and the groups naming them."""
    listing = subprocess.run(["x86_64-w64-mingw32-windres", "-i", str(exe)], capture_output=True, text=True,
                             check=True).stdout
    return listing.count("/* RT_ICON */"), listing.count("/* RT_GROUP_ICON */")


@pytest.fixture(scope="module")
def faced(tmp_path_factory):
    """A program with three icon sizes and version information."""
    root = tmp_path_factory.mktemp("faced")
    app = write_tree(root / "inner", {"probe.exe": PROBE.read_bytes()})
    (root / "three.ico").write_bytes(ico(sizes=(16, 32, 48)))
    program = root / "app" / "faced.exe"
    program.parent.mkdir()
    done = run_pack("-o", program, "--icon", root / "three.ico", *VERSION_OPTIONS, app, "probe.exe")
    assert done.returncode == 0, done.stderr
    (root / "one.ico").write_bytes(ico(sizes=(64,)))
    return root


@pytest.mark.parametrize("options, icons, strings", [
    # Nothing given: the program's own, all three sizes.
    ([], (3, 1), PROGRAM_STRINGS),
    # --icon replaces the icons only.
    (["--icon", "one.ico"], (1, 1), PROGRAM_STRINGS),
    # A version option replaces the whole version information only.
    (["--company", "Other Corp"], (3, 1), {"CompanyName": "Other Corp"}),
])
def test_the_package_shows_the_programs_face_unless_replaced(faced, tmp_path, options, icons, strings):
    out = tmp_path / "out.exe"
    options = [faced / o if o.endswith(".ico") else o for o in options]
    done = run_pack("-o", out, *options, faced / "app", "faced.exe")
    assert done.returncode == 0, done.stderr
    assert icon_sizes(out) == icons
    # Windows finds the group and loads an image of it (at its 32 pixels).
    assert resource_probe("icon", str(out)) == {"count": 1, "width": 32, "height": 32}
    assert resource_probe("version", str(out))["strings"] == strings
    listed = run_pack("--list", out, stub=None).stdout.splitlines()
    assert listed[-1] == "extra resources: icon, version information"


def test_a_program_without_a_face_gives_the_package_as_before(tmp_path):
    """probe.exe has no icon and no version information: the package is the
    stub's, with nothing added."""
    app = write_tree(tmp_path / "app", {"probe.exe": PROBE.read_bytes()})
    out = tmp_path / "out.exe"
    assert run_pack("-o", out, app, "probe.exe").returncode == 0
    assert icon_sizes(out) == (0, 0)
    assert run_pack("--list", out, stub=None).stdout.splitlines()[-1] == "extra resources: none"
