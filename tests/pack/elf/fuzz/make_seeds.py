#!/usr/bin/env python3
"""Writes the seed corpus of the ELF header reader's fuzz target
(seeds/elf_headers): two small programs linked by gcc (a static one, and a
position-independent one that names its interpreter and holds the Linux
stub's mark section), and a crafted one whose sections all name one
600-byte string without a 0 byte, counted the extended way (the count and
the name table's index in section 0). Needs gcc."""
import os
import struct
import subprocess
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
seeds = os.path.join(here, "seeds", "elf_headers")
SMALL = ["-O1", "-nostdlib", "-fno-asynchronous-unwind-tables", "-Wl,--build-id=none", "-Wl,-z,max-page-size=4096",
         "-Wl,-z,noseparate-code"]
STATIC = "void _start(void) { for (;;); }\n"
WITH_MARK = ('__attribute__((section(".onefile.stub"), used)) static const char mark[] = "onefile-launcher-stub/1";\n'
             + STATIC)


def linked(source, *flags):
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "p.c"), "w") as f:
            f.write(source)
        subprocess.run(["gcc", *SMALL, *flags, "p.c", "-o", "p"], cwd=folder, check=True)
        with open(os.path.join(folder, "p"), "rb") as f:
            return f.read()


def unterminated_names(sections=4, table=600):
    header = bytearray(64)
    header[0:7] = b"\x7fELF\x02\x01\x01"
    headers_at = 64 + 56 + table
    struct.pack_into("<HHIQQQIHHHHHH", header, 16, 2, 62, 1, 0x401000, 64, headers_at, 0, 64, 56, 1, 64, 0, 0xFFFF)
    program_header = struct.pack("<IIQQQQQQ", 1, 5, 0, 0x400000, 0x400000, 0, 0, 0x1000)
    first = bytearray(64)
    struct.pack_into("<QI", first, 32, sections, sections - 1)
    others = bytearray(64 * (sections - 1))
    struct.pack_into("<IIQQQQ", others, 64 * (sections - 2), 0, 3, 0, 0, 64 + 56, table)
    return bytes(header) + program_header + b"x" * table + bytes(first) + bytes(others)


def main():
    os.makedirs(seeds, exist_ok=True)
    for name, data in [("static", linked(STATIC, "-static")),
                       ("pie_with_mark", linked(WITH_MARK, "-fPIE", "-pie",
                                                "-Wl,-dynamic-linker,/lib64/ld-linux-x86-64.so.2")),
                       ("unterminated_names", unterminated_names())]:
        with open(os.path.join(seeds, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
