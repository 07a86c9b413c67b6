#!/usr/bin/python3
"""Draws the web interface's pictures: the seventeen file-type icons, the site icon and the
two donation pictures, into asset/icons/ and asset/images/.

Run it again after changing a drawing; the output is committed, so a build needs neither
this script nor Pillow. Needs Debian's python3-pil (the system Python, hence the path above).

    /usr/bin/python3 scripts/make_pictures.py
"""

import io
import struct
import sys
from pathlib import Path

from PIL import Image, ImageDraw

ROOT = Path(__file__).resolve().parent.parent
ICONS = ROOT / "asset" / "icons"
IMAGES = ROOT / "asset" / "images"

# Shapes are drawn this many times larger and scaled down, which smooths their edges.
SCALE = 8

# A small pixel font for the labels, drawn after scaling so that it stays sharp.
GLYPHS = {
    "C": ["111", "100", "100", "100", "111"],
    "D": ["110", "101", "101", "101", "110"],
    "E": ["111", "100", "110", "100", "111"],
    "F": ["111", "100", "110", "100", "100"],
    "H": ["101", "101", "111", "101", "101"],
    "I": ["111", "010", "010", "010", "111"],
    "L": ["100", "100", "100", "100", "111"],
    "M": ["10001", "11011", "10101", "10001", "10001"],
    "N": ["1001", "1101", "1011", "1001", "1001"],
    "O": ["111", "101", "101", "101", "111"],
    "P": ["111", "101", "111", "100", "100"],
    "R": ["110", "101", "110", "101", "101"],
    "S": ["111", "100", "111", "001", "111"],
    "T": ["111", "010", "010", "010", "010"],
    "W": ["10001", "10001", "10101", "11011", "10001"],
    "X": ["101", "101", "010", "101", "101"],
    "?": ["111", "001", "011", "000", "010"],
}


def text_width(text, dot):
    return sum(len(GLYPHS[c][0]) * dot for c in text) + dot * (len(text) - 1)


def draw_text(image, text, centre_x, top, dot, colour):
    draw = ImageDraw.Draw(image)
    x = centre_x - text_width(text, dot) // 2
    for char in text:
        rows = GLYPHS[char]
        for row, bits in enumerate(rows):
            for col, bit in enumerate(bits):
                if bit == "1":
                    left, upper = x + col * dot, top + row * dot
                    draw.rectangle([left, upper, left + dot - 1, upper + dot - 1], fill=colour)
        x += (len(rows[0]) + 1) * dot


def canvas(size):
    return Image.new("RGBA", (size * SCALE, size * SCALE), (0, 0, 0, 0))


def shrink(big, size):
    return big.resize((size, size), Image.LANCZOS)


def page(draw, size, fill="#FFFFFF", edge="#8A8F99"):
    """A sheet of paper with a folded top-right corner, in canvas units."""
    s = SCALE * size / 32
    left, right, top, bottom, fold = 6 * s, 26 * s, 1.5 * s, 30.5 * s, 7 * s
    outline = [(left, top), (right - fold, top), (right, top + fold), (right, bottom),
               (left, bottom)]
    draw.polygon(outline, fill=fill, outline=edge)
    draw.line(outline + [outline[0]], fill=edge, width=max(1, int(s)))
    corner = [(right - fold, top), (right - fold, top + fold), (right, top + fold)]
    draw.polygon(corner, fill="#D9DCE1", outline=edge)
    draw.line(corner, fill=edge, width=max(1, int(s)))


def band(draw, size, colour):
    """The coloured strip that carries a document's type."""
    s = SCALE * size / 32
    draw.rounded_rectangle([2 * s, 16 * s, 30 * s, 28 * s], radius=2 * s, fill=colour)


