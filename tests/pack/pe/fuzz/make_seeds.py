#!/usr/bin/env python3
"""Writes the seed corpus of the PE resource reader's fuzz target
(seeds/pe_resources): a small program linked by MinGW with an icon, version
information, a manifest and a named resource; and the same program with
its directory damaged the two ways the reader refuses to copy without end
(two types sharing one name directory, and a name leading back to the
root). Needs x86_64-w64-mingw32-gcc and -windres."""
import os
import struct
import subprocess
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
seeds = os.path.join(here, "seeds", "pe_resources")

RESOURCES = """1 ICON "one.ico"
1 VERSIONINFO
FILEVERSION 1,2,3,4
BEGIN
  BLOCK "StringFileInfo"
  BEGIN
    BLOCK "040904B0"
    BEGIN
      VALUE "CompanyName", "Vorlix"
    END
  END
  BLOCK "VarFileInfo"
  BEGIN
    VALUE "Translation", 0x409, 1200
  END
END
1 24 "app.manifest"
HELLO RCDATA { "hi" }
"""
MANIFEST = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0"/>\n')


def one_icon():
    """A 16x16 32-bit icon: header, one directory entry, the DIB."""
    image = struct.pack("<IiiHHIIiiII", 40, 16, 32, 1, 32, 0, 16 * 16 * 4 + 64, 0, 0, 0, 0) + bytes(16 * 16 * 4 + 64)
    return struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 16, 16, 0, 0, 1, 32, len(image), 22) + image


def linked_program():
    with tempfile.TemporaryDirectory() as folder:
        def at(name):
            return os.path.join(folder, name)
        with open(at("one.ico"), "wb") as f:
            f.write(one_icon())
        with open(at("app.manifest"), "w") as f:
            f.write(MANIFEST)
        with open(at("res.rc"), "w") as f:
            f.write(RESOURCES)
        with open(at("start.c"), "w") as f:
            f.write("void start(void) { }\n")
        subprocess.run(["x86_64-w64-mingw32-windres", "res.rc", "-O", "coff", "-o", "res.o"], cwd=folder, check=True)
        subprocess.run(["x86_64-w64-mingw32-gcc", "-nostdlib", "-e", "start", "-s", "-O1",
                        "-Wl,--file-alignment,512", "-Wl,--no-insert-timestamp", "start.c", "res.o", "-o",
                        "tiny.exe"], cwd=folder, check=True)
        with open(at("tiny.exe"), "rb") as f:
            return bytearray(f.read())


def root_entries(image):
    """The file offset of the resource directory and of its root's entries."""
    pe = struct.unpack_from("<I", image, 60)[0]
    sections, optional_size = struct.unpack_from("<H", image, pe + 6)[0], struct.unpack_from("<H", image, pe + 20)[0]
    rva = struct.unpack_from("<I", image, pe + 24 + 112 + 8 * 2)[0]
    for i in range(sections):
        header = pe + 24 + optional_size + 40 * i
        va, raw_size, raw_offset = struct.unpack_from("<III", image, header + 12)
        if va <= rva < va + raw_size:
            root = raw_offset + rva - va
            named, ids = struct.unpack_from("<HH", image, root + 12)
            return root, [root + 16 + 8 * j for j in range(named + ids)]
    raise SystemExit("no resource section")


def main():
    os.makedirs(seeds, exist_ok=True)
    program = linked_program()
    with open(os.path.join(seeds, "linked"), "wb") as f:
        f.write(program)
    root, entries = root_entries(program)
    shared = bytearray(program)
    struct.pack_into("<I", shared, entries[1] + 4, struct.unpack_from("<I", program, entries[0] + 4)[0])
    with open(os.path.join(seeds, "shared_directory"), "wb") as f:
        f.write(shared)
    cycle = bytearray(program)
    names = root + (struct.unpack_from("<I", program, entries[0] + 4)[0] & 0x7FFFFFFF)
    struct.pack_into("<I", cycle, names + 16 + 4, 0x80000000)
    with open(os.path.join(seeds, "cycle"), "wb") as f:
        f.write(cycle)


if __name__ == "__main__":
    main()
