#!/usr/bin/env python3
"""Writes the font fixture files of the font tests into the folder given as the argument.

Two kinds of files:
- name-only fonts (an offset table and a "name" table, no glyphs) for the font file table:
  a collection of two families, a family named only in German, a family with only a bold
  file, subfamilies "Bold", "BOLD" and "Bold Oblique", names in Macintosh and Windows records;
- two small TrueType fonts FreeType can render, 1600 units per em (100 units a pixel at
  12 points): "A" spans x -2..6 px (a negative left bearing), "B" 0..8 px, "C" 1..7 px, space
  empty; "Fixture Kern" has a kerning pair A-B of -3 px, "Fixture Flat" no kerning table.
"""
import os
import struct
import sys

MAC, WIN = 1, 3


def name_table(records):
    """records: (platform, language, name id, text); encoding 0 (Mac Roman) or 1 (Unicode BMP)."""
    strings = b""
    entries = []
    for platform, language, name_id, text in records:
        data = text.encode("utf-8") if platform == MAC else text.encode("utf-16-be")
        encoding = 0 if platform == MAC else 1
        entries.append((platform, encoding, language, name_id, len(data), len(strings)))
        strings += data
    entries.sort()
    header = struct.pack(">HHH", 0, len(entries), 6 + 12 * len(entries))
    body = b"".join(struct.pack(">HHHHHH", *e) for e in entries)
    return header + body + strings


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def sfnt(tables, base=0):
    """One font's offset table, table records and tables, laid out from file offset base."""
    tags = sorted(tables)
    offset = base + 12 + 16 * len(tags)
    directory = b""
    blobs = b""
    for tag in tags:
        data = tables[tag]
        directory += struct.pack(">4sIII", tag.encode(), 0, offset + len(blobs), len(data))
        blobs += pad4(data)
    header = struct.pack(">IHHHH", 0x00010000, len(tags), 16, 0, 0)
    return header + directory + blobs


def names(family, subfamily, languages=((WIN, 0x0409),)):
    records = []
    for platform, language in languages:
        records.append((platform, language, 1, family))
        records.append((platform, language, 2, subfamily))
    return {"name": name_table(records)}


def collection(fonts):
    """A version 2 collection header (with its 12 signature bytes) and its fonts."""
    header_size = 12 + 4 * len(fonts) + 12
    offsets = []
    data = b""
    for tables in fonts:
        offsets.append(header_size + len(data))
        data += pad4(sfnt(tables, header_size + len(data)))
    header = b"ttcf" + struct.pack(">II", 0x00020000, len(fonts))
    header += b"".join(struct.pack(">I", o) for o in offsets) + b"\0" * 12
    return header + data


def rectangle_glyph(x0, y0, x1, y1):
    # One clockwise contour, four on-curve points, coordinates as 16-bit deltas.
    points = [(x0, y0), (x0, y1), (x1, y1), (x1, y0)]
    glyph = struct.pack(">hhhhh", 1, x0, y0, x1, y1) + struct.pack(">HH", 3, 0)
    glyph += bytes([0x01] * 4)
    previous = 0
    for x, _ in points:
        glyph += struct.pack(">h", x - previous)
        previous = x
    previous = 0
    for _, y in points:
        glyph += struct.pack(">h", y - previous)
        previous = y
    return pad4(glyph)


def cmap_format4(mapping):
    codes = sorted(mapping)
    segments = [(c, c, mapping[c] - c) for c in codes] + [(0xFFFF, 0xFFFF, 1)]
    count = len(segments)
    search = 2 ** (count.bit_length() - 1) * 2
    selector = (count.bit_length() - 1)
    body = struct.pack(">HHHH", count * 2, search, selector, count * 2 - search)
    body += b"".join(struct.pack(">H", s[1]) for s in segments) + b"\0\0"
    body += b"".join(struct.pack(">H", s[0]) for s in segments)
    body += b"".join(struct.pack(">h", (s[2] + 0x8000) % 0x10000 - 0x8000) for s in segments)
    body += b"\0\0" * count
    subtable = struct.pack(">HHH", 4, 6 + len(body), 0) + body
    return struct.pack(">HHHHI", 0, 1, 3, 1, 12) + subtable


def kern_table(pairs):
    body = b"".join(struct.pack(">HHh", l, r, v) for (l, r), v in sorted(pairs.items()))
    n = len(pairs)
    search = 2 ** (n.bit_length() - 1) * 6
    sub = struct.pack(">HHHHHHH", 0, 14 + len(body), 0x0001, n, search, n.bit_length() - 1, n * 6 - search)
    return struct.pack(">HH", 0, 1) + sub + body


def renderable(family, kerning):
    units = 1600
    # glyph 0 .notdef (empty), 1 space, 2 A, 3 B, 4 C
    outlines = [b"", b"", rectangle_glyph(-200, 0, 600, 1200), rectangle_glyph(0, 0, 800, 1000),
                rectangle_glyph(100, 0, 700, 800)]
    advances = [(800, 0), (500, 0), (900, -200), (900, 0), (800, 100)]
    glyf = b"".join(outlines)
    loca = b""
    position = 0
    for outline in outlines:
        loca += struct.pack(">I", position)
        position += len(outline)
    loca += struct.pack(">I", position)
    head = struct.pack(">IIIIHHqqhhhhHHhhh", 0x00010000, 0x00010000, 0, 0x5F0F3CF5, 0x0009, units, 0, 0,
                       -200, 0, 800, 1200, 0, 8, 2, 1, 0)
    hhea = struct.pack(">IhhhHhhhhhh", 0x00010000, 1200, -400, 0, 900, -200, 0, 800, 1, 0, 0)
    hhea += b"\0" * 8 + struct.pack(">hH", 0, len(outlines))
    maxp = struct.pack(">IHHHHHHHHHHHHHH", 0x00010000, len(outlines), 4, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0)
    hmtx = b"".join(struct.pack(">Hh", a, l) for a, l in advances)
    post = struct.pack(">IIhhIIIII", 0x00030000, 0, -100, 50, 0, 0, 0, 0, 0)
    tables = {
        "head": head, "hhea": hhea, "maxp": maxp, "hmtx": hmtx, "loca": loca, "glyf": glyf,
        "cmap": cmap_format4({0x20: 1, ord("A"): 2, ord("B"): 3, ord("C"): 4}), "post": post,
        "name": names(family, "Regular")["name"],
    }
    if kerning:
        tables["kern"] = kern_table({(2, 3): -300})
    return sfnt(tables)


FILES = {
    "FixtureCollection.ttc": collection([names("Fixture Alpha", "Regular"), names("Fixture Beta", "Italic")]),
    "FixtureGerman.ttf": sfnt(names("Fixture Deutsch", "Regular", ((WIN, 0x0407),))),
    "FixtureOnlyBold.ttf": sfnt(names("Fixture Bold Only", "Bold")),
    "FixtureStylesBold.ttf": sfnt(names("Fixture Styles", "Bold", ((MAC, 0), (WIN, 0x0409)))),
    "FixtureStylesBoldOblique.ttf": sfnt(names("Fixture Styles", "Bold Oblique")),
    "FixtureUpper.ttf": sfnt(names("Fixture Upper", "BOLD")),
    "FixtureKern.ttf": renderable("Fixture Kern", True),
    "FixtureFlat.ttf": renderable("Fixture Flat", False),
}


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, data in FILES.items():
        path = os.path.join(folder, name)
        if not os.path.exists(path) or open(path, "rb").read() != data:
            with open(path, "wb") as out:
                out.write(data)


if __name__ == "__main__":
    main()
