#pragma once
// The text descriptor of the self-drawing `Font`: the "common" and "char" lines
// of the BMFont text format. Other lines (info, page, kerning) are skipped.
//
//   common lineHeight=16 base=19 scaleW=256 scaleH=128 pages=1
//   char id=65 x=10 y=20 width=9 height=10 xoffset=0 yoffset=10 xadvance=9 page=0
//
// The reader moves every glyph up by 7 pixels and takes 6 off the base, the
// spacing its font files were exported with. The "common" line must come before
// the "char" lines, since the texture size divides the glyph positions; a "char"
// line before it is skipped. Pure logic, no windows.h.

#include <cstddef>

struct FontDescriptorGlyph {
    float u, v, du, dv;          // texture units
    float width, height;         // pixels
    float xOffset, yOffset, advance;
};

struct FontDescriptor {
    static constexpr int GLYPH_COUNT = 256;
    static constexpr size_t MAX_LINE = 1023;

    unsigned lineHeight = 0;
    unsigned base = 0;
    unsigned textureWidth = 0;
    unsigned textureHeight = 0;
    float height = 0;
    FontDescriptorGlyph glyphs[GLYPH_COUNT] = {};

    // Reads the text line by line (pieces of at most 1023 characters up to each
    // line feed). Lines that do not match are skipped.
    void Read(const char *text, size_t size);
    void ReadLine(const char *line);
};
