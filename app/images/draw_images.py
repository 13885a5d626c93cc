#!/usr/bin/env python3
"""Draws the program's pictures as pixel art and writes them as PNG files.

Every picture is drawn on a 64 by 64 grid of palette indices and scaled up
four times to 256 by 256 with crisp edges. Palette entry 0 is the transparent
background. The PNG and ICO files are written by the small encoder below
(struct + zlib), so that running this script again gives the same bytes and
so that msx.png can be a 4-bit Adam7-interlaced picture, which common image
libraries will not write.

Run it from anywhere: python3 app/images/draw_images.py
"""

import math
import os
import struct
import zlib

GRID = 64
SCALE = 4
SIZE = GRID * SCALE

# ---------------------------------------------------------------- font

# 3 by 5 capitals and digits for the little labels.
FONT = {
    'A': ['.#.', '#.#', '###', '#.#', '#.#'],
    'B': ['##.', '#.#', '##.', '#.#', '##.'],
    'C': ['.##', '#..', '#..', '#..', '.##'],
    'D': ['##.', '#.#', '#.#', '#.#', '##.'],
    'E': ['###', '#..', '##.', '#..', '###'],
    'G': ['.##', '#..', '#.#', '#.#', '.##'],
    'I': ['###', '.#.', '.#.', '.#.', '###'],
    'L': ['#..', '#..', '#..', '#..', '###'],
    'M': ['#.#', '###', '###', '#.#', '#.#'],
    'N': ['##.', '#.#', '#.#', '#.#', '#.#'],
    'O': ['.#.', '#.#', '#.#', '#.#', '.#.'],
    'P': ['##.', '#.#', '##.', '#..', '#..'],
    'R': ['##.', '#.#', '##.', '#.#', '#.#'],
    'S': ['.##', '#..', '.#.', '..#', '##.'],
    'T': ['###', '.#.', '.#.', '.#.', '.#.'],
    'U': ['#.#', '#.#', '#.#', '#.#', '###'],
    'W': ['#.#', '#.#', '###', '###', '#.#'],
    'X': ['#.#', '#.#', '.#.', '#.#', '#.#'],
    'Y': ['#.#', '#.#', '.#.', '.#.', '.#.'],
    '1': ['.#.', '##.', '.#.', '.#.', '###'],
    '2': ['##.', '..#', '.#.', '#..', '###'],
    '4': ['#.#', '#.#', '###', '..#', '..#'],
    '6': ['.##', '#..', '###', '#.#', '###'],
    '-': ['...', '...', '###', '...', '...'],
    ' ': ['...', '...', '...', '...', '...'],
}

# Bold 7 by 9 letters for the word on the disk label.
BIG_DUMP = (
    ['#####..', '##..##.', '##...##', '##...##', '##...##', '##...##', '##...##', '##..##.', '#####..'],
    ['##...##', '##...##', '##...##', '##...##', '##...##', '##...##', '##...##', '###.###', '.#####.'],
    ['##...##', '###.###', '#######', '##.#.##', '##...##', '##...##', '##...##', '##...##', '##...##'],
    ['######.', '##...##', '##...##', '##...##', '######.', '##.....', '##.....', '##.....', '##.....'],
)


# ---------------------------------------------------------------- canvas

