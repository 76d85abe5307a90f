"""Damaged packages for the robustness tests: a seeded generator that spoils
valid attached data (the decoded record stream, or the compressed bytes),
and a model of what the launcher must then do.

Every case comes from its own Random(f"{seed}/{index}"), so one case can be
made again from the seed and index printed with a failure."""

import random
import re
import string
import struct
import subprocess
from dataclasses import dataclass

from conftest import PROBE

CHUNK = 32768
NAME_CAPACITY = 1024      # record_name and child_executable_path, 0 unit included
MAX_PATH = 260
PROBE_STATUS = 42         # what the intact probe child exits with in these runs

# The application the damage starts from: the probe child, then a few files
# in folders, one of them crossing two chunk boundaries, one empty.
BASE_RECORDS = [
    ("probe.exe", None),  # the probe's bytes, read when first needed
    ("data\\readme.txt", b"read me\r\n"),
    ("data\\sub\\blob.bin", random.Random(5).randbytes(2 * CHUNK + 4464)),
    ("data\\sub\\empty.dat", b""),
    ("lib\\settings.cfg", b"level=3\n"),
    ("top.txt", b"top"),
]

_probe = None


def probe_bytes():
    global _probe
    if _probe is None:
        _probe = PROBE.read_bytes()
    return _probe


def base_records():
    return [[name, len(data), data] for name, data in
            ((name, probe_bytes() if data is None else data) for name, data in BASE_RECORDS)]


def encode_name(name):
    return name.encode("utf-16-le", "surrogatepass") + b"\0\0"


def serialize(records, end=True):
    out = bytearray()
    for name, size, data in records:
        out += encode_name(name) + struct.pack("<Q", size % (1 << 64)) + data
    return bytes(out + (b"\0\0" if end else b""))


# --- names ------------------------------------------------------------------

DEVICE_NAMES = re.compile(r"(con|prn|aux|nul|com\d|lpt\d|conin\$|conout\$)(\..*)?", re.IGNORECASE)
STRICT_COMPONENT = re.compile(r"[A-Za-z0-9_-]+(\.[A-Za-z0-9_-]+)*")
# Extensions that Windows would hand to an interpreter rather than load.
SCRIPT_EXTENSIONS = (".bat", ".cmd", ".com", ".pif", ".scr", ".lnk", ".msi", ".vbs", ".js", ".wsf", ".ps1")
SAFE = string.ascii_letters + string.digits + "_-"
ODD = " .\\/:*?\"<>|\x01\x1f\x7f~!#%&'()+,;=@[]^`{}" + "\u00fc\u00dc\u00df\u20ac\u03a9\u00a0\u200b\U0001F600\ud800"


def is_safe_name(name):
    """The launcher's own test: not absolute, no drive or ':', no "." or
    ".." component (both separators count)."""
    if name[:1] in ("\\", "/") or ":" in name:
        return False
    return not any(part in (".", "..") for part in re.split(r"[\\/]", name))


def is_strict(name):
    """A name whose file the model can place exactly: ASCII components of
    letters, digits, '_', '-' and inner dots, joined by single backslashes,
    no device names. Anything else is left to the system's rules."""
    return all(STRICT_COMPONENT.fullmatch(part) and not DEVICE_NAMES.fullmatch(part)
               for part in name.split("\\"))


def strict_name(rng):
    parts = ["".join(rng.choice(SAFE) for _ in range(rng.randint(1, 12))) for _ in range(rng.randint(1, 3))]
    if rng.random() < 0.6:
        parts[-1] += "." + "".join(rng.choice(string.ascii_lowercase) for _ in range(rng.randint(1, 4)))
    name = "\\".join(parts)
    return name if is_strict(name) else strict_name(rng)


def odd_name(rng):
    pool = SAFE + ODD * 3
    return "\\".join("".join(rng.choice(pool) for _ in range(rng.randint(1, 10)))
                     for _ in range(rng.randint(1, 3)))


