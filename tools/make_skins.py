#!/usr/bin/env python3
"""Draws the main window's skins and the 8-bit palette, and writes them as files.

A skin is three bitmaps 199 pixels wide: the top (member number strip, window buttons,
banner frame, icon-button wells and the head of the contact list well), a middle part that
the client repeats downwards (the list well and its scroll track) and the bottom (scroll-down
button, menu button, status display). The client paints its texts and icons into the
rectangles drawn here, so every well and button sits exactly on the client's fixed layout.

    skins/HiDef-T.bmp, -M.bmp, -B.bmp   24 bits per pixel
    skins/LoDef-T.bmp, -M.bmp, -B.bmp   8 bits per pixel, coloured from web.pal
    web.pal                             24 header bytes, then 256 entries B, G, R, 0

Only the Python standard library is used and the output is deterministic.

    python3 tools/make_skins.py [assets folder]      (default: assets)

With --preview FILE it also writes a PNG of the skin assembled at a client height of 420.
"""

import os
import struct
import sys
import zlib

WIDTH = 199
TOP_H = 150
MID_H = 24
BOT_H = 58

# ---------------------------------------------------------------------------
# Colours

PANEL = (27, 29, 31)
PANEL_DARK = (15, 16, 17)
RIM_LIGHT = (86, 92, 96)
BEVEL_LIGHT = (78, 84, 88)
BEVEL_MID = (50, 54, 57)
BEVEL_DARK = (6, 6, 7)
WELL = (2, 3, 2)
LCD = (4, 12, 6)
LCD_LINE = (7, 20, 10)
GREEN = (0, 230, 64)
GREEN_DIM = (0, 110, 34)
GREEN_DEEP = (0, 60, 20)
YELLOW = (255, 220, 0)
YELLOW_DIM = (150, 128, 0)
RED = (230, 40, 30)
BUTTON_TOP = (64, 68, 72)
BUTTON_BOTTOM = (30, 32, 34)


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def shade(c, k):
    return tuple(max(0.0, min(255.0, v * k)) for v in c)


# ---------------------------------------------------------------------------
# Canvas


class Canvas:
    def __init__(self, width, height, colour=(0, 0, 0)):
        self.w, self.h = width, height
        self.px = [[tuple(map(float, colour)) for _ in range(width)] for _ in range(height)]

    def put(self, x, y, colour, alpha=1.0):
        if 0 <= x < self.w and 0 <= y < self.h and alpha > 0:
            self.px[y][x] = mix(self.px[y][x], colour, alpha)

    def fill(self, l, t, r, b, colour, alpha=1.0):
        """Fills columns l..r-1 and rows t..b-1."""
        for y in range(max(t, 0), min(b, self.h)):
            for x in range(max(l, 0), min(r, self.w)):
                self.put(x, y, colour, alpha)

    def hline(self, l, r, y, colour, alpha=1.0):
        self.fill(l, y, r, y + 1, colour, alpha)

    def vline(self, x, t, b, colour, alpha=1.0):
        self.fill(x, t, x + 1, b, colour, alpha)

    def vgradient(self, l, t, r, b, c0, c1):
        for y in range(t, b):
            k = (y - t) / max(1, b - t - 1)
            self.fill(l, y, r, y + 1, mix(c0, c1, k))

    def rows(self):
        return [[tuple(int(round(v)) for v in p) for p in row] for row in self.px]


def coverage(x, y, l, t, r, b, radius):
    """Share of pixel (x, y) inside the rounded box l..r x t..b (edges as pixel bounds)."""
    n = 4
    inside = 0
    for sy in range(n):
        for sx in range(n):
            px = x + (sx + 0.5) / n
            py = y + (sy + 0.5) / n
            if px < l or px > r or py < t or py > b:
                continue
            cx = min(max(px, l + radius), r - radius)
            cy = min(max(py, t + radius), b - radius)
            if (px - cx) ** 2 + (py - cy) ** 2 <= radius * radius:
                inside += 1
    return inside / (n * n)


def round_box(c, l, t, r, b, radius, colour_at):
    """Paints the rounded box covering pixels l..r, t..b inclusive; colour_at(x, y) gives
    the colour of each pixel, anti-aliased at the corners."""
    for y in range(t, b + 1):
        for x in range(l, r + 1):
            a = coverage(x, y, l, t, r + 1, b + 1, radius)
            if a > 0:
                c.put(x, y, colour_at(x, y), a)