class Canvas:
    """A GRID by GRID picture of palette indices; colours are named."""

    def __init__(self, colours):
        # colours: list of (name, (r, g, b)); index 0 is the transparent background.
        self.names = {'clear': 0}
        self.palette = [(0, 0, 0)]
        for name, rgb in colours:
            self.names[name] = len(self.palette)
            self.palette.append(rgb)
        self.px = [[0] * GRID for _ in range(GRID)]

    def index(self, colour):
        return self.names[colour]

    def put(self, x, y, colour):
        if 0 <= x < GRID and 0 <= y < GRID:
            self.px[y][x] = self.index(colour)

    def get(self, x, y):
        if 0 <= x < GRID and 0 <= y < GRID:
            return self.px[y][x]
        return 0

    def fill_where(self, x0, y0, x1, y1, colour, inside):
        for y in range(max(0, y0), min(GRID - 1, y1) + 1):
            for x in range(max(0, x0), min(GRID - 1, x1) + 1):
                if inside(x + 0.5, y + 0.5):
                    self.px[y][x] = self.index(colour)

    # Boxes are given by their first and last cell, both included.
    def rect(self, x0, y0, x1, y1, colour):
        self.fill_where(x0, y0, x1, y1, colour, lambda x, y: True)

    def rrect(self, x0, y0, x1, y1, radius, colour):
        """Rounded box; radius is one number or (top-left, top-right, bottom-right, bottom-left)."""
        if not isinstance(radius, tuple):
            radius = (radius,) * 4
        left, top, right, bottom = x0, y0, x1 + 1, y1 + 1
        rtl, rtr, rbr, rbl = radius

        def inside(x, y):
            for r, cx, cy, qx, qy in ((rtl, left + rtl, top + rtl, x < left + rtl, y < top + rtl),
                                      (rtr, right - rtr, top + rtr, x > right - rtr, y < top + rtr),
                                      (rbr, right - rbr, bottom - rbr, x > right - rbr, y > bottom - rbr),
                                      (rbl, left + rbl, bottom - rbl, x < left + rbl, y > bottom - rbl)):
                if r and qx and qy and (x - cx) ** 2 + (y - cy) ** 2 > r * r:
                    return False
            return True
        self.fill_where(x0, y0, x1, y1, colour, inside)

    def ellipse(self, x0, y0, x1, y1, colour):
        cx, cy = (x0 + x1 + 1) / 2, (y0 + y1 + 1) / 2
        rx, ry = (x1 + 1 - x0) / 2, (y1 + 1 - y0) / 2
        self.fill_where(x0, y0, x1, y1, colour,
                        lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0)

    def circle(self, cx, cy, r, colour):
        """Disc centred on the corner point (cx, cy) when r is whole, on a cell when r ends in .5."""
        self.fill_where(int(cx - r - 1), int(cy - r - 1), int(cx + r + 1), int(cy + r + 1), colour,
                        lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r)

    def poly(self, points, colour):
        xs = [p[0] for p in points]
        ys = [p[1] for p in points]

        def inside(x, y):
            hit = False
            n = len(points)
            for i in range(n):
                ax, ay = points[i]
                bx, by = points[(i + 1) % n]
                if (ay > y) != (by > y) and x < ax + (y - ay) * (bx - ax) / (by - ay):
                    hit = not hit
            return hit
        self.fill_where(int(min(xs)) - 1, int(min(ys)) - 1, int(max(xs)) + 1, int(max(ys)) + 1,
                        colour, inside)

    def stroke(self, points, width, colour):
        """Thick polyline through corner points; cells whose centre lies within width/2."""
        half = width / 2
        for (ax, ay), (bx, by) in zip(points, points[1:]):
            def inside(x, y, ax=ax, ay=ay, bx=bx, by=by):
                dx, dy = bx - ax, by - ay
                length = dx * dx + dy * dy
                t = 0.0 if length == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / length))
                return (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= half * half
            self.fill_where(int(min(ax, bx) - half) - 1, int(min(ay, by) - half) - 1,
                            int(max(ax, bx) + half) + 1, int(max(ay, by) + half) + 1, colour, inside)

    def text(self, x, y, label, colour):
        for char in label:
            glyph = FONT[char]
            for gy, row in enumerate(glyph):
                for gx, cell in enumerate(row):
                    if cell == '#':
                        self.put(x + gx, y + gy, colour)
            x += 4

    def outline(self, colour):
        """Rings the whole drawn shape with one cell of colour."""
        marks = []
        for y in range(GRID):
            for x in range(GRID):
                if self.px[y][x] == 0 and any(self.get(x + dx, y + dy)
                                              for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))):
                    marks.append((x, y))
        for x, y in marks:
            self.put(x, y, colour)

    def centre(self):
        """Moves the drawing so that its bounding box sits in the middle of the grid."""
        cells = [(x, y) for y in range(GRID) for x in range(GRID) if self.px[y][x]]
        left = min(x for x, _ in cells)
        right = max(x for x, _ in cells)
        top = min(y for _, y in cells)
        bottom = max(y for _, y in cells)
        dx = (GRID - 1 - right - left) // 2
        dy = (GRID - 1 - bottom - top) // 2
        moved = [[0] * GRID for _ in range(GRID)]
        for x, y in cells:
            moved[y + dy][x + dx] = self.px[y][x]
        self.px = moved


# ---------------------------------------------------------------- parts

def dpad(c, cx, cy, arm, body, edge):
    """Cross-shaped direction pad centred on cell (cx, cy), arms `arm` cells long."""
    c.rect(cx - 1 - arm, cy - 2, cx + 1 + arm, cy + 2, edge)
    c.rect(cx - 2, cy - 1 - arm, cx + 2, cy + 1 + arm, edge)
    c.rect(cx - arm, cy - 1, cx + arm, cy + 1, body)
    c.rect(cx - 1, cy - arm, cx + 1, cy + arm, body)


def button(c, cx, cy, r, body, edge, shine=None):
    c.circle(cx, cy, r + 1, edge)
    c.circle(cx, cy, r, body)
    if shine:
        c.put(int(cx - r / 2), int(cy - r / 2), shine)


# ---------------------------------------------------------------- pictures

def draw_dump():
    c = Canvas([('ink', (16, 24, 60)), ('body', (40, 72, 160)), ('body_hi', (76, 112, 200)),
                ('metal', (180, 186, 196)), ('metal_hi', (226, 230, 236)), ('metal_lo', (112, 118, 130)),
                ('label', (246, 244, 232)), ('rule', (190, 196, 214)),
                ('tick', (48, 196, 72)), ('tick_hi', (140, 236, 120)), ('tick_ink', (14, 70, 24))])
    # disk with the cut corner at top right
    c.poly([(6, 5), (52, 5), (58, 11), (58, 57), (6, 57)], 'body')
    c.rect(7, 6, 7, 56, 'body_hi')
    c.rect(7, 6, 50, 6, 'body_hi')
    # metal shutter with its window
    c.rect(18, 5, 45, 21, 'metal')
    c.rect(18, 5, 45, 5, 'metal_hi')
    c.rect(18, 5, 18, 21, 'metal_hi')
    c.rect(45, 5, 45, 21, 'metal_lo')
    c.rect(18, 21, 45, 21, 'metal_lo')
    c.rect(35, 8, 40, 18, 'ink')
    # write-protect hole
    c.rect(10, 50, 12, 53, 'ink')
    # label with the word DUMP
    c.rect(13, 27, 51, 57, 'label')
    for y in (40, 44, 48, 52):
        c.rect(16, y, 48, y, 'rule')
    x = 15
    for glyph in BIG_DUMP:
        for gy, row in enumerate(glyph):
            for gx, cell in enumerate(row):
                if cell == '#':
                    c.put(x + gx, 29 + gy, 'ink')
        x += 9
    c.outline('ink')
    # the tick, overlapping the label's lower right
    tick = [(33, 47), (40, 54), (56, 35)]
    c.stroke(tick, 9.5, 'tick_ink')
    c.stroke(tick, 6.5, 'tick')
    c.stroke([(34.5, 46.5), (40, 52)], 1.2, 'tick_hi')
    c.stroke([(40.5, 51.5), (54.5, 35)], 1.2, 'tick_hi')
    return c


