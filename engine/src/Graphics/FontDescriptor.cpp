#include "Engine/FontDescriptor.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const int DESCRIPTOR_Y_SHIFT = 7;
const unsigned DESCRIPTOR_BASE_SHIFT = 6;

} // namespace

void FontDescriptor::Read(const char *text, size_t size) {
    std::string line;
    size_t position = 0;
    while (position < size) {
        line.clear();
        while (position < size && line.size() < MAX_LINE) {
            const char c = text[position++];
            line += c;
            if (c == '\n')
                break;
        }
        ReadLine(line.c_str());
    }
}

void FontDescriptor::ReadLine(const char *line) {
    if (strncmp(line, "char", 4) == 0) {
        int id, x, y, width, height, xOffset, yOffset, advance, page;
        if (sscanf(line, "char id=%i x=%i y=%i width=%i height=%i xoffset=%i yoffset=%i xadvance=%i page=%i", &id,
                   &x, &y, &width, &height, &xOffset, &yOffset, &advance, &page) != 9)
            return;
        if (id < 0 || id >= GLYPH_COUNT || textureWidth == 0 || textureHeight == 0)
            return;
        FontDescriptorGlyph &g = glyphs[id];
        const float w = float(textureWidth), h = float(textureHeight);
        g.u = float(x) / w;
        g.v = float(y) / h;
        g.du = float(width) / w;
        g.dv = float(height) / h;
        g.width = float(width);
        g.height = float(height);
        g.xOffset = float(xOffset);
        g.yOffset = float(yOffset) - float(DESCRIPTOR_Y_SHIFT);
        g.advance = float(advance);
    } else if (strncmp(line, "comm", 4) == 0) {
        unsigned newLineHeight, newBase, newWidth, newHeight;
        int pages;
        if (sscanf(line, "common lineHeight=%u base=%u scaleW=%u scaleH=%u pages=%i", &newLineHeight, &newBase,
                   &newWidth, &newHeight, &pages) != 5)
            return;
        lineHeight = newLineHeight;
        textureWidth = newWidth;
        textureHeight = newHeight;
        base = newBase > DESCRIPTOR_BASE_SHIFT ? newBase - DESCRIPTOR_BASE_SHIFT : 0;
        height = float(base);
    }
}
