#!/usr/bin/env python3
"""Draws the launcher's entry images and window backgrounds as RGBA PNGs.

Every entry is a rounded plate with a symbol built from the flat shapes of
signdesk's icon drawer (page, pen, seal, lens, folder...), drawn at a larger
scale; the hover image is the same plate lit, with a gold edge. The dialogs'
small icons (ok, cancel, tq, ...) are signdesk's own files, listed in tools.qrc.
Run it again after a change:  python3 make_images.py images/
"""
import math
import os
import sys

sys.dont_write_bytecode = True  # nothing written beside the icon drawer

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "signdesk", "resources"))
import make_icons as mi  # noqa: E402
from make_icons import Canvas, WHITE, EDGE, BLUE, GREEN, RED, GOLD, GREY, ORANGE  # noqa: E402,F401

DARK = (45, 50, 60)
PLATE = (226, 232, 242)
PLATE_LIT = (250, 246, 225)
PLATE_EDGE = (150, 160, 180)


class Scaled(Canvas):
    """A canvas whose shapes are given on the icons' 32-unit grid, drawn at
    scale k from (ox, oy); only the symbol's square is sampled."""

    def __init__(self, w, h):
        super().__init__(w, h)
        self.k, self.ox, self.oy = 1.0, 0.0, 0.0

    def at(self, k, ox, oy):
        self.k, self.ox, self.oy = k, ox, oy
        return self

    def shape(self, inside, rgb, samples=4):
        k, ox, oy = self.k, self.ox, self.oy
        x0, y0 = max(0, int(ox)), max(0, int(oy))
        x1, y1 = min(self.w, int(ox + 32 * k) + 2), min(self.h, int(oy + 32 * k) + 2)
        for y in range(y0, y1):
            for x in range(x0, x1):
                hits = 0
                for sy in range(samples):
                    for sx in range(samples):
                        if inside((x + (sx + 0.5) / samples - ox) / k, (y + (sy + 0.5) / samples - oy) / k):
                            hits += 1
                if hits:
                    self.blend(x, y, rgb, hits / samples ** 2)


def plate(c, lit, radius=12):
    """The entry's ground: a rounded rectangle over the whole image."""
    w, h = c.w, c.h
    edge, fill = (GOLD, PLATE_LIT) if lit else (PLATE_EDGE, PLATE)

    def rounded(inset):
        r = max(radius - inset, 1)
        a0, b0, a1, b1 = 1 + inset, 1 + inset, w - 1 - inset, h - 1 - inset

        def inside(x, y):
            if not (a0 <= x <= a1 and b0 <= y <= b1):
                return False
            cx = min(max(x, a0 + r), a1 - r)
            cy = min(max(y, b0 + r), b1 - r)
            return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
        return inside
    c.at(1, 0, 0)
    Canvas.shape(c, rounded(0), edge, samples=3)
    Canvas.shape(c, rounded(3 if lit else 2), fill, samples=3)


# Symbols on the 32-unit grid.
def card(c, x0=3, y0=8, x1=29, y1=26, rgb=(60, 110, 170)):
    c.polygon([(x0 + 2, y0), (x1 - 2, y0), (x1, y0 + 2), (x1, y1 - 2), (x1 - 2, y1), (x0 + 2, y1), (x0, y1 - 2),
               (x0, y0 + 2)], rgb)
    c.rect(x0 + 3, y0 + 5, x0 + 9, y0 + 10, GOLD)
    c.rect(x0 + 5.5, y0 + 5, x0 + 6.5, y0 + 10, (170, 125, 20))
    c.rect(x0 + 12, y0 + 12, x1 - 3, y0 + 13.5, (190, 205, 230))


def padlock(c, cx=16, cy=20, open_=False, rgb=GOLD):
    if open_:
        c.line([(cx - 5, cy - 3), (cx - 5, cy - 8), (cx - 3, cy - 11), (cx + 3, cy - 11), (cx + 5, cy - 8),
                (cx + 5, cy - 6)], 2.5, GREY)
        c.line([(cx - 5, cy - 3), (cx - 5, cy - 8)], 2.5, GREY)
    else:
        c.line([(cx - 5, cy - 3), (cx - 5, cy - 8), (cx - 3, cy - 11), (cx + 3, cy - 11), (cx + 5, cy - 8),
                (cx + 5, cy - 3)], 2.5, GREY)
    c.rect(cx - 7, cy - 3, cx + 7, cy + 8, rgb)
    c.circle(cx, cy + 1.5, 1.8, DARK)
    c.rect(cx - 0.7, cy + 2, cx + 0.7, cy + 5.5, DARK)