def draw_fc():
    c = Canvas([('ink', (40, 14, 16)), ('red', (170, 28, 36)), ('red_lo', (112, 16, 24)),
                ('red_hi', (214, 70, 70)), ('cream', (240, 230, 200)), ('cream_lo', (204, 190, 152)),
                ('gold', (206, 166, 76)), ('gold_lo', (150, 112, 44)), ('black', (24, 22, 22)),
                ('cord', (58, 46, 44))])
    # controller cords run from the top of each pad to the back of the console
    c.stroke([(9.5, 17), (9, 11), (13, 8.5), (18, 9.5), (20, 13)], 1.4, 'cord')
    c.stroke([(54.5, 17), (55, 11), (51, 8.5), (46, 9.5), (44, 13)], 1.4, 'cord')
    # red lower body, seen from above with its front face
    c.rrect(3, 13, 60, 50, 3, 'red')
    c.rect(3, 44, 60, 50, 'red_lo')
    c.rrect(3, 44, 60, 50, (0, 0, 3, 3), 'red_lo')
    c.rect(4, 14, 59, 14, 'red_hi')
    # cream top
    c.rrect(15, 14, 48, 42, 2, 'cream')
    c.rect(15, 40, 48, 42, 'cream_lo')
    # cartridge slot with its raised surround
    c.rect(20, 16, 43, 23, 'cream_lo')
    c.rect(22, 18, 41, 21, 'black')
    # gold stripe and the two sliders
    c.rect(15, 28, 48, 29, 'gold')
    c.rect(19, 33, 26, 37, 'cream_lo')
    c.rect(21, 34, 24, 36, 'red')
    c.rect(37, 33, 44, 37, 'cream_lo')
    c.rect(39, 34, 42, 36, 'red')
    # eject lever
    c.rect(30, 33, 33, 37, 'red_lo')
    c.rect(31, 34, 32, 35, 'red_hi')
    # expansion port on the front face
    c.rect(25, 46, 38, 48, 'black')
    # the two controllers docked at the sides, face up
    for x0 in (5, 50):
        c.rect(x0 - 1, 16, x0 + 9, 42, 'red_lo')
        c.rect(x0, 17, x0 + 8, 41, 'red')
        c.rect(x0 + 1, 19, x0 + 7, 39, 'gold')
        c.rect(x0 + 1, 19, x0 + 7, 19, 'cream')
        dpad(c, x0 + 4, 24, 2, 'black', 'gold_lo')
        c.rect(x0 + 2, 29, x0 + 6, 31, 'black')
        c.rect(x0 + 3, 30, x0 + 5, 30, 'gold_lo')
        button(c, x0 + 4.5, 34.5, 1.5, 'red', 'black')
        button(c, x0 + 4.5, 38.0, 1.5, 'red', 'black')
    c.outline('ink')
    return c


def draw_gb():
    c = Canvas([('ink', (40, 40, 44)), ('body', (196, 196, 188)), ('body_lo', (152, 152, 148)),
                ('body_hi', (226, 226, 220)), ('bezel', (84, 86, 104)), ('led', (220, 30, 40)),
                ('scr0', (155, 188, 15)), ('scr1', (139, 172, 15)), ('scr2', (48, 98, 48)),
                ('scr3', (15, 56, 15)), ('black', (28, 28, 30)), ('pad_hi', (80, 80, 84)),
                ('berry', (160, 32, 90)), ('berry_hi', (214, 84, 140)), ('navy', (40, 50, 120))])
    c.rrect(14, 3, 49, 60, (3, 3, 11, 3), 'body')
    c.rect(15, 4, 48, 4, 'body_hi')
    c.rect(15, 4, 15, 57, 'body_hi')
    # seam near the top edge
    c.rect(14, 7, 49, 7, 'body_lo')
    c.rect(17, 5, 18, 5, 'body_lo')
    c.rect(45, 5, 46, 5, 'body_lo')
    # screen bezel with the green screen
    c.rrect(17, 10, 46, 33, (1, 1, 6, 1), 'bezel')
    c.rect(18, 11, 45, 11, 'body_lo')
    c.circle(20, 20, 1, 'led')
    c.rect(23, 13, 41, 29, 'scr0')
    # falling blocks: a piece on its way down to the stack
    for x, y, colour in ((24, 26, 'scr3'), (27, 26, 'scr2'), (30, 26, 'scr3'), (36, 26, 'scr2'),
                         (39, 26, 'scr3'), (24, 23, 'scr2'), (27, 23, 'scr3'), (39, 23, 'scr2'),
                         (30, 14, 'scr3'), (33, 14, 'scr3'), (36, 14, 'scr3'), (33, 17, 'scr3')):
        c.rect(x, y, x + 1, y + 1, colour)
    c.rect(23, 28, 41, 29, 'scr1')
    c.text(28, 35, 'GB', 'navy')
    # direction pad, A and B, select and start, speaker slots
    dpad(c, 23, 45, 4, 'black', 'body_lo')
    c.rect(22, 44, 24, 46, 'pad_hi')
    button(c, 43, 41, 2.5, 'berry', 'ink', 'berry_hi')
    button(c, 37, 44, 2.5, 'berry', 'ink', 'berry_hi')
    c.stroke([(26, 54), (28.5, 52.5)], 1.3, 'body_lo')
    c.stroke([(31, 54), (33.5, 52.5)], 1.3, 'body_lo')
    for i in range(5):
        c.stroke([(37 + 2.2 * i, 58.5), (41 + 2.2 * i, 52.5)], 1.0, 'body_lo')
    c.outline('ink')
    return c


