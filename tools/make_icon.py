#!/usr/bin/env python3
"""Draws the application icon (32 x 32, 32-bit colour with alpha) and writes it as a .ico file.

Usage: make_icon.py OUT.ico
The picture: a rounded blue tile with a white upward arrow over a bar (an update going in).
"""
import struct
import sys

SIZE = 32


def pixel(x, y):
    cx, cy = x + 0.5, y + 0.5
    r = 6.0  # corner radius of the tile
    dx = max(r - cx, 0, cx - (SIZE - r))
    dy = max(r - cy, 0, cy - (SIZE - r))
    if dx * dx + dy * dy > r * r:
        return (0, 0, 0, 0)
    # Tile: vertical gradient from light to deep blue.
    t = y / (SIZE - 1)
    blue = (int(0x5B + (0x16 - 0x5B) * t), int(0xA8 + (0x55 - 0xA8) * t), int(0xF0 + (0x94 - 0xF0) * t))
    white = (255, 255, 255)
    # Arrow head: triangle with apex at (16, 5), base from x 7 to 25 at y 15.
    if 5 <= cy <= 15 and abs(cx - 16) <= (cy - 5) * 0.9:
        return white + (255,)
    # Arrow shaft.
    if 15 <= cy <= 22 and 12.5 <= cx <= 19.5:
        return white + (255,)
    # Bar under the arrow.
    if 24 <= cy <= 27 and 7 <= cx <= 25:
        return white + (255,)
    return blue + (255,)


def main():
    rows = []
    for y in reversed(range(SIZE)):  # DIB rows go bottom-up
        row = b""
        for x in range(SIZE):
            r, g, b, a = pixel(x, y)
            row += bytes((b, g, r, a))
        rows.append(row)
    xor = b"".join(rows)
    and_mask = b"\x00" * (SIZE * 4)  # 32 bits per row, all opaque; alpha carries transparency
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    image = header + xor + and_mask
    icondir = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    with open(sys.argv[1], "wb") as f:
        f.write(icondir + entry + image)


if __name__ == "__main__":
    main()