def labelled(size, colour, label):
    big = canvas(size)
    draw = ImageDraw.Draw(big)
    page(draw, size)
    band(draw, size, colour)
    image = shrink(big, size)
    dot = 2 if size >= 32 else 1
    band_top, band_height = (16 * size) // 32, (12 * size) // 32
    draw_text(image, label, size // 2, band_top + (band_height - 5 * dot + 1) // 2, dot, "#FFFFFF")
    return image


def with_band(size, colour, picture):
    """A page whose strip shows a small drawing instead of letters."""
    big = canvas(size)
    draw = ImageDraw.Draw(big)
    page(draw, size)
    band(draw, size, colour)
    picture(draw, SCALE * size / 32)
    return shrink(big, size)


def note(draw, s):
    white = "#FFFFFF"
    draw.ellipse([9 * s, 22.5 * s, 14 * s, 26.5 * s], fill=white)
    draw.ellipse([18 * s, 21 * s, 23 * s, 25 * s], fill=white)
    draw.rectangle([12.5 * s, 18 * s, 14 * s, 24.5 * s], fill=white)
    draw.rectangle([21.5 * s, 16.5 * s, 23 * s, 23 * s], fill=white)
    draw.polygon([(12.5 * s, 18 * s), (23 * s, 16.5 * s), (23 * s, 19 * s), (12.5 * s, 20.5 * s)],
                 fill=white)


def play(draw, s):
    draw.rectangle([5 * s, 18 * s, 27 * s, 26 * s], outline="#FFFFFF", width=int(s))
    for x in (7, 11, 15, 19, 23):
        draw.rectangle([x * s, 18 * s, (x + 1.5) * s, 19.2 * s], fill="#FFFFFF")
        draw.rectangle([x * s, 24.8 * s, (x + 1.5) * s, 26 * s], fill="#FFFFFF")
    draw.polygon([(14 * s, 19.8 * s), (14 * s, 24.2 * s), (18.5 * s, 22 * s)], fill="#FFFFFF")


def zipper(draw, s):
    for row in range(3):
        y = (18 + row * 3) * s
        draw.rectangle([12 * s, y, 15 * s, y + 1.5 * s], fill="#FFFFFF")
        draw.rectangle([17 * s, y + 1.5 * s, 20 * s, y + 3 * s], fill="#FFFFFF")
    draw.rounded_rectangle([13.5 * s, 26 * s, 18.5 * s, 27.5 * s], radius=s, fill="#FFFFFF")


def picture_icon(size):
    big = canvas(size)
    draw = ImageDraw.Draw(big)
    s = SCALE * size / 32
    draw.rounded_rectangle([2 * s, 5 * s, 30 * s, 27 * s], radius=2.5 * s, fill="#FFFFFF",
                           outline="#8A8F99", width=int(s))
    draw.rectangle([4.5 * s, 7.5 * s, 27.5 * s, 24.5 * s], fill="#CFE8FF")
    draw.ellipse([20 * s, 9.5 * s, 25 * s, 14.5 * s], fill="#F5B301")
    draw.polygon([(4.5 * s, 24.5 * s), (12 * s, 13 * s), (19 * s, 24.5 * s)], fill="#2E8B57")
    draw.polygon([(13 * s, 24.5 * s), (20 * s, 16 * s), (27.5 * s, 24.5 * s)], fill="#3CB371")
    return shrink(big, size)


def folder_icon(size):
    big = canvas(size)
    draw = ImageDraw.Draw(big)
    s = SCALE * size / 32
    draw.rounded_rectangle([2 * s, 6 * s, 14 * s, 12 * s], radius=1.5 * s, fill="#D9A520")
    draw.rounded_rectangle([2 * s, 9 * s, 30 * s, 27 * s], radius=2 * s, fill="#E8B730")
    draw.rounded_rectangle([2 * s, 12 * s, 30 * s, 27 * s], radius=2 * s, fill="#F6CB4A")
    draw.line([(4 * s, 14.5 * s), (28 * s, 14.5 * s)], fill="#FBE08A", width=int(s))
    return shrink(big, size)


def unknown_icon(size):
    big = canvas(size)
    draw = ImageDraw.Draw(big)
    page(draw, size)
    image = shrink(big, size)
    draw_text(image, "?", size // 2, (12 * size) // 32, 2, "#8A8F99")
    return image


def logo():
    """The site icon: a cloud that carries a file upwards, on a blue tile."""
    size = 128
    big = Image.new("RGBA", (size * 4, size * 4), (0, 0, 0, 0))
    draw = ImageDraw.Draw(big)
    k = 4
    top, bottom = (0x1E, 0x88, 0xE5), (0x0D, 0x47, 0xA1)
    gradient = Image.new("RGBA", big.size)
    for y in range(big.height):
        t = y / (big.height - 1)
        colour = tuple(round(a + (b - a) * t) for a, b in zip(top, bottom)) + (255,)
        ImageDraw.Draw(gradient).line([(0, y), (big.width, y)], fill=colour)
    mask = Image.new("L", big.size, 0)
    ImageDraw.Draw(mask).rounded_rectangle([4 * k, 4 * k, 124 * k, 124 * k], radius=26 * k,
                                           fill=255)
    big.paste(gradient, (0, 0), mask)
    white = "#FFFFFF"
    for box in ([22, 52, 62, 92], [44, 30, 92, 78], [74, 48, 108, 82]):
        draw.ellipse([v * k for v in box], fill=white)
    draw.rounded_rectangle([22 * k, 66 * k, 108 * k, 92 * k], radius=13 * k, fill=white)
    blue = "#1565C0"
    draw.polygon([(64 * k, 44 * k), (50 * k, 62 * k), (59 * k, 62 * k), (59 * k, 82 * k),
                  (69 * k, 82 * k), (69 * k, 62 * k), (78 * k, 62 * k)], fill=blue)
    draw.rounded_rectangle([40 * k, 98 * k, 88 * k, 106 * k], radius=4 * k, fill=white)
    return big.resize((size, size), Image.LANCZOS)


def donation_card(colour, seed):
    """A 350 by 420 card where a payment code belongs: coloured head, a framed code area."""
    width, height = 350, 420
    image = Image.new("RGB", (width, height), colour)
    draw = ImageDraw.Draw(image)
    draw.rounded_rectangle([25, 70, 325, 395], radius=14, fill="#FFFFFF")
    # The scan mark in the head: four corner brackets.
    for cx, cy, dx, dy in ((160, 22, 1, 1), (190, 22, -1, 1), (160, 52, 1, -1), (190, 52, -1, -1)):
        draw.line([(cx, cy), (cx + 9 * dx, cy)], fill="#FFFFFF", width=4)
        draw.line([(cx, cy), (cx, cy + 9 * dy)], fill="#FFFFFF", width=4)
    draw.rectangle([168, 35, 182, 39], fill="#FFFFFF")
    # The code area: finder squares in three corners, a light checked field between them.
    left, top, cell, cells = 65, 100, 10, 22
    light = "#E6E8EB"
    state = seed
    for row in range(cells):
        for col in range(cells):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            if state >> 16 & 1:
                x, y = left + col * cell, top + row * cell
                draw.rectangle([x, y, x + cell - 1, y + cell - 1], fill=light)
    for fx, fy in ((0, 0), (cells - 7, 0), (0, cells - 7)):
        x, y = left + fx * cell, top + fy * cell
        draw.rectangle([x - 4, y - 4, x + 7 * cell + 3, y + 7 * cell + 3], fill="#FFFFFF")
        draw.rectangle([x, y, x + 7 * cell - 1, y + 7 * cell - 1], fill=colour)
        draw.rectangle([x + cell, y + cell, x + 6 * cell - 1, y + 6 * cell - 1], fill="#FFFFFF")
        draw.rectangle([x + 2 * cell, y + 2 * cell, x + 5 * cell - 1, y + 5 * cell - 1],
                       fill=colour)
    draw.rounded_rectangle([120, 345, 230, 360], radius=7, fill=colour)
    return image


def ico_bytes(images, png=False):
    """A Windows icon file with one 32-bit BMP image per picture (AND mask from alpha), or
    with `png` one PNG image per picture: the same pixels, a tenth of the bytes for a big
    picture (browsers and Windows since Vista read PNG entries)."""
    header = struct.pack("<HHH", 0, 1, len(images))
    directory, blobs = b"", b""
    offset = 6 + 16 * len(images)
    for image in images:
        image = image.convert("RGBA")
        w, h = image.size
        if png:
            blob = png_bytes(image)
            directory += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(blob),
                                     offset)
            blobs += blob
            offset += len(blob)
            continue
        pixels = image.load()
        rows = []
        for y in reversed(range(h)):
            rows.append(b"".join(struct.pack("BBBB", b, g, r, a)
                                 for r, g, b, a in (pixels[x, y] for x in range(w))))
        stride = ((w + 31) // 32) * 4
        mask_rows = []
        for y in reversed(range(h)):
            bits = bytearray(stride)
            for x in range(w):
                if pixels[x, y][3] == 0:
                    bits[x // 8] |= 0x80 >> (x % 8)
            mask_rows.append(bytes(bits))
        data = b"".join(rows) + b"".join(mask_rows)
        info = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, len(data), 0, 0, 0, 0)
        blob = info + data
        directory += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32, len(blob), offset)
        blobs += blob
        offset += len(blob)
    return header + directory + blobs


TYPES = {
    # name: (colour, label or drawing, also a 16 by 16 image)
    "cer": ("#B8860B", "CER", False),
    "chm": ("#8E44AD", "CHM", False),
    "dll": ("#5F6B7A", "DLL", False),
    "excel": ("#217346", "XLS", True),
    "exe": ("#0F766E", "EXE", False),
    "ini": ("#6D5FA8", "INI", False),
    "pdf": ("#D93025", "PDF", True),
    "ppt": ("#D24726", "PPT", True),
    "txt": ("#6B7280", "TXT", False),
    "word": ("#2B579A", "DOC", True),
    "xml": ("#E37400", "XML", False),
    "audio": ("#7B3FB5", note, True),
    "video": ("#1F6FD1", play, False),
    "rar": ("#8B5A2B", zipper, False),
}

SMALL_LABELS = {"excel": "X", "pdf": "P", "ppt": "P", "word": "W"}


def icon_images(name):
    if name == "folder":
        return [folder_icon(32)]
    if name == "image":
        return [picture_icon(32)]
    if name == "unknown":
        return [unknown_icon(32)]
    colour, mark, small = TYPES[name]
    if callable(mark):
        images = [with_band(32, colour, mark)]
        if small:
            images.append(with_band(16, colour, mark))
        return images
    images = [labelled(32, colour, mark)]
    if small:
        images.append(labelled(16, colour, SMALL_LABELS[name]))
    return images


ICON_NAMES = ["audio", "cer", "chm", "dll", "excel", "exe", "folder", "image", "ini", "pdf",
              "ppt", "rar", "txt", "unknown", "video", "word", "xml"]


def png_bytes(image):
    out = io.BytesIO()
    image.save(out, format="PNG", optimize=True)
    return out.getvalue()


def main():
    ICONS.mkdir(parents=True, exist_ok=True)
    IMAGES.mkdir(parents=True, exist_ok=True)
    for name in ICON_NAMES:
        (ICONS / f"{name}.ico").write_bytes(ico_bytes(icon_images(name)))
    (IMAGES / "logo.ico").write_bytes(ico_bytes([logo()], png=True))
    (IMAGES / "alipayqr.png").write_bytes(png_bytes(donation_card("#1677FF", 7)))
    (IMAGES / "wechatqr.png").write_bytes(png_bytes(donation_card("#07C160", 11)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
