"""Packages packed with --cache: unpacked once into a folder per content,
reused by later starts, repaired when damaged, never left half-made by a
start that was killed or interrupted, and shared safely by starts at once."""

import json
import os
import random
import re
import shutil
import signal
import subprocess

import pytest

from conftest import (DECODE_ERROR, HEADER_ERROR, LAUNCHER, PE_TOOL, PREFIX, PROBE, interrupt, linux_path, pack_folder,
                      run_wine, start_wine, wait_for, windows_path)
from pack_files import write_tree

DIGEST = re.compile(r"[0-9a-f]{32}")
RECORD = ".onefile-complete"
LOCAL_APPDATA = PREFIX / "drive_c" / "users" / os.environ.get("USER", "root") / "AppData" / "Local"


def app_files(**extra):
    files = {"probe.exe": PROBE.read_bytes(), "sub/deeper/a.txt": b"alpha", "b.txt": b"bravo!", "empty.bin": b""}
    files.update(extra)
    return files


TEST_PRODUCTS = LOCAL_APPDATA / "onefile-tests"
# A version folder's last use long before any start of a test (2001), so
# that which version was used last never hangs on the clock's resolution.
LONG_AGO = 1_000_000_000


@pytest.fixture(autouse=True)
def test_product(tmp_path):
    """Each test's product folder, under the user's local application data:
    the launcher uses a cache only where every folder below the template's
    start belongs to the user (or the system) and nobody else may write,
    which the world-writable /tmp (Z:\\tmp) is not."""
    product = TEST_PRODUCTS / tmp_path.name
    shutil.rmtree(product, ignore_errors=True)
    yield product
    shutil.rmtree(product, ignore_errors=True)


def pack_cached(tmp_path, files, name="app.exe", *options, stub=LAUNCHER):
    """Packs files with a cache folder of the test's own; returns the
    package and that folder's parent (the product folder)."""
    folder = tmp_path / (name + ".d")
    shutil.rmtree(folder, ignore_errors=True)
    write_tree(folder, files)
    product = TEST_PRODUCTS / tmp_path.name
    options = options or ("--cache-dir", "{CACHE_DIR}\\onefile-tests\\" + tmp_path.name + "\\{DIGEST}")
    return pack_folder(folder, "probe.exe", tmp_path / name, "-q", *options, stub=stub), product


def run_probe(exe, probe, *actions, args=()):
    done = run_wine(exe, *args, env=probe.env(*actions))
    assert done.returncode == 0, done.stderr
    return probe.report()


def child_folder(report):
    return linux_path(report["module_path"]).parent


def contents(product):
    return sorted(os.listdir(product)) if product.exists() else []


def tree(folder):
    """Every file's bytes; of the completion record, what names the
    content (the boot it names after that changes)."""
    files = {str(p.relative_to(folder)): p.read_bytes() for p in sorted(folder.rglob("*")) if p.is_file()}
    if RECORD in files and len(files[RECORD]) == 32:
        files[RECORD] = files[RECORD][:24]
    return files


def expected_tree(files, digest):
    expected = {name: data for name, data in files.items()}
    expected[RECORD] = b"OFCACHE2" + bytes.fromhex(digest)
    return expected


def test_later_starts_run_from_the_folder_the_first_start_published(tmp_path, wine_temp, probe, stub):
    files = app_files()
    exe, product = pack_cached(tmp_path, files, stub=stub)
    first = run_probe(exe, probe, args=("one", "two words"))
    folder = child_folder(first)
    assert folder.parent == product and DIGEST.fullmatch(folder.name)
    assert tree(folder) == expected_tree(files, folder.name)
    assert contents(product) == sorted([folder.name, "onefile-cache.lock"])

    # Same size, other bytes: content is not checked, so a later start that
    # reused the folder still sees them.
    (folder / "b.txt").write_bytes(b"BRAVO!")
    later = run_probe(exe, probe, args=("one", "two words"))
    assert child_folder(later) == folder
    assert (folder / "b.txt").read_bytes() == b"BRAVO!"
    # What the child sees is what it sees without the cache.
    assert later["argv"][1:] == ["one", "two words"]
    assert later["binary"] == windows_path(exe)
    assert later["parent"].isdigit()
    assert wine_temp.added() == []
    assert contents(product) == sorted([folder.name, "onefile-cache.lock"])


