#!/usr/bin/env python3
"""Draws the artwork of the icon library and writes it as .ico files.

Every icon is drawn from code so that the art can be changed, reviewed and rebuilt
without an image editor: small vector shapes sampled several times per pixel,
hand-set pixel letters, a one-pixel dark outline, then a palette of the image's
colour depth (the 16-colour VGA palette for 4-bit images, the colours actually used
for 8-bit ones) and an AND transparency mask.

Only the Python standard library is used. The output is deterministic, so running
the script again leaves the committed files unchanged unless the art changed.

    python3 tools/make_icons.py [output folder]      (default: icons/art)

It also writes preview.png beside the icons: every image decoded back from the
written files, at its own size and enlarged, on dark and light backgrounds.
"""

import math
import os
import struct
import sys
import zlib

# ---------------------------------------------------------------------------
# Colours

VGA16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]

INK = (12, 16, 12)          # outline of every glyph: reads as an edge on light and dark panels


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def linear(c0, c1, x0, y0, x1, y1):
    """A paint that runs from c0 at (x0, y0) to c1 at (x1, y1)."""
    dx, dy = x1 - x0, y1 - y0
    d2 = dx * dx + dy * dy or 1.0

    def paint(x, y):
        return mix(c0, c1, ((x - x0) * dx + (y - y0) * dy) / d2)
    return paint


def radial(c0, c1, cx, cy, r):
    def paint(x, y):
        return mix(c0, c1, math.hypot(x - cx, y - cy) / r)
    return paint


# ---------------------------------------------------------------------------
# Shapes: predicates over continuous canvas coordinates (pixel (i, j) covers
# [i, i+1) x [j, j+1)).

def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ellipse(cx, cy, rx, ry):
    return lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def rrect(x0, y0, x1, y1, r):
    def inside(x, y):
        if not (x0 <= x < x1 and y0 <= y < y1):
            return False
        qx = min(max(x, x0 + r), x1 - r)
        qy = min(max(y, y0 + r), y1 - r)
        return (x - qx) ** 2 + (y - qy) ** 2 <= r * r
    return inside