def long_name(rng):
    length = rng.choice([200, 255, 256, 300, 900, 960, 980, 1000, 1018, 1022, 1023, 1024, 1025, 2000])
    if rng.random() < 0.5:
        return ("n" * length)[:length]
    parts, total = [], 0
    while total < length:
        part = "d" * rng.randint(1, 120)
        parts.append(part)
        total += len(part) + 1
    return "\\".join(parts)[:length].rstrip("\\") or "n"


UNSAFE_TEMPLATES = ["..\\{}", "{}\\..\\..\\{}", "\\{}", "/{}", "C:{}", "C:\\{}", "{}:stream", ".\\{}", "{}\\.",
                    "{}/../{}", "..", ".", "\\\\?\\C:\\{}", "\\\\server\\share\\{}", "Z:\\tmp\\{}"]


def unsafe_name(rng):
    template = rng.choice(UNSAFE_TEMPLATES)
    return template.format(*(strict_name(rng) for _ in range(template.count("{}"))))


def clashing_name(rng, records):
    """A name that makes a file where a folder is, or a folder below a file,
    or the same file again (in another case)."""
    name = rng.choice(records)[0] if records else "data"
    choice = rng.randrange(4)
    if choice == 0 and "\\" in name:
        return name.rsplit("\\", 1)[0]
    if choice == 1:
        return name + "\\below.txt"
    if choice == 2:
        return name.upper()
    return name


def random_name(rng, records):
    kind = rng.choice(["strict", "strict", "odd", "odd", "unsafe", "long", "clash", "clash", "zero", "empty"])
    if kind == "strict":
        return strict_name(rng)
    if kind == "odd":
        return odd_name(rng)
    if kind == "unsafe":
        return unsafe_name(rng)
    if kind == "long":
        return long_name(rng)
    if kind == "clash":
        return clashing_name(rng, records)
    if kind == "zero":
        name = strict_name(rng)
        cut = rng.randint(1, len(name))
        return name[:cut] + "\0" + name[cut:]
    return ""


# --- damage to the decoded record stream ------------------------------------

def size_choices(rng, records, k):
    size = records[k][1]
    after = sum(len(encode_name(n)) + 8 + len(d) for n, _, d in records[k + 1:]) + 2
    return [0, 1, size - 1, size + 1, size + CHUNK, size - CHUNK, CHUNK, CHUNK + 1, 2 * CHUNK,
            size + after, size + after - 2, size + after + 1, rng.randrange(1 << 17),
            (1 << 32) + size, 1 << 63, (1 << 64) - 1, rng.getrandbits(64)]


def protected_spans(records):
    """Where the probe's own bytes lie in the serialized stream: byte damage
    stays out of them, so a child that runs is never a mangled program that
    might crash or hang by itself."""
    spans, position = [], 0
    for name, size, data in records:
        position += len(encode_name(name)) + 8
        if data == probe_bytes():
            spans.append((position, position + len(data)))
        position += len(data)
    return spans


def free_position(rng, length, spans):
    for _ in range(100):
        position = rng.randrange(length + 1)
        if not any(start < position < end for start, end in spans):
            return position
    return length