def test_lock_file_is_the_users_alone(tmp_path, wine_temp, probe):
    """A lock file other users could open (as an earlier launcher left it in
    a folder that lets them read) would let any of them hold it and stall
    every start: each start makes it the user's alone. Under Wine its DACL
    is its Unix mode, which then gives other users nothing."""
    exe, product = pack_cached(tmp_path, app_files())
    run_probe(exe, probe)
    lock = product / "onefile-cache.lock"
    assert lock.stat().st_mode & 0o007 == 0, oct(lock.stat().st_mode)
    lock.chmod(0o666)
    run_probe(exe, probe)
    assert lock.stat().st_mode & 0o007 == 0, oct(lock.stat().st_mode)
    assert wine_temp.added() == []


@pytest.mark.parametrize("options, named", [(("--product", "Cache Test Product"), "Cache Test Product"),
                                             (("--product", "Cache Test Product", "--name", "Cache Test Name"),
                                              "Cache Test Name")], ids=["product", "name before product"])
def test_default_folder_is_per_user_and_named_after_the_product(tmp_path, wine_temp, probe, options, named):
    product = LOCAL_APPDATA / "onefile" / named
    shutil.rmtree(product, ignore_errors=True)
    try:
        exe, _ = pack_cached(tmp_path, app_files(), "app.exe", "--cache", *options)
        folder = child_folder(run_probe(exe, probe))
        assert folder.parent == product and DIGEST.fullmatch(folder.name)
    finally:
        shutil.rmtree(product, ignore_errors=True)


def test_two_versions_started_in_turn_both_stay_and_a_third_retires_the_older_use(tmp_path, wine_temp, probe):
    """v1 and v2 started in turn each run from the folder they published
    (a file added to it is still there); v3 then retires v2, the version
    used least recently, not v1, the one unpacked first."""
    exe, files = {}, {}
    for version in (1, 2, 3):
        files[version] = app_files(**{"b.txt": b"version %d" % version})
        exe[version], product = pack_cached(tmp_path, files[version], f"v{version}.exe")
    v1 = child_folder(run_probe(exe[1], probe))
    v2 = child_folder(run_probe(exe[2], probe))
    assert v1 != v2 and v1.parent == v2.parent == product
    for folder in (v1, v2):
        (folder / "added.txt").write_bytes(b"kept")
    assert child_folder(run_probe(exe[1], probe)) == v1
    assert child_folder(run_probe(exe[2], probe)) == v2
    assert (v1 / "added.txt").exists() and (v2 / "added.txt").exists()
    assert contents(product) == sorted([v1.name, v2.name, "onefile-cache.lock"])

    # Last uses far apart, v1's the older; its next start makes it the one
    # used last, and v2 goes.
    os.utime(v1, (LONG_AGO, LONG_AGO))
    os.utime(v2, (LONG_AGO + 1000, LONG_AGO + 1000))
    assert child_folder(run_probe(exe[1], probe)) == v1
    v3 = child_folder(run_probe(exe[3], probe))
    assert contents(product) == sorted([v1.name, v3.name, "onefile-cache.lock"])
    assert (v1 / "added.txt").exists()
    assert tree(v3) == expected_tree(files[3], v3.name)
    assert wine_temp.added() == []


@pytest.mark.parametrize("damage", ["delete file", "truncate file", "grow file", "file becomes folder",
                                    "delete record", "empty record", "truncated record"])
def test_damaged_folder_is_restored_before_the_child_runs(tmp_path, wine_temp, probe, damage):
    files = app_files()
    exe, product = pack_cached(tmp_path, files)
    folder = child_folder(run_probe(exe, probe))
    if damage == "delete file":
        (folder / "sub" / "deeper" / "a.txt").unlink()
    elif damage == "truncate file":
        (folder / "b.txt").write_bytes(b"bra")
    elif damage == "grow file":
        (folder / "empty.bin").write_bytes(b"x")
    elif damage == "file becomes folder":
        (folder / "b.txt").unlink()
        (folder / "b.txt").mkdir()
    elif damage == "delete record":
        (folder / RECORD).unlink()
    elif damage == "empty record":
        (folder / RECORD).write_bytes(b"")
    else:
        (folder / RECORD).write_bytes((folder / RECORD).read_bytes()[:28])
    report = run_probe(exe, probe, "touch=" + windows_path(tmp_path / "ran"))
    assert child_folder(report) == folder
    assert tree(folder) == expected_tree(files, folder.name)
    assert contents(product) == sorted([folder.name, "onefile-cache.lock"])
    assert wine_temp.added() == []


