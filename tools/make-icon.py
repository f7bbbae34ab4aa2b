#!/usr/bin/env python3
"""Draws the launcher's icon (a white "T" on the page's accent colour, rounded
square) and writes it as a Windows .ico with PNG images of the usual sizes.
Run it again only to change the icon; the result is kept in the repository."""
import struct
import sys
import zlib

ACCENT = (0xE8, 0x59, 0x0C)
SIZES = (16, 24, 32, 48, 64, 256)


def coverage(size, inside, samples=4):
    """Anti-aliased pixel coverage of a shape given as inside(x, y) in 0..1 units."""
    rows = []
    step = 1.0 / samples
    for py in range(size):
        row = []
        for px in range(size):
            hits = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) * step) / size
                    y = (py + (sy + 0.5) * step) / size
                    hits += inside(x, y)
            row.append(hits / (samples * samples))
        rows.append(row)
    return rows


def in_rounded_square(x, y, margin=0.04, radius=0.2):
    lo, hi = margin, 1 - margin
    if not (lo <= x <= hi and lo <= y <= hi):
        return False
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def in_letter_t(x, y):
    bar = 0.24 <= x <= 0.76 and 0.24 <= y <= 0.38
    stem = 0.42 <= x <= 0.58 and 0.24 <= y <= 0.78
    return bar or stem


def png(size):
    back = coverage(size, in_rounded_square)
    letter = coverage(size, in_letter_t)
    raw = bytearray()
    for y in range(size):
        raw.append(0)  # filter: none
        for x in range(size):
            w = letter[y][x]
            rgb = [round(c * (1 - w) + 255 * w) for c in ACCENT]
            raw += bytes(rgb) + bytes([round(255 * back[y][x])])

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(
        b"IEND", b"")


def ico(sizes):
    images = [png(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for s, data in zip(sizes, images):
        dim = 0 if s >= 256 else s
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as target:
        target.write(ico(SIZES))