def mutate_records(rng):
    """Returns (stream, how): the base records damaged by one to three
    operations, serialized, then maybe damaged byte by byte."""
    records = base_records()
    how = []
    end = True
    for _ in range(rng.choice([1, 1, 2, 2, 3])):
        op = rng.choice(["size", "size", "rename", "rename", "rename", "rename", "rename", "drop", "duplicate",
                         "swap", "end", "truncate", "flip", "flip", "insert", "delete"])
        if op in ("truncate", "flip", "insert", "delete"):
            how.append(op)  # done below, on the bytes
            continue
        if not records:
            continue
        k = rng.randrange(len(records))
        if op == "size":
            value = rng.choice(size_choices(rng, records, k)) % (1 << 64)
            records[k][1] = value
            how.append(f"size[{k}]={value}")
        elif op == "rename":
            name = random_name(rng, records)
            records[k][0] = name
            how.append(f"name[{k}]={name!r}")
        elif op == "drop":
            del records[k]
            how.append(f"drop[{k}]")
        elif op == "duplicate":
            at = rng.randrange(len(records) + 1)
            records.insert(at, list(records[k]))
            how.append(f"copy[{k}]->{at}")
        elif op == "swap":
            j = rng.randrange(len(records))
            records[k], records[j] = records[j], records[k]
            how.append(f"swap[{k},{j}]")
        elif op == "end":
            end = rng.random() < 0.5
            how.append("no end marker" if not end else "junk after end")
            if end:
                records.append(["", 0, b""])  # an empty name ends the stream: what follows is junk
                records.append(["junk", 5, rng.randbytes(5)])
    stream = bytearray(serialize(records, end))
    spans = protected_spans(records)
    for op in [op for op in how if op in ("truncate", "flip", "insert", "delete")]:
        if op == "truncate" and stream:
            cut = rng.randrange(len(stream))
            del stream[cut:]
            how[how.index(op)] = f"truncate@{cut}"
        elif op == "flip" and stream:
            places = []
            for _ in range(rng.randint(1, 4)):
                position = free_position(rng, len(stream) - 1, spans)
                if 0 <= position < len(stream):
                    stream[position] ^= rng.randrange(1, 256)
                    places.append(position)
            how[how.index(op)] = f"flip@{places}"
        elif op == "insert":
            position = free_position(rng, len(stream), spans)
            extra = rng.randbytes(rng.randint(1, 16))
            stream[position:position] = extra
            spans = [(s, e) if s < position else (s + len(extra), e + len(extra)) for s, e in spans]
            how[how.index(op)] = f"insert@{position}"
        elif op == "delete":
            position = free_position(rng, len(stream), spans)
            count = rng.randint(1, 16)
            if not any(position < end and position + count > start for start, end in spans):
                del stream[position:position + count]
                spans = [(s, e) if s < position else (s - count, e - count) for s, e in spans]
            how[how.index(op)] = f"delete@{position}+{count}"
    return bytes(stream), "; ".join(how)


def first_name(stream):
    units = []
    for i in range(0, len(stream) - 1, 2):
        unit = stream[i] | stream[i + 1] << 8
        if unit == 0:
            break
        units.append(unit)
    return struct.pack(f"<{len(units)}H", *units).decode("utf-16-le", "surrogatepass")


def runs_an_interpreter(stream):
    """True when the first file would be handed to a script interpreter
    (its name ends in .bat and the like): such a case is not run."""
    return first_name(stream).lower().rstrip(" .").endswith(SCRIPT_EXTENSIONS)


# --- damage to the compressed bytes -----------------------------------------

def compress(data, *flags):
    return subprocess.run(["zstd", "-q", "-c", "--long=27", *flags], input=data, check=True,
                          capture_output=True).stdout


def decompress(data):
    """What a zstd decoder makes of the bytes: (output, whether it ended
    without error). The output stops where the decoder failed."""
    done = subprocess.run(["zstd", "-q", "-d", "-c", "--no-progress"], input=data, capture_output=True)
    return done.stdout, done.returncode == 0


def trailer(body):
    return b"\0" + struct.pack("<Q", len(body) + 1)


