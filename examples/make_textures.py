#!/usr/bin/env python3
"""Writes the example texture tree below examples/textures: procedural images of our own in TGA, PNG, BMP and DDS.

The images are committed; run this again only to change them. It needs nothing beyond the Python standard library.
"""
import math
import os
import struct
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "textures")


def pixels(width, height, kind, seed):
    """Rows of (r, g, b, a) tuples, top row first."""
    base = [(seed * 67) % 256, (seed * 131 + 80) % 256, (seed * 29 + 160) % 256]
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            if kind == "checker":
                on = ((x * 8 // width) + (y * 8 // height)) % 2
                c = [v if on else 255 - v for v in base]
            elif kind == "gradient":
                t = (x + y) / float(width + height)
                c = [int(v * (1 - t) + (255 - v) * t) for v in base]
            elif kind == "stripes":
                on = (x * 6 // width) % 2
                c = [v if on else v // 3 for v in base]
            elif kind == "rows":
                on = (y * 6 // height) % 2
                c = [v if on else v // 3 for v in base]
            elif kind == "rings":
                d = math.hypot(x - width / 2.0, y - height / 2.0)
                t = 0.5 + 0.5 * math.sin(d / max(width, height) * 25.0)
                c = [int(v * t) for v in base]
            elif kind == "bump":
                h = 0.5 + 0.25 * math.sin(x * 0.7) + 0.25 * math.cos(y * 0.5)
                c = [int(255 * h), int(255 * h), 255]
            else:  # soft lightmap-like blob
                d = math.hypot(x - width / 2.0, y - height / 2.0) / (max(width, height) / 2.0)
                t = max(0.0, 1.0 - d)
                c = [int(40 + 200 * t * v / 255.0) for v in base]
            alpha = 255 if kind != "rings" else int(128 + 127 * (x / max(1, width - 1)))
            row.append((c[0], c[1], c[2], alpha))
        rows.append(row)
    return rows


def write_tga(path, rows):
    height, width = len(rows), len(rows[0])
    header = bytes([0, 0, 2]) + bytes(9) + struct.pack("<HHBB", width, height, 32, 0x28)
    body = bytearray()
    for row in rows:
        for r, g, b, a in row:
            body += bytes([b, g, r, a])
    with open(path, "wb") as f:
        f.write(header + body)


def write_bmp(path, rows):
    height, width = len(rows), len(rows[0])
    stride = (width * 3 + 3) & ~3
    body = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for r, g, b, _ in row:
            line += bytes([b, g, r])
        body += line + bytes(stride - len(line))
    header = b"BM" + struct.pack("<IHHI", 54 + len(body), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + body)


def write_png(path, rows):
    height, width = len(rows), len(rows[0])
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for texel in row:
            raw += bytes(texel)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def write_dds(path, width, height, kind, seed, cube=False):
    levels = []
    w, h = width, height
    while True:
        levels.append((w, h))
        if w == 1 and h == 1:
            break
        w, h = max(1, w // 2), max(1, h // 2)
    flags = 0x1 | 0x2 | 0x4 | 0x8 | 0x1000 | 0x20000
    header = b"DDS " + struct.pack("<7I", 124, flags, height, width, width * 4, 0, len(levels)) + bytes(44)
    header += struct.pack("<8I", 32, 0x41, 0, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
    header += struct.pack("<5I", 0x1000 | 0x8 | 0x400000, 0xFE00 if cube else 0, 0, 0, 0)
    body = bytearray()
    for face in range(6 if cube else 1):
        for w, h in levels:
            for row in pixels(w, h, kind, seed + face):
                for r, g, b, a in row:
                    body += bytes([b, g, r, a])
    with open(path, "wb") as f:
        f.write(header + body)


WRITERS = {"tga": write_tga, "png": write_png, "bmp": write_bmp}

# (path below textures/, width, height, pattern)
TEXTURES = [
    ("props/crate.tga", 64, 64, "checker"),
    ("props/barrel.png", 32, 64, "stripes"),
    ("props/lamp.png", 32, 32, "rings"),
    ("props/sign.bmp", 64, 32, "gradient"),
    ("props/bottle.png", 16, 32, "gradient"),
    ("props/chair.tga", 32, 32, "checker"),
    ("props/table.png", 64, 64, "rings"),
    ("props/book.png", 16, 16, "stripes"),
    ("props/rock_bm.tga", 32, 32, "bump"),
    ("walls/brick_x_.tga", 32, 16, "stripes"),
    ("walls/fence_y_.png", 16, 32, "rows"),
    ("walls/tiles_xy_.png", 16, 16, "checker"),
    ("walls/plaster.png", 128, 64, "gradient"),
    ("walls/stone.tga", 64, 64, "rings"),
    ("ui/button.png", 64, 16, "gradient"),
    ("ui/icon_heart.png", 16, 16, "rings"),
    ("ui/icon_star.png", 16, 16, "checker"),
    ("ui/icon_coin.png", 16, 16, "gradient"),
    ("ui/panel.png", 64, 64, "checker"),
    ("ui/cursor.bmp", 16, 16, "stripes"),
] + [("lightmaps/room_%02d.png" % i, 32 if i % 3 else 64, 32 if i % 2 else 64, "blob") for i in range(14)]

DDS_TEXTURES = [
    ("props/metal.dds", 64, 64, "checker", False),
    ("skies/sky_cube.dds", 16, 16, "gradient", True),
    ("skies/clouds.dds", 64, 32, "rings", False),
]


def main():
    for index, (name, width, height, kind) in enumerate(TEXTURES):
        path = os.path.join(ROOT, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        WRITERS[name.rsplit(".", 1)[1]](path, pixels(width, height, kind, index + 1))
    for index, (name, width, height, kind, cube) in enumerate(DDS_TEXTURES):
        path = os.path.join(ROOT, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        write_dds(path, width, height, kind, 40 + index, cube)
    positions = ['<positions>']
    for i in range(14):
        positions.append('  <light name="room_%02d" position="%d 0 %d"/>' % (i, (i % 4) * 10, (i // 4) * 10))
    positions.append('</positions>')
    with open(os.path.join(ROOT, "lightmaps", "lightmap_positions.xml"), "w") as f:
        f.write("\n".join(positions) + "\n")


if __name__ == "__main__":
    main()
