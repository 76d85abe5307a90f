"""The resources the packer writes, read back by readers that share no code
with it: binutils (windres, objdump), the Windows loader and the Windows
version and icon APIs under Wine; and the signing round trip."""

import json
import random
import re
import shutil
import subprocess

import pytest

from conftest import PE_TOOL, PROBE, WIN, run_wine
from pack_files import SPLASH, ico, run_pack, write_tree

RESOURCE_PROBE = WIN / "tests" / "programs" / "resource_probe.exe"

VERSION_OPTIONS = ["--company", "Vorlix Ltd", "--product", "Probe \u2713", "--description", "Packed probe",
                   "--file-version", "1.2.3.4", "--copyright", "\u00a9 2026 Vorlix", "--comments", "none"]


@pytest.fixture
def packed(tmp_path):
    app = write_tree(tmp_path / "app", {"probe.exe": PROBE.read_bytes(), "lib/a.txt": b"a"})
    (tmp_path / "app.ico").write_bytes(ico(sizes=(16, 32, 48)))
    out = tmp_path / "packed.exe"
    done = run_pack("-o", out, "--splash", SPLASH, "--icon", tmp_path / "app.ico", *VERSION_OPTIONS,
                    app, "probe.exe")
    assert done.returncode == 0, done.stderr
    return out


def resource_probe(*args):
    run = run_wine(RESOURCE_PROBE, *args)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout)


def fnv1a(data):
    value = 14695981039346656037
    for byte in data:
        value = ((value ^ byte) * 1099511628211) % (1 << 64)
    return f"{value:016x}"


def test_binutils_read_the_resource_section(packed):
    listing = subprocess.run(["x86_64-w64-mingw32-windres", "-i", str(packed)], capture_output=True, text=True,
                             check=True).stdout
    for expected in ["27 RCDATA", "28 RCDATA", "1 24 /* RT_MANIFEST */", "1 14 /* RT_GROUP_ICON */",
                     "3 3 /* RT_ICON */", "FILEVERSION 1, 2, 3, 4", "PRODUCTVERSION 1, 2, 3, 4",
                     'VALUE "CompanyName", "Vorlix Ltd"', 'VALUE "Translation", 0x409, 1200']:
        assert expected in listing

    headers = subprocess.run(["x86_64-w64-mingw32-objdump", "-h", "-p", str(packed)], capture_output=True,
                             text=True, check=True).stdout
    sections = re.findall(r"^\s*\d+ (\S+)\s+([0-9a-f]{8})\s+([0-9a-f]{16})", headers, re.M)
    name, size, vma = sections[-1]
    assert name == ".rsrc"
    entry = re.search(r"^Entry 2 ([0-9a-f]{16}) ([0-9a-f]{8}) Resource Directory \[\.rsrc\]", headers, re.M)
    image_base = int(re.search(r"^ImageBase\s+([0-9a-f]+)", headers, re.M).group(1), 16)
    assert int(entry.group(1), 16) + image_base == int(vma, 16)
    assert entry.group(2) == size
    size_of_image = int(re.search(r"^SizeOfImage\s+([0-9a-f]+)", headers, re.M).group(1), 16)
    assert size_of_image == (int(vma, 16) - image_base + int(size, 16) + 0xFFF) & ~0xFFF


def test_the_loader_finds_what_onefile_pe_writes(tmp_path):
    """A program looks its own resources up, as the launcher does."""
    blobs = {(10, 27): random.Random(5).randbytes(2 * 1024 * 1024 + 3), (10, 28): SPLASH.read_bytes(),
             (10, 99): b"", (3333, 5): b"custom type"}
    program = tmp_path / "probe.exe"
    args = []
    for (kind, ident), data in blobs.items():
        path = tmp_path / f"{kind}-{ident}.bin"
        path.write_bytes(data)
        args += [str(kind), str(ident), str(path)]
    subprocess.run([str(PE_TOOL), "set", str(RESOURCE_PROBE), str(program), *args], check=True)
    shutil.copy(program, tmp_path / "original.exe")

    found = resource_probe_of(program, [*blobs, (10, 1234)])
    assert found == {f"{k}/{i}": {"size": len(d), "fnv1a": fnv1a(d)} for (k, i), d in blobs.items()} | {"10/1234": None}

    # Removed, and rewritten in place: the loader no longer finds it.
    subprocess.run([str(PE_TOOL), "remove", str(program), str(program), "10", "28"], check=True)
    assert resource_probe_of(program, [(10, 27), (10, 28)]) == {"10/27": found["10/27"], "10/28": None}


def resource_probe_of(program, keys):
    run = run_wine(program, "own", *[str(n) for key in keys for n in key])
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout)


def test_windows_reads_version_information_and_icon(packed):
    version = resource_probe("version", str(packed))
    assert version["signature"] == 0xFEEF04BD
    assert (version["file_version"], version["product_version"]) == ("1.2.3.4", "1.2.3.4")
    assert (version["file_type"], version["file_os"]) == (1, 0x40004)
    assert version["translation"] == "040904B0"
    assert version["strings"] == {"CompanyName": "Vorlix Ltd", "ProductName": "Probe \u2713",
                                  "FileDescription": "Packed probe", "FileVersion": "1.2.3.4",
                                  "ProductVersion": "1.2.3.4",
                                  "LegalCopyright": "\u00a9 2026 Vorlix", "Comments": "none"}
    assert resource_probe("icon", str(packed)) == {"count": 1, "width": 32, "height": 32}


def test_signing_after_packing(tmp_path, wine_temp, probe):
    app = write_tree(tmp_path / "app", {"probe.exe": PROBE.read_bytes()})
    packed = tmp_path / "packed.exe"
    # Version information, but no splash: running it needs no display.
    assert run_pack("-o", packed, *VERSION_OPTIONS, app, "probe.exe").returncode == 0
    key, cert = tmp_path / "key.pem", tmp_path / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                    "/CN=onefile throw-away test", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True)
    signed = tmp_path / "signed.exe"
    subprocess.run(["osslsigncode", "sign", "-certs", str(cert), "-key", str(key), "-n", "Probe",
                    "-in", str(packed), "-out", str(signed)], check=True, capture_output=True)
    verify = subprocess.run(["osslsigncode", "verify", "-CAfile", str(cert), "-in", str(signed)],
                            capture_output=True, text=True)
    assert verify.returncode == 0, verify.stdout + verify.stderr
    assert "Signature verification: ok" in verify.stdout

    # The signed program still finds its attached data and runs.
    run = run_wine(signed, env=probe.env("exit=3"))
    assert run.returncode == 3, run.stdout + run.stderr

    # A signed stub would lose its signature: refused, with what to do.
    done = run_pack("-o", tmp_path / "again.exe", tmp_path / "app", "probe.exe", stub=signed)
    assert done.returncode == 1
    assert "signed.exe' is Authenticode-signed: pack the unsigned launcher and sign the packed program afterwards" \
        in done.stderr
    assert not (tmp_path / "again.exe").exists()
