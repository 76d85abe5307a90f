"""Resource 36 (the frame index, format/frame_index.h) of a packed .exe,
found through the PE resource table, read and rewritten in place: same
length, so the PE needs no new layout.
The launcher does not check the PE checksum, and neither does Windows for
a program, so it is left as it is."""

import struct
from dataclasses import dataclass

MAGIC = b"OFFRAME1"
HEADER = struct.Struct("<8sII")
ENTRY = struct.Struct("<QQQQIIQ")
RT_RCDATA = 10
FRAME_INDEX_ID = 36


@dataclass
class Frame:
    data_offset: int
    data_length: int
    stream_offset: int
    stream_length: int
    record: int
    place: int
    content_offset: int


def _index_at(exe):
    """Where resource 36 lies in the file (the stub's code holds the magic
    too, so it is found through the resource table)."""
    at = resource_offset(exe, FRAME_INDEX_ID)
    assert exe.read_bytes()[at:at + len(MAGIC)] == MAGIC
    return at


def read_frames(exe):
    image = exe.read_bytes()
    at = _index_at(exe)
    _, count, _ = HEADER.unpack_from(image, at)
    return [Frame(*ENTRY.unpack_from(image, at + HEADER.size + i * ENTRY.size)) for i in range(count)]


def write_frames(exe, frames):
    """Writes the entries back (as many as there were)."""
    image = bytearray(exe.read_bytes())
    at = _index_at(exe)
    _, count, _ = HEADER.unpack_from(image, at)
    assert len(frames) == count
    for i, frame in enumerate(frames):
        ENTRY.pack_into(image, at + HEADER.size + i * ENTRY.size, *vars(frame).values())
    exe.write_bytes(bytes(image))


def patch_magic(exe, magic):
    image = bytearray(exe.read_bytes())
    at = _index_at(exe)
    image[at:at + len(MAGIC)] = magic
    exe.write_bytes(bytes(image))


def _rva_to_offset(image, sections, rva):
    for virtual_address, virtual_size, raw_offset, raw_size in sections:
        if virtual_address <= rva < virtual_address + max(virtual_size, raw_size):
            return raw_offset + rva - virtual_address
    raise ValueError(f"RVA {rva:#x} in no section")


def _resource_tree(image):
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    assert image[pe:pe + 4] == b"PE\0\0"
    sections_count = struct.unpack_from("<H", image, pe + 6)[0]
    optional_size = struct.unpack_from("<H", image, pe + 20)[0]
    optional = pe + 24
    assert struct.unpack_from("<H", image, optional)[0] == 0x20B, "PE32+"
    resource_rva = struct.unpack_from("<I", image, optional + 112 + 2 * 8)[0]
    sections = []
    for i in range(sections_count):
        header = optional + optional_size + 40 * i
        virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from("<IIII", image, header + 8)
        sections.append((virtual_address, virtual_size, raw_offset, raw_size))
    return _rva_to_offset(image, sections, resource_rva)


def _id_entries(image, directory):
    named, ids = struct.unpack_from("<HH", image, directory + 12)
    first = directory + 16 + 8 * named
    return [(first + 8 * i, struct.unpack_from("<II", image, first + 8 * i)) for i in range(ids)]


def resource_offset(exe, resource_id):
    """Where resource_id's bytes (RT_RCDATA, its first language) lie in the
    file."""
    image = exe.read_bytes()
    root = _resource_tree(image)
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    sections_count = struct.unpack_from("<H", image, pe + 6)[0]
    optional = pe + 24
    optional_size = struct.unpack_from("<H", image, pe + 20)[0]
    sections = []
    for i in range(sections_count):
        header = optional + optional_size + 40 * i
        virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from("<IIII", image, header + 8)
        sections.append((virtual_address, virtual_size, raw_offset, raw_size))
    types = {name: target for _, (name, target) in _id_entries(image, root)}
    rcdata = root + (types[RT_RCDATA] & 0x7FFFFFFF)
    ids = {name: target for _, (name, target) in _id_entries(image, rcdata)}
    languages = root + (ids[resource_id] & 0x7FFFFFFF)
    _, (_, data_entry) = _id_entries(image, languages)[0]
    rva = struct.unpack_from("<I", image, root + data_entry)[0]
    return _rva_to_offset(image, sections, rva)
