#!/usr/bin/env python3
"""Draws the tip dialog's icon, a light bulb, into an .ico file: 16, 24,
32 and 48 pixels square, 32-bit with alpha, each sampled 8 x 8 times per
pixel so that its edges are smooth. Run by the build.

  make_icon.py OUT.ico
"""
import math
import struct
import sys

SIZES = (16, 24, 32, 48)
SAMPLES = 8

# Colours (red, green, blue).
GLASS_LIGHT = (255, 244, 170)
GLASS_DARK = (242, 174, 30)
GLASS_EDGE = (176, 112, 0)
BASE_LIGHT = (196, 201, 208)
BASE_DARK = (104, 110, 120)
TIP = (70, 74, 82)


def glass(x, y):
    """Inside the bulb's glass: a circle and the neck below it."""
    if math.hypot(x - 0.5, y - 0.38) <= 0.31:
        return True
    if 0.5 <= y <= 0.70:
        half = 0.17 - (y - 0.5) * 0.25
        return abs(x - 0.5) <= half
    return False


def base(x, y):
    return 0.69 <= y <= 0.88 and abs(x - 0.5) <= 0.13


def tip(x, y):
    return 0.88 < y <= 0.95 and abs(x - 0.5) <= 0.07 + (0.95 - y) * 0.5


def colour_at(x, y, edge):
    """The colour and opacity of the point (x, y) of the unit square; edge
    is the width of the glass's outline in those units."""
    if glass(x, y):
        inner = all(glass(x + dx, y + dy) for dx, dy in
                    ((edge, 0), (-edge, 0), (0, edge), (0, -edge)))
        if not inner:
            return GLASS_EDGE, 1.0
        # Lit from the upper left.
        t = min(1.0, math.hypot(x - 0.40, y - 0.28) / 0.42)
        shade = tuple(a + (b - a) * t for a, b in zip(GLASS_LIGHT, GLASS_DARK))
        if math.hypot((x - 0.40) / 0.7, y - 0.27) <= 0.06:
            shade = tuple(c + (255 - c) * 0.8 for c in shade)
        return shade, 1.0
    if base(x, y):
        # Threads: alternating bands.
        band = int((y - 0.69) / 0.0475) % 2
        t = abs(x - 0.45) / 0.18
        light = tuple(a + (b - a) * min(1.0, t) for a, b in
                      zip(BASE_LIGHT, BASE_DARK))
        return (light if band == 0 else
                tuple(c * 0.82 for c in light)), 1.0
    if tip(x, y):
        return TIP, 1.0
    return (0, 0, 0), 0.0


def image(size):
    """Rows of (red, green, blue, alpha) bytes, top row first."""
    edge = max(1.0 / size, 0.035)
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            total = [0.0, 0.0, 0.0]
            cover = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    colour, alpha = colour_at(x, y, edge)
                    cover += alpha
                    for i in range(3):
                        total[i] += colour[i] * alpha
            n = SAMPLES * SAMPLES
            rgb = [round(c / cover) if cover else 0 for c in total]
            row.append((*rgb, round(255 * cover / n)))
        rows.append(row)
    return rows


def bitmap_entry(size):
    """The icon image as an ICO holds it: a BITMAPINFOHEADER of twice the
    height, the BGRA rows bottom up, then the AND mask (all zero: the alpha
    decides)."""
    rows = image(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0,
                         0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows)
                      for r, g, b, a in row)
    mask_row = ((size + 31) // 32) * 4
    return header + pixels + bytes(mask_row * size)


def main(argv):
    if len(argv) != 1:
        sys.exit(__doc__)
    entries = [bitmap_entry(size) for size in SIZES]
    offset = 6 + 16 * len(entries)
    out = struct.pack("<HHH", 0, 1, len(entries))
    for size, data in zip(SIZES, entries):
        out += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(data),
                           offset)
        offset += len(data)
    with open(argv[0], "wb") as f:
        f.write(out + b"".join(entries))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
