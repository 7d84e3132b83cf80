#!/usr/bin/env python3
"""Draws signdesk's toolbar and dialog icons as small RGBA PNGs.

Each icon is a few flat shapes (page, pen stroke, clock, seal, arrows...) on a
transparent ground, drawn by the little rasterizer below; run it again after a
change:  python3 make_icons.py icons/
"""
import math
import os
import struct
import sys
import zlib


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[(0, 0, 0, 0)] * w for _ in range(h)]

    def blend(self, x, y, rgb, a):
        if not (0 <= x < self.w and 0 <= y < self.h) or a <= 0:
            return
        r0, g0, b0, a0 = self.px[y][x]
        a = min(a, 1.0)
        na = a + a0 / 255 * (1 - a)
        if na <= 0:
            return
        mix = lambda c, c0: int((c * a + c0 * (a0 / 255) * (1 - a)) / na)
        self.px[y][x] = (mix(rgb[0], r0), mix(rgb[1], g0), mix(rgb[2], b0), int(na * 255))

    def shape(self, inside, rgb, samples=4):
        # inside(x, y) -> bool, antialiased by supersampling
        for y in range(self.h):
            for x in range(self.w):
                hits = 0
                for sy in range(samples):
                    for sx in range(samples):
                        if inside(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples):
                            hits += 1
                if hits:
                    self.blend(x, y, rgb, hits / samples ** 2)

    def rect(self, x0, y0, x1, y1, rgb):
        self.shape(lambda x, y: x0 <= x <= x1 and y0 <= y <= y1, rgb)

    def circle(self, cx, cy, r, rgb):
        self.shape(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r, rgb)

    def ring(self, cx, cy, r, width, rgb):
        self.shape(lambda x, y: abs(math.hypot(x - cx, y - cy) - r) <= width / 2, rgb)

    def line(self, pts, width, rgb):
        def near(x, y):
            for (ax, ay), (bx, by) in zip(pts, pts[1:]):
                dx, dy = bx - ax, by - ay
                t = max(0, min(1, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy or 1)))
                if math.hypot(x - ax - t * dx, y - ay - t * dy) <= width / 2:
                    return True
            return False
        self.shape(near, rgb)

    def polygon(self, pts, rgb):
        def inside(x, y):
            c = False
            for (ax, ay), (bx, by) in zip(pts, pts[1:] + pts[:1]):
                if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                    c = not c
            return c
        self.shape(inside, rgb)

    def png(self):
        raw = b"".join(b"\0" + b"".join(struct.pack("4B", *p) for p in row) for row in self.px)
        chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xFFFFFFFF)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


S = 32  # drawing grid; icons are scaled copies of it
WHITE, EDGE = (250, 250, 250), (90, 100, 115)
BLUE, GREEN, RED = (40, 90, 190), (40, 150, 60), (200, 45, 40)
GOLD, GREY, ORANGE = (215, 165, 30), (120, 120, 120), (230, 120, 20)


def page(c, x0=5, y0=2, x1=24, y1=29):
    c.polygon([(x0, y0), (x1 - 6, y0), (x1, y0 + 6), (x1, y1), (x0, y1)], EDGE)
    c.polygon([(x0 + 1.2, y0 + 1.2), (x1 - 6.5, y0 + 1.2), (x1 - 1.2, y0 + 6.5), (x1 - 1.2, y1 - 1.2),
               (x0 + 1.2, y1 - 1.2)], WHITE)
    for i in range(4):
        c.rect(x0 + 3, y0 + 9 + i * 4, x1 - 4, y0 + 10 + i * 4, (170, 175, 185))


def pen(c, rgb=BLUE):
    c.line([(29, 13), (17, 25)], 4, rgb)
    c.polygon([(15, 27), (17.5, 22.5), (19.5, 24.5)], (40, 40, 40))


def clock(c, cx=23, cy=23, r=7):
    c.circle(cx, cy, r, ORANGE)
    c.circle(cx, cy, r - 1.6, WHITE)
    c.line([(cx, cy), (cx, cy - r + 3)], 1.6, (40, 40, 40))
    c.line([(cx, cy), (cx + r - 3.5, cy)], 1.6, (40, 40, 40))


def seal(c, cx=16, cy=13, r=9):
    c.polygon([(cx - 6, cy + 5), (cx - 9, cy + 17), (cx - 4, cy + 14), (cx - 1, cy + 18), (cx, cy + 6)], RED)
    c.polygon([(cx + 6, cy + 5), (cx + 9, cy + 17), (cx + 4, cy + 14), (cx + 1, cy + 18), (cx, cy + 6)], RED)
    c.circle(cx, cy, r, GOLD)
    c.ring(cx, cy, r - 2.5, 1.2, (250, 225, 120))


def tick(c, rgb=GREEN, w=4):
    c.line([(6, 17), (13, 24), (26, 8)], w, rgb)


def cross(c, rgb=RED, w=4):
    c.line([(8, 8), (24, 24)], w, rgb)
    c.line([(24, 8), (8, 24)], w, rgb)


