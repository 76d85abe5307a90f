#!/usr/bin/env python3
"""Writes the sample's splash picture: a PNG with real transparency (soft
rounded corners, a translucent band), made from nothing but the standard
library; with --icon, an .ico of the same design (PNG images of 16 to 256
pixels). Usage: make_splash.py OUT.png [WIDTH HEIGHT] | --icon OUT.ico"""

import math
import struct
import sys
import zlib


def png(width, height, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def pixel(x, y, width, height):
    radius = min(width, height) // 6
    # Distance outside the rounded rectangle, for a soft edge.
    cx = min(max(x, radius), width - 1 - radius)
    cy = min(max(y, radius), height - 1 - radius)
    outside = math.hypot(x - cx, y - cy) - radius
    alpha = 255 if outside <= -1 else 0 if outside >= 1 else int(255 * (1 - outside) / 2)
    t = x / max(width - 1, 1)
    r, g, b = int(30 + 40 * t), int(60 + 120 * t), int(160 + 80 * (1 - t))
    if abs(y - height * 0.62) < height * 0.06:
        r, g, b, alpha = 255, 255, 255, alpha * 3 // 4
    return (r, g, b, alpha)


def picture(width, height):
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            row.extend(pixel(x, y, width, height))
        rows.append(row)
    return png(width, height, rows)


def icon(sizes=(16, 32, 48, 256)):
    images = [picture(size, size) for size in sizes]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, image in zip(sizes, images):
        # A width or height of 256 is written as 0.
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return header + entries + b"".join(images)


def main():
    if sys.argv[1] == "--icon":
        with open(sys.argv[2], "wb") as f:
            f.write(icon())
        return
    out = sys.argv[1]
    width, height = (int(sys.argv[2]), int(sys.argv[3])) if len(sys.argv) > 3 else (480, 240)
    with open(out, "wb") as f:
        f.write(picture(width, height))


if __name__ == "__main__":
    main()
