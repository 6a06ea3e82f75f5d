#!/usr/bin/env python3
"""Draws the image files of the sample cameras and writes the raw 3D frames.

2D scenes are drawn here and encoded with cjpeg (Debian package libjpeg-turbo-progs);
the BMP files and the raw 3D frames with their chunk trailers are written by this script.
Run it from anywhere; it rewrites the image folders under VirtualCamera/Cameras/ beside it.
"""

import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from setup_model import CAMERAS, PFNC, TL_CXP, TL_GIGE, TL_USB3  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
JPEG_QUALITY = 85

# Chunk IDs of the raw 3D frame trailer.
CHUNK_MARKER = 0x617D18DB
CHUNK_REGION = 0xA5A50109
CHUNK_REGION_BE = 0xA5A50009
CHUNK_WIDTH, CHUNK_HEIGHT, CHUNK_OFFSET_X, CHUNK_OFFSET_Y, CHUNK_PIXEL_FORMAT = (
    0xA5A5010A, 0xA5A5010B, 0xA5A5010C, 0xA5A5010D, 0xA5A5010E)
CHUNK_WIDTH_3D, CHUNK_HEIGHT_3D = 0xA5A53D01, 0xA5A53D02

# A 5 x 7 font for labels: each glyph is seven rows of five bits, the top row first.
FONT = {
    "0": (14, 17, 19, 21, 25, 17, 14), "1": (4, 12, 4, 4, 4, 4, 14), "2": (14, 17, 1, 2, 4, 8, 31),
    "3": (31, 2, 4, 2, 1, 17, 14), "4": (2, 6, 10, 18, 31, 2, 2), "5": (31, 16, 30, 1, 1, 17, 14),
    "6": (6, 8, 16, 30, 17, 17, 14), "7": (31, 1, 2, 4, 8, 8, 8), "8": (14, 17, 17, 14, 17, 17, 14),
    "9": (14, 17, 17, 15, 1, 2, 12), "A": (14, 17, 17, 31, 17, 17, 17), "B": (30, 17, 17, 30, 17, 17, 30),
    "C": (14, 17, 16, 16, 16, 17, 14), "D": (28, 18, 17, 17, 17, 18, 28), "E": (31, 16, 16, 30, 16, 16, 31),
    "F": (31, 16, 16, 30, 16, 16, 16), "G": (14, 17, 16, 23, 17, 17, 15), "H": (17, 17, 17, 31, 17, 17, 17),
    "I": (14, 4, 4, 4, 4, 4, 14), "J": (7, 2, 2, 2, 2, 18, 12), "K": (17, 18, 20, 24, 20, 18, 17),
    "L": (16, 16, 16, 16, 16, 16, 31), "M": (17, 27, 21, 21, 17, 17, 17), "N": (17, 17, 25, 21, 19, 17, 17),
    "O": (14, 17, 17, 17, 17, 17, 14), "P": (30, 17, 17, 30, 16, 16, 16), "Q": (14, 17, 17, 17, 21, 18, 13),
    "R": (30, 17, 17, 30, 20, 18, 17), "S": (15, 16, 16, 14, 1, 1, 30), "T": (31, 4, 4, 4, 4, 4, 4),
    "U": (17, 17, 17, 17, 17, 17, 14), "V": (17, 17, 17, 17, 17, 10, 4), "W": (17, 17, 17, 21, 21, 21, 10),
    "X": (17, 17, 10, 4, 10, 17, 17), "Y": (17, 17, 17, 10, 4, 4, 4), "Z": (31, 1, 2, 4, 8, 16, 31),
    "-": (0, 0, 0, 31, 0, 0, 0), ".": (0, 0, 0, 0, 0, 12, 12), " ": (0, 0, 0, 0, 0, 0, 0),
    "/": (1, 1, 2, 4, 8, 16, 16), ":": (0, 12, 12, 0, 12, 12, 0),
}


