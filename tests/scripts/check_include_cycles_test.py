"""The include circle check on small trees of its own: what counts as a
circle (over several steps, through a module's .cpp, between folders) and
what does not (a .cpp including its own header, includes leaving the
folders checked)."""

import shutil
import subprocess
import sys
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "check_include_cycles.py"


def check(tmp_path, files, *folders):
    """Writes the files (path: the names it includes) under a copy of the
    script's repository root and runs the check there."""
    (tmp_path / "scripts").mkdir(exist_ok=True)
    shutil.copy(SCRIPT, tmp_path / "scripts")
    for path, includes in files.items():
        (tmp_path / path).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / path).write_text("".join(f'#include "{name}"\n' for name in includes) + "#include <stdio.h>\n")
    result = subprocess.run([sys.executable, str(tmp_path / "scripts" / "check_include_cycles.py"), *folders],
                            capture_output=True, text=True)
    return result.returncode, result.stdout.splitlines()


def test_a_tree_without_circles_passes_with_one_line(tmp_path):
    files = {
        "launcher/a/one.cpp": ["launcher/a/one.h", "launcher/b/two.h", "format/f.h"],
        "launcher/a/one.h": [],
        "launcher/b/two.cpp": ["two.h", "format/f.h"],
        "launcher/b/two.h": [],
        "format/f.h": ["missing/elsewhere.h"],
        "pack/p.cpp": ["format/f.h"],
    }
    status, lines = check(tmp_path, files)
    assert (status, lines) == (0, ["include circles: none in format launcher pack"])


def test_a_circle_over_several_modules_names_each_member_once(tmp_path):
    # c.cpp's include of a.h closes a -> b -> c -> a; d only hangs off it.
    files = {
        "pack/a.h": ["pack/b.h"],
        "pack/b.h": [],
        "pack/b.cpp": ["pack/c.h"],
        "pack/c.h": [],
        "pack/c.cpp": ["pack/a.h"],
        "pack/d.cpp": ["pack/a.h"],
    }
    status, lines = check(tmp_path, files, "pack")
    assert (status, lines) == (1, ["include circle between modules: pack/a pack/b pack/c"])


def test_folders_that_include_each_other_are_a_circle_without_a_module_circle(tmp_path):
    files = {
        "launcher/x/one.cpp": ["launcher/y/two.h"],
        "launcher/y/two.h": [],
        "launcher/y/three.cpp": ["launcher/z/four.h"],
        "launcher/z/four.h": [],
        "launcher/z/five.cpp": ["launcher/x/six.h"],
        "launcher/x/six.h": [],
    }
    status, lines = check(tmp_path, files, "launcher")
    assert (status, lines) == (1, ["include circle between folders: launcher/x launcher/y launcher/z"])


def test_only_the_folders_named_are_read(tmp_path):
    files = {
        "pack/a.h": ["pack/b.h"],
        "pack/b.h": ["pack/a.h"],
        "format/f.cpp": ["pack/a.h"],
        "launcher/l.cpp": ["format/f.h"],
    }
    assert check(tmp_path, files, "format")[0] == 0
    assert check(tmp_path, files)[0] == 1
    assert check(tmp_path, files, "format", "no_such_folder")[0] == 2
