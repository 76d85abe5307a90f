"""Benchmarks of the packed launcher under Wine. Each figure is set against a
reference measured in the same run, as the median of several runs, and the
table goes to bench/RESULTS.md with a description of the machine.

Run it through bench/run.sh, which builds first and keeps a wineserver warm.
Data sets are generated from fixed seeds into $ONEFILE_BUILD/bench and
removed afterwards (--keep keeps them, and a later run reuses them).
"""

import argparse
import getpass
import json
import os
import platform
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
sys.path.insert(0, str(HERE))

from conftest import BUILD, LAUNCHER, PACK, PROBE, WIN, WINE_TEMP, wine_env, windows_path  # noqa: E402
import datasets  # noqa: E402

ZSTD_EXE = WIN / "zstd.exe"
PROFILE_TOOL = WIN / "bench" / "unpack_profile.exe"
SCRATCH = BUILD / "bench"
MB = 1e6
MIB = 1 << 20


def log(text):
    print(f"[bench {time.strftime('%H:%M:%S')}] {text}", flush=True)


# --- packages and their frames ------------------------------------------------

def attached_resource(exe):
    """The bytes of resource 27 (RT_RCDATA) of a PE file."""
    data = Path(exe).read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    directories = optional + (112 if struct.unpack_from("<H", data, optional)[0] == 0x20B else 96)
    resource_rva = struct.unpack_from("<I", data, directories + 2 * 8)[0]
    table = []
    for index in range(sections):
        entry = optional + optional_size + 40 * index
        virtual_size, rva, raw_size, raw_pointer = struct.unpack_from("<IIII", data, entry + 8)
        table.append((rva, max(virtual_size, raw_size), raw_pointer))

    def offset(rva):
        for start, size, pointer in table:
            if start <= rva < start + size:
                return rva - start + pointer
        raise ValueError(f"RVA {rva:#x} in no section")

    base = offset(resource_rva)

    def child(directory, wanted=None):
        named, numbered = struct.unpack_from("<HH", data, directory + 12)
        for index in range(named + numbered):
            name, target = struct.unpack_from("<II", data, directory + 16 + 8 * index)
            if wanted is None or name == wanted:
                return base + (target & 0x7FFFFFFF)
        raise ValueError("resource 27 not found")

    leaf = child(child(child(base, 10), 27))
    rva, size = struct.unpack_from("<II", data, leaf)
    return data[offset(rva):offset(rva) + size]


def write_frame(exe, out):
    """The zstd frame of a package: resource 27 less its 3-byte header and
    its 9-byte trailer (0x00 and the count of the bytes before that count)."""
    resource = attached_resource(exe)
    before_count = struct.unpack_from("<Q", resource, len(resource) - 8)[0]
    out.write_bytes(resource[3:before_count - 1])
    return out.stat().st_size


def pack(folder, out, level, stub):
    subprocess.run([str(PACK), "-q", "--stub", str(stub), "--level", str(level), "-o", str(out), str(folder),
                    "probe.exe"], check=True)


def generated(name, fill):
    """A folder made once by fill(folder), with probe.exe in it; reused when
    --keep left it complete."""
    folder, complete = SCRATCH / name, SCRATCH / f"{name}.complete"
    if not complete.exists():
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        log(f"generating {name}")
        fill(folder)
        shutil.copy(PROBE, folder / "probe.exe")
        complete.touch()
    return folder


def data_set(name, level, stub, fill):
    """The folder, its package (probe.exe first, packed at level) and the
    package's zstd frame."""
    folder = generated(name, fill)
    package = SCRATCH / f"{name}-{level}.exe"
    frame = SCRATCH / f"{name}-{level}.zst"
    if not package.exists() or package.stat().st_mtime < Path(stub).stat().st_mtime:
        log(f"packing {name} at level {level}")
        pack(folder, package, level, stub)
        write_frame(package, frame)
    return folder, package, frame


# --- running under Wine ---------------------------------------------------------