class Canvas:
    """An RGB raster with a few drawing operations; colours are (r, g, b) tuples."""

    def __init__(self, width, height, colour=(0, 0, 0)):
        self.w, self.h = width, height
        self.px = bytearray(bytes(colour) * (width * height))

    def rect(self, x0, y0, x1, y1, colour):
        x0, x1 = max(0, int(x0)), min(self.w, int(x1))
        if x0 >= x1:
            return
        span = bytes(colour) * (x1 - x0)
        for y in range(max(0, int(y0)), min(self.h, int(y1))):
            start = (y * self.w + x0) * 3
            self.px[start:start + len(span)] = span

    def ellipse(self, cx, cy, rx, ry, colour):
        for y in range(max(0, int(cy - ry)), min(self.h, int(cy + ry) + 1)):
            t = 1 - ((y + 0.5 - cy) / ry) ** 2
            if t > 0:
                half = rx * math.sqrt(t)
                self.rect(cx - half, y, cx + half, y + 1, colour)

    def disc(self, cx, cy, r, colour):
        self.ellipse(cx, cy, r, r, colour)

    def polygon(self, points, colour):
        ys = [p[1] for p in points]
        for y in range(max(0, int(min(ys))), min(self.h, int(max(ys)) + 1)):
            yc, xs = y + 0.5, []
            for (xa, ya), (xb, yb) in zip(points, points[1:] + points[:1]):
                if (ya <= yc < yb) or (yb <= yc < ya):
                    xs.append(xa + (yc - ya) * (xb - xa) / (yb - ya))
            xs.sort()
            for a, b in zip(xs[0::2], xs[1::2]):
                self.rect(round(a), y, round(b), y + 1, colour)

    def line(self, x0, y0, x1, y1, width, colour):
        dx, dy = x1 - x0, y1 - y0
        length = math.hypot(dx, dy) or 1
        nx, ny = -dy / length * width / 2, dx / length * width / 2
        self.polygon([(x0 + nx, y0 + ny), (x1 + nx, y1 + ny), (x1 - nx, y1 - ny), (x0 - nx, y0 - ny)], colour)

    def text(self, x, y, text, scale, colour):
        for i, ch in enumerate(text.upper()):
            rows = FONT.get(ch, FONT[" "])
            for r, bits in enumerate(rows):
                for c in range(5):
                    if bits & (16 >> c):
                        gx = x + (i * 6 + c) * scale
                        self.rect(gx, y + r * scale, gx + scale, y + (r + 1) * scale, colour)

    def shade(self, function):
        """Multiplies every pixel by function(x, y), for lighting fall-off."""
        for y in range(self.h):
            row = y * self.w * 3
            for x in range(self.w):
                f = function(x, y)
                i = row + x * 3
                self.px[i] = min(255, int(self.px[i] * f))
                self.px[i + 1] = min(255, int(self.px[i + 1] * f))
                self.px[i + 2] = min(255, int(self.px[i + 2] * f))

    def grey(self):
        px, out = self.px, bytearray(self.w * self.h)
        for i in range(self.w * self.h):
            out[i] = (299 * px[3 * i] + 587 * px[3 * i + 1] + 114 * px[3 * i + 2] + 500) // 1000
        return bytes(out)


def vignette(w, h, strength):
    cx, cy, r2 = w / 2, h / 2, (w / 2) ** 2 + (h / 2) ** 2
    return lambda x, y: 1.0 - strength * ((x - cx) ** 2 + (y - cy) ** 2) / r2


def barcode(c, x, y, height, pattern, module):
    for i, bit in enumerate(pattern):
        if bit == "1":
            c.rect(x + i * module, y, x + (i + 1) * module, y + height, (20, 20, 20))