def draw_gba():
    c = Canvas([('ink', (24, 18, 50)), ('body', (80, 64, 164)), ('body_hi', (124, 108, 206)),
                ('body_lo', (50, 38, 112)), ('shoulder', (150, 150, 164)), ('bezel', (26, 26, 34)),
                ('sky', (96, 168, 240)), ('grass', (64, 176, 72)), ('grass_lo', (36, 120, 48)),
                ('sun', (248, 216, 64)), ('hero', (224, 64, 48)), ('cloud', (240, 244, 248)),
                ('black', (30, 30, 36)), ('btn', (168, 164, 196)), ('btn_hi', (220, 216, 240))])
    # shoulder buttons peek out over the top corners
    c.rrect(5, 15, 20, 21, (4, 2, 0, 0), 'shoulder')
    c.rrect(43, 15, 58, 21, (2, 4, 0, 0), 'shoulder')
    c.rrect(3, 18, 60, 47, 12, 'body')
    c.rrect(4, 19, 59, 21, 2, 'body_hi')
    c.rect(10, 44, 53, 46, 'body_lo')
    # screen in the middle
    c.rrect(18, 20, 45, 42, 2, 'bezel')
    c.rect(21, 23, 42, 39, 'sky')
    c.circle(38, 27, 2.5, 'sun')
    c.rect(24, 26, 29, 27, 'cloud')
    c.rect(25, 25, 27, 25, 'cloud')
    c.rect(21, 35, 42, 39, 'grass')
    c.rect(21, 35, 42, 35, 'grass_lo')
    c.rect(29, 31, 31, 34, 'hero')
    c.rect(29, 30, 31, 30, 'sun')
    c.text(20, 43, 'GBA', 'body_hi')
    # direction pad on the left, A and B on the right
    dpad(c, 10, 30, 4, 'black', 'body_lo')
    button(c, 54, 28, 2.5, 'btn', 'ink', 'btn_hi')
    button(c, 49, 33, 2.5, 'btn', 'ink', 'btn_hi')
    c.rect(8, 40, 9, 41, 'body_lo')
    c.rect(8, 43, 9, 44, 'body_lo')
    for x, y in ((51, 39), (53, 40), (55, 39), (51, 42), (53, 43)):
        c.put(x, y, 'ink')
    c.outline('ink')
    return c


def draw_gg():
    c = Canvas([('ink', (8, 8, 10)), ('body', (34, 34, 38)), ('body_hi', (78, 78, 86)),
                ('body_lo', (20, 20, 22)), ('bezel', (60, 60, 66)), ('sky', (64, 112, 232)),
                ('sea', (32, 176, 216)), ('sand', (240, 208, 96)), ('palm', (40, 184, 64)),
                ('trunk', (150, 90, 40)), ('sun', (248, 96, 40)), ('btn', (40, 54, 140)),
                ('btn_hi', (96, 112, 210)), ('start', (48, 96, 200)), ('white', (236, 236, 240)),
                ('red', (220, 40, 48)), ('yellow', (244, 200, 40))])
    c.rrect(3, 16, 60, 49, 10, 'body')
    c.rrect(4, 17, 59, 18, 2, 'body_hi')
    c.rect(12, 47, 51, 48, 'body_lo')
    # big colour screen on a grey panel
    c.rrect(16, 19, 47, 46, 2, 'bezel')
    c.rect(19, 22, 44, 40, 'sky')
    c.circle(40, 26, 2.5, 'sun')
    c.rect(19, 33, 44, 36, 'sea')
    c.rect(19, 37, 44, 40, 'sand')
    c.stroke([(26, 38), (27, 32), (28, 28)], 1.2, 'trunk')
    c.stroke([(24, 29), (28, 27), (32, 29)], 1.4, 'palm')
    c.stroke([(28, 27), (26, 25)], 1.2, 'palm')
    c.text(26, 42, 'G', 'red')
    c.text(30, 42, 'G', 'yellow')
    # round pad base with the cross, buttons 1 and 2, start
    c.circle(9.5, 33.5, 6, 'body_lo')
    dpad(c, 9, 33, 4, 'bezel', 'ink')
    button(c, 51.5, 36.5, 3, 'btn', 'ink', 'btn_hi')
    button(c, 57, 31, 3, 'btn', 'ink', 'btn_hi')
    c.text(51, 35, '1', 'white')
    c.text(56, 29, '2', 'white')
    c.rrect(50, 21, 55, 23, 1, 'start')
    c.outline('ink')
    return c


def draw_md():
    c = Canvas([('ink', (4, 4, 6)), ('body', (34, 34, 38)), ('body_hi', (74, 74, 82)),
                ('body_lo', (18, 18, 20)), ('ring', (56, 56, 62)), ('gold', (214, 176, 72)),
                ('red', (208, 32, 40)), ('grey', (120, 120, 128)), ('grey_hi', (176, 176, 184)),
                ('btn', (58, 58, 66))])
    # console: flat black body with the round raised section around the slot
    c.rrect(4, 5, 59, 35, 4, 'body')
    c.rect(5, 6, 58, 6, 'body_hi')
    c.rrect(4, 31, 59, 35, (0, 0, 4, 4), 'body_lo')
    c.circle(38, 19, 14.5, 'ring')
    c.circle(38, 19, 13, 'body')
    c.circle(38, 19, 11, 'body_hi')
    c.circle(38, 19, 10, 'body')
    c.rect(26, 16, 50, 20, 'body_lo')
    c.rect(27, 17, 49, 19, 'ink')
    c.text(27, 24, '16-BIT', 'gold')
    # power switch, reset and volume on the left
    c.rect(8, 10, 17, 13, 'body_lo')
    c.rect(9, 11, 12, 12, 'grey_hi')
    c.rect(8, 17, 14, 19, 'grey')
    c.rect(8, 17, 14, 17, 'grey_hi')
    c.rect(8, 23, 9, 24, 'red')
    c.rect(12, 24, 16, 26, 'body_lo')
    c.rect(6, 32, 7, 33, 'red')
    # three-button pad in front, a crescent
    c.ellipse(10, 38, 53, 60, 'body')
    c.ellipse(22, 54, 41, 66, 'clear')
    c.rect(13, 39, 50, 39, 'body_hi')
    dpad(c, 18, 46, 3, 'btn', 'ink')
    c.rect(17, 45, 19, 47, 'body_hi')
    for x, y in ((37, 49), (43, 46), (49, 43)):
        button(c, x, y, 2, 'btn', 'ink')
        c.put(x - 1, y - 1, 'grey')
    c.rrect(29, 42, 34, 44, 1, 'grey')
    c.outline('ink')
    return c