def test_damaged_folder_that_a_running_copy_holds_is_left_to_it(tmp_path, wine_temp):
    """The second start finds a file gone while the first still runs from
    the folder: it runs from a fresh staging folder of its own, removes that
    at the end, and the first copy's folder is not touched."""
    files = app_files()
    exe, product = pack_cached(tmp_path, files)
    running, release = tmp_path / "running", tmp_path / "release"
    first_report, second_report = tmp_path / "first.json", tmp_path / "second.json"
    first = start_wine(exe, env={"PROBE_REPORT": windows_path(first_report),
                                 "PROBE_ACTIONS": f"touch={windows_path(running)};wait-file={windows_path(release)}"})
    try:
        assert wait_for(running.exists, timeout=60)
        folder = child_folder(json.loads(first_report.read_text()))
        (folder / "b.txt").unlink()
        done = run_wine(exe, env={"PROBE_REPORT": windows_path(second_report), "PROBE_ACTIONS": ""})
        assert done.returncode == 0, done.stderr
        second = child_folder(json.loads(second_report.read_text()))
        assert second != folder and second.parent == product
        assert not second.exists()
        assert (folder / "sub" / "deeper" / "a.txt").read_bytes() == b"alpha"
        assert not (folder / "b.txt").exists()
    finally:
        release.touch()
        assert first.wait(timeout=60) == 0
    # Once no copy holds it, the next start repairs it in place.
    done = run_wine(exe, env={"PROBE_REPORT": windows_path(second_report), "PROBE_ACTIONS": ""})
    assert done.returncode == 0
    assert tree(folder) == expected_tree(files, folder.name)
    assert contents(product) == sorted([folder.name, "onefile-cache.lock"])


def big_app(tmp_path):
    """Enough to unpack for a few seconds even on a fast, idle machine (a
    start that finishes unpacking before the test kills it would publish):
    1,000 files of 100 KB that do not compress, in nested folders."""
    rng = random.Random(5)
    files = {"probe.exe": PROBE.read_bytes()}
    for i in range(1000):
        files[f"d{i % 7}/s{i % 11}/f{i}.bin"] = rng.randbytes(100_000)
    return files


def staging_folders(product):
    return [name for name in contents(product) if ".staging-" in name]


def test_killed_first_starts_never_stop_a_later_one(tmp_path, wine_temp, probe):
    files = big_app(tmp_path)
    exe, product = pack_cached(tmp_path, files)
    killed = 0
    # The whole unpack takes about 0.15 s here: kills at its start and a
    # little into it.
    for extra_delay in (0.0, 0.02, 0.05):
        earlier = set(staging_folders(product))
        process = start_wine(exe, env=probe.env())
        assert wait_for(lambda: set(staging_folders(product)) - earlier, timeout=60, interval=0.005)
        if extra_delay:
            wait_for(lambda: False, timeout=extra_delay)
        if process.poll() is None:
            process.send_signal(signal.SIGKILL)
            killed += 1
        process.wait(timeout=60)
    assert killed == 3, "the launcher was killed while unpacking"
    assert not [name for name in contents(product) if DIGEST.fullmatch(name)], "nothing was published"
    assert staging_folders(product), "killed starts left their staging folders"

    folder = child_folder(run_probe(exe, probe))
    assert tree(folder) == expected_tree(files, folder.name)
    # The killed starts' staging folders went with that start.
    assert contents(product) == sorted([folder.name, "onefile-cache.lock"])
    assert wine_temp.added() == []


def test_three_first_starts_at_once_all_run_from_one_folder(tmp_path, wine_temp):
    files = big_app(tmp_path)
    exe, product = pack_cached(tmp_path, files)
    reports = [tmp_path / f"report{i}.json" for i in range(3)]
    processes = [start_wine(exe, env={"PROBE_REPORT": windows_path(r), "PROBE_ACTIONS": ""}) for r in reports]
    for process in processes:
        assert process.wait(timeout=180) == 0, process.stderr.read()
    folders = {child_folder(json.loads(r.read_text())) for r in reports}
    assert len(folders) == 1
    folder = folders.pop()
    assert tree(folder) == expected_tree(files, folder.name)
    assert contents(product) == sorted([folder.name, "onefile-cache.lock"])