def polygon(points):
    pts = list(points)

    def inside(x, y):
        hit = False
        j = len(pts) - 1
        for i in range(len(pts)):
            xi, yi = pts[i]
            xj, yj = pts[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                hit = not hit
            j = i
        return hit
    return inside


def segment(x0, y0, x1, y1, width, round_caps=True):
    dx, dy = x1 - x0, y1 - y0
    l2 = dx * dx + dy * dy or 1.0
    h = width / 2.0

    def inside(x, y):
        t = ((x - x0) * dx + (y - y0) * dy) / l2
        if not round_caps and (t < 0 or t > 1):
            return False
        t = max(0.0, min(1.0, t))
        px, py = x0 + t * dx, y0 + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= h * h
    return inside


def polyline(points, width):
    segs = [segment(*points[i], *points[i + 1], width) for i in range(len(points) - 1)]
    return union(*segs)


def ring(cx, cy, r_out, r_in):
    return minus(circle(cx, cy, r_out), circle(cx, cy, r_in))


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def minus(a, *cut):
    return lambda x, y: a(x, y) and not any(c(x, y) for c in cut)


def intersect(*shapes):
    return lambda x, y: all(s(x, y) for s in shapes)


def rotated(shape, degrees, cx, cy):
    """The shape turned clockwise (screen coordinates) by degrees about (cx, cy)."""
    a = math.radians(degrees)
    ca, sa = math.cos(a), math.sin(a)

    def inside(x, y):
        dx, dy = x - cx, y - cy
        return shape(cx + dx * ca + dy * sa, cy - dx * sa + dy * ca)
    return inside


def gear(cx, cy, r_tip, r_root, teeth, r_hole, phase=0.0):
    def inside(x, y):
        dx, dy = x - cx, y - cy
        d = math.hypot(dx, dy)
        if d > r_tip or d < r_hole:
            return False
        if d <= r_root:
            return True
        f = (math.atan2(dy, dx) / (2 * math.pi) * teeth + phase) % 1.0
        # trapezoid teeth: flat top, sloped flanks
        if f < 0.18 or f > 0.82:
            return False
        tooth = min(1.0, (f - 0.18) / 0.1, (0.82 - f) / 0.1)
        return d <= r_root + (r_tip - r_root) * tooth
    return inside


# ---------------------------------------------------------------------------
# Canvas

SS = 4  # samples per pixel along each axis


class Canvas:
    """Premultiplied RGBA floats, 0..255 colour and 0..1 alpha."""

    def __init__(self, w, h=None):
        self.w, self.h = w, h or w
        self.px = [[(0.0, 0.0, 0.0, 0.0) for _ in range(self.w)] for _ in range(self.h)]

    def over(self, x, y, colour, a):
        if not (0 <= x < self.w and 0 <= y < self.h) or a <= 0:
            return
        r, g, b, da = self.px[y][x]
        k = 1.0 - a
        self.px[y][x] = (colour[0] * a + r * k, colour[1] * a + g * k, colour[2] * a + b * k, a + da * k)

    def fill(self, shape, paint, alpha=1.0):
        """Covers the shape with a colour or a paint(x, y), antialiased by supersampling."""
        step = 1.0 / SS
        for j in range(self.h):
            for i in range(self.w):
                n = 0
                sx = sy = 0.0
                for v in range(SS):
                    y = j + (v + 0.5) * step
                    for u in range(SS):
                        x = i + (u + 0.5) * step
                        if shape(x, y):
                            n += 1
                            sx += x
                            sy += y
                if n:
                    c = paint(sx / n, sy / n) if callable(paint) else paint
                    self.over(i, j, c, alpha * n / (SS * SS))

    def pixels(self, art, x0, y0, colours, scale=1):
        """Sets hand-drawn pixel art: rows of characters, each mapped through colours;
        characters not in colours are left untouched."""
        for j, row in enumerate(art):
            for i, ch in enumerate(row):
                if ch in colours:
                    for v in range(scale):
                        for u in range(scale):
                            self.over(x0 + i * scale + u, y0 + j * scale + v, colours[ch], 1.0)

    def layer(self, other, dx=0, dy=0):
        for j in range(other.h):
            for i in range(other.w):
                r, g, b, a = other.px[j][i]
                if a > 0:
                    self.over(i + dx, j + dy, (r / a, g / a, b / a), a)

    def opaque(self, x, y):
        return 0 <= x < self.w and 0 <= y < self.h and self.px[y][x][3] >= 0.5

    def outlined(self, colour=INK, diagonal=True):
        """A copy with a hard one-pixel outline around every opaque pixel."""
        out = Canvas(self.w, self.h)
        near = [(-1, 0), (1, 0), (0, -1), (0, 1)]
        if diagonal:
            near += [(-1, -1), (1, -1), (-1, 1), (1, 1)]
        for j in range(self.h):
            for i in range(self.w):
                if not self.opaque(i, j) and any(self.opaque(i + u, j + v) for u, v in near):
                    out.px[j][i] = (colour[0], colour[1], colour[2], 1.0)
        out.layer(self)
        return out

    def shadowed(self, colour=(0, 0, 0), dx=1, dy=1, alpha=0.55):
        out = Canvas(self.w, self.h)
        for j in range(self.h):
            for i in range(self.w):
                if self.opaque(i, j):
                    out.over(i + dx, j + dy, colour, alpha)
        out.layer(self)
        return out

    def image(self):
        """Rows of (r, g, b) or None for a transparent pixel."""
        rows = []
        for j in range(self.h):
            row = []
            for i in range(self.w):
                r, g, b, a = self.px[j][i]
                if a < 0.5:
                    row.append(None)
                else:
                    row.append(tuple(int(round(min(255.0, max(0.0, c / a)))) for c in (r, g, b)))
            rows.append(row)
        return rows


# ---------------------------------------------------------------------------
# Pixel letters. The badge letters are two pixels thick so they survive 16x16.

BIG = {
    'Q': ["..####..",
          ".######.",
          "###..###",
          "##....##",
          "##....##",
          "##.##.##",
          "###.####",
          ".######.",
          "..######",
          ".......#"],
    'U': ["##....##",
          "##....##",
          "##....##",
          "##....##",
          "##....##",
          "##....##",
          "##....##",
          "###..###",
          ".######.",
          "..####.."],
    'K': ["##...##.",
          "##..##..",
          "##.##...",
          "####....",
          "###.....",
          "####....",
          "##.##...",
          "##..##..",
          "##...##.",
          "##....##"],
}

SMALL_TWO = ["###.",
             "...#",
             ".##.",
             "#...",
             "####"]

FONT5X7 = {  # rows separated by '/'
    'A': ".###./#...#/#...#/#####/#...#/#...#/#...#", 'B': "####./#...#/#...#/####./#...#/#...#/####.",
    'C': ".###./#...#/#..../#..../#..../#...#/.###.", 'D': "###../#..#./#...#/#...#/#...#/#..#./###..",
    'E': "#####/#..../#..../####./#..../#..../#####", 'F': "#####/#..../#..../####./#..../#..../#....",
    'G': ".###./#...#/#..../#.###/#...#/#...#/.####", 'H': "#...#/#...#/#...#/#####/#...#/#...#/#...#",
    'I': ".###./..#../..#../..#../..#../..#../.###.", 'J': "..###/...#./...#./...#./...#./#..#./.##..",
    'K': "#...#/#..#./#.#../##.../#.#../#..#./#...#", 'L': "#..../#..../#..../#..../#..../#..../#####",
    'M': "#...#/##.##/#.#.#/#.#.#/#...#/#...#/#...#", 'N': "#...#/#...#/##..#/#.#.#/#..##/#...#/#...#",
    'O': ".###./#...#/#...#/#...#/#...#/#...#/.###.", 'P': "####./#...#/#...#/####./#..../#..../#....",
    'Q': ".###./#...#/#...#/#...#/#.#.#/#..#./.##.#", 'R': "####./#...#/#...#/####./#.#../#..#./#...#",
    'S': ".####/#..../#..../.###./....#/....#/####.", 'T': "#####/..#../..#../..#../..#../..#../..#..",
    'U': "#...#/#...#/#...#/#...#/#...#/#...#/.###.", 'V': "#...#/#...#/#...#/#...#/#...#/.#.#./..#..",
    'W': "#...#/#...#/#...#/#.#.#/#.#.#/#.#.#/.#.#.", 'X': "#...#/#...#/.#.#./..#../.#.#./#...#/#...#",
    'Y': "#...#/#...#/.#.#./..#../..#../..#../..#..", 'Z': "#####/....#/...#./..#../.#.../#..../#####",
    '0': ".###./#...#/#..##/#.#.#/##..#/#...#/.###.", '1': "..#../.##../..#../..#../..#../..#../.###.",
    '2': ".###./#...#/....#/...#./..#../.#.../#####", '3': "#####/...#./..#../...#./....#/#...#/.###.",
    '4': "...#./..##./.#.#./#..#./#####/...#./...#.", '5': "#####/#..../####./....#/....#/#...#/.###.",
    '6': "..##./.#.../#..../####./#...#/#...#/.###.", '7': "#####/....#/...#./..#../.#.../.#.../.#...",
    '8': ".###./#...#/#...#/.###./#...#/#...#/.###.", '9': ".###./#...#/#...#/.####/....#/...#./.##..",
    'x': "...../...../#...#/.#.#./..#../.#.#./#...#", '-': "...../...../...../.###./...../...../.....",
    ' ': "...../...../...../...../...../...../.....",
}


def text(canvas, s, x, y, colour, scale=1):
    for ch in s:
        rows = FONT5X7.get(ch, FONT5X7.get(ch.upper(), FONT5X7[' '])).split('/')
        canvas.pixels(rows, x, y, {'#': colour}, scale)
        x += 6 * scale


# ---------------------------------------------------------------------------
# The icons. Each drawer takes the image size and returns a Canvas. Most are laid
# out on a 16-pixel grid; those with larger images scale their design to the size.

GREEN_HI = (170, 255, 150)
GREEN_DK = (0, 110, 10)
YELLOW = (255, 230, 40)
WHITE = (255, 255, 255)
SILVER = (192, 192, 192)
GREY = (128, 128, 128)


def light(hi, base, rim):
    """A round status light: lit from the upper left, with a glint."""
    def draw(size):
        s = size / 16.0
        c = Canvas(size)
        c.fill(circle(8 * s, 8 * s, 6.4 * s), radial(hi, base, 5.6 * s, 5.6 * s, 4.5 * s))
        c.fill(ring(8 * s, 8 * s, 6.4 * s, 5.2 * s), rim, 0.45)
        c.fill(ellipse(6.2 * s, 5.4 * s, 1.9 * s, 1.3 * s), WHITE, 0.85)
        return c.outlined()
    return draw


def draw_blank(size):
    return Canvas(size)


def draw_check(size):
    c = Canvas(size)
    c.fill(polyline([(3.2, 8.4), (6.4, 11.8), (12.9, 3.6)], 2.9), linear(GREEN_HI, GREEN_DK, 4, 3, 11, 13))
    return c.outlined()


def draw_del(size):
    c = Canvas(size)
    x = union(segment(4, 4, 12, 12, 3.2), segment(12, 4, 4, 12, 3.2))
    c.fill(x, linear((255, 130, 110), (170, 0, 0), 4, 3, 12, 13))
    return c.outlined()


def draw_add(size):
    c = Canvas(size)
    plus = union(rect(6, 2, 10, 14), rect(2, 6, 14, 10))
    c.fill(plus, linear(GREEN_HI, GREEN_DK, 3, 3, 13, 13))
    c.fill(union(rect(6, 2, 10, 3), rect(2, 6, 6, 7), rect(10, 6, 14, 7)), (220, 255, 210), 0.7)
    return c.outlined()


def envelope(c, x0, y0, x1, y1):
    """A white envelope, flat colours so that it maps exactly onto 16 colours."""
    c.fill(rect(x0, y0, x1, y1), WHITE)
    c.fill(rect(x0, y1 - 1, x1, y1), SILVER)
    cx = (x0 + x1) / 2.0
    mid = y0 + (y1 - y0) * 0.58
    c.fill(polyline([(x0 + 0.5, y0 + 0.5), (cx, mid), (x1 - 0.5, y0 + 0.5)], 1.0), GREY)
    return c


def draw_msg(size):
    c = Canvas(size)
    envelope(c, 1, 3, 15, 13)
    return c.outlined(INK, diagonal=False)


def arrow(c, tail, head, width, head_len, head_w, colour):
    (x0, y0), (x1, y1) = tail, head
    d = math.hypot(x1 - x0, y1 - y0)
    ux, uy = (x1 - x0) / d, (y1 - y0) / d
    bx, by = x1 - ux * head_len, y1 - uy * head_len
    c.fill(segment(x0, y0, bx + ux * 0.5, by + uy * 0.5, width, round_caps=False), colour)
    c.fill(polygon([(x1, y1), (bx - uy * head_w, by + ux * head_w), (bx + uy * head_w, by - ux * head_w)]),
           colour)


def draw_msgin(size):
    body = envelope(Canvas(size), 1, 6, 13, 15).outlined(INK, diagonal=False)
    a = Canvas(size)
    arrow(a, (13, 0.6), (13, 8.6), 2.0, 3.6, 3.4, (0, 255, 0))
    body.layer(a.outlined())
    return body


def draw_msgout(size):
    body = envelope(Canvas(size), 1, 6, 13, 15).outlined(INK, diagonal=False)
    a = Canvas(size)
    arrow(a, (13, 8.6), (13, 0.6), 2.0, 3.6, 3.4, (255, 255, 0))
    body.layer(a.outlined())
    return body


def draw_chat(size):
    back = Canvas(size)
    back.fill(rrect(6, 1, 15, 8, 2.5), linear((255, 240, 120), (220, 170, 0), 6, 1, 15, 8))
    back.fill(polygon([(11, 7.5), (14, 7.5), (13.6, 10.2)]), (220, 170, 0))
    front = Canvas(size)
    front.fill(rrect(1, 4, 12, 12, 3), linear((255, 255, 255), (180, 240, 180), 1, 4, 12, 12))
    front.fill(polygon([(3, 11.5), (6.5, 11.5), (2.6, 14.8)]), (180, 240, 180))
    for x in (3.5, 6.5, 9.5):
        front.fill(rect(x - 1.0, 7.0, x + 0.6, 8.6), GREEN_DK)
    c = back.outlined()
    c.layer(front.outlined())
    return c


def draw_file(size):
    c = Canvas(size)
    c.fill(polygon([(3, 1), (10, 1), (13, 4), (13, 15), (3, 15)]), WHITE)
    c.fill(polygon([(10, 1), (10, 4), (13, 4)]), SILVER)
    c.fill(rect(10, 1, 11, 5), GREY)
    c.fill(rect(10, 4, 13, 5), GREY)
    for y in (6, 8, 10, 12):
        c.fill(rect(5, y, 11 if y != 12 else 9, y + 1), GREY)
    return c.outlined(INK, diagonal=False)


def draw_email(size):
    c = Canvas(size)
    at = union(
        minus(ring(8, 8, 7.0, 5.2), polygon([(8, 8), (16, 9.2), (16, 16), (11, 16)])),
        ring(7.7, 8, 3.0, 1.3),
        rect(9.4, 5.0, 11.0, 11.2),
        segment(10.2, 10.4, 13.8, 10.2, 1.7),
    )
    c.fill(at, (255, 255, 0))
    return c.outlined()


def draw_badge(letter_art, fill_hi, fill_lo, ink):
    def draw(size):
        c = Canvas(size)
        c.fill(rrect(1, 1, 15, 15, 3), linear(fill_hi, fill_lo, 1, 1, 15, 15))
        c.fill(minus(rrect(1, 1, 15, 15, 3), rrect(2, 2, 15, 15, 2.5)), mix(fill_hi, WHITE, 0.45), 0.8)
        g = Canvas(size)
        letter_art(g, ink)
        c.layer(g.shadowed((0, 0, 0), 1, 1, 0.6))
        return c.outlined(INK, diagonal=False)
    return draw


def letter(ch, x, y):
    return lambda c, ink: c.pixels(BIG[ch], x, y, {'#': ink})


def q2_letters(c, ink):
    c.pixels(BIG['Q'], 1, 3, {'#': ink})
    c.pixels(SMALL_TWO, 10, 9, {'#': YELLOW})


def draw_tank(size):
    c = Canvas(size)
    olive_hi, olive = (170, 190, 90), (90, 110, 40)
    c.fill(rect(10, 5, 15.5, 6.5), linear(SILVER, GREY, 10, 5, 10, 6.5))
    c.fill(rrect(4.5, 3.5, 10.5, 7.5, 1.8), linear(olive_hi, olive, 5, 3.5, 9, 7.5))
    c.fill(polygon([(1.5, 10), (3, 7), (13.5, 7), (15, 10)]), linear(olive_hi, olive, 2, 7, 2, 10))
    c.fill(rrect(1, 10, 15, 14.5, 2.2), (45, 45, 45))
    for x in (4.2, 8.0, 11.8):
        c.fill(circle(x, 12.25, 1.45), linear((200, 200, 190), (110, 110, 100), x - 1, 11, x + 1, 13.5))
    return c.outlined()


def draw_fireteam(size):
    c = Canvas(size)
    shield = union(rect(2, 1, 14, 8), intersect(rect(2, 7, 14, 16), ellipse(8, 7, 6, 8.2)))
    c.fill(shield, linear((200, 40, 20), (90, 0, 0), 3, 1, 12, 15))
    inner = union(rect(3, 2, 13, 8), intersect(rect(3, 7, 13, 16), ellipse(8, 7, 5, 7.2)))
    c.fill(minus(shield, inner), (255, 150, 90), 0.55)
    flame = union(circle(8, 10.2, 2.9),
                  polygon([(5.1, 10.2), (10.9, 10.2), (9.6, 5.5), (8.4, 7.5), (7.4, 3.0), (6.6, 6.8)]))
    c.fill(flame, radial((255, 255, 200), (255, 140, 0), 8, 10.5, 5.5))
    c.fill(circle(8, 11, 1.3), (255, 255, 230))
    return c.outlined()


def draw_launch(size):
    r = Canvas(size)
    cx, cy = 8, 8
    body = ellipse(cx, cy - 1.0, 2.5, 6.2)
    fins = polygon([(cx - 2.2, cy + 1.5), (cx - 4.6, cy + 5.6), (cx - 1.0, cy + 4.2),
                    (cx + 1.0, cy + 4.2), (cx + 4.6, cy + 5.6), (cx + 2.2, cy + 1.5)])
    flame = polygon([(cx - 1.5, cy + 4.2), (cx + 1.5, cy + 4.2), (cx, cy + 8.6)])
    turn = 45
    r.fill(rotated(flame, turn, cx, cy), radial((255, 255, 160), (255, 100, 0), 4.5, 11.5, 3.6))
    r.fill(rotated(fins, turn, cx, cy), (220, 30, 30))
    r.fill(rotated(body, turn, cx, cy), linear(WHITE, (150, 160, 175), 5, 5, 11, 11))
    r.fill(rotated(circle(cx, cy - 2.4, 1.3), turn, cx, cy), (40, 170, 255))
    r.fill(rotated(intersect(body, rect(0, 0, 16, cy - 5.0)), turn, cx, cy), (220, 30, 30))
    return r.outlined()


def draw_log(size):
    c = Canvas(size)
    c.fill(rect(4, 2, 14, 15), WHITE)
    c.fill(rect(4, 13, 14, 14), SILVER)
    c.fill(rect(2, 1, 13, 14), linear((60, 200, 80), (0, 100, 20), 2, 1, 13, 14))
    c.fill(rect(2, 1, 4, 14), (0, 70, 10))
    c.fill(rect(4, 1, 5, 14), (90, 220, 100), 0.6)
    c.fill(rect(6, 3, 12, 7), (255, 240, 120))
    c.fill(rect(7, 4, 11, 5), (120, 90, 0))
    return c.outlined(INK, diagonal=False)


def draw_search(size):
    c = Canvas(size)
    c.fill(segment(10.3, 10.3, 13.6, 13.6, 3.2), linear((250, 200, 80), (150, 90, 10), 10, 10, 14, 14))
    c.fill(circle(6.5, 6.5, 4.0), linear((210, 250, 255), (90, 170, 220), 3, 3, 10, 10), 0.9)
    c.fill(ring(6.5, 6.5, 5.4, 3.9), linear(WHITE, (110, 110, 120), 2, 2, 11, 11))
    c.fill(ellipse(5.2, 5.0, 1.3, 0.9), WHITE, 0.9)
    return c.outlined()


def flat_variant(drawer):
    """Marks a drawer that has a flat-colour variant for 16-colour images, where its
    shading would otherwise collapse into bands."""
    drawer.has_flat = True
    return drawer


@flat_variant
def draw_prefs(size, flat=False):
    s = size / 16.0
    c = Canvas(size)
    g = gear(8 * s, 8 * s, 7.3 * s, 5.3 * s, 8, 2.2 * s, 0.5)
    hub = intersect(g, ring(8 * s, 8 * s, 3.6 * s, 2.2 * s))
    if flat:
        c.fill(g, SILVER)
        c.fill(hub, GREY)
    else:
        c.fill(g, linear((235, 235, 240), (110, 115, 125), 2 * s, 2 * s, 14 * s, 14 * s))
        c.fill(hub, (110, 115, 125), 0.6)
    return c.outlined()


def draw_tools(size):
    c = Canvas(size)
    driver = Canvas(size)
    driver.fill(segment(3.5, 3.5, 6.8, 6.8, 3.4), linear((255, 110, 90), (160, 0, 0), 2, 2, 7, 7))
    driver.fill(segment(6.5, 6.5, 13.0, 13.0, 1.7), linear(WHITE, GREY, 7, 7, 13, 13))
    c.layer(driver.outlined())
    w = Canvas(size)
    head = minus(circle(11.2, 4.8, 3.6),
                 rotated(rect(10.2, -1, 12.2, 4.8), 45, 11.2, 4.8))
    wrench = union(segment(3.2, 12.8, 10.0, 6.0, 2.6), head)
    w.fill(wrench, linear((240, 240, 245), (120, 125, 135), 3, 4, 13, 13))
    c.layer(w.outlined())
    return c


def draw_system(size):
    c = Canvas(size)
    tri = polygon([(8, 0.6), (15.6, 14.6), (0.4, 14.6)])
    c.fill(tri, linear((255, 245, 120), (230, 150, 0), 8, 1, 8, 15))
    c.fill(rect(7, 5, 9, 10), (20, 20, 20))
    c.fill(rect(7, 11, 9, 13), (20, 20, 20))
    return c.outlined()


def draw_tray(on):
    def draw(size):
        c = Canvas(size)
        rim = (0, 255, 0) if on else (140, 140, 140)
        face = (0, 60, 0) if on else (40, 40, 40)
        ink = (80, 255, 80) if on else (170, 170, 170)
        c.fill(rrect(0, 0, 16, 16, 3), rim)
        c.fill(rrect(1, 1, 15, 15, 2.4), linear(mix(face, rim, 0.25), (0, 0, 0), 1, 1, 15, 15))
        c.pixels(BIG['K'], 4, 3, {'#': ink})
        return c
    return draw


@flat_variant
def draw_subspace(size, flat=False):
    s = size / 32.0
    c = Canvas(size)
    if flat:
        hull = lambda *a: SILVER
        flame_paint, wing_paint, glass = (255, 255, 0), (255, 0, 0), (0, 255, 255)
    else:
        hull = lambda x0, y0, x1, y1: linear((235, 240, 245), (110, 120, 135), x0, y0, x1, y1)
        flame_paint = radial((255, 255, 180), (255, 90, 0), 16 * s, 25 * s, 6 * s)
        wing_paint = linear((200, 40, 40), (110, 0, 0), 16 * s, 10 * s, 16 * s, 26 * s)
        glass = linear((180, 255, 255), (0, 120, 200), 15 * s, 10 * s, 17 * s, 17 * s)
    flame = union(ellipse(13.5 * s, 27 * s, 1.6 * s, 3.5 * s), ellipse(18.5 * s, 27 * s, 1.6 * s, 3.5 * s))
    c.fill(flame, flame_paint)
    if flat:
        c.fill(union(ellipse(13.5 * s, 26 * s, 0.8 * s, 1.6 * s), ellipse(18.5 * s, 26 * s, 0.8 * s, 1.6 * s)),
               WHITE)
    wings = polygon([(p[0] * s, p[1] * s) for p in
                     [(16, 9), (29, 22), (29, 26), (19, 23), (13, 23), (3, 26), (3, 22)]])
    c.fill(wings, wing_paint)
    c.fill(union(rect(2.5 * s, 17 * s, 4.5 * s, 27 * s), rect(27.5 * s, 17 * s, 29.5 * s, 27 * s)),
           hull(0, 17 * s, 0, 27 * s))
    body = polygon([(p[0] * s, p[1] * s) for p in
                    [(16, 1.5), (19.5, 11), (20, 24.5), (12, 24.5), (12.5, 11)]])
    c.fill(body, hull(12 * s, 4 * s, 20 * s, 24 * s))
    if flat:
        c.fill(rect(18 * s, 12 * s, 20 * s, 24.5 * s), GREY)
    else:
        c.fill(rect(15.5 * s, 4 * s, 16.5 * s, 23 * s), (255, 255, 255), 0.35)
    c.fill(ellipse(16 * s, 13 * s, 2.1 * s, 4.0 * s), glass)
    return c.outlined()


def draw_spy(size):
    s = size / 32.0
    c = Canvas(size)
    cx = cy = 16 * s
    c.fill(circle(cx, cy, 15.0 * s), SILVER)
    c.fill(ring(cx, cy, 15.0 * s, 13.6 * s), GREY)
    c.fill(circle(cx, cy, 13.0 * s), (0, 0, 0))
    dark = (0, 128, 0)
    for r in (4.5, 9.0):
        c.fill(ring(cx, cy, (r + 0.55) * s, (r - 0.55) * s), dark)
    c.fill(union(rect(cx - 0.5 * s, cy - 13 * s, cx + 0.5 * s, cy + 13 * s),
                 rect(cx - 13 * s, cy - 0.5 * s, cx + 13 * s, cy + 0.5 * s)), dark)

    def wedge(a0, a1, r):
        def inside(x, y):
            dx, dy = x - cx, y - cy
            if dx * dx + dy * dy > r * r:
                return False
            a = math.degrees(math.atan2(dy, dx)) % 360
            return a0 <= a <= a1
        return inside
    c.fill(wedge(290, 322, 12.6 * s), dark)
    c.fill(intersect(wedge(315, 322, 12.6 * s), circle(cx, cy, 12.6 * s)), (0, 255, 0))
    c.fill(segment(cx, cy, cx + 12.4 * s * math.cos(math.radians(-40)),
                   cy + 12.4 * s * math.sin(math.radians(-40)), 1.3 * s), (0, 255, 0))
    for (bx, by, col) in ((21, 8.5, (255, 255, 0)), (9, 20, (0, 255, 0)), (22, 21, (255, 0, 0))):
        c.fill(rect(bx * s, by * s, (bx + 2) * s, (by + 2) * s), col)
    return c.outlined(INK, diagonal=False)


# name -> (drawer, [(size, bits per pixel), ...])
ICONS = {
    'ADD': (draw_add, [(16, 8)]),
    'AWAY': (light((255, 250, 180), (245, 185, 0), (150, 90, 0)), [(16, 8)]),
    'BLANK': (draw_blank, [(32, 4)]),
    'CHAT': (draw_chat, [(16, 8)]),
    'CHECK': (draw_check, [(16, 8)]),
    'DEL': (draw_del, [(16, 8)]),
    'EMAIL': (draw_email, [(16, 4)]),
    'FILE': (draw_file, [(16, 4)]),
    'FIRETEAM': (draw_fireteam, [(16, 8)]),
    'LAUNCH': (draw_launch, [(16, 8)]),
    'LOG': (draw_log, [(16, 8)]),
    'MSG': (draw_msg, [(16, 4)]),
    'MSGIN': (draw_msgin, [(16, 4)]),
    'MSGOUT': (draw_msgout, [(16, 4)]),
    'NA': (light((255, 200, 150), (230, 70, 10), (120, 20, 0)), [(16, 8)]),
    'OFF': (light((200, 175, 175), (105, 75, 75), (45, 25, 25)), [(16, 8)]),
    'ON': (light((200, 255, 190), (30, 200, 30), (0, 90, 0)), [(16, 8)]),
    'PREFS': (draw_prefs, [(16, 4), (32, 4), (48, 4), (16, 8), (32, 8), (48, 8)]),
    'QUAKE': (draw_badge(letter('Q', 4, 3), (190, 95, 40), (90, 35, 10), (255, 215, 150)), [(16, 8)]),
    'QUAKE2': (draw_badge(q2_letters, (70, 140, 80), (20, 60, 30), (220, 255, 210)), [(16, 8)]),
    'SEARCH': (draw_search, [(16, 8)]),
    'SPY': (draw_spy, [(32, 4)]),
    'SUBSPACE': (draw_subspace, [(32, 4), (32, 8)]),
    'SYSTEM': (draw_system, [(16, 8)]),
    'TANARUS': (draw_tank, [(16, 8)]),
    'TOOLS': (draw_tools, [(16, 8)]),
    'TRAYOFF': (draw_tray(False), [(16, 8)]),
    'TRAYON': (draw_tray(True), [(16, 8)]),
    'UNREAL': (draw_badge(letter('U', 4, 3), (110, 100, 220), (35, 25, 110), (225, 225, 255)), [(16, 8)]),
}


# ---------------------------------------------------------------------------
# Palettes

def distance(a, b):
    # brightness first, and a grey never turns into a colour on a near tie
    def ycc(c):
        y = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]
        return y, c[2] - y, c[0] - y
    (ya, ba, ra), (yb, bb, rb) = ycc(a), ycc(b)
    return (ya - yb) ** 2 + 0.6 * ((ba - bb) ** 2 + (ra - rb) ** 2)