def draw_msx():
    # at most fifteen colours besides the background: this one is written with 4 bits per cell
    c = Canvas([('ink', (12, 12, 16)), ('body', (44, 44, 52)), ('body_hi', (88, 88, 100)),
                ('body_lo', (26, 26, 30)), ('key', (200, 200, 204)), ('key_lo', (132, 132, 140)),
                ('fkey', (200, 48, 40)), ('fkey_lo', (128, 24, 24)), ('cart', (60, 60, 70)),
                ('label', (248, 200, 48)), ('blue', (48, 88, 200)), ('white', (240, 240, 240)),
                ('led', (64, 216, 80))])
    # cartridge standing in its slot at the back
    c.rect(38, 6, 55, 22, 'cart')
    c.rect(40, 8, 53, 17, 'label')
    c.rect(40, 8, 53, 10, 'blue')
    c.rect(42, 12, 51, 12, 'fkey')
    c.rect(42, 14, 48, 14, 'blue')
    # keyboard body, seen from above with a sloped front
    c.rrect(3, 19, 60, 53, 2, 'body')
    c.rect(5, 20, 58, 20, 'body_hi')
    c.rrect(3, 50, 60, 53, (0, 0, 2, 2), 'body_lo')
    c.rect(36, 20, 57, 22, 'ink')
    c.text(5, 22, 'MSX', 'white')
    c.put(18, 23, 'led')
    c.put(21, 23, 'led')
    # five function keys, then the rows of keys and the space bar
    for i in range(5):
        c.rect(5 + i * 6, 28, 9 + i * 6, 29, 'fkey')
        c.rect(5 + i * 6, 30, 9 + i * 6, 30, 'fkey_lo')
    c.rect(40, 28, 44, 29, 'key')
    c.rect(40, 30, 44, 30, 'key_lo')
    c.rect(46, 28, 50, 29, 'key')
    c.rect(46, 30, 50, 30, 'key_lo')
    for row, (x0, count) in enumerate(((4, 14), (6, 13), (7, 13), (8, 12))):
        y = 33 + row * 4
        for i in range(count):
            x = x0 + i * 4
            c.rect(x, y, x + 2, y + 1, 'key')
            c.rect(x, y + 2, x + 2, y + 2, 'key_lo')
    c.rect(16, 49, 43, 49, 'key')
    c.rect(16, 50, 43, 50, 'key_lo')
    c.rect(50, 46, 58, 47, 'key')
    c.rect(50, 48, 58, 48, 'key_lo')
    c.outline('ink')
    return c


def draw_n64():
    c = Canvas([('ink', (22, 22, 28)), ('body', (60, 60, 68)), ('body_hi', (104, 104, 114)),
                ('body_lo', (36, 36, 42)), ('pad', (168, 168, 178)), ('pad_hi', (210, 210, 218)),
                ('pad_lo', (118, 118, 130)), ('blue', (40, 80, 220)), ('green', (40, 170, 70)),
                ('yellow', (246, 204, 34)), ('red', (220, 40, 40)), ('black', (34, 34, 38)),
                ('logo_r', (226, 54, 48)), ('logo_g', (48, 170, 72)), ('logo_b', (56, 96, 220))])
    # console: curved dark body with the raised slot
    c.ellipse(6, 3, 57, 30, 'body')
    c.rect(6, 16, 57, 27, 'body')
    c.rrect(6, 16, 57, 28, (0, 0, 6, 6), 'body')
    c.rect(6, 24, 57, 28, 'body_lo')
    c.rrect(6, 24, 57, 28, (0, 0, 6, 6), 'body_lo')
    c.rrect(21, 6, 42, 14, 2, 'body_hi')
    c.rect(24, 9, 39, 11, 'ink')
    c.rect(13, 15, 17, 17, 'body_hi')
    c.rect(46, 15, 50, 17, 'body_hi')
    for i, colour in enumerate(('logo_r', 'logo_g', 'logo_b', 'yellow')):
        c.rect(27 + i * 3, 18, 28 + i * 3, 19, colour)
    for i in range(4):
        c.rect(15 + i * 10, 25, 18 + i * 10, 27, 'ink')
    # three-pronged controller in front
    c.rrect(5, 31, 58, 44, 6, 'pad')
    c.rrect(5, 35, 18, 60, (4, 4, 6, 6), 'pad')
    c.rrect(26, 38, 37, 60, (3, 3, 5, 5), 'pad')
    c.rrect(45, 35, 58, 60, (4, 4, 6, 6), 'pad')
    c.rect(7, 32, 56, 32, 'pad_hi')
    c.rect(7, 58, 16, 59, 'pad_lo')
    c.rect(28, 58, 35, 59, 'pad_lo')
    c.rect(47, 58, 56, 59, 'pad_lo')
    dpad(c, 11, 38, 3, 'black', 'pad_lo')
    c.circle(31.5, 39.5, 3.5, 'pad_lo')
    c.circle(31.5, 39.5, 2.5, 'pad_hi')
    c.circle(31.5, 39.5, 1.5, 'pad')
    button(c, 31.5, 33.5, 1, 'red', 'ink')
    button(c, 47.5, 40.5, 1.5, 'blue', 'ink')
    button(c, 44.5, 36.5, 1.5, 'green', 'ink')
    for x, y in ((53, 34), (50, 37), (56, 37), (53, 40)):
        button(c, x, y, 1, 'yellow', 'ink')
    c.outline('ink')
    return c


