#!/usr/bin/env python3
"""Makes the engine's fonts from DejaVu Sans, rendered through FreeType.

Writes into engine/data/Fonts/ (or the folder given as the first argument):
  NewFont.fnt    glyph font "fnt0" (the scene's text displays), 15 pixels
  SmallFont.fnt  glyph font "fnt0" (the debug overlay), 11 pixels
  TextFont.fnt   text descriptor of the self-drawing font, 14 pixels
  TextFont.tga   its glyph image

Each font holds the printable characters of Windows code page 1252 (ASCII,
the Latin-1 letters and signs, and the typographic marks of 0x80 to 0x9F), so
accented texts draw. The "fnt0" files store their characters as UTF-16 code
units (encoding digit 1) with the font's kerning pairs and a PNG image; the
text descriptor stores code-page bytes ("charset=ANSI").

The generated files are committed, so building and testing need nothing of
this. Regenerating needs Python 3, FreeType and DejaVu Sans, which the build
machine's packages do not all bring:
    apt-get install python3 libfreetype6 fonts-dejavu-core
    python3 tools/make-fonts.py
The output is the same on every run with the same FreeType and font versions.
"""

import ctypes
import ctypes.util
import os
import struct
import sys
import zlib

FONT_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
TEXTURE_WIDTH = 256
PADDING = 1

# The engine's descriptor reader moves every glyph up by 7 pixels and takes 6 off
# the base (the spacing of the exporter its fonts came from); the descriptor
# carries these amounts on top so that glyphs land where the font puts them.
DESCRIPTOR_Y_SHIFT = 7
DESCRIPTOR_BASE_SHIFT = 6

FT_LOAD_RENDER = 1 << 2
FT_LOAD_TARGET_LIGHT = 1 << 16
FT_KERNING_DEFAULT = 0
FT_FACE_FLAG_KERNING = 1 << 6


class FT_Generic(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("finalizer", ctypes.c_void_p)]


class FT_Vector(ctypes.Structure):
    _fields_ = [("x", ctypes.c_long), ("y", ctypes.c_long)]


class FT_BBox(ctypes.Structure):
    _fields_ = [("xMin", ctypes.c_long), ("yMin", ctypes.c_long), ("xMax", ctypes.c_long), ("yMax", ctypes.c_long)]


class FT_Glyph_Metrics(ctypes.Structure):
    _fields_ = [(n, ctypes.c_long) for n in ("width", "height", "horiBearingX", "horiBearingY", "horiAdvance",
                                             "vertBearingX", "vertBearingY", "vertAdvance")]


class FT_Bitmap(ctypes.Structure):
    _fields_ = [("rows", ctypes.c_uint), ("width", ctypes.c_uint), ("pitch", ctypes.c_int),
                ("buffer", ctypes.POINTER(ctypes.c_ubyte)), ("num_grays", ctypes.c_ushort),
                ("pixel_mode", ctypes.c_ubyte), ("palette_mode", ctypes.c_ubyte), ("palette", ctypes.c_void_p)]


class FT_GlyphSlotRec(ctypes.Structure):
    _fields_ = [("library", ctypes.c_void_p), ("face", ctypes.c_void_p), ("next", ctypes.c_void_p),
                ("glyph_index", ctypes.c_uint), ("generic", FT_Generic), ("metrics", FT_Glyph_Metrics),
                ("linearHoriAdvance", ctypes.c_long), ("linearVertAdvance", ctypes.c_long),
                ("advance", FT_Vector), ("format", ctypes.c_uint), ("bitmap", FT_Bitmap),
                ("bitmap_left", ctypes.c_int), ("bitmap_top", ctypes.c_int)]


class FT_Size_Metrics(ctypes.Structure):
    _fields_ = [("x_ppem", ctypes.c_ushort), ("y_ppem", ctypes.c_ushort), ("x_scale", ctypes.c_long),
                ("y_scale", ctypes.c_long), ("ascender", ctypes.c_long), ("descender", ctypes.c_long),
                ("height", ctypes.c_long), ("max_advance", ctypes.c_long)]


class FT_SizeRec(ctypes.Structure):
    _fields_ = [("face", ctypes.c_void_p), ("generic", FT_Generic), ("metrics", FT_Size_Metrics)]


