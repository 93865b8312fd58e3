#!/usr/bin/env python3
"""Makes the engine's own textures, engine/data/Textures/: small images in every
format the texture maps load, drawn so that a test can tell from one pixel which
image, which level and which face it sees.

    Diffuse.png        64 x 64 RGB, quadrants red, green, blue, white (top-left,
                       top-right, bottom-left, bottom-right)
    DiffuseAlpha.tga   64 x 64 32-bit TGA, orange; alpha 255 on the left half, 0 on
                       the right
    Checker.png        64 x 64 RGBA, 16-pixel cells of yellow and magenta, alpha 255
    Checker_dxt1.dds   the same checker, DXT1, 7 levels
    Glass_dxt5.dds     64 x 64 DXT5 cyan with alpha 255 on the left half and 64 on
                       the right, 7 levels
    Levels_dxt1.dds    64 x 64 DXT1, 7 levels, each level one solid colour of
                       LEVEL_COLOURS, so the level in use shows in every pixel
    Levels_argb.dds    32 x 32 plain A8R8G8B8, 6 levels coloured the same way
    Sky_cube.dds       16 x 16 cube map, plain A8R8G8B8, 5 levels, each face one
                       solid colour of FACE_COLOURS (+X, -X, +Y, -Y, +Z, -Z)
    Sky_px.png ... Sky_nz.png   8 x 8 RGB faces of the same colours, for
                       environment maps built from six images
    Normal.png         64 x 64 normal map: left half facing straight out (0, 0, 1),
                       right half tilted to (0.6, 0, 0.8)
    Light.png          64 x 64 light map: left half 255, right half 64 (grey)
    Mask.png           64 x 64 RGBA alpha map: white, alpha 255 on the top half and 0
                       on the bottom half
    Mask.bmp           64 x 64 24-bit BMP without alpha: black on the left half,
                       white on the right (alpha is derived from the colour)

DDS files come from our own writer (D3DX under Wine cannot save cube maps).
Only the standard library is used and the output is deterministic:
    tools/make-textures.py [output folder]
"""

import struct
import sys
import zlib
from pathlib import Path

SIZE = 64

RED, GREEN, BLUE, WHITE = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)
ORANGE, YELLOW, MAGENTA, CYAN = (255, 128, 0), (255, 255, 0), (255, 0, 255), (0, 255, 255)

# Colours exact in DXT1's 5:6:5 form, one per level, largest level first.
LEVEL_COLOURS = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0),
                 (255, 0, 255), (0, 255, 255), (255, 255, 255)]
# Cube faces in Direct3D order: +X, -X, +Y, -Y, +Z, -Z.
FACE_COLOURS = [(255, 0, 0), (0, 255, 255), (0, 255, 0), (255, 0, 255),
                (0, 0, 255), (255, 255, 0)]
FACE_SUFFIXES = ['px', 'nx', 'py', 'ny', 'pz', 'nz']


# ----------------------------------------------------------------- images
# An image is (width, height, pixels): pixels a list of rows of (r, g, b, a).

def image(width, height, paint):
    return (width, height, [[paint(x, y) for x in range(width)] for y in range(height)])


def solid(width, height, colour, alpha=255):
    return image(width, height, lambda x, y: colour + (alpha,))


def half_size(img):
    """Box filter to half the size (at least 1 x 1)."""
    width, height, rows = img
    w2, h2 = max(1, width // 2), max(1, height // 2)

    def paint(x, y):
        samples = [rows[min(2 * y + dy, height - 1)][min(2 * x + dx, width - 1)]
                   for dy in (0, 1) for dx in (0, 1)]
        return tuple((sum(s[c] for s in samples) + 2) // 4 for c in range(4))
    return image(w2, h2, paint)


def mip_chain(img, levels):
    chain = [img]
    while len(chain) < levels:
        chain.append(half_size(chain[-1]))
    return chain


# ----------------------------------------------------------------- PNG, TGA, BMP

def png(img, alpha):
    width, height, rows = img
    channels = 4 if alpha else 3
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for p in row:
            raw.extend(p[:channels])

    def chunk(kind, data):
        body = kind + data
        return struct.pack('>I', len(data)) + body + struct.pack('>I', zlib.crc32(body) & 0xffffffff)
    header = struct.pack('>IIBBBBB', width, height, 8, 6 if alpha else 2, 0, 0, 0)
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) +
            chunk(b'IDAT', zlib.compress(bytes(raw), 9)) + chunk(b'IEND', b''))


