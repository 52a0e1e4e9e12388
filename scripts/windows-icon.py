#!/usr/bin/env python3
"""Draws korvalis.exe's icon: the page's favicon colours (web/favicon.svg), a
dark "K" on a yellow square with rounded corners, at the sizes Explorer and
the taskbar ask for, packed as one .ico of PNG images.

    windows-icon.py OUT.ico

The shapes are drawn by this script alone (no fonts, no image library), each
pixel's colour the share of 4 x 4 samples inside them, and the PNGs are
written with fixed zlib settings: the same bytes on every run.
"""
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 256)
YELLOW = (0xF5, 0xC4, 0x00)
DARK = (0x1D, 0x21, 0x27)
CORNER = 6 / 32  # the favicon's rx="6" of 32

# The letter as convex polygons in a square of side 1, y downwards.
LETTER = (
    ((0.27, 0.22), (0.41, 0.22), (0.41, 0.78), (0.27, 0.78)),  # stem
    ((0.38, 0.50), (0.59, 0.22), (0.77, 0.22), (0.50, 0.58)),  # arm
    ((0.46, 0.44), (0.78, 0.78), (0.60, 0.78), (0.38, 0.56)),  # leg
)


def inside_square(x, y):
    r = CORNER
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return 0 <= x <= 1 and 0 <= y <= 1 and (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_polygon(poly, x, y):
    # Convex, listed clockwise on the screen: inside when on the same side of every edge.
    sign = 0
    for (x1, y1), (x2, y2) in zip(poly, poly[1:] + poly[:1]):
        cross = (x2 - x1) * (y - y1) - (y2 - y1) * (x - x1)
        if cross != 0:
            s = 1 if cross > 0 else -1
            if sign == 0:
                sign = s
            elif s != sign:
                return False
    return True


def pixels(size):
    n = 4
    rows = []
    for py in range(size):
        row = bytearray([0])  # PNG filter type 0
        for px in range(size):
            square = letter = 0
            for sy in range(n):
                for sx in range(n):
                    x = (px + (sx + 0.5) / n) / size
                    y = (py + (sy + 0.5) / n) / size
                    if inside_square(x, y):
                        square += 1
                        if any(inside_polygon(p, x, y) for p in LETTER):
                            letter += 1
            alpha = square / (n * n)
            dark = letter / square if square else 0
            colour = [round(YELLOW[i] * (1 - dark) + DARK[i] * dark) for i in range(3)]
            row += bytes(colour + [round(255 * alpha)])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(pixels(size), 9)) + chunk(b"IEND", b""))


def ico(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for size, image in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return out + data


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(ico([(s, png(s)) for s in SIZES]))