class PeakMemory(threading.Thread):
    """Samples /proc/PID/status of a running process: VmHWM (the peak
    resident set the kernel keeps) and the largest RssAnon seen (private
    memory, without the mapped files)."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak, self.anonymous = pid, 0, 0
        self.start()

    def run(self):
        path = f"/proc/{self.pid}/status"
        while True:
            try:
                fields = dict(line.split(":", 1) for line in open(path).read().splitlines() if ":" in line)
            except (OSError, ValueError):
                return
            if fields.get("State", "").strip().startswith("Z"):
                return
            self.peak = max(self.peak, int(fields.get("VmHWM", "0 kB").split()[0]) * 1024)
            self.anonymous = max(self.anonymous, int(fields.get("RssAnon", "0 kB").split()[0]) * 1024)
            time.sleep(0.005)


class OutputFile:
    """Output of a Windows program, in a file: the Wine system processes that
    the first program of a session starts (services.exe and others) inherit
    its handles and outlive it, so a pipe would never reach its end."""

    def __enter__(self):
        self.file = tempfile.TemporaryFile()
        return self

    def text(self):
        self.file.seek(0)
        return self.file.read().decode(errors="replace")

    def __exit__(self, *exception):
        self.file.close()


def remove_new_temp_entries(before):
    for name in set(os.listdir(WINE_TEMP)) - before:
        path = WINE_TEMP / name
        if path.is_dir():
            shutil.rmtree(path, ignore_errors=True)
        else:
            path.unlink(missing_ok=True)


class Timing:
    child = None      # seconds from start to the probe's touch
    end = None        # seconds from start to the process's end
    peak = 0          # VmHWM in bytes
    anonymous = 0     # largest RssAnon in bytes


def run_probe_program(exe, wait_for_end=True, arguments=()):
    """Starts exe under Wine with the probe told to touch a file, and times
    it. exe is the probe itself, a package that runs it, or the start-up
    floor (unpack_profile.exe start PROBE.exe). Without wait_for_end, the
    launcher is killed once the probe has started and the tree is removed
    from Linux."""
    touch = SCRATCH / "child-started"
    touch.unlink(missing_ok=True)
    before = set(os.listdir(WINE_TEMP))
    env = wine_env({"PROBE_ACTIONS": f"touch={windows_path(touch)}"})
    timing = Timing()
    begin = time.time()
    with OutputFile() as errors:
        process = subprocess.Popen(["wine", str(exe), *arguments], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=errors.file)
        memory = PeakMemory(process.pid)
        if wait_for_end:
            process.wait(timeout=1800)
            timing.end = time.time() - begin
        else:
            while not touch.exists() and process.poll() is None:
                time.sleep(0.005)
            process.kill()
            process.wait()
        memory.join()
        stderr = errors.text()
    if not touch.exists():
        raise RuntimeError(f"{exe.name}: the probe never started (status {process.returncode}): {stderr!r}")
    if wait_for_end and process.returncode != 0:
        raise RuntimeError(f"{exe.name}: exit status {process.returncode}: {stderr!r}")
    timing.child = touch.stat().st_mtime - begin
    timing.peak, timing.anonymous = memory.peak, memory.anonymous
    remove_new_temp_entries(before)
    return timing


def run_zstd_reference(frame):
    """zstd.exe -d of the frame to one file in the Windows temporary folder:
    wall time and peak memory."""
    out = f"C:\\users\\{getpass.getuser()}\\Temp\\bench-reference.bin"
    before = set(os.listdir(WINE_TEMP))
    timing = Timing()
    begin = time.time()
    with OutputFile() as errors:
        process = subprocess.Popen(["wine", str(ZSTD_EXE), "-d", "-q", "-f", windows_path(frame), "-o", out],
                                   env=wine_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=errors.file)
        memory = PeakMemory(process.pid)
        process.wait(timeout=1800)
        timing.end = time.time() - begin
        memory.join()
        stderr = errors.text()
    if process.returncode != 0:
        raise RuntimeError(f"zstd.exe -d: status {process.returncode}: {stderr!r}")
    timing.peak, timing.anonymous = memory.peak, memory.anonymous
    remove_new_temp_entries(before)
    return timing


def profile(*arguments):
    with OutputFile() as out, OutputFile() as errors:
        status = subprocess.run(["wine", str(PROFILE_TOOL), *arguments], env=wine_env(), stdin=subprocess.DEVNULL,
                                stdout=out.file, stderr=errors.file).returncode
        if status != 0:
            raise RuntimeError(f"unpack_profile {' '.join(arguments)}: status {status}: {errors.text()}")
        result = json.loads(out.text())
    if "target" in result:
        shutil.rmtree(WINE_TEMP / result["target"].rsplit("\\", 1)[1], ignore_errors=True)
    return result


def median(values):
    return statistics.median(values)


# --- the benchmarks ---------------------------------------------------------------

class Report:
    def __init__(self):
        self.rows, self.profile_rows, self.notes = [], [], []

    def row(self, figure, launcher, reference, ratio):
        self.rows.append((figure, launcher, reference, ratio))

    def profile(self, what, value, note=""):
        self.profile_rows.append((what, value, note))


def ms(seconds):
    return f"{seconds * 1000:.0f} ms"


def s(seconds):
    return f"{seconds:.2f} s"


def mib(size):
    return f"{size / MIB:.0f} MiB"


def bench_unpack(report, args, name, fill):
    """The launcher's whole run against zstd.exe and against its floor: the
    start-up floor, the launcher's reader alone and a plain loop writing the
    same files into the same temporary folder, then deleting them. The
    floors and the launcher's own extract_files and clean_up are also timed
    in one process, pair after pair (unpack_profile.exe pairs), which keeps
    the load of the machine off the ratio."""
    folder, package, frame = data_set(name, args.level, args.stub, fill)
    content, count = datasets.folder_bytes(folder), datasets.folder_files(folder)
    log(f"unpack {name}: {count} files, {content / MB:.0f} MB, frame {frame.stat().st_size / MB:.0f} MB")
    launcher, reference = [], []
    for run in range(args.runs):
        begin = time.time()
        launcher.append(run_probe_program(package))
        middle = time.time()
        reference.append(run_zstd_reference(frame))
        log(f"  run {run + 1}: child started after {launcher[-1].child:.2f} s, ended after {launcher[-1].end:.2f} s "
            f"({middle - begin:.1f} s in all), zstd.exe {reference[-1].end:.2f} s ({time.time() - middle:.1f} s in all)")
    runs = max(args.runs, 5)
    log(f"  {runs} pairs in-process")
    pairs = profile("pairs", windows_path(package), str(runs))
    pair = {key: median(pairs[key]) for key in ("extract", "reader", "plain_write", "clean_up", "plain_delete")}
    probe = median([t.child for t in args.bare_probe])
    child, end = median([t.child for t in launcher]), median([t.end for t in launcher])
    cleanup = median([t.end - t.child for t in launcher])
    zstd = median([t.end for t in reference])
    reader, write, delete = pair["reader"], pair["plain_write"], pair["plain_delete"]
    floor_child, floor_end = args.start_floor
    label = f"{count:,} files, {content / MB:.0f} MB (frame {frame.stat().st_size / MB:.0f} MB)"
    report.row(f"Unpack {label}: start to child start, vs `zstd.exe -d` of the frame", s(child), s(zstd),
               f"{child / zstd:.2f}")
    report.row(f"Unpack {label}: the same less the bare probe's start ({ms(probe)}) on both sides",
               s(child - probe), s(zstd - probe), f"{(child - probe) / (zstd - probe):.2f}")
    report.row(f"Unpack {label}: start to child start, vs its floor: the start-up floor to child start "
               f"({ms(floor_child)}) + the launcher's reader alone ({s(reader)}) + a plain write loop of the same "
               f"files ({s(write)})", s(child), s(floor_child + reader + write),
               f"{child / (floor_child + reader + write):.2f}")
    report.row(f"Unpack {label}, in-process pairs: `extract_files` vs the reader alone + the plain write loop",
               s(pair["extract"]), s(reader + write), f"{pair['extract'] / (reader + write):.2f}")
    report.row(f"Run {label}: start to end, vs its floor: the start-up floor to its end ({ms(floor_end)}) + the "
               f"reader + the plain write loop + a plain delete loop over the same tree ({s(delete)})", s(end),
               s(floor_end + reader + write + delete), f"{end / (floor_end + reader + write + delete):.2f}")
    report.row(f"Clean-up {label}: child start to launcher end (the probe's run and end, the supervision's "
               f"50 ms tick, the removal, the launcher's end), vs the plain delete loop", s(cleanup), s(delete),
               f"{cleanup / delete:.2f}")
    report.row(f"Clean-up {label}, in-process pairs: `clean_up` vs the plain delete loop", s(pair["clean_up"]),
               s(delete), f"{pair['clean_up'] / delete:.2f}")
    return package


def bench_wide_cleanup(report, args):
    """The clean-up's walk by folder handles against the plain delete loop
    by full paths, pair after pair in one process: a wide tree (1,500
    subfolders side by side, 2 files of 8 KiB in each) and 20,000 files
    (100 to a folder)."""
    runs = max(args.runs, 5)
    for files, per_folder, label in (("3000", "2", "1,500 subfolders side by side in one folder, 2 files of 8 KiB "
                                                   "in each"),
                                     ("20000", "100", "20,000 files of 8 KiB, 100 to a folder")):
        log(f"clean-up of {files} files, {per_folder} to a folder: {runs} pairs in-process")
        pairs = profile("delete-pairs", files, "8192", per_folder, str(runs))
        o, p = median(pairs["clean_up"]), median(pairs["plain_delete"])
        report.row(f"Clean-up of {label}, in-process pairs: `clean_up` (by folder handles) vs the plain delete "
                   "loop (by full paths)", s(o), s(p), f"{o / p:.2f}")


LEFTOVERS, LEFTOVER_FILES = 50, 2000


def leftover_stamps(names):
    """What tells whether a sweep touched a leftover: its folders' times."""
    stamps = {}
    for name in names:
        folder = WINE_TEMP / name
        try:
            stamps[name] = [os.stat(folder).st_mtime_ns] + [os.stat(folder / f"d{d}").st_mtime_ns
                                                            for d in range(LEFTOVER_FILES // 100)]
        except FileNotFoundError:
            stamps[name] = None
    return stamps


def make_leftovers(names, touched=None):
    """50 per-run folders of two hours ago, 2,000 small files each (20
    folders of 100) and the mark, as killed starts leave them; those a sweep took (in
    part) are made again whole."""
    for name in names:
        if touched is not None and name not in touched:
            continue
        folder = WINE_TEMP / name
        shutil.rmtree(folder, ignore_errors=True)
        for f in range(LEFTOVER_FILES):
            sub = folder / f"d{f // 100}"
            sub.mkdir(parents=True, exist_ok=True)
            (sub / f"f{f}.txt").write_bytes(b"left over")
        # The mark a launcher writes into its folder (format/run_names.h),
        # without which the sweep leaves a folder alone.
        (folder / "onefile-run.mark").write_bytes(b"onefile per-run folder 1\r\n")


def bench_sweep(report, args):
    """A start with 50 old leftovers of 2,000 files each in the temporary
    folder against a start with none, alternating in one run: the child's
    start, and the launcher's exit after a child that ends at once (the
    sweep stops after the entry it is on)."""
    folder, package, _ = data_set("startup", args.level, args.stub, lambda folder: None)
    runs = max(args.runs, 7)
    parked = SCRATCH / "parked-leftovers"
    parked.mkdir(parents=True, exist_ok=True)
    log(f"sweep: {runs} starts with {LEFTOVERS} leftovers of {LEFTOVER_FILES} files, {runs} with none")
    old = (int(time.time()) + 11_644_473_600 - 7200) * 10_000_000
    names = [f"onefile_{4_000_000_000 + i}_{old}" for i in range(LEFTOVERS)]
    make_leftovers(names)
    with_leftovers, without = [], []
    try:
        for run in range(runs):
            for leftovers in ((True, False) if run % 2 == 0 else (False, True)):
                if leftovers:
                    before = leftover_stamps(names)
                    with_leftovers.append(run_probe_program(package))
                    after = leftover_stamps(names)
                    make_leftovers(names, {name for name in names if before[name] != after[name]})
                else:
                    for name in names:
                        os.rename(WINE_TEMP / name, parked / name)
                    without.append(run_probe_program(package))
                    for name in names:
                        os.rename(parked / name, WINE_TEMP / name)
                time.sleep(0.5)
    finally:
        for name in names:
            shutil.rmtree(WINE_TEMP / name, ignore_errors=True)
        shutil.rmtree(parked, ignore_errors=True)
    child_with, child_without = median([t.child for t in with_leftovers]), median([t.child for t in without])
    exit_with = median([t.end - t.child for t in with_leftovers])
    exit_without = median([t.end - t.child for t in without])
    report.row(f"Sweep: start to child start with {LEFTOVERS} old leftovers of {LEFTOVER_FILES:,} files in the "
               "temporary folder, vs with none", ms(child_with), ms(child_without),
               f"{child_with / child_without:.2f}")
    report.row("Sweep: child start to launcher exit, the child ending at once, with the leftovers vs with none",
               ms(exit_with), ms(exit_without), f"+{(exit_with - exit_without) * 1000:.0f} ms")


def bench_startup(report, args):
    """The package holding only the probe against the bare probe and against
    the start-up floor (unpack_profile.exe start: the launcher's DLLs,
    CoInitialize, the temporary folder's path, then the probe), alternating."""
    folder, package, _ = data_set("startup", args.level, args.stub, lambda folder: None)
    runs = max(args.runs, 7)
    log(f"start-up: {runs} runs each")
    packed, floor, bare = [], [], [t.child for t in args.bare_probe]
    for _ in range(runs):
        packed.append(run_probe_program(package))
        floor.append(run_probe_program(PROFILE_TOOL, arguments=("start", windows_path(PROBE))))
        bare.append(run_probe_program(PROBE).child)
    p, b = median([t.child for t in packed]), median(bare)
    f = median([t.child for t in floor])
    args.start_floor = (f, median([t.end for t in floor]))
    report.row("Start-up: package holding only the probe, start to child start, vs the bare probe",
               ms(p), ms(b), f"{p / b:.2f} (+{(p - b) * 1000:.0f} ms)")
    report.row("Start-up: the same, vs its floor (`unpack_profile.exe start`: the launcher's DLLs, CoInitialize, "
               "the temporary folder's path, then the probe)", ms(p), ms(f), f"{p / f:.2f} (+{(p - f) * 1000:.0f} ms)")
    com = median([profile("com")["seconds"] for _ in range(runs)])
    report.profile("start-up: CoInitialize(NULL) alone in a fresh process", ms(com),
                   "the splash code's first step, taken even without a picture; Wine sets up the desktop for it")
    # The owner-only target directory: one call per start, the token read
    # included; fresh processes, the two ways taken first in turn.
    made = [profile("target-directory", ("plain-first", "private-first")[run % 2]) for run in range(2 * runs)]
    plain = median([m["plain_seconds"] for m in made])
    owner_only = median([m["private_seconds"] for m in made])
    floor = median(bare)
    report.row("Start-up: extra time of making the target directory owner-only (create_private_directory, "
               "token read included, less a plain CreateDirectoryW), vs the bare probe's start",
               f"{(owner_only - plain) * 1e6:.0f} µs", ms(floor), f"{(owner_only - plain) / floor:.4f}")
    report.profile("start-up: the target directory, owner-only vs default security, first call in a fresh process",
                   f"{owner_only * 1e6:.0f} µs", f"CreateDirectoryW with the default security {plain * 1e6:.0f} µs")


def large_fill(folder):
    datasets.large_files(folder, 512 * MIB, 8, seed=512)


def bench_memory(report, args):
    large = generated("unpack-large", large_fill)

    def gigabyte(folder):
        # The large files twice over (hard links): 1 GiB of mixed content
        # with no new data to make.
        for copy in ("first", "second"):
            (folder / copy).mkdir()
            for source in sorted(large.glob("data*.bin")):
                os.link(source, folder / copy / source.name)

    def ten_megabytes(folder):
        datasets.large_files(folder, 10 * MIB, 1, seed=10)

    for name, fill in (("memory-1g", gigabyte), ("memory-10m", ten_megabytes)):
        # The level does not change the memory: the packer always asks for
        # a 2^27-byte window, which the frame then states.
        folder, package, frame = data_set(name, 1, args.stub, fill)
        log(f"memory {name}")
        launcher = [run_probe_program(package) for _ in range(args.runs)]
        reference = [run_zstd_reference(frame) for _ in range(args.runs)]
        peak, anonymous = median([t.peak for t in launcher]), median([t.anonymous for t in launcher])
        zpeak, zanonymous = median([t.peak for t in reference]), median([t.anonymous for t in reference])
        label = f"{datasets.folder_bytes(folder) / MB:,.0f} MB (frame {frame.stat().st_size / MB:,.0f} MB)"
        report.row(f"Memory, unpacking {label}: peak resident set (VmHWM) vs `zstd.exe -d`", mib(peak), mib(zpeak),
                   f"{peak / zpeak:.2f}")
        report.row(f"Memory, unpacking {label}: private part (largest RssAnon sampled)", mib(anonymous),
                   mib(zanonymous), f"{anonymous / zanonymous:.2f}")


def bench_packing(report, args):
    # The packer's own benchmark folder (bench/make_mixed_folder.py, the one
    # bench/pack-bench.sh and the README's level table use), made into the
    # scratch folder; here each tool's median at one level.
    folder = SCRATCH / "packing"
    if not (SCRATCH / "packing.complete").exists():
        log("generating packing (bench/make_mixed_folder.py)")
        subprocess.run(["/usr/bin/python3", str(HERE / "make_mixed_folder.py"), str(folder)], check=True,
                       stdout=subprocess.DEVNULL)
        (SCRATCH / "packing.complete").touch()
    content = datasets.folder_bytes(folder)
    entry = sorted(path.relative_to(folder).as_posix() for path in (folder / "bin").rglob("*") if path.is_file())[0]
    out, tarball = SCRATCH / "packing.exe", SCRATCH / "packing.tar.zst"
    ours, theirs = [], []
    log(f"packing {content / MB:.0f} MB at level {args.pack_level}, {args.runs} runs each")
    for _ in range(args.runs):
        begin = time.time()
        subprocess.run([str(PACK), "-q", "--stub", str(args.stub), "--level", str(args.pack_level), "-o", str(out),
                        str(folder), entry], check=True)
        ours.append(time.time() - begin)
        begin = time.time()
        subprocess.run(f"tar -c -C '{folder}' . | zstd -q -f -T0 --long=27 -{args.pack_level} -o '{tarball}'",
                       shell=True, check=True)
        theirs.append(time.time() - begin)
    frame_size = len(attached_resource(out)) - 12
    o, t = median(ours), median(theirs)
    report.row(f"Packing {content / MB:.0f} MB (`bench/make_mixed_folder.py`, {datasets.folder_files(folder):,} "
               f"files), level {args.pack_level}: `onefile-pack` vs `tar -c | zstd -T0 --long=27`: speed",
               f"{content / MB / o:.1f} MB/s", f"{content / MB / t:.1f} MB/s", f"{t / o:.2f}")
    report.row("Packing, same: compression ratio (input / compressed)", f"{content / frame_size:.3f}",
               f"{content / tarball.stat().st_size:.3f}", f"{tarball.stat().st_size / frame_size:.3f}")
    out.unlink(missing_ok=True)
    tarball.unlink(missing_ok=True)


def bench_profile(report, args, large, small):
    """Where the unpacking time goes, from unpack_profile.exe (one run each)."""
    log("profile")
    for tag, package in (("(a)", large), ("(b)", small)):
        decode = profile("decode", windows_path(package))
        report.profile(f"{tag} the launcher's reader alone, consumed like the extraction (no disk)",
                       s(decode["seconds"]), f"{decode['bytes'] / MB / decode['seconds']:.0f} MB/s")
        if args.full:
            extract = profile("extract", windows_path(package))
            per_file = f"{extract['seconds'] / decode['files'] * 1e6:.0f} µs per file" if decode["files"] > 100 else ""
            report.profile(f"{tag} extract_files in-process: reader, directories and files", s(extract["seconds"]),
                           per_file)
    calls = profile("walk-calls", "5000")

    def each(key, share=1):
        return f"{calls[key] / (calls['files'] * share) * 1e6:.1f} µs"

    # Half the files are deleted through each kind of path.
    report.profile("a delete walk's calls, per entry of a folder of 5,000 empty files: listing (FindFirstFileW / "
                   "FindFirstFileExW basic, large fetch), GetFileAttributesW, DeleteFileW (plain path / `\\\\?\\` path)",
                   each("delete_plain", 0.5), f"listing {each('list_standard')} / {each('list_basic')}; attributes "
                   f"{each('attributes')}; delete {each('delete_plain', 0.5)} / {each('delete_prefixed', 0.5)}")
    directories = profile("directories", "20000", "20")
    report.profile("directory checks alone: create_parent_directories for 20,000 files in 1,000 folders, all "
                   "remembered", s(directories["second_pass"]),
                   f"{directories['second_pass'] / 20000 * 1e6:.1f} µs per file")
    if args.levels:
        sample = generated("levels", lambda folder: datasets.large_files(folder, 64 * MIB, 8, seed=64))
        for level in args.levels:
            package = SCRATCH / f"levels-{level}.exe"
            log(f"packing the level sample at level {level}")
            begin = time.time()
            pack(sample, package, level, args.stub)
            packing = time.time() - begin
            runs = [profile("decode", windows_path(package)) for _ in range(args.runs)]
            decode = median([run["seconds"] for run in runs])
            frame = len(attached_resource(package)) - 12
            report.profile(f"64 MiB sample packed at level {level}: the launcher's reader alone", s(decode),
                           f"{runs[0]['bytes'] / MB / decode:.0f} MB/s; ratio "
                           f"{datasets.folder_bytes(sample) / frame:.2f}; packed in {packing:.1f} s")


def machine_description():
    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo") if line.startswith("model name")),
               platform.processor())
    memory = next(int(line.split()[1]) for line in open("/proc/meminfo") if line.startswith("MemTotal"))
    wine = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
    zstd = subprocess.run(["zstd", "--version"], capture_output=True, text=True).stdout.strip()
    filesystem = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "--target", str(WINE_TEMP)], capture_output=True,
                                text=True).stdout.strip()
    return [
        f"nproc: {os.cpu_count()}; CPU: {cpu}; memory: {memory / (1 << 20):.1f} GiB",
        f"{wine}; Linux {platform.release()}; temporary folder on {filesystem or '?'}",
        f"{zstd} (host); zstd.exe and the launcher built from the same zstd source",
        f"load average at the start: {' '.join(f'{x:.2f}' for x in os.getloadavg())}",
    ]


