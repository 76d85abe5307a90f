"""A small writer of Linux packages for the Linux stub's tests, written from
the layout in format/linux_package.h (the stub, then its section
.onefile.package holding the sections, the index and the attached data with
its trailer last, then the section name table and headers), so that the stub
is tested without the packer. It writes damaged packages just as readily."""

import os
import struct
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
BUILD = Path(os.environ.get("ONEFILE_BUILD", ROOT / "build")).resolve()
STUB = BUILD / "linux" / "launcher-linux"
PROBE = BUILD / "host" / "tests" / "programs" / "linux" / "probe"

INDEX_MAGIC = b"OFLNXPK1"
PACKAGE_SECTION = b".onefile.package"
SHT_PROGBITS = 1
NO_SWEEP = 31
ENTRY = 32
FILE_MODES = 34
END = b"\0\0"
RUN_MARK = "onefile-run.mark"
RUN_MARK_CONTENT = b"onefile per-run folder 1\r\n"


def zstd(data):
    return subprocess.run(["zstd", "-q", "-c", "-3"], input=data, stdout=subprocess.PIPE, check=True).stdout


def record(name, content):
    """One record of the stream: UTF-16LE name, a 0 unit, the size, the bytes."""
    return name.encode("utf-16-le") + b"\0\0" + struct.pack("<Q", len(content)) + content


def attached_data(stream=None, frame=None):
    """"QVY", the zstd frame (of stream unless given), the trailer."""
    frame = zstd(stream) if frame is None else frame
    before_count = 3 + len(frame) + 1
    return b"QVY" + frame + b"\0" + struct.pack("<Q", before_count)