def raised_button(c, l, t, r, b, radius=3):
    """A polished button on pixels l..r, t..b: dark outline, light upper bevel, gradient face."""
    h = b - t
    round_box(c, l, t, r, b, radius, lambda x, y: BEVEL_DARK)
    round_box(c, l + 1, t + 1, r - 1, b - 1, max(1, radius - 1), lambda x, y: mix(BEVEL_LIGHT, BEVEL_MID, (y - t) / h))
    round_box(c, l + 2, t + 2, r - 1, b - 1, max(1, radius - 1), lambda x, y: mix(BEVEL_MID, BEVEL_DARK, (y - t) / h))
    round_box(c, l + 2, t + 2, r - 2, b - 2, max(1, radius - 2),
              lambda x, y: mix(BUTTON_TOP, BUTTON_BOTTOM, (y - t - 2) / max(1, h - 4)))
    # Gloss on the upper half of the face.
    for y in range(t + 2, t + 2 + (h - 3) // 2):
        for x in range(l + 3, r - 2):
            c.put(x, y, (255, 255, 255), 0.06 * (1 - (y - t - 2) / max(1, h / 2)))


def inset_box(c, l, t, r, b, face):
    """A recessed display on pixels l..r, t..b: dark upper-left edge, light lower-right edge."""
    c.fill(l, t, r + 1, b + 1, face)
    c.hline(l, r + 1, t, BEVEL_DARK)
    c.vline(l, t, b + 1, BEVEL_DARK)
    c.hline(l, r + 1, b, BEVEL_LIGHT, 0.55)
    c.vline(r, t, b + 1, BEVEL_LIGHT, 0.55)
    c.hline(l + 1, r, t + 1, (0, 0, 0), 0.6)


def lcd(c, l, t, r, b):
    """An inset display with faint scan lines, for texts the client writes."""
    inset_box(c, l, t, r, b, LCD)
    for y in range(t + 2, b, 2):
        c.hline(l + 1, r, y, LCD_LINE)
    c.hline(l + 1, r, t + 1, (0, 0, 0))


# ---------------------------------------------------------------------------
# Pixel letters (5 x 7), for the few words the skin carries.

FONT = {
    'A': ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    'C': ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    'E': ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    'K': ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    'M': ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    'N': ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    'O': ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    'S': ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    'T': ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    'U': ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    'V': ["10001", "10001", "10001", "10001", "01010", "01010", "00100"],
    'W': ["10001", "10001", "10001", "10101", "10101", "11011", "10001"],
    'R': ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    'G': ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    'I': ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    'L': ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    '#': ["01010", "01010", "11111", "01010", "11111", "01010", "01010"],
    ' ': ["00000"] * 7,
}


def text_width(text, scale=1, gap=1):
    return len(text) * (5 * scale + gap) - gap


def draw_text(c, x, y, text, colour, scale=1, gap=1, alpha=1.0):
    for ch in text:
        glyph = FONT[ch]
        for gy, row in enumerate(glyph):
            for gx, bit in enumerate(row):
                if bit == '1':
                    c.fill(x + gx * scale, y + gy * scale, x + (gx + 1) * scale, y + (gy + 1) * scale, colour, alpha)
        x += 5 * scale + gap


SMALL = {
    'A': ["010", "101", "111", "101", "101"],
    'C': ["011", "100", "100", "100", "011"],
    'E': ["111", "100", "110", "100", "111"],
    'G': ["0110", "1000", "1011", "1001", "0110"],
    'I': ["1", "1", "1", "1", "1"],
    'K': ["101", "101", "110", "101", "101"],
    'M': ["10001", "11011", "10101", "10001", "10001"],
    'N': ["1001", "1101", "1011", "1001", "1001"],
    'O': ["010", "101", "101", "101", "010"],
    'R': ["110", "101", "110", "101", "101"],
    'S': ["011", "100", "010", "001", "110"],
    'T': ["111", "010", "010", "010", "010"],
    'V': ["101", "101", "101", "101", "010"],
    'W': ["10001", "10001", "10101", "10101", "01010"],
    '#': ["01010", "11111", "01010", "11111", "01010"],
    ' ': ["0", "0", "0", "0", "0"],
}


def small_width(text):
    return sum(len(SMALL[ch][0]) + 1 for ch in text) - 1


def small_text(c, x, y, text, colour, alpha=1.0):
    """Letters five pixels high, for labels."""
    for ch in text:
        glyph = SMALL[ch]
        for gy, row in enumerate(glyph):
            for gx, bit in enumerate(row):
                if bit == '1':
                    c.put(x + gx, y + gy, colour, alpha)
        x += len(glyph[0]) + 1


# ---------------------------------------------------------------------------
# The panel: its colour depends on x only, so the middle part tiles without a seam.

def panel_colour(x):
    # A brushed, slightly rounded plate: lighter towards the left third, darker at the rims.
    centre = 0.36 * WIDTH
    k = 1.0 - ((x - centre) / WIDTH) ** 2 * 0.9
    grain = ((x * 7919) % 13) / 13.0 - 0.5
    return tuple(max(0.0, PANEL[i] * k + grain * 2.2) for i in range(3))


def panel(c):
    for y in range(c.h):
        for x in range(c.w):
            c.px[y][x] = panel_colour(x)
    # Outer rim: a light edge on the left, a dark one on the right.
    c.vline(0, 0, c.h, RIM_LIGHT, 0.7)
    c.vline(1, 0, c.h, BEVEL_LIGHT, 0.25)
    c.vline(WIDTH - 1, 0, c.h, BEVEL_DARK)
    c.vline(WIDTH - 2, 0, c.h, BEVEL_DARK, 0.5)


# Columns of the contact list well, shared by all three parts.
WELL_L, WELL_R = 10, 188          # outer border columns
LIST_L, LIST_R = 12, 166          # list face (the client's list rectangle is 12..167)
SCROLL_L, SCROLL_R = 167, 186     # scroll column


def well_columns(c, t, b):
    """Rows t..b-1 of the list well: side borders, black list face, scroll track."""
    for y in range(t, b):
        c.put(WELL_L, y, BEVEL_DARK)
        c.put(WELL_L + 1, y, (0, 0, 0))
        c.put(WELL_R, y, BEVEL_LIGHT, 0.55)
        c.put(WELL_R - 1, y, PANEL_DARK)
        c.fill(LIST_L, y, LIST_R + 1, y + 1, WELL)
        # Scroll track: a recessed groove with a thin green guide.
        c.fill(SCROLL_L, y, SCROLL_R + 1, y + 1, (10, 11, 12))
        c.put(SCROLL_L, y, (0, 0, 0))
        c.put(SCROLL_L + 1, y, (20, 22, 24))
        c.put(SCROLL_R, y, (24, 26, 28))
        c.put((SCROLL_L + SCROLL_R) // 2, y, GREEN_DEEP)
        c.put((SCROLL_L + SCROLL_R) // 2 + 1, y, (6, 30, 12))


def triangle(c, cx, cy, up, colour):
    """A 9 x 5 arrow head centred on (cx, cy)."""
    for i in range(5):
        row = cy - 2 + i if up else cy + 2 - i
        half = i
        for x in range(cx - half, cx + half + 1):
            c.put(x, row, colour)
        c.put(cx - half - 1, row, colour, 0.35)
        c.put(cx + half + 1, row, colour, 0.35)


def scroll_button(c, l, t, r, b, up):
    raised_button(c, l, t, r, b, radius=2)
    cx, cy = (l + r) // 2 + 1, (t + b) // 2
    triangle(c, cx, cy + 1, up, (0, 0, 0))
    triangle(c, cx, cy, up, GREEN)


def icon_well(c, l, t, r, b):
    """A round-cornered button for a 16 x 16 icon drawn at (l + 3, t + 3)."""
    raised_button(c, l, t, r, b, radius=4)
    # A dark bed under the icon so any icon reads on it.
    round_box(c, l + 3, t + 3, l + 18, t + 18, 3, lambda x, y: (10, 12, 12))
    for x in range(l + 3, l + 19):
        c.put(x, t + 19, BEVEL_LIGHT, 0.25)


# The logo: bold slanted letters as polygons (a 28-pixel-high design box), sampled 4 x 4
# per pixel, with a dark edge, a soft glow and a lit upper half.
LOGO_H = 28
LOGO = [
    # K
    [(0, 0), (7, 0), (7, 28), (0, 28)],
    [(7, 10), (17, 0), (27, 0), (7, 20)],
    [(11, 13), (16, 9), (27, 28), (17, 28)],
    # A, moved right by 31
    [(40, 0), (50, 0), (59, 28), (51, 28), (45, 9), (39, 28), (31, 28)],
    [(39, 18), (51, 18), (52, 23), (38, 23)],
    # V, moved right by 63
    [(63, 0), (71, 0), (77, 19), (83, 0), (91, 0), (81, 28), (73, 28)],
]
LOGO_W = 91
LOGO_SLANT = 0.25


def inside(poly, x, y):
    hit = False
    n = len(poly)
    for i in range(n):
        x0, y0 = poly[i]
        x1, y1 = poly[(i + 1) % n]
        if (y0 > y) != (y1 > y) and x < x0 + (y - y0) * (x1 - x0) / (y1 - y0):
            hit = not hit
    return hit


def logo_mask(w, h, left, top):
    """Coverage of the slanted logo placed with its design box's top-left at (left, top)."""
    mask = [[0.0] * w for _ in range(h)]
    n = 4
    for y in range(h):
        for x in range(w):
            got = 0
            for sy in range(n):
                for sx in range(n):
                    py = y + (sy + 0.5) / n - top
                    if py < 0 or py > LOGO_H:
                        continue
                    px = x + (sx + 0.5) / n - left - (LOGO_H - py) * LOGO_SLANT
                    if any(inside(p, px, py) for p in LOGO):
                        got += 1
            mask[y][x] = got / (n * n)
    return mask


def spread(mask, radius):
    h, w = len(mask), len(mask[0])
    out = [[0.0] * w for _ in range(h)]
    for y in range(h):
        for x in range(w):
            best = 0.0
            for dy in range(-radius, radius + 1):
                for dx in range(-radius, radius + 1):
                    yy, xx = y + dy, x + dx
                    if 0 <= yy < h and 0 <= xx < w:
                        d = (dx * dx + dy * dy) ** 0.5
                        if d <= radius + 0.5:
                            best = max(best, mask[yy][xx] * (1 - d / (radius + 1.5)))
            out[y][x] = best
    return out


def logo_kav(c, l, t, r, b, top):
    """Draws the logo centred in pixels l..r-1 with its letters' tops at row `top`."""
    w, h = r - l, b - t
    width = LOGO_W + LOGO_H * LOGO_SLANT
    mask = logo_mask(w, h, (w - width) / 2, top - t)
    glow = spread(mask, 4)
    edge = spread(mask, 1)
    for y in range(h):
        for x in range(w):
            c.put(l + x, t + y, GREEN, glow[y][x] * 0.28)
            c.put(l + x, t + y, (0, 14, 4), min(1.0, edge[y][x] * 1.6))
            a = mask[y][x]
            if a <= 0:
                continue
            k = (y - (top - t)) / LOGO_H
            face = mix((150, 255, 160), (0, 225, 70), k / 0.5) if k < 0.5 else mix((0, 200, 62), (0, 110, 36), (k - 0.5) / 0.5)
            c.put(l + x, t + y, face, a)
    # A thin yellow stroke under the letters.
    for x in range(l, r):
        t2 = abs((x - (l + r) / 2) / (width / 2 + 6))
        if t2 < 1:
            c.put(x, top + LOGO_H + 3, YELLOW, 0.75 * (1 - t2 ** 4))


# ---------------------------------------------------------------------------
# The three parts.

def draw_top():
    c = Canvas(WIDTH, TOP_H)
    panel(c)
    # A soft highlight along the upper edge.
    for y in range(0, 4):
        c.hline(2, WIDTH - 2, y, (255, 255, 255), 0.05 * (4 - y))
    c.hline(2, WIDTH - 2, 0, RIM_LIGHT, 0.6)

    # Member number strip: an LCD the client writes the number into at (13,6)-(103,20),
    # with the network's name at its right end.
    lcd(c, 9, 4, 146, 23)
    small_text(c, 142 - small_width("KAV#"), 11, "KAV#", GREEN_DIM)
    # Minimize/Hide (151,6)-(168,21) and Exit (173,6)-(189,21).
    raised_button(c, 151, 6, 168, 21, radius=3)
    c.fill(155, 16, 165, 18, (0, 0, 0), 0.6)
    c.fill(155, 15, 164, 17, GREEN)
    raised_button(c, 173, 6, 189, 21, radius=3)
    for i in range(7):
        for dx in (0, 1):
            c.put(177 + i + dx, 10 + i + 1, (0, 0, 0), 0.5)
            c.put(183 - i + dx, 10 + i + 1, (0, 0, 0), 0.5)
    for i in range(7):
        c.put(177 + i, 10 + i, YELLOW)
        c.put(178 + i, 10 + i, YELLOW, 0.55)
        c.put(183 - i, 10 + i, YELLOW)
        c.put(184 - i, 10 + i, YELLOW, 0.55)

    # Green rule under the strip.
    for x in range(9, 190):
        t = abs((x - 99) / 90.0)
        c.put(x, 26, GREEN_DIM, 0.8 * (1 - t * t))

    # Ad banner frame (11,29)-(188,78); the ad is drawn at (12,30), 176 x 48.
    inset_box(c, 11, 29, 188, 78, (6, 8, 8))
    c.vgradient(12, 30, 188, 78, (12, 16, 14), (2, 3, 3))
    for y in range(31, 78, 3):
        c.hline(12, 188, y, (0, 0, 0), 0.35)
    logo_kav(c, 12, 31, 188, 77, 34)
    small_text(c, 100 - small_width("GAMING NETWORK") // 2, 68, "GAMING NETWORK", YELLOW_DIM)
    c.hline(12, 188, 30, (0, 0, 0))

    c.hline(9, 190, 84, BEVEL_DARK, 0.8)
    c.hline(9, 190, 85, BEVEL_LIGHT, 0.25)

    # Icon buttons: Game Launch Menu, Preferences, System Events.
    icon_well(c, 12, 89, 34, 111)
    icon_well(c, 36, 89, 58, 111)
    icon_well(c, 164, 89, 186, 111)
    # Label plate between them.
    inset_box(c, 63, 93, 159, 107, (9, 11, 10))
    small_text(c, 111 - small_width("CONTACTS") // 2, 98, "CONTACTS", GREEN)
    c.put(70, 100, YELLOW)
    c.put(152, 100, YELLOW)

    # Head of the contact list well: outer frame from row 121, black face from 124.
    c.hline(WELL_L, WELL_R + 1, 118, BEVEL_DARK, 0.6)
    c.hline(WELL_L, WELL_R + 1, 121, BEVEL_DARK)
    c.hline(WELL_L + 1, WELL_R, 122, (0, 0, 0))
    c.hline(WELL_L + 1, WELL_R, 123, (0, 0, 0))
    c.vline(WELL_L, 121, 124, BEVEL_DARK)
    c.vline(WELL_R, 121, 124, BEVEL_LIGHT, 0.55)
    well_columns(c, 124, TOP_H)
    c.fill(LIST_L, 122, SCROLL_R + 1, 124, (0, 0, 0))
    c.fill(SCROLL_L, 124, SCROLL_R + 1, 126, (10, 11, 12))
    scroll_button(c, 167, 126, 186, 141, up=True)
    return c


def draw_middle():
    c = Canvas(WIDTH, MID_H)
    panel(c)
    well_columns(c, 0, MID_H)
    # Grip notches on the track, spaced so that repeats stay even.
    for y in (MID_H // 2,):
        c.hline(SCROLL_L + 5, SCROLL_R - 4, y, (30, 33, 36))
    return c


def draw_bottom():
    c = Canvas(WIDTH, BOT_H)
    panel(c)
    # The list well ends 43 pixels above the bottom: rows 0..15 are still list.
    well_columns(c, 0, 16)
    scroll_button(c, 167, 0, 186, 15, up=False)
    c.hline(WELL_L, WELL_R + 1, 16, BEVEL_LIGHT, 0.55)
    c.hline(WELL_L + 1, WELL_R, 15, (0, 0, 0), 0.0)
    c.vline(WELL_L, 0, 17, BEVEL_DARK)
    c.vline(WELL_R, 0, 17, BEVEL_LIGHT, 0.55)
    c.hline(WELL_L, WELL_R + 1, 19, BEVEL_DARK, 0.5)

    # Green rule above the controls.
    for x in range(9, 190):
        t = abs((x - 99) / 90.0)
        c.put(x, 24, GREEN_DIM, 0.7 * (1 - t * t))

    # Main menu button (12,29)-(63,48).
    raised_button(c, 12, 29, 63, 48, radius=4)
    label = "MENU"
    tx = 12 + (63 - 12 + 1 - text_width(label)) // 2 + 4
    triangle(c, 19, 39, True, GREEN)
    draw_text(c, tx + 1, 36, label, (0, 0, 0), 1, 1, 0.7)
    draw_text(c, tx, 35, label, YELLOW)

    # Status display (70,29)-(187,48): icon at (75,31), text from x 100.
    lcd(c, 70, 29, 187, 48)
    c.vline(96, 31, 47, GREEN_DEEP)

    # Lower rim.
    c.hline(2, WIDTH - 2, BOT_H - 3, BEVEL_DARK, 0.4)
    c.hline(2, WIDTH - 2, BOT_H - 2, BEVEL_DARK, 0.7)
    c.hline(2, WIDTH - 2, BOT_H - 1, BEVEL_DARK)
    return c


# ---------------------------------------------------------------------------
# Palette: the 216 web-safe colours, then 40 more: dark greys between the cube's steps,
# and dark greens and yellows for the panel's accents.

def palette():
    colours = []
    for r in range(6):
        for g in range(6):
            for b in range(6):
                colours.append((r * 51, g * 51, b * 51))
    steps = set(v * 51 for v in range(6))
    greys = [v for v in range(4, 128, 5) if v not in steps][:24]
    for v in greys:
        colours.append((v, v, v))
    extras = [(0, 24, 8), (0, 40, 14), (0, 80, 26), (0, 120, 36), (0, 170, 50), (0, 230, 64),
              (8, 20, 10), (4, 12, 6), (150, 128, 0), (200, 170, 0), (255, 220, 0), (230, 40, 30),
              (60, 64, 68), (72, 76, 80), (86, 92, 96), (40, 43, 46)]
    colours += extras
    assert len(colours) == 256, len(colours)
    return colours


def write_pal(path, colours):
    data = bytearray()
    for (r, g, b) in colours:
        data += bytes((b, g, r, 0))
    # A RIFF palette header of 24 bytes; readers skip it and take the 1024 bytes after it.
    header = b"RIFF" + struct.pack("<I", 4 + 12 + 4 + len(data)) + b"PAL " + b"data" + \
        struct.pack("<I", 4 + len(data)) + struct.pack("<HH", 0x300, 256)
    assert len(header) == 24
    with open(path, "wb") as f:
        f.write(header + bytes(data))


def nearest(colours, cache, p):
    if p in cache:
        return cache[p]
    best, best_d = 0, None
    for i, (r, g, b) in enumerate(colours):
        # Weighted distance: green matters most to the eye, blue least.
        d = 3 * (r - p[0]) ** 2 + 4 * (g - p[1]) ** 2 + 2 * (b - p[2]) ** 2
        if best_d is None or d < best_d:
            best, best_d = i, d
    cache[p] = best
    return best


def write_bmp24(path, rows):
    h, w = len(rows), len(rows[0])
    stride = (w * 3 + 3) & ~3
    pixels = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for (r, g, b) in row:
            line += bytes((b, g, r))
        line += b"\0" * (stride - len(line))
        pixels += line
    write_bmp(path, w, h, 24, b"", pixels)


def write_bmp8(path, rows, colours):
    h, w = len(rows), len(rows[0])
    stride = (w + 3) & ~3
    cache = {}
    pixels = bytearray()
    for row in reversed(rows):
        line = bytearray(nearest(colours, cache, p) for p in row)
        line += b"\0" * (stride - len(line))
        pixels += line
    table = b"".join(bytes((b, g, r, 0)) for (r, g, b) in colours)
    write_bmp(path, w, h, 8, table, pixels)


def write_bmp(path, w, h, bits, table, pixels):
    offset = 14 + 40 + len(table)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bits, 0, len(pixels), 2835, 2835,
                       256 if bits == 8 else 0, 0)
    head = b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset)
    with open(path, "wb") as f:
        f.write(head + info + table + pixels)


def write_png(path, rows):
    h, w = len(rows), len(rows[0])
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for p in row:
            raw += bytes(p)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + \
        chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main(argv):
    preview = None
    args = list(argv)
    if "--preview" in args:
        i = args.index("--preview")
        preview = args[i + 1]
        del args[i:i + 2]
    out = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets")
    skins = os.path.join(out, "skins")
    os.makedirs(skins, exist_ok=True)
    colours = palette()
    write_pal(os.path.join(out, "web.pal"), colours)
    parts = {"T": draw_top().rows(), "M": draw_middle().rows(), "B": draw_bottom().rows()}
    for part, rows in parts.items():
        write_bmp24(os.path.join(skins, "HiDef-%s.bmp" % part), rows)
        write_bmp8(os.path.join(skins, "LoDef-%s.bmp" % part), rows, colours)
    if preview:
        # The skin at a client height of 420: top, middle repeats, bottom over the last one.
        height = 420
        rows = list(parts["T"])
        while len(rows) < height - BOT_H:
            rows += parts["M"]
        rows = rows[:height - BOT_H] + parts["B"]
        write_png(preview, rows)


if __name__ == "__main__":
    main(sys.argv[1:])
