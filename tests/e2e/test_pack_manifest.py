"""The package's application manifest: Windows reads the execution level from
the package it starts, never from the program inside, and a child started
by CreateProcess cannot elevate. So a program whose manifest asks for
administrator rights makes a package that asks for them, in the launcher's
own manifest with only the level changed; --manifest gives the package a
manifest whole, once it holds what the launcher needs; --list shows the
level. The programs are the probe with a manifest set by onefile-pe.

Wine runs every process elevated: a package asking for requireAdministrator
starts and runs its program there as any other, and the launcher's line for
a child that needs rights it was not given (error 740) cannot be provoked;
errors_test checks that line."""

import subprocess

import pytest

from conftest import LAUNCHER, PE_TOOL, PROBE, ROOT, run_wine, windows_path
from pack_files import run_pack, write_tree
from test_pack_resources import resource_probe

RT_MANIFEST = 24
STUB_MANIFEST = (ROOT / "launcher" / "windows" / "launcher.manifest").read_text()
STUB_REQUEST = 'level="asInvoker" uiAccess="false"'


def requesting(level, ui_access="false"):
    """A manifest as Visual Studio writes one: asm.v2 trust information."""
    return ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
            '<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">\r\n'
            '  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v2"><security><requestedPrivileges>'
            f'<requestedExecutionLevel level="{level}" uiAccess="{ui_access}"/>'
            '</requestedPrivileges></security></trustInfo>\r\n'
            '</assembly>\r\n')


def program_with_manifest(folder, manifest):
    """The probe in folder/app, carrying manifest as its RT_MANIFEST 1 (none for None)."""
    app = write_tree(folder / "app", {"probe.exe": PROBE.read_bytes()})
    program = app / "probe.exe"
    listing = subprocess.run([str(PE_TOOL), "list", str(program)], check=True, capture_output=True, text=True).stdout
    if any(line.split()[:2] == [str(RT_MANIFEST), "1"] for line in listing.splitlines()):
        subprocess.run([str(PE_TOOL), "remove", str(program), str(program), str(RT_MANIFEST), "1"], check=True,
                       capture_output=True)
    if manifest is not None:
        (folder / "program.manifest").write_bytes(manifest.encode())
        subprocess.run([str(PE_TOOL), "set", str(program), str(program), str(RT_MANIFEST), "1",
                        str(folder / "program.manifest")], check=True, capture_output=True)
    return app


def listed_level(package):
    done = run_pack("--list", package, stub=None)
    assert done.returncode == 0, done.stderr
    return [line for line in done.stdout.splitlines() if line.startswith("execution level: ")]


def stub_manifest_with(level, ui_access="false"):
    return STUB_MANIFEST.replace(STUB_REQUEST, f'level="{level}" uiAccess="{ui_access}"')


@pytest.mark.parametrize("level, ui_access, listed", [
    ("requireAdministrator", "false", "requireAdministrator"),
    ("highestAvailable", "false", "highestAvailable"),
    ("requireAdministrator", "true", "requireAdministrator, uiAccess"),
])
def test_the_package_asks_for_the_level_the_program_asks_for(tmp_path, level, ui_access, listed):
    app = program_with_manifest(tmp_path, requesting(level, ui_access))
    out = tmp_path / "out.exe"
    done = run_pack("-o", out, app, "probe.exe")
    assert done.returncode == 0, done.stderr
    warning = ("onefile-pack: warning: the package asks for uiAccess (from the program's manifest): Windows starts "
               "it only once it is signed and installed in a secure folder such as Program Files\n")
    assert done.stderr == (warning if ui_access == "true" else "")
    # The launcher's manifest, as Windows loads it from the package, with
    # the level alone changed: supportedOS and longPathAware kept.
    assert resource_probe("manifest", str(out)) == stub_manifest_with(level, ui_access)
    assert listed_level(out) == ["execution level: " + listed]
    # Under Wine, elevated anyway, the package starts and runs its program.
    assert ran_its_program(out, tmp_path)