def parts_tray(w, h, serial):
    """Machined parts and a labelled board on a conveyor belt."""
    s = w / 640
    c = Canvas(w, h, (92, 96, 100))
    for y in range(0, h, int(40 * s)):
        c.rect(0, y, w, y + 2, (70, 73, 76))
    c.rect(0, 0, w, int(28 * s), (50, 52, 55))
    c.rect(0, h - int(28 * s), w, h, (50, 52, 55))
    for i in range(6):
        cx, cy = (70 + i * 60) * s, 110 * s
        c.polygon([(cx + 24 * s * math.cos(a), cy + 24 * s * math.sin(a))
                   for a in (math.pi / 3 * k + 0.2 * i for k in range(6))], (168, 170, 172))
        c.disc(cx, cy, 11 * s, (60, 62, 64))
    for i in range(4):
        cx, cy = (440 + (i % 2) * 70) * s, (90 + (i // 2) * 70) * s
        c.disc(cx, cy, 27 * s, (200, 178, 92))
        c.disc(cx, cy, 12 * s, (92, 96, 100))
    bx, by = 60 * s, 200 * s
    c.rect(bx, by, bx + 300 * s, by + 190 * s, (26, 110, 54))
    for k in range(7):
        c.line(bx + 20 * s, by + (25 + k * 22) * s, bx + 280 * s, by + (25 + k * 22) * s, 2 * s, (190, 160, 60))
    c.rect(bx + 40 * s, by + 50 * s, bx + 130 * s, by + 140 * s, (24, 24, 26))
    for k in range(8):
        for side in (0, 1):
            px = bx + (30 if side == 0 else 130) * s
            c.rect(px, by + (56 + k * 11) * s, px + 10 * s, by + (61 + k * 11) * s, (200, 200, 205))
    c.text(bx + 46 * s, by + 90 * s, "ZT-01", max(1, int(2 * s)), (200, 200, 200))
    c.rect(bx + 170 * s, by + 40 * s, bx + 270 * s, by + 100 * s, (200, 40, 36))
    for k in range(6):
        c.rect(bx + (178 + k * 15) * s, by + 52 * s, bx + (186 + k * 15) * s, by + 88 * s, (240, 220, 120))
    for k in range(3):
        c.disc(bx + (190 + k * 35) * s, by + 150 * s, 13 * s, (40, 70, 170))
    lx, ly = 400 * s, 240 * s
    c.rect(lx, ly, lx + 200 * s, ly + 150 * s, (236, 236, 230))
    c.text(lx + 12 * s, ly + 12 * s, "LOT " + serial[-4:], max(1, int(3 * s)), (30, 30, 30))
    c.text(lx + 12 * s, ly + 42 * s, "QTY 0250", max(1, int(2 * s)), (30, 30, 30))
    barcode(c, lx + 14 * s, ly + 70 * s, 60 * s,
            "1011000101101110100110101100011010111011000101001101101", max(1, int(3 * s)))
    c.line(560 * s, 60 * s, 620 * s, 180 * s, 9 * s, (30, 60, 200))
    c.disc(610 * s, 430 * s, 12 * s, (235, 235, 235))
    c.rect(598 * s, 428 * s, 622 * s, 432 * s, (20, 20, 20))
    c.rect(608 * s, 418 * s, 612 * s, 442 * s, (20, 20, 20))
    c.shade(vignette(w, h, 0.35))
    return c


CHART_COLOURS = [
    (115, 82, 68), (194, 150, 130), (98, 122, 157), (87, 108, 67), (133, 128, 177), (103, 189, 170),
    (214, 126, 44), (80, 91, 166), (193, 90, 99), (94, 60, 108), (157, 188, 64), (224, 163, 46),
    (56, 61, 150), (70, 148, 73), (175, 54, 60), (231, 199, 31), (187, 86, 149), (8, 133, 161),
    (243, 243, 242), (200, 200, 200), (160, 160, 160), (122, 122, 121), (85, 85, 85), (52, 52, 52)]


def colour_chart(w, h, serial):
    """A 6 x 4 colour patch chart, a grey wedge and a slanted-edge target."""
    s = w / 640
    c = Canvas(w, h, (38, 38, 40))
    patch, gap, x0, y0 = 70 * s, 10 * s, 40 * s, 40 * s
    c.rect(x0 - gap, y0 - gap, x0 + 6 * (patch + gap), y0 + 4 * (patch + gap), (12, 12, 12))
    for i, colour in enumerate(CHART_COLOURS):
        x, y = x0 + (i % 6) * (patch + gap), y0 + (i // 6) * (patch + gap)
        c.rect(x, y, x + patch, y + patch, colour)
    for k in range(16):
        v = k * 17
        c.rect(x0 + k * 30 * s, 390 * s, x0 + (k + 1) * 30 * s, 440 * s, (v, v, v))
    c.rect(530 * s, 40 * s, 620 * s, 360 * s, (235, 235, 235))
    cx, cy, half, a = 575 * s, 130 * s, 30 * s, math.radians(5)
    c.polygon([(cx + half * (math.cos(a) * dx - math.sin(a) * dy), cy + half * (math.sin(a) * dx + math.cos(a) * dy))
               for dx, dy in ((-1, -1), (1, -1), (1, 1), (-1, 1))], (20, 20, 20))
    for k in range(5):
        c.rect(545 * s, (200 + k * 24) * s, 605 * s, (210 + k * 24) * s, (20, 20, 20))
    c.text(40 * s, 455 * s, "ZTFG " + serial, max(1, int(2 * s)), (210, 210, 210))
    c.shade(vignette(w, h, 0.2))
    return c


def pcb_board(w, h, serial):
    """A populated circuit board under ring light."""
    s = w / 640
    c = Canvas(w, h, (18, 84, 40))
    for k in range(16):
        y = (30 + k * 30) * s
        c.line(20 * s, y, w - 20 * s, y + 10 * s, 3 * s, (168, 140, 62))
    for k in range(10):
        x = (40 + k * 60) * s
        c.line(x, 20 * s, x + 10 * s, h - 20 * s, 3 * s, (168, 140, 62))
    for i, (x, y, cw, ch) in enumerate(((80, 80, 150, 110), (330, 70, 110, 110), (480, 260, 120, 80),
                                        (90, 300, 90, 140))):
        x, y, cw, ch = x * s, y * s, cw * s, ch * s
        c.rect(x - 6 * s, y - 6 * s, x + cw + 6 * s, y + ch + 6 * s, (200, 200, 205))
        c.rect(x, y, x + cw, y + ch, (28, 28, 30))
        c.text(x + 8 * s, y + 8 * s, f"U{i + 1}", max(1, int(2 * s)), (170, 170, 170))
        c.disc(x + cw - 12 * s, y + ch - 12 * s, 4 * s, (60, 60, 64))
    for k in range(12):
        x, y = (260 + (k % 6) * 40) * s, (300 + (k // 6) * 70) * s
        c.rect(x, y, x + 22 * s, y + 12 * s, (150, 110, 60) if k % 3 else (40, 40, 180))
        c.rect(x - 4 * s, y, x, y + 12 * s, (220, 220, 225))
        c.rect(x + 22 * s, y, x + 26 * s, y + 12 * s, (220, 220, 225))
    for k in range(6):
        c.disc((520 + (k % 3) * 36) * s, (80 + (k // 3) * 40) * s, 14 * s, (90, 90, 96))
        c.disc((520 + (k % 3) * 36) * s, (80 + (k // 3) * 40) * s, 6 * s, (18, 84, 40))
    c.disc(30 * s, 30 * s, 10 * s, (220, 200, 120))
    c.disc(w - 30 * s, h - 30 * s, 10 * s, (220, 200, 120))
    c.text(330 * s, 210 * s, "REV B " + serial[-4:], max(1, int(2 * s)), (235, 235, 235))
    c.shade(vignette(w, h, 0.3))
    return c


def bottle_caps(w, h, serial):
    """Coloured caps on bottles seen from above on a filling line."""
    s = w / 640
    c = Canvas(w, h, (170, 172, 168))
    c.rect(0, 0, w, 40 * s, (120, 122, 118))
    c.rect(0, h - 40 * s, w, h, (120, 122, 118))
    colours = [(200, 30, 30), (30, 120, 200), (240, 200, 20), (30, 160, 70), (240, 240, 240), (130, 40, 160)]
    for row in range(3):
        for col in range(5):
            cx, cy = (80 + col * 120) * s, (110 + row * 145) * s
            if (row, col) == (1, 3):
                c.disc(cx, cy, 46 * s, (60, 90, 110))
                continue
            colour = colours[(row * 5 + col) % len(colours)]
            c.disc(cx, cy, 48 * s, tuple(max(0, v - 50) for v in colour))
            c.disc(cx, cy, 42 * s, colour)
            for k in range(24):
                a = 2 * math.pi * k / 24
                c.disc(cx + 45 * s * math.cos(a), cy + 45 * s * math.sin(a), 3 * s, tuple(max(0, v - 70) for v in colour))
            c.disc(cx - 12 * s, cy - 14 * s, 9 * s, tuple(min(255, v + 60) for v in colour))
    c.text(20 * s, h - 30 * s, "LINE 3 " + serial, max(1, int(2 * s)), (240, 240, 240))
    c.shade(vignette(w, h, 0.25))
    return c


def machined_flange(w, h, serial):
    """A bright machined flange with bolt holes, back-lit from below."""
    s = w / 512
    c = Canvas(w, h, (30, 30, 30))
    cx, cy = w / 2, h / 2
    for r in range(int(170 * s), 0, -2):
        v = 110 + int(110 * (1 - r / (170 * s)))
        c.disc(cx, cy, r, (v, v, v))
    c.disc(cx, cy, 70 * s, (240, 240, 240))
    c.disc(cx, cy, 48 * s, (14, 14, 14))
    for k in range(8):
        a = 2 * math.pi * k / 8
        c.disc(cx + 120 * s * math.cos(a), cy + 120 * s * math.sin(a), 14 * s, (14, 14, 14))
    c.rect(cx + 150 * s, cy - 6 * s, cx + 175 * s, cy + 6 * s, (14, 14, 14))
    c.line(cx - 160 * s, cy + 140 * s, cx - 40 * s, cy + 170 * s, 3 * s, (200, 200, 200))
    c.text(10 * s, 10 * s, serial, max(1, int(2 * s)), (200, 200, 200))
    c.shade(vignette(w, h, 0.3))
    return c


def resolution_chart(w, h, serial):
    """Bar groups of rising frequency, a star and grey steps, as a printed test chart."""
    s = w / 512
    c = Canvas(w, h, (225, 225, 222))
    for g, period in enumerate((14, 10, 7, 5, 3, 2)):
        period = max(2, round(period * s))
        x0, y0 = (20 + g * 80) * s, 30 * s
        for k in range(5):
            c.rect(x0 + k * period, y0, x0 + k * period + period / 2, y0 + 90 * s, (20, 20, 20))
            c.rect(x0, y0 + 110 * s + k * period, x0 + 60 * s, y0 + 110 * s + k * period + period / 2, (20, 20, 20))
    cx, cy, r = 380 * s, 270 * s, 90 * s
    for k in range(36):
        a0, a1 = 2 * math.pi * k / 36, 2 * math.pi * (k + 0.5) / 36
        c.polygon([(cx, cy), (cx + r * math.cos(a0), cy + r * math.sin(a0)), (cx + r * math.cos(a1), cy + r * math.sin(a1))],
                  (20, 20, 20))
    for k in range(10):
        v = 20 + k * 22
        c.rect((20 + k * 24) * s, 300 * s, (44 + k * 24) * s, 360 * s, (v, v, v))
    c.text(20 * s, 250 * s, "ZTFG CHART " + serial[-4:], max(1, int(2 * s)), (20, 20, 20))
    return c


# ---- writers ---------------------------------------------------------------------------

def write_jpeg(path, w, h, data, grey, workdir):
    raw = os.path.join(workdir, "frame.pgm" if grey else "frame.ppm")
    with open(raw, "wb") as f:
        f.write(b"%s\n%d %d\n255\n" % (b"P5" if grey else b"P6", w, h))
        f.write(data)
    with open(path, "wb") as out:
        subprocess.run(["cjpeg", "-quality", str(JPEG_QUALITY), "-optimize", raw], stdout=out, check=True)


def write_bmp_grey(path, w, h, data):
    stride = (w + 3) // 4 * 4
    pixels = b"".join(data[y * w:(y + 1) * w] + bytes(stride - w) for y in range(h - 1, -1, -1))
    palette = b"".join(bytes((i, i, i, 0)) for i in range(256))
    offset = 14 + 40 + len(palette)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 8, 0, len(pixels), 2835, 2835, 256, 0)
    with open(path, "wb") as f:
        f.write(header + info + palette + pixels)


def trailer(image, chunks):
    """The raw 3D frame: image bytes, marker with the image length, then each chunk's data,
    ID and length (all little-endian)."""
    out = bytearray(image) + struct.pack("<II", CHUNK_MARKER, len(image))
    for chunk_id, data in chunks:
        out += data + struct.pack("<II", chunk_id, len(data))
    return bytes(out)


def region_record(ox, oy, w, h, twelve_bit):
    if not twelve_bit:
        assert ox % 2 == 0 and w % 2 == 0
        return bytes((ox & 0xFE | 1, ox >> 8, oy & 0xFF, oy >> 8, w & 0xFE, w >> 8, h & 0xFF, h >> 8))
    assert ox % 2 == 0
    return bytes((ox & 0xFF, (ox >> 8) & 0x0F | (oy & 0x0F) << 4, (oy >> 4) & 0xFF, 0,
                  w & 0xFF, (w >> 8) & 0x0F | (h & 0x0F) << 4, (h >> 4) & 0xFF, (h >> 12) & 0x0F))


def u32(value):
    return struct.pack("<I", value)


def height_map(w, h, shift):
    """Heights in millimetres above the belt of a few boxes, a cylinder and a dome."""
    heights = [[0.0] * w for _ in range(h)]
    boxes = [(40 + shift, 40, 110 + shift, 120, 20.0), (150 + shift, 130, 230 + shift, 200, 35.0)]
    for x0, y0, x1, y1, z in boxes:
        for y in range(max(0, y0), min(h, y1)):
            for x in range(max(0, x0), min(w, x1)):
                heights[y][x] = z
    for y in range(h):
        for x in range(w):
            d = math.hypot(x - (250 - shift), y - 70)
            if d < 45:
                heights[y][x] = max(heights[y][x], 30.0 * math.sqrt(1 - (d / 45) ** 2))
            if 170 <= x - shift // 2 < 300 and 210 <= y < 232:
                heights[y][x] = max(heights[y][x], 11.0 * math.sqrt(max(0.0, 1 - ((y - 221) / 11) ** 2)))
    return heights, boxes


def range_image(w, h, shift):
    """Coord3D_C16: raw = (z - 100 mm) / 0.01 mm for a belt at 300 mm and objects on it;
    0 (invalid) in the laser shadow behind each box."""
    heights, boxes = height_map(w, h, shift)
    out = bytearray()
    for y in range(h):
        for x in range(w):
            z = 300.0 - 0.02 * y + heights[y][x]
            shadow = any(x1 <= x < x1 + int(z0 / 5) and y0 <= y < y1 for x0, y0, x1, y1, z0 in boxes)
            out += struct.pack("<H", 0 if shadow else int((z - 100.0) / 0.01))
    return bytes(out)


def depth_image(w, h, shift):
    """Coord3D_C16 distance from the sensor (at 400 mm above the belt) in 0.01 mm."""
    heights, _ = height_map(w, h, shift)
    return b"".join(struct.pack("<H", int((400.0 - heights[y][x]) / 0.01)) for y in range(h) for x in range(w))


def origin_image(w, h):
    """Mono8 sensor image of the laser line across the first box and the dome."""
    heights, _ = height_map(w, h, 0)
    out = bytearray(w * h)
    for x in range(w):
        centre = h * 0.7 - 3.0 * heights[80][x]
        for y in range(h):
            d = abs(y - centre)
            out[y * w + x] = 12 + (int(240 * math.exp(-(d / 1.6) ** 2)) if d < 8 else 0)
    return bytes(out)


def intensity_image(w, h):
    """Mono8 intensity image of the scene under the sensor's own light: objects brighter
    with height, a printed grid on the belt."""
    heights, _ = height_map(w, h, 0)
    out = bytearray(w * h)
    for y in range(h):
        for x in range(w):
            z = heights[y][x]
            belt = 70 if (x % 32 == 0 or y % 32 == 0) else 90
            out[y * w + x] = min(255, 90 + int(4.5 * z)) if z > 0 else belt
    return bytes(out)


def point_cloud(w, h):
    """Coord3D_ABC16 of a coarse grid: A = (x + 8 mm) / 0.05 mm, B = (y + 6 mm) / 0.05 mm,
    C as in the range image."""
    heights, _ = height_map(320, 240, 0)
    out = bytearray()
    for j in range(h):
        for i in range(w):
            x, y = i * 320 // w, j * 240 // h
            z = 300.0 - 0.02 * y + heights[y][x]
            out += struct.pack("<HHH", x * 2, y * 2, int((z - 100.0) / 0.01))
    return bytes(out)


def colour_image(w, h):
    """RGB8 texture of the scene: a blue belt with its grid, objects tinted from red to
    yellow with height."""
    heights, _ = height_map(w, h, 0)
    out = bytearray()
    for y in range(h):
        for x in range(w):
            z = heights[y][x]
            if z > 0:
                out += bytes((min(255, 150 + int(3 * z)), min(255, 40 + int(6 * z)), 30))
            else:
                out += bytes((40, 60, 90) if (x % 32 == 0 or y % 32 == 0) else (50, 80, 120))
    return bytes(out)


def write_3d_frames(folder, cam):
    w, h = cam["width"], cam["height"]
    c16, abc16, mono8, rgb8 = PFNC["Coord3D_C16"], PFNC["Coord3D_ABC16"], PFNC["Mono8"], PFNC["RGB8"]
    frames = {
        "Range3DImage_000.raw": trailer(range_image(w, h, 0),
                                        [(CHUNK_REGION, region_record(0, 0, w, h, False)),
                                         (CHUNK_PIXEL_FORMAT, u32(c16))]),
        "Range3DImage_001.raw": trailer(range_image(w, h, 24),
                                        [(CHUNK_OFFSET_X, u32(0)), (CHUNK_OFFSET_Y, u32(0)), (CHUNK_WIDTH, u32(w)),
                                         (CHUNK_HEIGHT, u32(h)), (CHUNK_PIXEL_FORMAT, u32(c16))]),
        "Depth_000.raw": trailer(depth_image(w, h, 12),
                                 [(CHUNK_WIDTH_3D, u32(w)), (CHUNK_HEIGHT_3D, u32(h)), (CHUNK_PIXEL_FORMAT, u32(c16))]),
        "Origin_000.raw": trailer(origin_image(w, h),
                                  [(CHUNK_REGION_BE, b"".join(region_record(0, 0, w, h, True)[i:i + 4][::-1]
                                                              for i in (0, 4))),
                                   (CHUNK_PIXEL_FORMAT, u32(mono8))]),
        "PointCloud3D_000.raw": trailer(point_cloud(w // 4, h // 4),
                                        [(CHUNK_WIDTH, u32(w // 4)), (CHUNK_HEIGHT, u32(h // 4)),
                                         (CHUNK_PIXEL_FORMAT, u32(abc16))]),
        "Mono_000.raw": trailer(intensity_image(w, h),
                                [(CHUNK_REGION, region_record(0, 0, w, h, False)), (CHUNK_PIXEL_FORMAT, u32(mono8))]),
        "Color_000.raw": trailer(colour_image(w, h),
                                 [(CHUNK_WIDTH, u32(w)), (CHUNK_HEIGHT, u32(h)), (CHUNK_PIXEL_FORMAT, u32(rgb8))]),
    }
    for name, data in frames.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


SCENES = {TL_GIGE: (parts_tray, colour_chart), TL_CXP: (pcb_board, bottle_caps),
          TL_USB3: (machined_flange, resolution_chart)}
SCENE_NAMES = {parts_tray: "parts_tray", colour_chart: "colour_chart", pcb_board: "pcb_board",
               bottle_caps: "bottle_caps", machined_flange: "machined_flange", resolution_chart: "resolution_chart"}


def main():
    if shutil.which("cjpeg") is None:
        sys.exit("make_images.py: cjpeg is missing (apt-get install libjpeg-turbo-progs)")
    with tempfile.TemporaryDirectory() as workdir:
        for cam in CAMERAS:
            base = os.path.join(HERE, "VirtualCamera", "Cameras", cam["serial"])
            for sub in ("Mono8", "RGB24", "Bayer8", "Chunk"):
                shutil.rmtree(os.path.join(base, sub), ignore_errors=True)
            for sub in cam["folders"]:
                os.makedirs(os.path.join(base, sub))
            if cam["kind"] == "3d":
                write_3d_frames(os.path.join(base, "Chunk"), cam)
                continue
            w, h = cam["width"], cam["height"]
            for number, scene in enumerate(SCENES[cam["tltype"]]):
                canvas = scene(w, h, cam["serial"])
                name = SCENE_NAMES[scene]
                for sub in cam["folders"]:
                    folder = os.path.join(base, sub)
                    if sub == "Mono8" and cam["tltype"] == TL_USB3 and number == 1:
                        write_bmp_grey(os.path.join(folder, name + ".bmp"), w, h, canvas.grey())
                    elif sub == "Mono8":
                        write_jpeg(os.path.join(folder, name + ".jpg"), w, h, canvas.grey(), True, workdir)
                    else:
                        write_jpeg(os.path.join(folder, name + ".jpg"), w, h, bytes(canvas.px), False, workdir)


if __name__ == "__main__":
    main()