def draw_nes():
    c = Canvas([('ink', (26, 26, 30)), ('top', (204, 204, 200)), ('top_hi', (230, 230, 226)),
                ('front', (186, 186, 182)), ('dark', (86, 86, 90)), ('dark_lo', (58, 58, 62)),
                ('black', (30, 30, 32)), ('red', (200, 30, 40)), ('lid', (170, 170, 168)),
                ('pad', (196, 196, 196)), ('pad_lo', (120, 120, 124)), ('led', (240, 60, 60))])
    # box seen from above the front edge: top face, then the front
    c.rect(4, 6, 59, 19, 'top')
    c.rect(4, 6, 59, 6, 'top_hi')
    # ridged rear half and the lid over the cartridge bay
    c.rect(4, 7, 59, 11, 'dark')
    for x in range(6, 58, 3):
        c.rect(x, 7, x, 11, 'dark_lo')
    c.rect(14, 13, 55, 19, 'top_hi')
    c.rect(14, 13, 55, 13, 'lid')
    # front: upper grey band with the lid's face, lower dark band with buttons and ports
    c.rect(4, 20, 59, 28, 'front')
    c.rect(14, 20, 55, 28, 'lid')
    for y in (22, 24, 26):
        c.rect(16, y, 53, y, 'front')
    c.rect(4, 29, 59, 38, 'dark')
    c.rect(4, 29, 59, 29, 'black')
    c.rect(7, 32, 10, 35, 'red')
    c.rect(13, 32, 16, 35, 'red')
    c.rect(8, 31, 8, 31, 'led')
    for x in (40, 50):
        c.rect(x, 31, x + 6, 36, 'dark_lo')
        c.rect(x + 1, 32, x + 5, 35, 'black')
    c.rect(4, 38, 59, 38, 'dark_lo')
    # rectangular controller in front
    c.rect(12, 44, 51, 59, 'pad')
    c.rect(14, 46, 49, 57, 'black')
    c.rect(26, 48, 37, 55, 'pad_lo')
    dpad(c, 20, 51, 3, 'black', 'pad_lo')
    c.rect(19, 50, 21, 52, 'dark')
    c.rect(27, 52, 30, 53, 'black')
    c.rect(33, 52, 36, 53, 'black')
    button(c, 42.5, 52.5, 1.5, 'red', 'pad_lo')
    button(c, 47, 52, 1.5, 'red', 'pad_lo')
    c.stroke([(32, 38), (32, 40), (30, 41.5), (30, 44)], 1.6, 'black')
    c.outline('ink')
    return c


def draw_ngp():
    c = Canvas([('ink', (20, 24, 40)), ('body', (186, 192, 208)), ('body_hi', (226, 230, 240)),
                ('body_lo', (132, 138, 160)), ('bezel', (34, 38, 56)), ('scr', (160, 220, 248)),
                ('hill', (72, 180, 88)), ('sun', (250, 184, 40)), ('fox', (230, 110, 40)),
                ('stick', (60, 64, 84)), ('knob', (104, 110, 136)), ('knob_hi', (170, 176, 200)),
                ('btn', (230, 70, 60)), ('btn_hi', (250, 160, 150)), ('blue', (40, 80, 180))])
    # small landscape body with round ends
    c.rrect(6, 17, 57, 47, 13, 'body')
    c.rrect(10, 18, 53, 19, 1, 'body_hi')
    c.rect(14, 45, 49, 46, 'body_lo')
    c.rrect(20, 19, 43, 38, 3, 'bezel')
    c.rect(23, 22, 40, 35, 'scr')
    c.circle(37, 25, 2, 'sun')
    c.fill_where(23, 28, 40, 35, 'hill',
                 lambda x, y: y > 33 or ((x - 28) / 8) ** 2 + ((y - 35) / 6) ** 2 <= 1)
    c.rect(33, 30, 35, 33, 'fox')
    c.put(33, 29, 'fox')
    c.put(35, 29, 'fox')
    c.text(26, 40, 'NGP', 'blue')
    # the clicky stick: a round base with notches and a knob on top
    c.circle(13, 32, 6, 'body_lo')
    c.circle(13, 32, 5, 'stick')
    for angle in range(0, 360, 45):
        c.put(int(13 + 4.2 * math.cos(math.radians(angle)) - 0.5),
              int(32 + 4.2 * math.sin(math.radians(angle)) - 0.5), 'ink')
    c.circle(13, 32, 3, 'knob')
    c.circle(12.5, 31.5, 1.5, 'knob_hi')
    # A and B, power and option
    button(c, 50.5, 29.5, 2.5, 'btn', 'ink', 'btn_hi')
    button(c, 48.0, 36.0, 2.5, 'btn', 'ink', 'btn_hi')
    c.rect(46, 22, 48, 23, 'body_lo')
    c.rect(50, 22, 52, 23, 'body_lo')
    c.outline('ink')
    return c