def ran_its_program(package, tmp_path):
    """Whether the package started and its probe wrote its report."""
    report = tmp_path / "report.json"
    run = run_wine(package, env={"PROBE_REPORT": windows_path(report)})
    assert run.returncode == 0, run.stderr
    return report.exists()


@pytest.mark.parametrize("manifest", [None, requesting("asInvoker")], ids=["no-manifest", "asInvoker"])
def test_a_program_that_asks_for_nothing_more_leaves_the_launchers_manifest(tmp_path, manifest):
    app = program_with_manifest(tmp_path, manifest)
    out = tmp_path / "out.exe"
    done = run_pack("-o", out, app, "probe.exe")
    assert (done.returncode, done.stderr) == (0, "")
    assert resource_probe("manifest", str(out)) == resource_probe("manifest", str(LAUNCHER)) == STUB_MANIFEST
    assert listed_level(out) == ["execution level: asInvoker"]


@pytest.mark.parametrize("manifest, why", [
    ("<assembly><trustInfo>", "is not valid XML: Start-end tags mismatch at byte 20"),
    (requesting("administrator"), 'has <requestedExecutionLevel level="administrator">, which is none of '
                                  "asInvoker, highestAvailable, requireAdministrator"),
])
def test_a_program_manifest_that_cannot_be_read_is_warned_about(tmp_path, manifest, why):
    app = program_with_manifest(tmp_path, manifest)
    out = tmp_path / "out.exe"
    done = run_pack("-o", out, app, "probe.exe")
    assert done.returncode == 0
    assert done.stderr == (f"onefile-pack: warning: the manifest of the program '{app / 'probe.exe'}' {why}: "
                           "the package keeps the launcher's execution level\n")
    assert resource_probe("manifest", str(out)) == STUB_MANIFEST


def test_a_given_manifest_replaces_the_packages_whole(tmp_path):
    app = program_with_manifest(tmp_path, requesting("requireAdministrator"))
    given = stub_manifest_with("highestAvailable").replace("<!-- Windows Vista -->", "<!-- given -->")
    (tmp_path / "given.manifest").write_text(given)
    out = tmp_path / "out.exe"
    done = run_pack("-o", out, "--manifest", tmp_path / "given.manifest", app, "probe.exe")
    assert (done.returncode, done.stderr) == (0, "")
    assert resource_probe("manifest", str(out)) == given
    assert listed_level(out) == ["execution level: highestAvailable"]
    assert ran_its_program(out, tmp_path)


def cut(text, piece):
    assert piece in text
    return text.replace(piece, "", 1)


@pytest.mark.parametrize("manifest, refusal", [
    ("<assembly", "is not valid XML: Error parsing start element tag at byte 8"),
    ('<dependency xmlns="urn:schemas-microsoft-com:asm.v1"/>', "has the root element <dependency>, not <assembly>"),
    (cut(STUB_MANIFEST, ' manifestVersion="1.0"'), 'lacks manifestVersion="1.0" on <assembly>'),
    (cut(STUB_MANIFEST, f"<requestedExecutionLevel {STUB_REQUEST}/>"),
     "lacks <requestedExecutionLevel> (in <trustInfo><security><requestedPrivileges>), which says how the package "
     "starts"),
    (cut(STUB_MANIFEST, '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>'),
     'lacks <supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/> (in <compatibility><application>), which the '
     "launcher's own manifest has"),
    (STUB_MANIFEST.replace(">true</longPathAware>", ">false</longPathAware>"),
     "lacks <longPathAware>true</longPathAware> (in <application><windowsSettings>), which the launcher's own "
     "manifest has"),
], ids=["not-xml", "root", "manifest-version", "execution-level", "supported-os", "long-paths"])
def test_a_given_manifest_without_what_the_launcher_needs_is_refused(tmp_path, manifest, refusal):
    app = program_with_manifest(tmp_path, None)
    given = tmp_path / "given.manifest"
    given.write_text(manifest)
    out = tmp_path / "out.exe"
    done = run_pack("-o", out, "--manifest", given, app, "probe.exe")
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == f"onefile-pack: error: --manifest '{given}' {refusal}\n"
    assert not out.exists()
