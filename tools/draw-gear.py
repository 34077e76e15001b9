#!/usr/bin/env python3
"""Draws the program icon, a grey gear wheel, as a 32 x 32 PNG with a 16-colour palette,
as the same picture in a Windows icon file, and as an SVG for scalable use. Run from the repository root: tools/draw-gear.py"""
import math
import struct
import zlib

SIZE = 32
TEETH = 8

# Palette: index 0 transparent, then greys from dark to light, and a dark outline.
PALETTE = [(0, 0, 0)] + [(40 + i * 14, 40 + i * 14, 44 + i * 14) for i in range(15)]


def inside_gear(x, y):
    dx, dy = x - 15.5, y - 15.5
    r = math.hypot(dx, dy)
    a = math.atan2(dy, dx)
    # A tooth spans a third of each period; its tip reaches the outer radius.
    phase = (a * TEETH / (2 * math.pi)) % 1.0
    outer = 15.0 if phase < 0.38 else 11.5
    return 4.5 < r < outer, r, a


def shade(x, y):
    """Palette index for the pixel, 0 outside the gear."""
    samples = []
    for sx in (0.25, 0.75):
        for sy in (0.25, 0.75):
            hit, r, a = inside_gear(x + sx, y + sy)
            if hit:
                samples.append((r, a))
    if not samples:
        return 0
    r, a = samples[0]
    light = 0.5 + 0.35 * math.cos(a + math.pi * 0.75)  # lit from the top left
    if r < 6.0 or len(samples) < 4:
        light *= 0.45  # rim of the hub and the teeth edges
    return max(1, min(15, int(round(1 + light * 14))))


def png(pixels):
    raw = b""
    for row in pixels:
        line = bytearray([0])
        for i in range(0, SIZE, 2):
            line.append((row[i] << 4) | row[i + 1])
        raw += bytes(line)

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 4, 3, 0, 0, 0)
    plte = b"".join(bytes(c) for c in PALETTE)
    trns = bytes([0])
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"PLTE", plte) +
            chunk(b"tRNS", trns) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(pixels):
    """A Windows icon: one 32 x 32 image, 4 bits per pixel, with its transparency mask."""
    colours = b"".join(bytes((b, g, r, 0)) for r, g, b in PALETTE)
    xor = b"".join(bytes((row[i] << 4) | row[i + 1] for i in range(0, SIZE, 2))
                   for row in reversed(pixels))  # bottom-up rows of 16 bytes
    mask = b""
    for row in reversed(pixels):
        bits = 0
        for x in range(SIZE):
            bits = bits << 1 | (1 if row[x] == 0 else 0)
        mask += struct.pack(">I", bits)  # rows of 4 bytes: already 32-bit aligned
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0, len(xor) + len(mask),
                         0, 0, 16, 0)
    image = header + colours + xor + mask
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack(
        "<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 6 + 16)
    return directory + image


def svg():
    points = []
    steps = TEETH * 24
    for i in range(steps):
        a = 2 * math.pi * i / steps
        phase = (a * TEETH / (2 * math.pi)) % 1.0
        r = 15.0 if phase < 0.38 else 11.5
        points.append(f"{16 + r * math.cos(a):.2f},{16 + r * math.sin(a):.2f}")
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">\n'
            '  <defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">'
            '<stop offset="0" stop-color="#d0d0d4"/><stop offset="1" stop-color="#505054"/>'
            '</linearGradient></defs>\n'
            f'  <path fill="url(#g)" stroke="#38383c" stroke-width="0.6" fill-rule="evenodd" '
            f'd="M{" L".join(points)} Z M20.5,16 A4.5,4.5 0 1 0 11.5,16 A4.5,4.5 0 1 0 20.5,16 Z"/>\n'
            '</svg>\n')


if __name__ == "__main__":
    pixels = [[shade(x, y) for x in range(SIZE)] for y in range(SIZE)]
    with open("src/icons/tavlik.png", "wb") as f:
        f.write(png(pixels))
    with open("src/icons/tavlik.ico", "wb") as f:
        f.write(ico(pixels))
    with open("src/icons/tavlik.svg", "w") as f:
        f.write(svg())
