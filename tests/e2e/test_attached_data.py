"""Malformed attached data: each case ends with exactly its one line on
standard output, exit status 2, and nothing on disk."""

import shutil

import pytest

from conftest import (DECODE_ERROR, HEADER_ERROR, LAUNCHER, END, attached_data, package, record,
                      run_wine)


def good_data(tmp_path):
    return attached_data(record("a.txt", b"x") + END, tmp_path)


CASES = [
    ("empty resource", lambda t: b"", HEADER_ERROR),
    ("one byte", lambda t: b"Q", HEADER_ERROR),
    ("two bytes", lambda t: b"QV", HEADER_ERROR),
    ("wrong magic", lambda t: b"QW" + good_data(t)[2:], HEADER_ERROR),
    ("flag other than Y", lambda t: b"QVN" + good_data(t)[3:], HEADER_ERROR),
    ("header only", lambda t: b"QVY", DECODE_ERROR),
    ("corrupt frame", lambda t: good_data(t)[:10] + bytes(b ^ 0x55 for b in good_data(t)[10:]), DECODE_ERROR),
    ("truncated inside the first block", lambda t: good_data(t)[:12], DECODE_ERROR),
]


@pytest.mark.parametrize("make_data,expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_malformed_attached_data(tmp_path, wine_temp, make_data, expected):
    exe = package(tmp_path, data=make_data(tmp_path))
    run = run_wine(exe)
    assert (run.returncode, run.stdout, run.stderr) == (2, expected, b"")
    assert wine_temp.added() == []


def test_launcher_without_attached_data(tmp_path, wine_temp):
    bare = tmp_path / "bare.exe"
    shutil.copy(LAUNCHER, bare)
    run = run_wine(bare)
    assert (run.returncode, run.stdout, run.stderr) == (2, HEADER_ERROR, b"")
    assert wine_temp.added() == []