def tga(img):
    """Uncompressed 32-bit true colour, rows stored bottom-up."""
    width, height, rows = img
    header = struct.pack('<BBBHHBHHHHBB', 0, 0, 2, 0, 0, 0, 0, 0, width, height, 32, 8)
    body = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            body.extend((b, g, r, a))
    return header + bytes(body)


def bmp(img):
    """24-bit, rows bottom-up and padded to four bytes."""
    width, height, rows = img
    stride = (width * 3 + 3) & ~3
    body = bytearray()
    for row in reversed(rows):
        line = bytearray()
        for r, g, b, _ in row:
            line.extend((b, g, r))
        body.extend(line + bytes(stride - len(line)))
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    return b'BM' + struct.pack('<IHHI', 14 + len(info) + len(body), 0, 0, 14 + len(info)) + info + bytes(body)


# ----------------------------------------------------------------- DXT

def rgb565(c):
    return ((c[0] >> 3) << 11) | ((c[1] >> 2) << 5) | (c[2] >> 3)


def unpack565(v):
    r, g, b = (v >> 11) & 31, (v >> 5) & 63, v & 31
    return ((r << 3) | (r >> 2), (g << 2) | (g >> 4), (b << 3) | (b >> 2))


def block_pixels(img, bx, by):
    width, height, rows = img
    return [rows[min(by * 4 + y, height - 1)][min(bx * 4 + x, width - 1)]
            for y in range(4) for x in range(4)]


def distance(a, b):
    return sum((a[i] - b[i]) ** 2 for i in range(3))