def mutate_compressed(rng, head_frame, tail_frame):
    """Returns (data, how): resource 27 of two frames (the probe's record,
    then the rest) with its bytes spoiled; most damage lands in the second
    frame and the frame headers, since damage inside the probe's frame only
    ever fails its checksum."""
    data = bytearray(b"QVY" + head_frame + tail_frame)
    data += trailer(data)
    tail = 3 + len(head_frame)
    how = []
    for _ in range(rng.choice([1, 1, 2, 3])):
        op = rng.choice(["truncate", "flip", "flip", "flip", "flip", "header", "frame-header", "frame-header",
                         "insert", "delete", "trailer", "trailer", "skippable", "skippable", "magic"])
        if op == "truncate":
            cut = rng.choice([rng.randrange(len(data)), rng.randrange(tail, len(data)), len(data) - rng.randint(1, 12)])
            del data[cut:]
            how.append(f"truncate@{cut}")
        elif op == "flip":
            places = []
            for _ in range(rng.randint(1, 6)):
                position = rng.randrange(tail, len(data)) if len(data) > tail else rng.randrange(len(data))
                data[position] ^= 1 << rng.randrange(8) if rng.random() < 0.5 else rng.randrange(1, 256)
                places.append(position)
            how.append(f"flip@{places}")
        elif op == "header" and len(data) > 3 and rng.random() < 0.5:
            position = rng.randrange(3)
            data[position] ^= rng.randrange(1, 256)
            how.append(f"header@{position}")
        elif op == "frame-header":
            # Frame header descriptor, window descriptor or block header of
            # either frame.
            start = rng.choice([3, tail])
            position = start + rng.randrange(4, 12)
            if position < len(data):
                data[position] = rng.randrange(256)
                how.append(f"frame-header@{position}")
        elif op == "insert":
            position = rng.randrange(tail, len(data) + 1) if len(data) >= tail else len(data)
            data[position:position] = rng.randbytes(rng.randint(1, 32))
            how.append(f"insert@{position}")
        elif op == "delete" and len(data) > tail:
            position = rng.randrange(tail, len(data))
            count = rng.randint(1, 32)
            del data[position:position + count]
            how.append(f"delete@{position}+{count}")
        elif op == "trailer":
            choice = rng.randrange(3)
            if choice == 0:
                data += rng.randbytes(rng.randint(1, 64))
            elif choice == 1:
                data += tail_frame[:rng.randrange(1, len(tail_frame))]
            else:
                del data[len(data) - 9:]
            how.append(f"trailer:{choice}")
        elif op == "skippable":
            # A skippable frame between the two, whole or with a wrong size.
            payload = rng.randbytes(rng.randint(0, 40))
            size = len(payload) + rng.choice([0, 0, 1, -1, 1000])
            frame = struct.pack("<II", 0x184D2A50 + rng.randrange(16), max(size, 0)) + payload
            data[tail:tail] = frame
            how.append(f"skippable({size - len(payload):+d})")
        elif op == "magic":
            position = rng.choice([3, tail]) + rng.randrange(4)
            if position < len(data):
                data[position] ^= rng.randrange(1, 256)
                how.append(f"frame-magic@{position}")
    return bytes(data), "; ".join(how)


# --- cases ------------------------------------------------------------------

@dataclass
class Case:
    index: int
    how: str
    data: bytes         # resource 27
    stream: bytes       # the record stream a zstd decoder makes of data
    decodes: bool       # whether the decoder got through the data without error
    header: bool        # whether data starts with a valid header


class Generator:
    """Makes case `index` of a seed: every third one spoils the compressed
    bytes, the others the decoded record stream."""

    def __init__(self, seed):
        self.seed = seed
        head = serialize(base_records()[:1], end=False)
        self.head_stream = head
        self.head_frame = compress(head, f"--stream-size={len(head)}")
        rest = serialize(base_records()[1:])
        self.tail_frames = [compress(rest), compress(rest, "--no-check", f"--stream-size={len(rest)}")]

    def frames(self, rng, stream):
        """The stream as zstd frames, in one of several shapes: the probe's
        record in a frame of its own where it is intact, with or without
        checksum and content size."""
        flags = rng.choice([[], ["--no-check"], ["-1"], ["-12"]])
        sized = rng.random() < 0.5

        def one(part):
            return compress(part, *flags, *([f"--stream-size={len(part)}"] if sized else []))

        if stream.startswith(self.head_stream):
            return self.head_frame + one(stream[len(self.head_stream):])
        return one(stream)

    def case(self, index):
        rng = random.Random(f"{self.seed}/{index}")
        for _ in range(50):
            if index % 3 == 2:
                data, how = mutate_compressed(rng, self.head_frame, rng.choice(self.tail_frames))
                header = len(data) >= 3 and data[:3] == b"QVY"
                stream, decodes = decompress(data[3:]) if header else (b"", False)
                how = "compressed: " + how
            else:
                stream, how = mutate_records(rng)
                body = b"QVY" + self.frames(rng, stream)
                data = body + (trailer(body) if rng.random() < 0.8 else b"")
                header, decodes = True, True
                how = "stream: " + how
            if not runs_an_interpreter(stream):
                return Case(index, how, data, stream, decodes, header)
        raise AssertionError(f"case {index}: no runnable variant")