def test_interrupt_during_the_first_unpack_leaves_no_cache_folder(tmp_path, wine_temp, probe):
    exe, product = pack_cached(tmp_path, big_app(tmp_path))
    for _ in range(2):
        process = start_wine(exe, env=probe.env())
        assert wait_for(lambda: staging_folders(product), timeout=60, interval=0.005)
        interrupt(process)
        process.wait(timeout=60)
        assert not probe.report_path.exists(), "interrupted before the child started"
        assert [name for name in contents(product) if name != "onefile-cache.lock"] == []
    assert wine_temp.added() == []


def test_app_dir_is_the_cache_folder_on_every_start(tmp_path, wine_temp, probe):
    """{APP_DIR} in the program entry names the folder the program runs
    from: the published cache folder, on the start that unpacked it too."""
    cache_dir = "{CACHE_DIR}\\onefile-tests\\" + tmp_path.name + "\\{DIGEST}"
    exe, _ = pack_cached(tmp_path, app_files(), "app.exe", "--cache-dir", cache_dir, "--arg", "{APP_DIR}",
                         "--cwd", "{APP_DIR}\\sub")
    for start in ("first", "later"):
        report = run_probe(exe, probe, args=("caller",))
        folder = report["module_path"].rsplit("\\", 1)[0]
        assert report["argv"][1:] == [folder, "caller"], start
        assert report["cwd"].rstrip("\\") == folder + "\\sub", start
    assert wine_temp.added() == []


def resources(exe):
    listing = subprocess.run([str(PE_TOOL), "list", str(exe)], check=True, capture_output=True, text=True).stdout
    return listing.split("\n")


def test_without_cache_the_package_is_unchanged(tmp_path):
    """--cache adds resource 29 and nothing else, and without it the packer
    writes the same bytes every time."""
    folder = write_tree(tmp_path / "app", app_files())
    plain = pack_folder(folder, "probe.exe", tmp_path / "plain.exe", "-q")
    again = pack_folder(folder, "probe.exe", tmp_path / "again.exe", "-q")
    cached = pack_folder(folder, "probe.exe", tmp_path / "cached.exe", "-q", "--cache")
    assert plain.read_bytes() == again.read_bytes()
    assert not any(line.startswith("10 29 ") for line in resources(plain))
    assert [line for line in resources(cached) if not line.startswith("10 29 ")] == resources(plain)


@pytest.mark.parametrize("attached, message", [(b"QV", HEADER_ERROR), (b"QVY" + b"\x28\xb5\x2f\xfd" + b"\0" * 64,
                                                                      DECODE_ERROR)])
def test_damaged_attached_data_fails_as_without_the_cache(tmp_path, wine_temp, attached, message):
    exe, product = pack_cached(tmp_path, app_files())
    damaged = tmp_path / "damaged.exe"
    subprocess.run([str(PE_TOOL), "set", str(exe), str(damaged), "10", "27", str(write_bytes(tmp_path, attached))],
                   check=True)
    done = run_wine(damaged)
    assert (done.returncode, done.stdout) == (2, message)
    assert not [name for name in contents(product) if DIGEST.fullmatch(name)]
    assert wine_temp.added() == []


def write_bytes(tmp_path, data):
    path = tmp_path / "resource.bin"
    path.write_bytes(data)
    return path


def test_cache_folder_that_cannot_be_made_falls_back_to_a_folder_per_run(tmp_path, wine_temp, probe):
    blocker = tmp_path / "not-a-folder"
    blocker.write_bytes(b"")
    exe, _ = pack_cached(tmp_path, app_files(), "app.exe", "--cache-dir",
                         windows_path(blocker) + "\\product\\{DIGEST}")
    report = run_probe(exe, probe)
    assert child_folder(report).parent == linux_path(report["temp"].rstrip("\\"))
    assert wine_temp.added() == []
    assert blocker.read_bytes() == b""


# --- Who made a folder, and who holds it ---------------------------------

NOBODY = 65534


def give_away(path):
    """Makes path (and everything below it) another user's: Wine reports a
    file whose Unix owner is not the user as owned by another SID."""
    for root, dirs, names in os.walk(path):
        for name in dirs + names:
            os.chown(os.path.join(root, name), NOBODY, NOBODY)
    os.chown(path, NOBODY, NOBODY)


