"""Seeded benchmark data: the same bytes on every machine and every run.

Three kinds of content, mixed per 256 KiB piece (large files) or per file
(small files):
  random  incompressible
  skewed  byte values of a skewed distribution: entropy coding halves them,
          there are hardly any repeats
  text    pieces of a pseudo-word text: long repeats, compresses well
"""

import random
from pathlib import Path

KINDS = ("random", "skewed", "text")
PIECE = 1 << 18

# Weights of (random, skewed, text) for the large files, one per file in turn:
# one of each pure kind, then blends.
LARGE_MIXES = [(0, 0, 1), (0, 1, 0), (1, 0, 0), (1, 1, 1), (1, 3, 6), (6, 2, 2), (2, 6, 2), (1, 0, 1)]
SMALL_MIX = (3, 3, 4)


class Content:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        letters = "etaoinshrdlcumwfgypbvkjxqz"
        words = ["".join(self.rng.choices(letters, k=self.rng.randint(2, 9))) for _ in range(5000)]
        self.text = " ".join(self.rng.choices(words, k=250_000)).encode()
        # A byte translation table whose entries follow a Zipf-like law.
        weights = [1 / (rank + 1) for rank in range(256)]
        self.skew_table = bytes(self.rng.choices(range(256), weights=weights, k=256))

    def piece(self, kind, size):
        rng = self.rng
        if kind == "random":
            return rng.randbytes(size)
        if kind == "skewed":
            return rng.randbytes(size).translate(self.skew_table)
        parts, length = [], 0
        while length < size:
            start = rng.randrange(len(self.text) - 4096)
            part = self.text[start:start + rng.randint(64, 4096)]
            parts.append(part)
            length += len(part)
        return b"".join(parts)[:size]

    def blob(self, size, weights):
        out = bytearray()
        while len(out) < size:
            kind = self.rng.choices(KINDS, weights)[0]
            out += self.piece(kind, min(PIECE, size - len(out)))
        return bytes(out)


def large_files(folder, total, count, seed):
    """count files of total/count bytes each, of mixed compressibility."""
    content = Content(seed)
    for index in range(count):
        mix = LARGE_MIXES[index % len(LARGE_MIXES)]
        (folder / f"data{index}.bin").write_bytes(content.blob(total // count, mix))


def small_files(folder, count, seed, min_size=1024, max_size=16384):
    """count files of min_size..max_size bytes in a tree of 10 x 10 x 10
    folders (about count/1000 files to a folder)."""
    content = Content(seed)
    rng = content.rng
    total = 0
    for index in range(count):
        leaf = index % 1000
        parent = folder / f"pkg{leaf // 100}" / f"mod{leaf // 10 % 10}" / f"part{leaf % 10}"
        parent.mkdir(parents=True, exist_ok=True)
        size = rng.randint(min_size, max_size)
        kind = rng.choices(KINDS, SMALL_MIX)[0]
        (parent / f"file{index:05d}.dat").write_bytes(content.piece(kind, size))
        total += size
    return total


def folder_bytes(folder):
    return sum(path.stat().st_size for path in Path(folder).rglob("*") if path.is_file())


def folder_files(folder):
    return sum(1 for path in Path(folder).rglob("*") if path.is_file())
