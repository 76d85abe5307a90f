#!/usr/bin/env python3
"""Writes seeds/frame_index: record streams cut into frames as the packer
cuts them (at a record's name or inside its content), each with its index
and the attached length the index covers, laid out as the target reads
them: u64 attached length, u32 index length, the index, the stream."""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def record_stream(records):
    out, headers = b"", []
    for name, content in records:
        start = len(out)
        out += name.encode("utf-16-le") + b"\0\0" + struct.pack("<Q", len(content))
        headers.append((start, len(out), len(content)))
        out += content
    headers.append((len(out), len(out) + 2, 0))
    return out + b"\0\0", headers


def place_of(headers, at):
    """(record, place, content offset) of a cut at stream offset at."""
    for record, (start, content_start, size) in enumerate(headers):
        if at == start:
            return record, 0, 0
        if content_start <= at < content_start + size:
            return record, 1, at - content_start
    raise ValueError(at)


def seed(records, cuts, compressed=(5,)):
    stream, headers = record_stream(records)
    bounds = [0] + cuts + [len(stream)]
    entries, data_at = b"", 3
    for i in range(len(bounds) - 1):
        record, place, offset = place_of(headers, bounds[i])
        length = compressed[i % len(compressed)]
        entries += struct.pack("<QQQQIIQ", data_at, length, bounds[i], bounds[i + 1] - bounds[i], record, place,
                               offset)
        data_at += length
    index = b"OFFRAME1" + struct.pack("<II", len(bounds) - 1, 0) + entries
    return struct.pack("<QI", data_at + 9, len(index)) + index + stream


def main():
    folder = os.path.join(here, "seeds", "frame_index")
    os.makedirs(folder, exist_ok=True)
    a = [("app.exe", b"MZ" + bytes(range(40)))]
    three = a + [("data/x.txt", b"hello" * 10), ("empty", b""), ("z", b"zz")]
    _, h = record_stream(three)
    seeds = {
        "one_frame": seed(three, []),
        "cut_at_names": seed(three, [h[1][0], h[3][0]]),
        "cut_in_content": seed(three, [h[0][1] + 7, h[1][1] + 3]),
        "file_over_three_frames": seed(three, [h[1][1] + 10, h[1][1] + 20, h[1][1] + 30]),
        "end_marker_alone": seed(three, [h[4][0]]),
    }
    for name, content in seeds.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(content)


if __name__ == "__main__":
    main()