def nearest(palette, c):
    best, best_d = 0, None
    for i, p in enumerate(palette):
        d = distance(p, c)
        if best_d is None or d < best_d:
            best, best_d = i, d
    return best


def median_cut(counts, limit):
    """At most limit colours for the weighted colours given."""
    boxes = [sorted(counts.items())]
    while len(boxes) < limit:
        boxes.sort(key=lambda b: (-len(b), b[0][0]))
        box = boxes[0]
        if len(box) < 2:
            break
        spans = [max(c[k] for c, _ in box) - min(c[k] for c, _ in box) for k in range(3)]
        axis = spans.index(max(spans))
        box.sort(key=lambda e: (e[0][axis], e[0]))
        total = sum(n for _, n in box)
        acc, cut = 0, 1
        for cut in range(1, len(box)):
            acc += box[cut - 1][1]
            if acc * 2 >= total:
                break
        boxes[0:1] = [box[:cut], box[cut:]]
    palette = []
    for box in boxes:
        n = sum(w for _, w in box)
        palette.append(tuple(int(round(sum(c[k] * w for c, w in box) / n)) for k in range(3)))
    return sorted(set(palette))


def quantise(rows, bpp):
    """(palette, index rows, mask rows) for the image at the given depth."""
    if bpp == 4:
        palette = list(VGA16)
    else:
        counts = {}
        for row in rows:
            for c in row:
                if c is not None:
                    counts[c] = counts.get(c, 0) + 1
        # Entry 0 is black: transparent pixels use it, and under the AND mask anything
        # but black would be XORed onto the screen behind the icon.
        colours = sorted(c for c in counts if c != (0, 0, 0))
        if len(colours) > 255:
            colours = [c for c in median_cut(counts, 255) if c != (0, 0, 0)]
        palette = [(0, 0, 0)] + colours
        palette = palette + [(0, 0, 0)] * (256 - len(palette))
    lookup = {}
    index, mask = [], []
    for row in rows:
        irow, mrow = [], []
        for c in row:
            if c is None:
                irow.append(0)
                mrow.append(1)
            else:
                if c not in lookup:
                    lookup[c] = nearest(palette, c)
                irow.append(lookup[c])
                mrow.append(0)
        index.append(irow)
        mask.append(mrow)
    return palette, index, mask