# --- what the launcher must do ----------------------------------------------

@dataclass
class Expected:
    endings: set                 # allowed endings, any one of them
    folder: bool | None = None   # whether the target folder is left (error endings)
    tree: dict | None = None     # {lower-case relative path: bytes} left behind
    dirs: set | None = None      # lower-case relative folders left behind
    open_name: str | None = None  # the record whose file could not be created
    # A file path of MAX_PATH (260) units or more: the shell's recursive
    # delete that the clean-up uses gives up on such a tree, so a run that
    # ends normally may leave its target folder behind.
    long_paths: bool = False


def predict(stream, target_length):
    """Runs the launcher's unpacking rules over a record stream that decodes
    whole. target_length: units in the target folder's path. Names the
    model cannot place (is_strict) widen what is allowed from then on."""
    position = 0
    files, dirs = {}, set()
    loose = False
    child = None  # the first record's file, as the model places it
    created = False
    longest = 0
    index = 0

    def read(count):
        nonlocal position
        if position + count > len(stream):
            return None
        position += count
        return stream[position - count:position]

    def read_unit():
        pair = read(2)
        return None if pair is None else pair[0] | pair[1] << 8

    def ending(name, open_name=None):
        endings = {name}
        if loose:
            endings |= {"open"}
        return Expected(endings, folder=created, tree=None if loose else files, dirs=None if loose else dirs,
                        open_name=None if loose else open_name)

    while True:
        unit = read_unit()
        if unit is None:
            return ending("decode")
        if unit == 0:
            break
        units = [unit]
        while True:
            unit = read_unit()
            if unit is None:
                return ending("decode")
            if len(units) >= NAME_CAPACITY:
                return ending("abort")
            if unit == 0:
                break
            units.append(unit)
        name = struct.pack(f"<{len(units)}H", *units).decode("utf-16-le", "surrogatepass")
        if not is_safe_name(name):
            return ending("unsafe")
        if index == 0 and target_length + 1 + len(units) >= NAME_CAPACITY:
            return ending("abort")
        size_bytes = read(8)
        if size_bytes is None:
            return ending("decode")
        size = struct.unpack("<Q", size_bytes)[0]
        created = True
        longest = max(longest, target_length + 1 + len(units))
        target = None
        if is_strict(name) and not loose:
            parts = name.lower().split("\\")
            failed = False
            for depth in range(1, len(parts)):
                folder = "\\".join(parts[:depth])
                if folder in files or len(parts[depth - 1].encode()) > 255:
                    failed = True
                    break
                dirs.add(folder)
            target = "\\".join(parts)
            if failed or target in dirs or len(parts[-1].encode()) > 255:
                return ending("open", name)
            files[target] = bytearray()
        else:
            loose = True
        if index == 0:
            child = target
        remaining = size
        while remaining:
            chunk = min(remaining, CHUNK)
            data = read(chunk)
            if data is None:
                return ending("decode")
            if target is not None:
                files[target] += data
            remaining -= chunk
        index += 1

    if index == 0:
        return Expected({"launch"}, folder=False, tree={}, dirs=set())
    # A later record of the same name (in any case) replaces the child.
    intact = child is not None and child.endswith(".exe") and files.get(child) == probe_bytes()
    long_paths = longest >= MAX_PATH
    if intact and not loose:
        return Expected({"child"}, long_paths=long_paths)
    # The first file is not the probe as built (or the system may have
    # placed it elsewhere): it runs as whatever it is, or fails to start.
    if loose:
        return Expected({"child-any", "launch", "open"}, folder=True, long_paths=long_paths)
    return Expected({"child-any", "launch"}, folder=True, tree=files, dirs=dirs, long_paths=long_paths)