needs_root = pytest.mark.skipif(os.geteuid() != 0, reason="making another user's folder needs root")


@needs_root
@pytest.mark.parametrize("owner", ["another user", "the user"])
def test_planted_cache_folders_are_used_or_deleted_only_when_the_user_owns_them(tmp_path, wine_temp, probe, owner):
    """Complete copies of the published folder planted under every name the
    cache uses: a staging folder, a retired one, two other contents' and the
    published name itself. Another user's are never run from, moved or
    deleted; the user's own, unheld, are taken (the published name), kept
    (the other content used last) or cleared away."""
    files = app_files()
    exe, product = pack_cached(tmp_path, files)
    folder = child_folder(run_probe(exe, probe))
    digest = folder.name
    planted = [f"{digest}.staging-1-1", f"{digest}.retired-1-1-0", "0" * 32, "1" * 32, digest]
    shutil.copytree(folder, tmp_path / "copy")
    shutil.rmtree(folder)
    for name in planted:
        shutil.copytree(tmp_path / "copy", product / name)
        if owner == "another user":
            give_away(product / name)
    os.utime(product / ("0" * 32), (LONG_AGO, LONG_AGO))
    os.utime(product / ("1" * 32), (LONG_AGO + 1000, LONG_AGO + 1000))
    for _ in range(2):
        ran_from = child_folder(run_probe(exe, probe))
        if owner == "another user":
            assert ran_from.parent == product and ran_from.name.startswith(digest + ".staging-")
            assert not ran_from.exists()
            for name in planted:
                assert tree(product / name) == expected_tree(files, digest), name
        else:
            assert ran_from == folder
            assert contents(product) == sorted([digest, "1" * 32, "onefile-cache.lock"])
    assert wine_temp.added() == []


@needs_root
@pytest.mark.parametrize("where", ["writable by everyone", "another user's parent", "another user's product"])
def test_folders_above_the_cache_that_others_control_turn_the_cache_off(tmp_path, wine_temp, probe, test_product,
                                                                         where):
    parent = test_product / "parent"
    product = parent / "product"
    product.mkdir(parents=True)
    if where == "writable by everyone":
        parent.chmod(0o777)
    elif where == "another user's parent":
        give_away(parent)
    else:
        give_away(product)
    exe, _ = pack_cached(tmp_path, app_files(), "app.exe", "--cache-dir",
                         "{CACHE_DIR}\\onefile-tests\\" + tmp_path.name + "\\parent\\product\\{DIGEST}")
    report = run_probe(exe, probe)
    assert child_folder(report).parent == linux_path(report["temp"].rstrip("\\"))
    assert os.listdir(product) == []
    assert wine_temp.added() == []


def start_probe(exe, report, actions):
    return start_wine(exe, env={"PROBE_REPORT": windows_path(report), "PROBE_ACTIONS": actions})


def test_a_killed_launchers_staging_folder_is_kept_while_its_program_runs(tmp_path, wine_temp):
    """A start that runs from its staging folder (the published one is
    damaged and held by a running copy) is killed; its program goes on.
    Later starts never delete the program's folder; once it has ended, the
    next start does."""
    files = app_files()
    exe, product = pack_cached(tmp_path, files)
    first_ran, second_ran, release = tmp_path / "first-ran", tmp_path / "second-ran", tmp_path / "release"
    wait = f"wait-file={windows_path(release)}"
    first = start_probe(exe, tmp_path / "first.json", f"touch={windows_path(first_ran)};{wait}")
    second = None
    try:
        assert wait_for(first_ran.exists, timeout=60)
        folder = child_folder(json.loads((tmp_path / "first.json").read_text()))
        (folder / "b.txt").unlink()
        second = start_probe(exe, tmp_path / "second.json", f"touch={windows_path(second_ran)};{wait}")
        assert wait_for(second_ran.exists, timeout=60)
        staging = child_folder(json.loads((tmp_path / "second.json").read_text()))
        assert staging.name.startswith(folder.name + ".staging-")
        second.send_signal(signal.SIGKILL)
        second.wait(timeout=60)
        for _ in range(2):
            done = run_wine(exe, env={"PROBE_REPORT": windows_path(tmp_path / "third.json"), "PROBE_ACTIONS": ""})
            assert done.returncode == 0, done.stderr
            assert tree(staging) == files
    finally:
        release.touch()
        assert first.wait(timeout=60) == 0
    # The orphaned program has ended once its release file is there and a
    # moment passed; the next start clears its folder away.
    assert wait_for(lambda: run_wine(exe, env={"PROBE_REPORT": windows_path(tmp_path / "fourth.json"),
                                               "PROBE_ACTIONS": ""}).returncode == 0 and not staging.exists(),
                    timeout=30, interval=0.5)
    assert contents(product) == sorted([folder.name, "onefile-cache.lock"])
    assert tree(folder) == expected_tree(files, folder.name)


