#!/usr/bin/env python3
"""Writes the seeds of the image fuzz target into tools/fuzz/corpus/image (or the
folder given as the first argument): a small file or header of each format the
image measurer reads, and hostile headers, among them the size of the scene
texture that took 2.7 GB (a PNG of 16384 x 16384: its header is what is read).

    python3 tests/engine/make-image-seeds.py
"""

import os
import struct
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, pixels=True, depth=8):
    out = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, 2, 0, 0, 0))
    if pixels:
        out += png_chunk(b"IDAT", zlib.compress((b"\0" + b"\x80" * (3 * width * depth // 8)) * height))
    return out + png_chunk(b"IEND", b"")


def bitmap(width, height, header_size=40, file_header=True):
    if header_size == 12:
        info = struct.pack("<IHHHH", 12, width, height, 1, 24)
    else:
        info = struct.pack("<IiiHH", header_size, width, height, 1, 24)
        info += b"\0" * (header_size - len(info))
    rows = ((abs(width) * 3 + 3) & ~3) * abs(height) if 0 < abs(width) * abs(height) <= 4096 else 0
    pixels = b"\x40" * rows
    if not file_header:
        return info + pixels
    return b"BM" + struct.pack("<IHHI", 14 + len(info) + len(pixels), 0, 0, 14 + len(info)) + info + pixels


def dds(width, height, depth=1, cube=False, fourcc=None):
    volume = depth > 1
    flags = 0x1 | 0x2 | 0x4 | 0x8 | 0x1000 | (0x800000 if volume else 0)
    out = struct.pack("<4sIIIIIII", b"DDS ", 124, flags, height, width, width * 4, depth if volume else 0, 1)
    out += b"\0" * 44
    if fourcc is None:
        out += struct.pack("<IIIIIIII", 32, 0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000)
    else:
        out += struct.pack("<II4sIIIII", 32, 0x4, fourcc, 0, 0, 0, 0, 0)
    caps2 = 0xFE00 if cube else (0x200000 if volume else 0)
    return out + struct.pack("<IIIII", 0x1008, caps2, 0, 0, 0)


def jpeg(*segments):
    return b"\xff\xd8" + b"".join(segments)


def frame(width, height, marker=0xC0):
    return bytes([0xFF, marker]) + struct.pack(">HBHHB", 17, 8, height, width, 3) + \
        bytes([1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1])


def segment(marker, payload):
    return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + payload


def tga(width, height, image_type=2, color_map_type=0, depth=24):
    out = struct.pack("<BBBHHBHHHHBB", 0, color_map_type, image_type, 0, 0, 0, 0, 0, width, height, depth, 0x20)
    if image_type == 2 and width * height <= 4096:
        out += b"\x80" * (width * height * depth // 8)
    return out


def seeds():
    return {
        "seed-png": png(13, 7),
        "seed-bmp": bitmap(13, 7),
        "seed-bmp-top-down": bitmap(13, -7),
        "seed-bmp-core-header": bitmap(13, 7, 12),
        "seed-bmp-v5-header": bitmap(13, 7, 124),
        "seed-dib": bitmap(13, 7, 40, False),
        "seed-dds": dds(13, 7),
        "seed-dds-cube": dds(16, 16, cube=True),
        "seed-dds-volume": dds(8, 4, 5),
        "seed-jpeg": jpeg(segment(0xE0, b"JFIF\0\1\1\0\0\1\0\1\0\0"), segment(0xDB, b"\0" * 65), frame(13, 7),
                          segment(0xDA, b"\3\1\0\2\x11\3\x11\0\x3f\0"), b"\xff\xd9"),
        "seed-jpeg-progressive": jpeg(frame(13, 7, 0xC2)),
        "seed-ppm": b"P6\n# made by hand\n13 7\n255\n" + b"\x80" * (13 * 7 * 3),
        "seed-ppm-text": b"P3 13 7 255 ",
        "seed-pfm": b"PF\n13 7\n-1.0\n",
        "seed-hdr": b"#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 7 +X 13\n",
        "seed-hdr-by-columns": b"#?RGBE\n\n+X 13 -Y 7\n",
        "seed-tga": tga(13, 7),
        "seed-tga-run-length-grey": tga(13, 7, 11, 0, 8),
        "seed-tga-colour-mapped": tga(13, 7, 1, 1, 8),
        "seed-png-16-bit": png(13, 7, depth=16),
        "seed-dds-dxt1": dds(16, 16, fourcc=b"DXT1"),
        "seed-dds-half-floats": dds(16, 16, fourcc=struct.pack("<I", 113)),
        # The scene texture that took 2.7 GB and 20 s: a PNG of 16384 x 16384.
        "hostile-png-of-16384-square": png(16384, 16384, pixels=False),
        "hostile-png-first-chunk-not-ihdr": png(13, 7)[:12] + b"IDAT" + png(13, 7)[16:],
        "hostile-dds-cube-of-4097": dds(4097, 4097, cube=True),
        "hostile-dds-volume-of-65536-slices": dds(8, 8, 65536),
        "hostile-bmp-largest-negative-height": bitmap(13, -(1 << 31)),
        "hostile-bmp-negative-width": bitmap(-13, 7),
        "hostile-jpeg-junk-and-fill-before-frame": jpeg(b"junk\xff\x00\xff\xff", frame(13, 7)),
        "hostile-jpeg-scan-before-frame": jpeg(segment(0xDA, b""), frame(13, 7)),
        "hostile-jpeg-height-from-dnl": jpeg(frame(13, 0)),
        "hostile-jpeg-segment-past-the-end": jpeg(b"\xff\xe1\x40\x00\x01\x02"),
        "hostile-jpeg-long-run-of-fill-bytes": jpeg(b"\xff" * 16384, frame(13, 7)),
        "hostile-jpeg-many-small-segments": jpeg(segment(0xFE, b"") * 4000, frame(13, 7)),
        "hostile-hdr-side-beyond-32-bits": b"#?RADIANCE\n\n-Y 99999999999999999999 +X 13\n",
        "hostile-hdr-without-empty-line": b"#?RADIANCE\n-Y 7 +X 13\n",
        "hostile-hdr-long-header": b"#?RADIANCE\n" + b"# c\n" * 4000 + b"\n-Y 7 +X 13\n",
        "hostile-ppm-number-beyond-32-bits": b"P6 99999999999999999999 7 255 ",
        "hostile-tga-colour-map-missing": tga(13, 7, 1, 0, 8),
        "hostile-tga-image-type-4": tga(13, 7, 4),
        "hostile-gif": b"GIF89a\x0d\x00\x07\x00\x00\x00\x00" + b"\0" * 8,
        "hostile-tiff": b"II*\x00\x08\x00\x00\x00" + b"\0" * 12,
        # D3DX decodes a DIB with the 64-byte OS/2 header, whose size the measurer
        # does not read: it must be refused on every path.
        "hostile-dib-os2-header": bitmap(13, 7, 64, False),
        "hostile-dds-unknown-fourcc": dds(16, 16, fourcc=b"DX10"),
        "hostile-png-cut-before-bit-depth": png(13, 7)[:24],
    }


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "tools", "fuzz", "corpus", "image")
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds().items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    print("%s: %d seeds" % (folder, len(seeds())))


if __name__ == "__main__":
    main()