def colour_block(pixels):
    """Endpoints are the darkest and brightest pixels; four-colour mode."""
    def brightness(p):
        return p[0] * 3 + p[1] * 6 + p[2]
    c0 = rgb565(max(pixels, key=brightness))
    c1 = rgb565(min(pixels, key=brightness))
    if c0 == c1:
        return struct.pack('<HHI', c0, c1, 0)
    if c0 < c1:
        c0, c1 = c1, c0
    e0, e1 = unpack565(c0), unpack565(c1)
    palette = [e0, e1,
               tuple((2 * e0[i] + e1[i]) // 3 for i in range(3)),
               tuple((e0[i] + 2 * e1[i]) // 3 for i in range(3))]
    indices = 0
    for n, p in enumerate(pixels):
        best = min(range(4), key=lambda k: distance(p, palette[k]))
        indices |= best << (2 * n)
    return struct.pack('<HHI', c0, c1, indices)


def alpha_block(pixels):
    alphas = [p[3] for p in pixels]
    a0, a1 = max(alphas), min(alphas)
    if a0 == a1:
        return struct.pack('<BB', a0, a1) + bytes(6)
    palette = [a0, a1] + [((7 - k) * a0 + k * a1) // 7 for k in range(1, 7)]
    bits = 0
    for n, a in enumerate(alphas):
        best = min(range(8), key=lambda k: abs(a - palette[k]))
        bits |= best << (3 * n)
    return struct.pack('<BB', a0, a1) + bits.to_bytes(6, 'little')


def dxt(img, dxt5):
    width, height, _ = img
    out = bytearray()
    for by in range(max(1, (height + 3) // 4)):
        for bx in range(max(1, (width + 3) // 4)):
            pixels = block_pixels(img, bx, by)
            if dxt5:
                out += alpha_block(pixels)
            out += colour_block(pixels)
    return bytes(out)


# ----------------------------------------------------------------- DDS

DDSD_CAPS, DDSD_HEIGHT, DDSD_WIDTH, DDSD_PITCH = 0x1, 0x2, 0x4, 0x8
DDSD_PIXELFORMAT, DDSD_MIPMAPCOUNT, DDSD_LINEARSIZE = 0x1000, 0x20000, 0x80000
DDPF_ALPHAPIXELS, DDPF_FOURCC, DDPF_RGB = 0x1, 0x4, 0x40
DDSCAPS_COMPLEX, DDSCAPS_TEXTURE, DDSCAPS_MIPMAP = 0x8, 0x1000, 0x400000
DDSCAPS2_CUBEMAP_ALL_FACES = 0x200 | 0xFC00


def dds(faces, fourcc=None):
    """`faces` is a list of mip chains: one for a texture, six for a cube map."""
    top = faces[0][0]
    width, height = top[0], top[1]
    levels = len(faces[0])
    flags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT
    if levels > 1:
        flags |= DDSD_MIPMAPCOUNT
    caps = DDSCAPS_TEXTURE | (DDSCAPS_COMPLEX | DDSCAPS_MIPMAP if levels > 1 else 0)
    caps2 = 0
    if len(faces) == 6:
        caps |= DDSCAPS_COMPLEX
        caps2 = DDSCAPS2_CUBEMAP_ALL_FACES
    if fourcc:
        flags |= DDSD_LINEARSIZE
        pitch = len(dxt(top, fourcc == b'DXT5'))
        pixel_format = struct.pack('<II4sIIIII', 32, DDPF_FOURCC, fourcc, 0, 0, 0, 0, 0)
    else:
        flags |= DDSD_PITCH
        pitch = width * 4
        pixel_format = struct.pack('<II4sIIIII', 32, DDPF_RGB | DDPF_ALPHAPIXELS, bytes(4), 32,
                                   0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000)
    header = struct.pack('<IIIIIII', 124, flags, height, width, pitch, 0, levels)
    header += bytes(44) + pixel_format + struct.pack('<IIIII', caps, caps2, 0, 0, 0)
    assert len(header) == 124
    body = bytearray()
    for chain in faces:
        for level in chain:
            if fourcc:
                body += dxt(level, fourcc == b'DXT5')
            else:
                for row in level[2]:
                    for r, g, b, a in row:
                        body.extend((b, g, r, a))
    return b'DDS ' + header + bytes(body)


# ----------------------------------------------------------------- the set

def quadrants(x, y):
    left, top = x < SIZE // 2, y < SIZE // 2
    colour = (RED if left else GREEN) if top else (BLUE if left else WHITE)
    return colour + (255,)


def checker(x, y):
    return (YELLOW if ((x // 16) + (y // 16)) % 2 == 0 else MAGENTA) + (255,)


def normal_colour(n):
    return tuple(int(round((c + 1) * 127.5)) for c in n)


def textures():
    half = SIZE // 2
    out = {}
    out['Diffuse.png'] = png(image(SIZE, SIZE, quadrants), alpha=False)
    out['DiffuseAlpha.tga'] = tga(image(SIZE, SIZE, lambda x, y: ORANGE + (255 if x < half else 0,)))
    checker_image = image(SIZE, SIZE, checker)
    out['Checker.png'] = png(checker_image, alpha=True)
    out['Checker_dxt1.dds'] = dds([mip_chain(checker_image, 7)], b'DXT1')
    glass = image(SIZE, SIZE, lambda x, y: CYAN + (255 if x < half else 64,))
    out['Glass_dxt5.dds'] = dds([mip_chain(glass, 7)], b'DXT5')
    out['Levels_dxt1.dds'] = dds([[solid(SIZE >> i, SIZE >> i, LEVEL_COLOURS[i]) for i in range(7)]], b'DXT1')
    out['Levels_argb.dds'] = dds([[solid(32 >> i, 32 >> i, LEVEL_COLOURS[i]) for i in range(6)]])
    out['Sky_cube.dds'] = dds([[solid(16 >> i, 16 >> i, c) for i in range(5)] for c in FACE_COLOURS])
    for suffix, colour in zip(FACE_SUFFIXES, FACE_COLOURS):
        out['Sky_%s.png' % suffix] = png(solid(8, 8, colour), alpha=False)
    flat, tilted = normal_colour((0, 0, 1)), normal_colour((0.6, 0, 0.8))
    out['Normal.png'] = png(image(SIZE, SIZE, lambda x, y: (flat if x < half else tilted) + (255,)), alpha=False)
    out['Light.png'] = png(image(SIZE, SIZE, lambda x, y: (255,) * 3 + (255,) if x < half else (64,) * 3 + (255,)),
                           alpha=False)
    out['Mask.png'] = png(image(SIZE, SIZE, lambda x, y: WHITE + (255 if y < half else 0,)), alpha=True)
    out['Mask.bmp'] = bmp(image(SIZE, SIZE, lambda x, y: ((0, 0, 0) if x < half else WHITE) + (255,)))
    return out


def main():
    root = Path(__file__).resolve().parent.parent
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else root / 'engine' / 'data' / 'Textures'
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in sorted(textures().items()):
        (folder / name).write_bytes(data)
        print('%s (%d bytes)' % (folder / name, len(data)))


if __name__ == '__main__':
    main()