def test_a_version_in_use_is_never_retired(tmp_path, wine_temp, probe):
    """v1 runs while v2 and v3 start for the first time: v1, the version
    used least recently, keeps its folder while it runs. Its own end keeps
    it (a run always keeps its version) with v3, the other used last."""
    exe, files = {}, {}
    for version in (1, 2, 3):
        files[version] = app_files(**{"b.txt": b"version %d" % version})
        exe[version], product = pack_cached(tmp_path, files[version], f"v{version}.exe")
    running, release = tmp_path / "running", tmp_path / "release"
    v1 = start_probe(exe[1], tmp_path / "v1.json", f"touch={windows_path(running)};wait-file={windows_path(release)}")
    try:
        assert wait_for(running.exists, timeout=60)
        v1_folder = child_folder(json.loads((tmp_path / "v1.json").read_text()))
        os.utime(v1_folder, (LONG_AGO, LONG_AGO))
        v2_folder = child_folder(run_probe(exe[2], probe))
        os.utime(v2_folder, (LONG_AGO + 1000, LONG_AGO + 1000))
        v3_folder = child_folder(run_probe(exe[3], probe))
        assert contents(product) == sorted([v1_folder.name, v2_folder.name, v3_folder.name, "onefile-cache.lock"])
    finally:
        release.touch()
        assert v1.wait(timeout=60) == 0
    assert contents(product) == sorted([v1_folder.name, v3_folder.name, "onefile-cache.lock"])
    assert child_folder(run_probe(exe[3], probe)) == v3_folder
    assert tree(v3_folder) == expected_tree(files[3], v3_folder.name)


def cache_resource(digest, folder_template, directories, files):
    """Resource 29 as the packer lays it out (pack/package/cache_settings.h),
    with whatever lengths a test wants."""
    def text(value):
        return value.encode("utf-16-le")

    out = b"OFCACHE1" + bytes.fromhex(digest)
    out += len(folder_template).to_bytes(4, "little") + text(folder_template)
    out += len("probe.exe").to_bytes(4, "little") + text("probe.exe")
    out += len(directories).to_bytes(4, "little")
    for directory in directories:
        out += len(directory).to_bytes(2, "little") + text(directory)
    out += len(files).to_bytes(4, "little")
    for directory, name, size in files:
        out += directory.to_bytes(4, "little") + len(name).to_bytes(2, "little") + text(name) + size.to_bytes(8, "little")
    return out


@pytest.mark.parametrize("directory, name, size", [("d" * 60000, "a.txt", 1), ("d", "n" * 2000, 1),
                                                   ("d" * 600, "n" * 600, 1), ("d" * 1023, "a", 1),
                                                   ("sub\\deeper", "a.txt", 5)])
def test_resource_29_with_oversized_names_falls_back_to_a_folder_per_run(tmp_path, wine_temp, probe, directory, name,
                                                                          size):
    """Lengths that fit the resource but not the launcher's buffers: the
    start runs as a package without the cache does, even with a published
    folder of the same digest there to check. The last row, the package's
    own file, shows the made-up resource is otherwise sound."""
    exe, product = pack_cached(tmp_path, app_files())
    published = child_folder(run_probe(exe, probe))
    folder_template = "{CACHE_DIR}\\onefile-tests\\" + tmp_path.name + "\\{DIGEST}"
    resource = cache_resource(published.name, folder_template, ["", directory],
                              [(0, "probe.exe", len(PROBE.read_bytes())), (1, name, size)])
    damaged = tmp_path / "damaged.exe"
    subprocess.run([str(PE_TOOL), "set", str(exe), str(damaged), "10", "29", str(write_bytes(tmp_path, resource))],
                   check=True)
    report = run_probe(damaged, probe)
    if size == 5:
        assert child_folder(report) == published
    else:
        assert child_folder(report).parent == linux_path(report["temp"].rstrip("\\"))
    assert wine_temp.added() == []
    assert contents(product) == sorted([published.name, "onefile-cache.lock"])


