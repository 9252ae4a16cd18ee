#!/usr/bin/env python3
"""Draws the picture on the left of the wizard pages (wizards/art/wizard.bmp).

A dark panel with a soft green glow, a ring like a sight, the KAV mark in yellow edged with
green, and a small constellation of linked nodes for the community. 24-bit BMP, 150 x 260
pixels (100 x 160 dialog units). Standard library only; the same input gives the same bytes.
"""
import math
import os
import struct
import sys

W, H = 150, 260


def clamp(v, lo=0.0, hi=1.0):
    return lo if v < lo else hi if v > hi else v


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy))
    x, y = ax + t * dx, ay + t * dy
    return math.hypot(px - x, py - y)


def cover(distance, half_width):
    """Anti-aliased coverage of a stroke at this distance from its centre line."""
    return clamp(half_width - distance + 0.5)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


# The mark: strokes of K, A and V in a 26-unit high box, placed by (x0, y0, scale).
LETTERS = {
    "K": [((0, 0), (0, 26)), ((16, 0), (2, 14)), ((5, 11), (17, 26))],
    "A": [((0, 26), (9, 0)), ((9, 0), (18, 26)), ((4, 17), (14, 17))],
    "V": [((0, 0), (9, 26)), ((9, 26), (18, 0))],
}


def mark_strokes(x0, y0, scale):
    strokes = []
    x = x0
    for ch in "KAV":
        for (ax, ay), (bx, by) in LETTERS[ch]:
            strokes.append((x + ax * scale, y0 + ay * scale, x + bx * scale, y0 + by * scale))
        x += 22 * scale
    return strokes


NODES = [(28, 190), (62, 176), (98, 196), (124, 172), (46, 222), (84, 232), (118, 226)]
LINKS = [(0, 1), (1, 2), (2, 3), (0, 4), (4, 5), (5, 2), (5, 6), (6, 3), (1, 5)]


def pixel(x, y, strokes, ring_c):
    px, py = x + 0.5, y + 0.5
    # Panel: near-black with a green cast towards the top, a soft glow behind the mark.
    t = py / H
    base = mix((12, 30, 14), (2, 4, 3), t ** 0.8)
    glow = math.exp(-((px - ring_c[0]) ** 2 + (py - ring_c[1]) ** 2) / (2 * 38.0 ** 2))
    col = mix(base, (20, 90, 30), 0.55 * glow)
    # Faint scan lines.
    if y % 3 == 0:
        col = mix(col, (0, 0, 0), 0.25)

    # Sight ring and its ticks.
    r = math.hypot(px - ring_c[0], py - ring_c[1])
    col = mix(col, (40, 170, 60), 0.8 * cover(abs(r - 52), 1.1))
    col = mix(col, (30, 110, 40), 0.6 * cover(abs(r - 58), 0.5))
    cx, cy = ring_c
    for ax, ay, bx, by in ((cx, cy - 64, cx, cy - 46), (cx, cy + 46, cx, cy + 64),
                           (cx - 64, cy, cx - 46, cy), (cx + 46, cy, cx + 64, cy)):
        col = mix(col, (60, 200, 70), 0.8 * cover(seg_dist(px, py, ax, ay, bx, by), 0.9))

    # The mark: a green edge, then yellow strokes with a lighter core.
    d = min(seg_dist(px, py, *s) for s in strokes)
    col = mix(col, (20, 120, 30), cover(d, 4.2))
    col = mix(col, (250, 210, 40), cover(d, 2.8))
    col = mix(col, (255, 245, 150), 0.6 * cover(d, 1.0))

    # Divider under the mark.
    if 150 <= py <= 152:
        edge = clamp(1.0 - abs(px - W / 2) / (W / 2))
        col = mix(col, (60, 200, 70), 0.9 * edge)

    # The constellation of members.
    for a, b in LINKS:
        (ax, ay), (bx, by) = NODES[a], NODES[b]
        col = mix(col, (35, 120, 45), 0.7 * cover(seg_dist(px, py, ax, ay, bx, by), 0.5))
    for i, (nx, ny) in enumerate(NODES):
        dn = math.hypot(px - nx, py - ny)
        col = mix(col, (20, 80, 25), 0.5 * cover(dn, 5.5))
        col = mix(col, (250, 210, 40) if i % 3 == 1 else (70, 230, 80), cover(dn, 2.6))

    # A thin bright frame inside the edge.
    if x in (1, W - 2) or y in (1, H - 2):
        col = mix(col, (30, 100, 36), 0.8)
    return tuple(int(round(clamp(c, 0, 255))) for c in col)


def render():
    scale = 1.45
    mark_width = (22 * 2 + 18) * scale
    x0 = (W - mark_width) / 2
    y0 = 60
    strokes = mark_strokes(x0, y0, scale)
    ring_c = (W / 2, y0 + 13 * scale)
    rows = []
    for y in range(H):
        rows.append([pixel(x, y, strokes, ring_c) for x in range(W)])
    return rows


def bmp_bytes(rows):
    stride = (W * 3 + 3) & ~3
    image = bytearray()
    for row in reversed(rows):  # BMP rows run bottom-up
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        line += b"\0" * (stride - len(line))
        image += line
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(image), 0, 0, 14 + 40)
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, len(image), 2835, 2835, 0, 0)
    return header + info + bytes(image)


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "wizards", "art", "wizard.bmp")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    with open(out, "wb") as f:
        f.write(bmp_bytes(render()))
    print(out)


if __name__ == "__main__":
    main()