def write_results(report, args, path, started):
    lines = [
        "# Benchmark results",
        "",
        f"Written by `bash bench/run.sh` on {time.strftime('%Y-%m-%d %H:%M')} in {(time.time() - started) / 60:.1f}"
        f" minutes. Median of {args.runs} runs (start-up: of at least 7), everything under Wine except packing.",
        f"Packages for the unpack figures packed with `onefile-pack --level {args.level}`, for the memory figures"
        " with `--level 1` (the packer always asks for a 2^27-byte window, whatever the level).",
        "",
        "Machine:",
        "",
        *[f"- {line}" for line in machine_description()],
        "",
        "| Figure | Launcher | Reference | Ratio |",
        "|---|---|---|---|",
        *[f"| {figure} | {launcher} | {reference} | {ratio} |" for figure, launcher, reference, ratio in report.rows],
        "",
        "How each figure is taken:",
        "",
        "- Start to child start: from starting `wine PACKAGE.exe` to the modification time of a file the probe "
        "creates first thing (`PROBE_ACTIONS=touch=...`); start to end: to the launcher's end. The reference "
        "`zstd.exe -d FRAME -o FILE` (the frame taken out of the same package) is timed from start to end; both "
        "run in the same Wine prefix and write to its temporary folder. The bare probe's start-to-touch time "
        "(process start under Wine) is taken off both in the row that says so.",
        "- Floors, all measured in the same run, alternating with the launcher: the start-up floor is "
        "`unpack_profile.exe start PROBE.exe`, a program with the launcher's imports that does what the launcher "
        "must do before its child runs when there is nothing to unpack (CoInitialize, the temporary folder's path) "
        "and starts the probe; the write floor (`unpack_profile.exe plain-extract`) has the package decoded into "
        "memory first, then writes the same files into a fresh folder of the same temporary folder with a plain "
        "CreateDirectoryW / CreateFileW / WriteFile / CloseHandle loop in the launcher's 32768-byte chunks; the "
        "delete floor is a plain FindFirstFileW / DeleteFileW / RemoveDirectoryW walk over that tree, timed in the "
        "same process. The in-process pair rows run the launcher's own `extract_files` and `clean_up` in "
        "`unpack_profile.exe` next to those floors, pair after pair in one process, each pair starting with the "
        "other side (`unpack_profile.exe pairs` and `delete-pairs`), and give the medians over the pairs: the "
        "machine's other load weighs on both sides alike. The floors in the other rows are these medians too.",
        "- Memory: the Linux process of the launcher under Wine (`wine` execs into it), sampled from "
        "`/proc/PID/status` every 5 ms: VmHWM, the kernel's peak resident set (includes the pages of the mapped "
        "package that were read), and the largest RssAnon seen (heap: decoder, window). A bare probe peaks at "
        f"{mib(args.bare_memory or 0)}.",
        "- Packing: wall time on the host, all cores for both; MB = 10^6 bytes. `bench/pack-bench.sh` compares "
        "more levels and the packer without long-distance matching on the same folder.",
    ]
    if report.profile_rows:
        lines += ["", "## Where the unpacking time goes (one run each, `unpack_profile.exe`)", "",
                  "| Step | Time | Note |", "|---|---|---|",
                  *[f"| {what} | {value} | {note} |" for what, value, note in report.profile_rows]]
    path.write_text("\n".join(lines) + "\n")