def recorded_boot(folder):
    return int.from_bytes((folder / RECORD).read_bytes()[24:32], "little")


def simulate_restart(folder, how):
    """Makes the completion record look written in another boot: an hour
    before this one's start, or by a launcher of the version before, which
    named no boot."""
    record = (folder / RECORD).read_bytes()
    if how == "an hour earlier":
        earlier = recorded_boot(folder) - 3600 * 10_000_000
        (folder / RECORD).write_bytes(record[:24] + earlier.to_bytes(8, "little"))
    else:
        (folder / RECORD).write_bytes(b"OFCACHE1" + record[8:24])


@pytest.mark.parametrize("how", ["an hour earlier", "record of the version before"])
def test_the_first_start_after_a_restart_reads_the_files_back(tmp_path, wine_temp, probe, how):
    """A power cut can leave a published file with its size but zeros for
    bytes. Within one boot that goes unnoticed (sizes only); the first start
    in another boot reads every file back, repairs the folder when one
    differs and otherwise keeps it as it is, then records this boot."""
    files = app_files()
    exe, product = pack_cached(tmp_path, files)
    folder = child_folder(run_probe(exe, probe))
    boot = recorded_boot(folder)
    assert boot != 0

    # An intact folder is kept after a restart: the file the program added
    # is still there, and the record now names this boot.
    (folder / "added.txt").write_bytes(b"by the program")
    simulate_restart(folder, how)
    assert child_folder(run_probe(exe, probe)) == folder
    assert (folder / "added.txt").exists()
    assert abs(recorded_boot(folder) - boot) < 10 * 10_000_000

    # Zeros in place of a file's bytes, within the same boot: not noticed.
    (folder / "b.txt").write_bytes(b"\0" * len(files["b.txt"]))
    assert child_folder(run_probe(exe, probe)) == folder
    assert (folder / "b.txt").read_bytes() == b"\0" * len(files["b.txt"])

    # After a restart: repaired before the program runs.
    simulate_restart(folder, how)
    report = run_probe(exe, probe)
    assert child_folder(report) == folder
    assert tree(folder) == expected_tree(files, folder.name)
    assert contents(product) == sorted([folder.name, "onefile-cache.lock"])
    assert wine_temp.added() == []


def test_a_complete_staging_folder_whose_start_ended_is_adopted(tmp_path, wine_temp, probe):
    """A start whose folder could not be renamed into place (a scanner kept
    its files open) leaves it complete, with its record: the next start
    renames it into place instead of unpacking again. An incomplete one is
    removed."""
    files = app_files()
    exe, product = pack_cached(tmp_path, files)
    folder = child_folder(run_probe(exe, probe))
    (folder / "added.txt").write_bytes(b"kept")
    staging = product / (folder.name + ".staging-1-1")
    folder.rename(staging)
    assert child_folder(run_probe(exe, probe)) == folder
    assert (folder / "added.txt").read_bytes() == b"kept"
    assert contents(product) == sorted([folder.name, "onefile-cache.lock"])

    shutil.copytree(folder, staging)
    (staging / "b.txt").unlink()
    shutil.rmtree(folder)
    assert child_folder(run_probe(exe, probe)) == folder
    assert not (folder / "added.txt").exists()
    assert tree(folder) == expected_tree(files, folder.name)
    assert contents(product) == sorted([folder.name, "onefile-cache.lock"])


def test_two_companies_never_share_a_cache_folder(tmp_path, test_product, probe):
    """{COMPANY} and {PRODUCT} in --cache-dir are the package's own (--company,
    the program's name): the same content packed for two companies runs from
    two folders, and neither start retires the other's."""
    template = "{CACHE_DIR}\\onefile-tests\\" + tmp_path.name + "\\{COMPANY}\\{PRODUCT}\\{DIGEST}"
    folders = {}
    for company in ("Acme", "Other Corp"):
        exe, _ = pack_cached(tmp_path, app_files(), company.replace(" ", "") + ".exe", "--cache-dir", template,
                             "--company", company)
        folders[company] = child_folder(run_probe(exe, probe))
    for company, folder in folders.items():
        assert folder.parent == test_product / company / "probe", folder
        assert folder.is_dir(), f"{company}'s folder was retired by the other's start"