# ---------------------------------------------------------------------------
# .ico files

def row_bytes(bits, bpp):
    out = bytearray()
    acc, n = 0, 0
    for b in bits:
        acc = (acc << bpp) | b
        n += bpp
        if n == 8:
            out.append(acc)
            acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    while len(out) % 4:
        out.append(0)
    return bytes(out)


def dib(size, bpp, palette, index, mask):
    xor = b''.join(row_bytes(r, bpp) for r in reversed(index))
    andm = b''.join(row_bytes(r, 1) for r in reversed(mask))
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, bpp, 0, len(xor) + len(andm), 0, 0, 0, 0)
    pal = b''.join(struct.pack('<BBBB', b, g, r, 0) for (r, g, b) in palette)
    return header + pal + xor + andm


def ico(images):
    """images: [(size, bpp, dib bytes)]"""
    out = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    blobs = []
    for size, bpp, data in images:
        colours = 16 if bpp == 4 else 0
        out += struct.pack('<BBBBHHII', size % 256, size % 256, colours, 0, 1, bpp, len(data), offset)
        offset += len(data)
        blobs.append(data)
    return out + b''.join(blobs)


def read_ico(data):
    """Decodes what ico() writes: [(size, bpp, rows of (r, g, b) or None)]."""
    _, kind, count = struct.unpack_from('<HHH', data, 0)
    if kind != 1:
        raise ValueError('not an icon file')
    images = []
    for k in range(count):
        w, h, colours, _, planes, bpp, length, offset = struct.unpack_from('<BBBBHHII', data, 6 + 16 * k)
        hsize, bw, bh, _, bits = struct.unpack_from('<IiiHH', data, offset)
        if hsize != 40 or bits != bpp or bw != (w or 256) or bh != 2 * (h or 256):
            raise ValueError('image %d does not match its directory entry' % k)
        w = bw
        pal_at = offset + 40
        pal = [struct.unpack_from('<BBB', data, pal_at + 4 * i)[::-1] for i in range(1 << bpp)]
        xor_at = pal_at + 4 * (1 << bpp)
        xor_stride = ((w * bpp + 31) // 32) * 4
        and_at = xor_at + xor_stride * w
        and_stride = ((w + 31) // 32) * 4
        if and_at + and_stride * w != offset + length:
            raise ValueError('image %d has the wrong length' % k)
        rows = []
        for y in range(w):
            src = w - 1 - y
            row = []
            for x in range(w):
                bit = (data[and_at + src * and_stride + x // 8] >> (7 - x % 8)) & 1
                byte = data[xor_at + src * xor_stride + x * bpp // 8]
                idx = byte if bpp == 8 else (byte >> (4 if x % 2 == 0 else 0)) & 15
                row.append(None if bit else pal[idx])
            rows.append(row)
        images.append((w, bpp, rows))
    return images


# ---------------------------------------------------------------------------
# Preview sheet

def png(width, height, rgb_rows):
    raw = b''.join(b'\x00' + bytes(v for px in row for v in px) for row in rgb_rows)

    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def preview(decoded):
    """A sheet: per icon its name, then each image at its own size on dark and light
    panels and enlarged on dark; the blocks flow down two columns."""
    dark, light_bg, panel = (0, 0, 0), (200, 200, 200), (24, 24, 24)
    col_w, label_w, top = 560, 64, 36

    def zoom_of(size):
        return max(1, 64 // size) if size < 48 else 2

    blocks = []  # (name, height, [(x, y, size, bpp, img)])
    for name in sorted(decoded):
        x, y, line_h, cells = label_w, 0, 0, []
        for size, bpp, img in decoded[name]:
            w = size + 4 + size * zoom_of(size) + 14
            if x + w > col_w - 8 and cells:
                x, y, line_h = label_w, y + line_h, 0
            cells.append((x, y, size, bpp, img))
            line_h = max(line_h, 12 + max(2 * size + 4, size * zoom_of(size)) + 10)
            x += w
        blocks.append((name, y + line_h, cells))
    total = sum(b[1] for b in blocks)
    columns, acc = [[], []], 0
    for b in blocks:
        columns[0 if acc + b[1] / 2 <= total / 2 else 1].append(b)
        acc += b[1]
    width = 2 * col_w
    height = top + max(sum(b[1] for b in col) for col in columns) + 8
    sheet = [[panel for _ in range(width)] for _ in range(height)]

    def box(x0, y0, w, h, c):
        for y in range(max(0, y0), min(height, y0 + h)):
            for x in range(max(0, x0), min(width, x0 + w)):
                sheet[y][x] = c

    def draw(img, x0, y0, zoom, bg):
        n = len(img)
        box(x0, y0, n * zoom, n * zoom, bg)
        for y in range(n):
            for x in range(n):
                if img[y][x] is not None:
                    box(x0 + x * zoom, y0 + y * zoom, zoom, zoom, img[y][x])

    label = Canvas(width, height)
    text(label, 'ICON LIBRARY ARTWORK', 8, 10, (80, 255, 80), 2)
    for k, col in enumerate(columns):
        y0 = top
        for name, h, cells in col:
            x0 = k * col_w + 8
            text(label, name, x0, y0 + 2, (80, 255, 80))
            for x, y, size, bpp, img in cells:
                cx, cy = x0 + x, y0 + y
                text(label, '%dx%d %s' % (size, size, '16' if bpp == 4 else '256'), cx, cy + 2, (255, 255, 0))
                draw(img, cx, cy + 12, 1, dark)
                draw(img, cx, cy + 16 + size, 1, light_bg)
                draw(img, cx + size + 4, cy + 12, zoom_of(size), dark)
            y0 += h
    for y in range(height):
        for x in range(width):
            r, g, b, a = label.px[y][x]
            if a:
                sheet[y][x] = (int(r / a), int(g / a), int(b / a))
    return png(width, height, sheet)


# ---------------------------------------------------------------------------

def main(argv):
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    out_dir = argv[1] if len(argv) > 1 else os.path.join(top, 'icons', 'art')
    os.makedirs(out_dir, exist_ok=True)
    decoded = {}
    for name, (drawer, images) in sorted(ICONS.items()):
        arts = {}
        parts = []
        for size, bpp in images:
            flat = bpp == 4 and getattr(drawer, 'has_flat', False)
            if (size, flat) not in arts:
                arts[size, flat] = (drawer(size, flat=True) if flat else drawer(size)).image()
            palette, index, mask = quantise(arts[size, flat], bpp)
            parts.append((size, bpp, dib(size, bpp, palette, index, mask)))
        data = ico(parts)
        with open(os.path.join(out_dir, name + '.ico'), 'wb') as f:
            f.write(data)
        decoded[name] = read_ico(data)
    with open(os.path.join(out_dir, 'preview.png'), 'wb') as f:
        f.write(preview(decoded))
    print('wrote %d icons and preview.png to %s' % (len(ICONS), out_dir))


if __name__ == '__main__':
    main(sys.argv)