def folder(c):
    c.polygon([(3, 8), (12, 8), (15, 11), (29, 11), (29, 27), (3, 27)], (200, 150, 40))
    c.rect(3, 13, 29, 27, (240, 190, 70))


def lens(c, cx=13, cy=13, r=8):
    c.line([(cx + 5, cy + 5), (28, 28)], 4, (70, 70, 70))
    c.ring(cx, cy, r, 3, (70, 70, 70))
    c.circle(cx, cy, r - 1.5, (200, 225, 250))


def pdf_badge(c):
    c.rect(3, 18, 17, 28, RED)
    for x, y0, y1 in ((6, 20, 26), (10, 20, 26), (14, 20, 26)):
        c.rect(x, y0, x + 1, y1, WHITE)


def draw(name):
    c = Canvas(S, S)
    if name == "ok":
        tick(c)
    elif name == "cancel":
        cross(c)
    elif name == "open":
        folder(c)
        c.line([(16, 24), (16, 15)], 3, WHITE)
        c.polygon([(11, 17), (16, 11), (21, 17)], WHITE)
    elif name == "folder":
        folder(c)
    elif name == "view":
        page(c)
        lens(c, 17, 17, 6)
    elif name == "floppy":
        c.rect(4, 4, 28, 28, BLUE)
        c.rect(9, 4, 23, 12, (220, 225, 235))
        c.rect(8, 17, 24, 28, WHITE)
    elif name == "sign":
        page(c)
        pen(c)
    elif name == "signandmark":
        page(c)
        pen(c)
        clock(c, 10, 23, 6)
    elif name == "signpdf":
        page(c)
        pdf_badge(c)
        pen(c)
    elif name == "signandmarkpdf":
        page(c)
        pdf_badge(c)
        pen(c)
        clock(c, 24, 8, 6)
    elif name == "countersign":
        page(c)
        pen(c, GREEN)
        c.line([(8, 6), (14, 6)], 2, BLUE)
        c.line([(8, 9), (12, 9)], 2, BLUE)
    elif name == "mark":
        page(c)
        clock(c)
    elif name == "marcheDisponibili":
        clock(c, 16, 16, 13)
    elif name == "esci":
        c.rect(5, 4, 18, 28, EDGE)
        c.rect(7, 6, 16, 26, (235, 225, 200))
        c.line([(14, 16), (28, 16)], 3, RED)
        c.polygon([(23, 10), (30, 16), (23, 22)], RED)
    elif name == "checkCRL":
        seal(c)
        c.circle(24, 24, 7, WHITE)
        c.line([(20, 24), (23, 27), (28, 20)], 2.5, GREEN)
    elif name == "coccarda":
        seal(c)
    elif name in ("certificate", "listacert"):
        c.rect(2, 6, 30, 26, EDGE)
        c.rect(3.5, 7.5, 28.5, 24.5, WHITE)
        for i in range(3 if name == "certificate" else 4):
            c.rect(6, 11 + i * 3.5, 17, 12 + i * 3.5, (160, 165, 175))
        seal(c, 23, 15, 5)
    elif name == "dett":
        page(c)
        lens(c, 18, 18, 5)
    elif name == "find":
        lens(c)
    elif name == "plus-16":
        c.rect(7, 14, 25, 18, GREEN)
        c.rect(14, 7, 18, 25, GREEN)
    elif name == "minus-16":
        c.rect(7, 14, 25, 18, RED)
    elif name == "sint":
        for i in range(4):
            c.rect(5, 6 + i * 6, 27, 9 + i * 6, (110, 130, 160) if i == 0 else (180, 190, 205))
    elif name == "verificadoc":
        page(c)
        c.circle(22, 22, 8, GREEN)
        c.line([(18, 22), (21, 25), (26, 18)], 2.5, WHITE)
    elif name == "warning_yellow":
        c.polygon([(16, 3), (30, 28), (2, 28)], (240, 200, 30))
        c.rect(15, 11, 17, 21, (40, 40, 40))
        c.rect(15, 23, 17, 25, (40, 40, 40))
    elif name in ("orvo", "tq"):
        c.circle(16, 16, 14, BLUE)
        c.ring(16, 16, 8, 3.5, WHITE)
        c.line([(21, 21), (27, 27)], 3.5, WHITE)
    else:
        raise SystemExit("no drawing for " + name)
    return c


NAMES = ["ok", "cancel", "open", "folder", "view", "floppy", "sign", "signandmark", "signpdf",
         "signandmarkpdf", "countersign", "mark", "marcheDisponibili", "esci", "checkCRL", "coccarda",
         "certificate", "listacert", "dett", "find", "plus-16", "minus-16", "sint", "verificadoc",
         "warning_yellow", "orvo", "tq"]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "icons"
    os.makedirs(out, exist_ok=True)
    for name in NAMES:
        with open(os.path.join(out, name + ".png"), "wb") as f:
            f.write(draw(name).png())
    # The selection dialog's 32-pixel picture is the sign-and-mark icon.
    with open(os.path.join(out, "signandmark32.png"), "wb") as f:
        f.write(draw("signandmark").png())


if __name__ == "__main__":
    main()