def keypad(c, x0=4, y0=4, step=6, rgb=DARK):
    for row in range(3):
        for col in range(3):
            c.circle(x0 + 2 + col * step, y0 + 2 + row * step, 2, rgb)


def arrows(c, cx=23, cy=23, r=6, rgb=GREEN):
    c.ring(cx, cy, r, 2, rgb)
    c.rect(cx - r - 2, cy - 1, cx - r + 2, cy + 1, PLATE)  # a gap where the head goes
    c.polygon([(cx - r - 3.5, cy - 1), (cx - r + 3.5, cy - 1), (cx - r, cy + 4)], rgb)


def key(c, rgb=ORANGE):
    c.ring(10, 22, 4.5, 2.5, rgb)
    c.line([(13.5, 18.5), (27, 5)], 2.5, rgb)
    c.line([(23, 9), (26.5, 12.5)], 2.5, rgb)
    c.line([(20, 12), (22.5, 14.5)], 2.5, rgb)


def info_sign(c, cx=16, cy=16, r=13, rgb=BLUE):
    c.circle(cx, cy, r, rgb)
    c.circle(cx, cy - r * 0.45, r * 0.14, WHITE)
    c.rect(cx - r * 0.11, cy - r * 0.15, cx + r * 0.11, cy + r * 0.6, WHITE)


def globe(c, cx=16, cy=16, r=12, rgb=(40, 120, 170)):
    c.circle(cx, cy, r, rgb)
    c.ring(cx, cy, r, 1.2, (20, 70, 110))
    c.shape(lambda x, y: abs(((x - cx) / (r * 0.45)) ** 2 + ((y - cy) / r) ** 2 - 1) < 0.12, (200, 230, 245))
    c.rect(cx - r, cy - 0.5, cx + r, cy + 0.5, (200, 230, 245))
    c.rect(cx - 0.5, cy - r, cx + 0.5, cy + r, (200, 230, 245))


def gear(c, cx=16, cy=16, r=11, rgb=GREY):
    teeth = 8
    pts = []
    for i in range(teeth * 4):
        a = 2 * math.pi * i / (teeth * 4)
        rr = r if (i % 4) in (0, 1) else r - 3
        pts.append((cx + rr * math.cos(a), cy + rr * math.sin(a)))
    c.polygon(pts, rgb)
    c.circle(cx, cy, 3.5, PLATE)


def building(c):
    c.polygon([(3, 11), (16, 3), (29, 11)], EDGE)
    for x in (6, 11.5, 17, 22.5):
        c.rect(x, 13, x + 3, 25, (200, 200, 205))
    c.rect(4, 11, 28, 13, EDGE)
    c.rect(3, 25, 29, 28, EDGE)


def book(c):
    c.polygon([(16, 8), (4, 5), (4, 26), (16, 29)], (60, 120, 80))
    c.polygon([(16, 8), (28, 5), (28, 26), (16, 29)], (75, 140, 95))
    c.polygon([(16, 10), (6, 7.5), (6, 24.5), (16, 27)], WHITE)
    c.polygon([(16, 10), (26, 7.5), (26, 24.5), (16, 27)], (240, 240, 235))
    for i in range(3):
        c.line([(8, 12 + i * 4), (14, 13.5 + i * 4)], 0.9, (170, 175, 185))
        c.line([(18, 13.5 + i * 4), (24, 12 + i * 4)], 0.9, (170, 175, 185))


def reader(c):
    c.polygon([(3, 18), (29, 18), (27, 28), (5, 28)], DARK)
    c.rect(6, 20, 26, 21.5, (20, 20, 20))
    card(c, 7, 3, 25, 20)
    c.circle(24, 25, 1.3, GREEN)


def proxy(c):
    for (x, y) in ((6, 8), (26, 8), (16, 25)):
        c.line([(16, 15), (x, y)], 1.8, EDGE)
    c.circle(16, 15, 5, BLUE)
    for (x, y) in ((6, 8), (26, 8), (16, 25)):
        c.circle(x, y, 3.5, GREEN)