def draw_pce():
    c = Canvas([('ink', (30, 30, 36)), ('white', (242, 242, 238)), ('white_lo', (200, 200, 196)),
                ('grey', (150, 150, 152)), ('dark', (62, 62, 70)), ('black', (28, 28, 32)),
                ('card', (236, 120, 32)), ('card_hi', (250, 212, 72)), ('blue', (48, 96, 200)),
                ('orange', (232, 110, 30)), ('pad', (230, 230, 226)), ('pad_lo', (180, 180, 178))])
    # a small square box: white top with the dark rear panel, front face below
    c.rect(16, 8, 47, 28, 'white')
    c.rect(16, 8, 47, 13, 'dark')
    for x in range(18, 46, 3):
        c.rect(x, 9, x + 1, 12, 'black')
    c.rect(16, 14, 47, 14, 'white_lo')
    c.rect(20, 17, 43, 17, 'white_lo')
    c.rect(20, 20, 43, 20, 'white_lo')
    c.text(26, 22, 'PCE', 'blue')
    c.rect(16, 29, 47, 36, 'white_lo')
    c.rect(16, 29, 47, 29, 'grey')
    # the thin game card pushed into the front slot
    c.rect(23, 32, 40, 33, 'black')
    c.rect(24, 34, 39, 41, 'card')
    c.rect(26, 35, 37, 39, 'card_hi')
    c.rect(28, 37, 35, 37, 'blue')
    c.rect(18, 32, 20, 34, 'grey')
    c.put(18, 33, 'orange')
    # the pad, larger than the console itself
    c.rrect(8, 46, 55, 60, 3, 'pad')
    c.rect(10, 58, 53, 59, 'pad_lo')
    dpad(c, 17, 52, 3, 'black', 'pad_lo')
    c.rect(26, 51, 29, 52, 'dark')
    c.rect(31, 51, 34, 52, 'dark')
    c.rect(26, 55, 28, 56, 'orange')
    c.rect(31, 55, 33, 56, 'orange')
    button(c, 41.5, 53.5, 2, 'dark', 'ink')
    button(c, 48.5, 52.5, 2, 'dark', 'ink')
    c.outline('ink')
    return c


def draw_sfc():
    c = Canvas([('ink', (40, 40, 50)), ('body', (200, 200, 208)), ('body_hi', (228, 228, 234)),
                ('body_lo', (148, 148, 160)), ('dark', (96, 96, 110)), ('black', (30, 30, 36)),
                ('red', (220, 40, 48)), ('yellow', (246, 196, 30)), ('green', (40, 168, 72)),
                ('blue', (50, 90, 220)), ('pad', (196, 196, 204)), ('pad_lo', (150, 150, 162))])
    # console: rounded grey body, darker raised middle with the slot, sliders in front
    c.rrect(4, 4, 59, 33, 7, 'body')
    c.rect(8, 5, 55, 5, 'body_hi')
    c.rrect(4, 29, 59, 33, (0, 0, 7, 7), 'body_lo')
    c.rrect(16, 7, 47, 26, 4, 'body_lo')
    c.rrect(17, 8, 46, 25, 3, 'body_hi')
    c.rect(20, 11, 43, 14, 'dark')
    c.rect(21, 12, 42, 13, 'black')
    c.rect(18, 19, 23, 23, 'body_lo')
    c.rect(19, 20, 22, 22, 'dark')
    c.rect(40, 19, 45, 23, 'body_lo')
    c.rect(41, 20, 44, 22, 'dark')
    c.rect(30, 19, 33, 23, 'dark')
    # four coloured dots of the logo
    for i, colour in enumerate(('red', 'yellow', 'green', 'blue')):
        c.rect(8 + i * 2, 26, 8 + i * 2, 27, colour)
    # controller: a grey bone with the four coloured buttons
    c.circle(15.5, 48.5, 10.5, 'pad')
    c.circle(48.5, 48.5, 10.5, 'pad')
    c.rect(15, 40, 48, 57, 'pad')
    c.rect(24, 56, 39, 59, 'clear')
    c.ellipse(22, 54, 41, 62, 'clear')
    c.rect(10, 38, 53, 38, 'body_hi')
    dpad(c, 15, 48, 4, 'black', 'pad_lo')
    c.rect(27, 47, 30, 48, 'dark')
    c.rect(33, 47, 36, 48, 'dark')
    button(c, 54.5, 48.5, 2, 'red', 'ink')
    button(c, 48.5, 53.5, 2, 'yellow', 'ink')
    button(c, 48.5, 43.5, 2, 'blue', 'ink')
    button(c, 42.5, 48.5, 2, 'green', 'ink')
    c.outline('ink')
    return c


def draw_sms():
    c = Canvas([('ink', (6, 6, 8)), ('body', (30, 30, 34)), ('body_hi', (70, 70, 78)),
                ('body_lo', (16, 16, 18)), ('red', (214, 34, 40)), ('red_lo', (140, 20, 26)),
                ('grey', (120, 120, 128)), ('white', (230, 230, 234))])
    # angular black body: the top face narrows to the back, red lines run across it
    c.poly([(4, 32), (10, 6), (54, 6), (60, 32)], 'body')
    c.rect(4, 32, 59, 38, 'body_lo')
    c.rect(11, 6, 53, 6, 'body_hi')
    for y in (26, 28, 30):
        inset = (32 - y) * 6 // 26
        c.rect(5 + inset, y, 58 - inset, y, 'red')
    c.rect(4, 32, 59, 32, 'red_lo')
    # cartridge slot at the back, card slot and buttons in front of it
    c.rect(18, 9, 45, 12, 'body_hi')
    c.rect(19, 10, 44, 11, 'ink')
    c.rect(24, 16, 39, 17, 'ink')
    c.rect(13, 19, 18, 22, 'red')
    c.rect(13, 19, 18, 19, 'white')
    c.rect(45, 19, 50, 22, 'grey')
    c.rect(7, 34, 10, 36, 'red')
    c.rect(50, 34, 57, 36, 'ink')
    # rectangular pad with its two buttons
    c.rrect(12, 43, 51, 59, 3, 'body')
    c.rect(14, 44, 49, 44, 'body_hi')
    dpad(c, 20, 51, 3, 'body_hi', 'ink')
    c.rect(19, 50, 21, 52, 'grey')
    button(c, 39.5, 52.5, 2, 'grey', 'ink')
    button(c, 45.5, 50.5, 2, 'grey', 'ink')
    c.rect(26, 55, 33, 55, 'red')
    c.stroke([(32, 38), (32, 40), (30, 41.5), (30, 43)], 1.6, 'ink')
    c.outline('ink')
    return c