class FT_FaceRec(ctypes.Structure):
    _fields_ = [("num_faces", ctypes.c_long), ("face_index", ctypes.c_long), ("face_flags", ctypes.c_long),
                ("style_flags", ctypes.c_long), ("num_glyphs", ctypes.c_long), ("family_name", ctypes.c_char_p),
                ("style_name", ctypes.c_char_p), ("num_fixed_sizes", ctypes.c_int),
                ("available_sizes", ctypes.c_void_p), ("num_charmaps", ctypes.c_int), ("charmaps", ctypes.c_void_p),
                ("generic", FT_Generic), ("bbox", FT_BBox), ("units_per_EM", ctypes.c_ushort),
                ("ascender", ctypes.c_short), ("descender", ctypes.c_short), ("height", ctypes.c_short),
                ("max_advance_width", ctypes.c_short), ("max_advance_height", ctypes.c_short),
                ("underline_position", ctypes.c_short), ("underline_thickness", ctypes.c_short),
                ("glyph", ctypes.POINTER(FT_GlyphSlotRec)), ("size", ctypes.POINTER(FT_SizeRec)),
                ("charmap", ctypes.c_void_p)]


def code_page_1252():
    """(byte, Unicode character) of every printable character of code page 1252."""
    chars = []
    for b in list(range(0x20, 0x7F)) + list(range(0x80, 0x100)):
        try:
            chars.append((b, bytes([b]).decode("cp1252")))
        except UnicodeDecodeError:
            pass  # 0x81, 0x8D, 0x8F, 0x90, 0x9D have no character
    return chars


class Glyph:
    def __init__(self, byte, char):
        self.byte, self.char = byte, char
        self.width = self.height = 0
        self.x = self.y = 0
        self.left = self.top = self.advance = 0
        self.coverage = b""


class FreeTypeFace:
    def __init__(self, path, pixels):
        name = ctypes.util.find_library("freetype") or "libfreetype.so.6"
        self.ft = ctypes.CDLL(name)
        self.library = ctypes.c_void_p()
        if self.ft.FT_Init_FreeType(ctypes.byref(self.library)):
            sys.exit("FreeType does not start")
        self.face = ctypes.POINTER(FT_FaceRec)()
        if self.ft.FT_New_Face(self.library, path.encode(), 0, ctypes.byref(self.face)):
            sys.exit("cannot open " + path)
        if self.ft.FT_Set_Pixel_Sizes(self.face, 0, pixels):
            sys.exit("cannot size the face to %d pixels" % pixels)
        metrics = self.face.contents.size.contents.metrics
        self.ascender = (metrics.ascender + 63) >> 6
        self.line_height = (metrics.height + 63) >> 6
        self.has_kerning = bool(self.face.contents.face_flags & FT_FACE_FLAG_KERNING)

    def render(self, glyph):
        index = self.ft.FT_Get_Char_Index(self.face, ctypes.c_ulong(ord(glyph.char)))
        if index == 0:
            return False
        if self.ft.FT_Load_Glyph(self.face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT):
            return False
        slot = self.face.contents.glyph.contents
        bitmap = slot.bitmap
        glyph.width, glyph.height = bitmap.width, bitmap.rows
        glyph.left = slot.bitmap_left
        glyph.top = self.ascender - slot.bitmap_top
        glyph.advance = (slot.advance.x + 32) >> 6
        rows = []
        for r in range(bitmap.rows):
            start = r * bitmap.pitch
            rows.append(bytes(bitmap.buffer[start:start + bitmap.width]))
        glyph.coverage = rows
        return True

    def kerning(self, first, second):
        if not self.has_kerning:
            return 0
        left = self.ft.FT_Get_Char_Index(self.face, ctypes.c_ulong(ord(first)))
        right = self.ft.FT_Get_Char_Index(self.face, ctypes.c_ulong(ord(second)))
        if not left or not right:
            return 0
        vector = FT_Vector()
        if self.ft.FT_Get_Kerning(self.face, left, right, FT_KERNING_DEFAULT, ctypes.byref(vector)):
            return 0
        return int(round(vector.x / 64.0))


def pack(glyphs):
    """Shelf packing, tallest glyphs first; returns the texture height (a power of two)."""
    x = y = shelf = PADDING
    for g in sorted(glyphs, key=lambda g: (-g.height, g.byte)):
        if g.width == 0 or g.height == 0:
            continue
        if x + g.width + PADDING > TEXTURE_WIDTH:
            x, y, shelf = PADDING, y + shelf + PADDING, PADDING
        g.x, g.y = x, y
        x += g.width + PADDING
        shelf = max(shelf, g.height)
    used = y + shelf + PADDING
    height = 16
    while height < used:
        height *= 2
    return height


