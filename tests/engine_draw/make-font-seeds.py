#!/usr/bin/env python3
"""Writes the seeds of the font fuzz targets into tools/fuzz/corpus/font and
tools/fuzz/corpus/fontdescriptor (or the folder given as the first argument):
small valid files that each reach one feature, and the damaged files of the
font tests' hostile-input table.

    python3 tests/engine_draw/make-font-seeds.py
"""

import os
import struct
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def tga(width, height, pixel=b"\xff\xff\xff\xff"):
    """A run-length TGA of one colour: a few bytes whatever its size."""
    out = struct.pack("<BBBHHBHHHHBB", 0, 0, 10, 0, 0, 0, 0, 0, width, height, 32, 0x28)
    left = width * height
    while left:
        run = min(left, 128)
        out += bytes([0x80 | (run - 1)]) + pixel
        left -= run
    return out


def png_header(width, height):
    """The signature, IHDR and IEND of a PNG: the size it claims, without pixels."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) + \
        chunk(b"IEND", b"")


def font(glyphs, pairs=(), image=None, encoding=b"1", line=16, width=64, height=32,
         glyph_count=None, pair_count=None, image_size=None):
    image = tga(max(width, 1), max(height, 1)) if image is None else image
    out = b"fnt0" + encoding + b"\0\0\0"
    out += struct.pack("<iiiIII", line, width, height,
                       len(image) if image_size is None else image_size,
                       len(glyphs) if glyph_count is None else glyph_count,
                       len(pairs) if pair_count is None else pair_count)
    for g in glyphs:
        out += struct.pack("<Iiiiiiii", *g)
    for p in pairs:
        out += struct.pack("<HHi", *p)
    return out + image


def font_seeds():
    a = (ord("A"), 1, 2, 0, 0, 10, 12, 11)
    e_acute = (0xE9, -1, 3, 10, 0, 9, 14, 9)
    good = [a, e_acute]
    return {
        "seed-two-glyphs": font(good),
        "seed-kerning": font(good, pairs=[(ord("A"), ord("V"), -2), (ord("T"), ord("o"), -3)]),
        "seed-byte-encoding": font([(0x41E9, 0, 0, 0, 0, 4, 4, 7)], encoding=b"0"),
        "seed-glyph-on-the-edge": font([(ord("W"), 0, 0, 55, 18, 9, 14, 9)]),
        "seed-empty-font": font([], image=b""),
        "seed-one-glyph-outside-the-image": font([a, (ord("B"), 0, 0, 60, 0, 10, 10, 10), e_acute]),
        "hostile-thirty-one-bytes": font(good)[:31],
        "hostile-foreign-magic": b"fnt1" + font(good)[4:],
        "hostile-image-cut-short": font(good)[:-1],
        "hostile-glyph-count-past-the-end": font(good, glyph_count=3),
        "hostile-glyph-count-that-wraps": font(good, glyph_count=2 + (1 << 27)),
        "hostile-pair-count-that-wraps": font(good, pair_count=2 + (1 << 29)),
        "hostile-image-size-that-wraps": font(good, image_size=0xFFFFFFFF),
        "hostile-zero-texture-width": font(good, width=0),
        "hostile-negative-texture-height": font(good, height=-32),
        "hostile-glyph-past-the-right-edge": font([a, (0xE9, -1, 3, 56, 0, 9, 14, 9)]),
        "hostile-glyph-past-the-bottom": font([(ord("A"), 1, 2, 0, 0, 10, 33, 11)]),
        "hostile-glyph-left-of-the-image": font([(ord("A"), 1, 2, -1, 0, 10, 12, 11)]),
        "hostile-negative-glyph-width": font([(ord("A"), 1, 2, 0, 0, -5, 12, 11)]),
        "hostile-glyph-rectangle-that-wraps": font([(ord("A"), 1, 2, 0x7FFFFFF0, 0, 0x20, 12, 11)]),
        # A header of 32 x 32 over a PNG of 8192 x 8192 (the file that took 1.5 GB
        # held the whole PNG; its header is what the font's check reads).
        "hostile-png-of-8192-under-a-32-header": font([a], width=32, height=32, image=png_header(8192, 8192)),
        "hostile-image-smaller-than-its-header": font(good, image=tga(16, 16)),
        "hostile-image-that-is-no-image": font(good, image=b"\x01" * 8),
    }


def descriptor_seeds():
    common = b"common lineHeight=18 base=16 scaleW=256 scaleH=128 pages=1 packed=0\n"
    char = b"char id=65 x=64 y=32 width=32 height=16 xoffset=-1 yoffset=9 xadvance=11 page=0 chnl=15\n"
    return {
        "seed-common-and-char": b'info face="x"\r\n' + common + b"chars count=1\r\n" + char,
        "seed-char-before-common": char + common,
        "seed-id-out-of-range": common + char.replace(b"id=65", b"id=300") + char.replace(b"id=65", b"id=-1"),
        "seed-small-base": b"common lineHeight=4 base=3 scaleW=16 scaleH=16 pages=1\n",
        "seed-zero-texture-size": b"common lineHeight=4 base=9 scaleW=0 scaleH=0 pages=1\n" + char,
        "seed-long-line": b" " * 1024 + common,
        "seed-hex-and-octal": common + b"char id=0x41 x=010 y=0 width=4 height=4 xoffset=0 yoffset=0 "
                                       b"xadvance=5 page=0\n",
        "seed-extreme-offsets": common + b"char id=66 x=0 y=0 width=4 height=4 xoffset=-2147483648 "
                                         b"yoffset=-2147483648 xadvance=2147483647 page=0\n",
    }


def write(folder, seeds):
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    print("%s: %d seeds" % (folder, len(seeds)))


def main():
    corpus = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "tools", "fuzz", "corpus")
    write(os.path.join(corpus, "font"), font_seeds())
    write(os.path.join(corpus, "fontdescriptor"), descriptor_seeds())


if __name__ == "__main__":
    main()