def draw_wsc():
    c = Canvas([('ink', (20, 28, 50)), ('body', (110, 150, 214)), ('body_hi', (170, 200, 240)),
                ('body_lo', (70, 104, 170)), ('bezel', (36, 40, 56)), ('scr', (176, 188, 168)),
                ('scr_mid', (120, 134, 116)), ('scr_dark', (56, 66, 56)), ('btn', (44, 52, 80)),
                ('btn_hi', (110, 120, 160)), ('white', (236, 240, 248))])
    c.rrect(3, 17, 60, 46, (6, 6, 12, 6), 'body')
    c.rect(6, 18, 57, 18, 'body_hi')
    c.rect(8, 44, 52, 45, 'body_lo')
    # screen shows four greys only
    c.rrect(17, 20, 46, 42, 2, 'bezel')
    c.rect(20, 23, 43, 38, 'scr')
    c.rect(20, 34, 43, 38, 'scr_mid')
    c.rect(26, 29, 28, 33, 'scr_dark')
    c.rect(34, 27, 39, 28, 'scr_mid')
    c.rect(36, 31, 41, 33, 'scr_dark')
    c.text(26, 39, 'WSC', 'white')
    # two four-button diamonds on the left for either way of holding, A and B on the right
    for cx, cy in ((10, 25), (10, 36)):
        for dx, dy in ((0, -3), (-3, 0), (3, 0), (0, 3)):
            button(c, cx + dx + 0.5, cy + dy + 0.5, 1, 'btn', 'ink')
    button(c, 54.5, 30.5, 2.5, 'btn', 'ink', 'btn_hi')
    button(c, 50.5, 36.5, 2.5, 'btn', 'ink', 'btn_hi')
    c.rect(49, 21, 54, 22, 'body_lo')
    c.outline('ink')
    return c


PICTURES = {
    'dump': draw_dump, 'fc': draw_fc, 'gb': draw_gb, 'gba': draw_gba, 'gg': draw_gg,
    'md': draw_md, 'msx': draw_msx, 'n64': draw_n64, 'nes': draw_nes, 'ngp': draw_ngp,
    'pce': draw_pce, 'sfc': draw_sfc, 'sms': draw_sms, 'wsc': draw_wsc,
}
FOUR_BIT_INTERLACED = {'msx'}


# ---------------------------------------------------------------- PNG and ICO

def chunk(kind, data):
    return (struct.pack('>I', len(data)) + kind + data
            + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF))


def scaled_rows(canvas):
    rows = []
    for row in canvas.px:
        wide = [value for value in row for _ in range(SCALE)]
        rows.extend([wide] * SCALE)
    return rows


def pack_row(values, bit_depth):
    if bit_depth == 8:
        return bytes(values)
    out = bytearray()
    for i in range(0, len(values), 2):
        high = values[i]
        low = values[i + 1] if i + 1 < len(values) else 0
        out.append(high << 4 | low)
    return bytes(out)


# (first column, first row, column step, row step) of the seven Adam7 passes
ADAM7 = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2))


def image_data(rows, bit_depth, interlaced):
    out = bytearray()
    passes = ADAM7 if interlaced else ((0, 0, 1, 1),)
    for x0, y0, dx, dy in passes:
        for y in range(y0, len(rows), dy):
            out.append(0)  # filter type None
            out += pack_row(rows[y][x0::dx], bit_depth)
    return bytes(out)


def indexed_png(canvas, bit_depth, interlaced):
    if len(canvas.palette) > (1 << bit_depth):
        raise ValueError('too many colours for %d bits' % bit_depth)
    header = struct.pack('>IIBBBBB', SIZE, SIZE, bit_depth, 3, 0, 0, 1 if interlaced else 0)
    plte = b''.join(bytes(rgb) for rgb in canvas.palette)
    trns = bytes([0])  # entry 0 is see-through; later entries default to opaque
    idat = zlib.compress(image_data(scaled_rows(canvas), bit_depth, interlaced), 9)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + chunk(b'PLTE', plte)
            + chunk(b'tRNS', trns) + chunk(b'IDAT', idat) + chunk(b'IEND', b''))


def rgba_png(canvas):
    raw = bytearray()
    for row in scaled_rows(canvas):
        raw.append(0)
        for value in row:
            raw += bytes(canvas.palette[value]) + bytes([0 if value == 0 else 255])
    header = struct.pack('>IIBBBBB', SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header)
            + chunk(b'IDAT', zlib.compress(bytes(raw), 9)) + chunk(b'IEND', b''))


def ico_holding(png):
    # width and height 0 mean 256; one 32-bit image stored as PNG right after the directory
    header = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', 0, 0, 0, 0, 1, 32, len(png), 6 + 16)
    return header + entry + png


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, draw in PICTURES.items():
        canvas = draw()
        canvas.centre()
        if name in FOUR_BIT_INTERLACED:
            data = indexed_png(canvas, 4, True)
        else:
            data = indexed_png(canvas, 8, False)
        with open(os.path.join(here, name + '.png'), 'wb') as out:
            out.write(data)
        if name == 'dump':
            with open(os.path.join(here, 'dump.ico'), 'wb') as out:
                out.write(ico_holding(rgba_png(canvas)))


if __name__ == '__main__':
    main()