def main():
    global PROFILE_TOOL
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--runs", type=int, default=3, help="runs per figure (median; default 3)")
    parser.add_argument("--level", type=int, default=9,
                        help="zstd level of the unpack packages (default 9, the packer's own default)")
    parser.add_argument("--pack-level", type=int, default=9, help="level of the packing comparison (default 9)")
    parser.add_argument("--stub", type=Path, default=LAUNCHER, help="launcher stub to measure (default: this build's)")
    parser.add_argument("--profile-tool", type=Path, default=PROFILE_TOOL,
                        help="unpack_profile.exe to use (default: this build's; another build's for a before/after)")
    parser.add_argument("--only", default="startup,a,b,wide,sweep,memory,packing,profile",
                        help="comma-separated subset of startup,a,b,wide,sweep,memory,packing,profile")
    parser.add_argument("--full", action="store_true", help="with the profile: time extract_files in-process alone")
    parser.add_argument("--levels", type=lambda text: [int(x) for x in text.split(",")], default=[],
                        help="with the profile: decode speed of a 64 MiB sample packed at each of these levels")
    parser.add_argument("--keep", action="store_true", help="keep the generated data for the next run")
    parser.add_argument("--results", type=Path, default=HERE / "RESULTS.md")
    args = parser.parse_args()
    only = set(args.only.split(","))
    PROFILE_TOOL = args.profile_tool
    started = time.time()
    SCRATCH.mkdir(parents=True, exist_ok=True)
    WINE_TEMP.mkdir(parents=True, exist_ok=True)
    report = Report()
    try:
        log("bare probe")
        args.bare_probe = [run_probe_program(PROBE) for _ in range(max(args.runs, 5))]
        args.bare_memory = median([t.peak for t in args.bare_probe])
        # Every unpack floor starts from the start-up floor.
        if only & {"startup", "a", "b", "profile"}:
            bench_startup(report, args)
        large = small = None
        if "a" in only or "profile" in only:
            large = bench_unpack(report, args, "unpack-large", large_fill)
        if "b" in only or "profile" in only:
            small = bench_unpack(report, args, "unpack-small",
                                 lambda folder: datasets.small_files(folder, 20_000, seed=20_000))
        if "wide" in only:
            bench_wide_cleanup(report, args)
        if "sweep" in only:
            bench_sweep(report, args)
        if "memory" in only:
            bench_memory(report, args)
        if "packing" in only:
            bench_packing(report, args)
        if "profile" in only:
            bench_profile(report, args, large, small)
        write_results(report, args, args.results, started)
        log(f"wrote {args.results}")
        print(args.results.read_text())
    finally:
        if not args.keep:
            shutil.rmtree(SCRATCH, ignore_errors=True)


if __name__ == "__main__":
    main()