def entry_settings(arguments=(), variables=(), folder="", caller_variables=False):
    """Section 32 (format/entry_settings.h): arguments, (name, value) pairs,
    the working folder; with caller_variables, marked "OFENTRY2" (the
    values take ${NAME} and $$)."""

    def text(value):
        units = value.encode("utf-16-le")
        return struct.pack("<I", len(units) // 2) + units

    out = (b"OFENTRY2" if caller_variables else b"OFENTRY1") + struct.pack("<I", len(arguments)) + b"".join(text(a) for a in arguments)
    out += struct.pack("<I", len(variables)) + b"".join(text(n) + text(v) for n, v in variables)
    return out + text(folder)


def sections_and_index(sections):
    """sections: (id, bytes) pairs, written in the order given."""
    body = b"".join(struct.pack("<IQ", sid, len(content)) + content for sid, content in sections)
    return body + INDEX_MAGIC + struct.pack("<Q", len(body))


def pad8(data):
    return data + bytes(-len(data) % 8)


def add_section(elf, name, content, section_type=SHT_PROGBITS):
    """elf (64-bit little-endian) with a section holding content, as the
    packer adds it: the content 8-aligned after the file's bytes, a copy of
    the section name table with the name added, then the section headers
    with the new one last; e_shoff and e_shnum changed, the name table's
    header pointing at the copy."""
    shoff, = struct.unpack_from("<Q", elf, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", elf, 0x3A)
    headers = [bytearray(elf[shoff + i * shentsize:shoff + (i + 1) * shentsize]) for i in range(shnum)]
    names_offset, names_size = struct.unpack_from("<QQ", headers[shstrndx], 0x18)
    out = bytearray(pad8(elf))
    content_offset = len(out)
    out += content
    names = elf[names_offset:names_offset + names_size] + name + b"\0"
    struct.pack_into("<QQ", headers[shstrndx], 0x18, len(out), len(names))
    out = bytearray(pad8(out + names))
    table = len(out)
    added = struct.pack("<IIQQQQIIQQ", names_size, section_type, 0, 0, content_offset, len(content), 0, 0, 8, 0)
    out += b"".join(headers) + added
    struct.pack_into("<Q", out, 0x28, table)
    struct.pack_into("<H", out, 0x3C, shnum + 1)
    return bytes(out)


def package_with(content, stub=None):
    """The stub with content (sections, index, attached data) as its
    package section."""
    return add_section(STUB.read_bytes() if stub is None else stub, PACKAGE_SECTION, content)


def package_bytes(files, sections=(), stub=None):
    """files: (name, content, executable) triples, the program first. The
    file modes section is made from them; other sections are added as given
    (sorted by id unless the caller wants otherwise)."""
    stream = b"".join(record(name, content) for name, content, _ in files) + END
    modes = bytes(1 if executable else 0 for _, _, executable in files)
    all_sections = sorted(list(sections) + [(FILE_MODES, modes)])
    return package_with(sections_and_index(all_sections) + attached_data(stream), stub)


def write_package(path, data):
    path.write_bytes(data)
    path.chmod(0o755)
    return path


def probe_files(*extra):
    """The probe as the program, then extra files."""
    return [("probe", PROBE.read_bytes(), True)] + list(extra)


# --- packages in frames (format/frame_index.h) ------------------------------

FRAME_INDEX = 36
FRAME_INDEX_MAGIC = b"OFFRAME1"


def zstd_frame(content):
    """One frame with its content size and checksum, as the packer writes."""
    return subprocess.run(["zstd", "-q", "-c", "-3", f"--stream-size={len(content)}"], input=content,
                          stdout=subprocess.PIPE, check=True).stdout


def stream_layout(files):
    """The record stream of files and, per record (the end marker last),
    (start, content start, size)."""
    pieces, layout, at = [], [], 0
    for name, content, _ in files:
        piece = record(name, content)
        pieces.append(piece)
        layout.append((at, at + len(piece) - len(content), len(content)))
        at += len(piece)
    layout.append((at, at + 2, 0))
    return b"".join(pieces) + END, layout


def place_of(layout, at):
    """(record, place, content offset) of a cut at stream offset at: at a
    record's name (place 0) or inside its content (place 1)."""
    for number, (start, content_start, size) in enumerate(layout):
        if at == start:
            return number, 0, 0
        if content_start <= at < content_start + size:
            return number, 1, at - content_start
    raise ValueError(f"no frame may begin at {at}")


def cuts_every(layout, length):
    """Cuts as the packer makes them: every length bytes, moved back to the
    record's name when they fall in a name or size field."""
    cuts, start = [], 0
    for record_start, content_start, size in layout:
        end = content_start + size
        while start + length < end:
            at = start + length
            if at <= content_start:
                if record_start == start:
                    break
                at = record_start
            cuts.append(at)
            start = at
    return cuts


def framed_package_bytes(files, cuts, change=None, stub=None):
    """A package whose record stream is cut at cuts into frames of their
    own, with its frame index (section 36). change(entries, frames), when
    given, may alter the index entries (dicts) and frames (bytes) first:
    offsets are filled in from the frames as they then are unless an entry
    already says otherwise."""
    stream, layout = stream_layout(files)
    bounds = [0] + list(cuts) + [len(stream)]
    frames = [zstd_frame(stream[bounds[i]:bounds[i + 1]]) for i in range(len(bounds) - 1)]
    entries = []
    at = 3
    for i, frame in enumerate(frames):
        number, place, offset = place_of(layout, bounds[i])
        entries.append({"data_offset": at, "data_length": len(frame), "stream_offset": bounds[i],
                        "stream_length": bounds[i + 1] - bounds[i], "record": number, "place": place,
                        "content_offset": offset})
        at += len(frame)
    if change is not None:
        change(entries, frames)
    index = FRAME_INDEX_MAGIC + struct.pack("<II", len(entries), 0) + b"".join(
        struct.pack("<QQQQIIQ", e["data_offset"], e["data_length"], e["stream_offset"], e["stream_length"],
                    e["record"], e["place"], e["content_offset"]) for e in entries)
    body = b"".join(frames)
    attached = b"QVY" + body + b"\0" + struct.pack("<Q", 3 + len(body) + 1)
    modes = bytes(1 if executable else 0 for _, _, executable in files)
    return package_with(sections_and_index([(FILE_MODES, modes), (FRAME_INDEX, index)]) + attached, stub)
