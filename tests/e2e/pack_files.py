"""Input files for the packer's end-to-end tests, made on the spot: .ico
and PNG files, and a runner for onefile-pack that returns what a user sees."""

import struct
import subprocess
import zlib
from pathlib import Path

from conftest import LAUNCHER, PACK, ROOT

SPLASH = ROOT / "tests" / "launcher" / "windows" / "splash" / "splash_2x1.png"


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width=2, height=2, extra_chunks=()):
    """An RGBA PNG of one colour, with extra chunks after IHDR."""
    ihdr = png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    rows = b"".join(b"\0" + b"\x10\x20\x30\xff" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + ihdr + b"".join(png_chunk(k, d) for k, d in extra_chunks)
            + png_chunk(b"IDAT", zlib.compress(rows)) + png_chunk(b"IEND", b""))


def bitmap_icon_image(size, bgra):
    """An icon image as Windows bitmaps store it: header (double height
    for colour and mask), 32-bit pixels, then the 1-bit AND mask."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    mask_row = ((size + 31) // 32) * 4
    return header + bytes(bgra) * size * size + b"\0" * mask_row * size


def ico(sizes=(16, 32)):
    images = [(s, bitmap_icon_image(s, (0, 0x80, 0xff, 0xff))) for s in sizes]
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, image in images:
        head += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset + len(body))
        body += image
    return head + body


def run_pack(*args, stub=LAUNCHER, cwd=None):
    """onefile-pack with the given arguments; never raises."""
    command = [str(PACK)] + (["--stub", str(stub)] if stub else []) + [str(a) for a in args]
    return subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL, cwd=cwd)


def write_tree(root, files):
    """files: {relative '/' path: bytes}"""
    for name, data in files.items():
        path = Path(root) / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    return Path(root)