def rasterise(glyphs, height):
    """White pixels whose alpha is the glyph coverage, rows top to bottom."""
    alpha = bytearray(TEXTURE_WIDTH * height)
    for g in glyphs:
        for r, row in enumerate(g.coverage):
            start = (g.y + r) * TEXTURE_WIDTH + g.x
            alpha[start:start + len(row)] = row
    return alpha


def png_bytes(alpha, width, height):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for a in alpha[y * width:(y + 1) * width]:
            raw += bytes((255, 255, 255, a))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            chunk(b"IEND", b""))


def tga_bytes(alpha, width, height):
    # Uncompressed true colour, 32 bits, 8 alpha bits, first row at the top.
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, width, height, 32, 0x28)
    pixels = bytearray()
    for a in alpha:
        pixels += bytes((255, 255, 255, a))
    return header + bytes(pixels)


def build(pixels):
    face = FreeTypeFace(FONT_PATH, pixels)
    glyphs = []
    for byte, char in code_page_1252():
        g = Glyph(byte, char)
        if face.render(g):
            glyphs.append(g)
    height = pack(glyphs)
    pairs = []
    for a in glyphs:
        for b in glyphs:
            amount = face.kerning(a.char, b.char)
            if amount:
                pairs.append((a, b, amount))
    return face, glyphs, pairs, height


def write_glyph_font(path, pixels):
    face, glyphs, pairs, height = build(pixels)
    image = png_bytes(rasterise(glyphs, height), TEXTURE_WIDTH, height)
    out = bytearray(b"fnt01\0\0\0")
    out += struct.pack("<iiiIII", face.line_height, TEXTURE_WIDTH, height, len(image), len(glyphs), len(pairs))
    for g in glyphs:
        out += struct.pack("<Iiiiiiii", ord(g.char), g.left, g.top, g.x, g.y, g.width, g.height, g.advance)
    for a, b, amount in pairs:
        out += struct.pack("<HHi", ord(a.char), ord(b.char), amount)
    out += image
    with open(path, "wb") as f:
        f.write(out)
    print("%s: %d pixels, %d glyphs, %d kerning pairs, %dx%d image" %
          (path, pixels, len(glyphs), len(pairs), TEXTURE_WIDTH, height))


def write_text_font(folder, name, pixels):
    face, glyphs, pairs, height = build(pixels)
    lines = ['info face="DejaVu Sans" size=%d bold=0 italic=0 charset="ANSI" unicode=0 stretchH=100 smooth=1 '
             'aa=1 padding=0,0,0,0 spacing=%d,%d' % (pixels, PADDING, PADDING),
             "common lineHeight=%d base=%d scaleW=%d scaleH=%d pages=1 packed=0" %
             (face.line_height, face.ascender + DESCRIPTOR_BASE_SHIFT, TEXTURE_WIDTH, height),
             'page id=0 file="%s.tga"' % name,
             "chars count=%d" % len(glyphs)]
    for g in glyphs:
        lines.append("char id=%d x=%d y=%d width=%d height=%d xoffset=%d yoffset=%d xadvance=%d page=0 chnl=15" %
                     (g.byte, g.x, g.y, g.width, g.height, g.left, g.top + DESCRIPTOR_Y_SHIFT, g.advance))
    lines.append("kernings count=%d" % len(pairs))
    for a, b, amount in pairs:
        lines.append("kerning first=%d second=%d amount=%d" % (a.byte, b.byte, amount))
    with open(os.path.join(folder, name + ".fnt"), "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(folder, name + ".tga"), "wb") as f:
        f.write(tga_bytes(rasterise(glyphs, height), TEXTURE_WIDTH, height))
    print("%s: %d pixels, %d glyphs, %d kerning pairs" % (os.path.join(folder, name + ".fnt"), pixels, len(glyphs),
                                                          len(pairs)))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "engine", "data", "Fonts")
    os.makedirs(folder, exist_ok=True)
    write_glyph_font(os.path.join(folder, "NewFont.fnt"), 15)
    write_glyph_font(os.path.join(folder, "SmallFont.fnt"), 11)
    write_text_font(folder, "TextFont", 14)


if __name__ == "__main__":
    main()