def token(c):
    """The USB token, upright: metal plug at the top, key ring at the bottom."""
    c.rect(11, 0, 21, 6, (190, 190, 195))
    c.rect(13, 2, 15, 4, (120, 120, 125))
    c.rect(17, 2, 19, 4, (120, 120, 125))
    c.polygon([(9, 6), (23, 6), (24, 8), (24, 28), (22, 30), (10, 30), (8, 28), (8, 8)], (35, 70, 140))
    c.rect(12, 11, 20, 13, (120, 160, 220))
    c.circle(16, 24, 2, (90, 220, 120))


SYMBOLS = {
    "orvo": lambda c: (mi.page(c), mi.pen(c)),
    "registro-imprese": building,
    "gestione-carta": lambda c: card(c),
    "utility": gear,
    "informazioni": info_sign,
    "selezione_lettore": reader,
    "verifica-certificati": lambda c: (mi.page(c), mi.seal(c, 16, 13, 7)),
    "cambio-pin": lambda c: (keypad(c), arrows(c)),
    "sblocco-pin": lambda c: padlock(c, open_=True, rgb=GREEN),
    "cambio-puk": lambda c: (keypad(c, rgb=RED), key(c)),
    "secondo-pin": lambda c: (keypad(c, rgb=BLUE), mi.pen(c, GREEN)),
    "info-carta": lambda c: (card(c, 2, 4, 26, 20), info_sign(c, 23, 23, 7)),
    "informazioni-cns": globe,
    "guida": book,
    "cifra": lambda c: (mi.page(c, 3, 2, 20, 29), padlock(c, 21, 19)),
    "decifra": lambda c: (mi.page(c, 3, 2, 20, 29), padlock(c, 21, 19, open_=True, rgb=GREEN)),
    "proxy": proxy,
    "selfcheck": lambda c: (mi.lens(c), mi.tick(c, GREEN, 3)),
}

# The right column's small images: symbol only, on a transparent ground.
SMALL = {
    "blocca-finestra.png": (31, 31, lambda c: padlock(c, 16, 18, open_=False, rgb=GREY)),
    "sblocca-finestra.png": (31, 31, lambda c: padlock(c, 16, 18, open_=True, rgb=GOLD)),
    "minimize.png": (26, 31, lambda c: c.rect(6, 22, 26, 26, DARK)),
    "chiudi.png": (26, 31, lambda c: mi.cross(c, RED, 4)),
    "info.png": (26, 31, lambda c: info_sign(c, 16, 16, 12)),
}


def entry(name, w, h, lit):
    c = Scaled(w, h)
    plate(c, lit)
    k = min(w - 20, h - 40) / 32.0
    c.at(k, (w - 32 * k) / 2, (h - 32 * k) / 2)
    SYMBOLS[name](c)
    return c


def small(w, h, draw):
    c = Scaled(w, h)
    k = min(w, h) / 32.0
    c.at(k, (w - 32 * k) / 2, (h - 32 * k) / 2)
    draw(c)
    return c


def background(w, h):
    """A soft vertical gradient with a darker band along the top row's foot."""
    c = Canvas(w, h)
    top, bottom = (214, 224, 238), (246, 248, 252)
    for y in range(h):
        t = y / max(h - 1, 1)
        rgb = tuple(int(a + (b - a) * t) for a, b in zip(top, bottom))
        if 146 <= y <= 149:
            rgb = (170, 185, 210)
        row = [rgb + (255,)] * w
        c.px[y] = row
    return c


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "images")
    os.makedirs(out, exist_ok=True)

    def save(name, canvas):
        with open(os.path.join(out, name), "wb") as f:
            f.write(canvas.png())

    top_row = ("orvo", "registro-imprese", "gestione-carta", "utility", "informazioni")
    for name in SYMBOLS:
        w, h = (111, 161) if name in top_row else (90, 130)
        save(name + ".png", entry(name, w, h, False))
        save(name + "_roll_over.png", entry(name, w, h, True))
    t = Scaled(61, 161)
    t.at(1.7, (61 - 32 * 1.7) / 2, 40)
    token(t)
    save("token.png", t)
    for name, (w, h, draw) in SMALL.items():
        save(name, small(w, h, draw))
    save("sfondo730x150.png", background(730, 150))
    save("sfondo730x290.png", background(730, 290))


if __name__ == "__main__":
    main()
