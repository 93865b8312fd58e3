#include "Engine/FontFile.h"

#include "Engine/ImageSize.h"

#include <cstring>

namespace {

uint32_t ReadU32(const unsigned char *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int32_t ReadI32(const unsigned char *p) {
    return int32_t(ReadU32(p));
}

uint16_t ReadU16(const unsigned char *p) {
    return uint16_t(p[0] | p[1] << 8);
}

bool Fail(std::string *error, const std::string &reason) {
    if (error)
        *error = reason;
    return false;
}

// The glyph's rectangle must lie inside the declared texture; computed in 64 bits
// so that no sum of file values wraps.
bool GlyphInsideTexture(const FontFileGlyph &g, int32_t textureWidth, int32_t textureHeight) {
    if (g.x < 0 || g.y < 0 || g.width < 0 || g.height < 0)
        return false;
    return int64_t(g.x) + g.width <= textureWidth && int64_t(g.y) + g.height <= textureHeight;
}

} // namespace

bool ParseFontFile(const void *bytes, size_t size, FontFileContents &contents, std::string *error) {
    contents = FontFileContents();
    const unsigned char *data = static_cast<const unsigned char *>(bytes);
    if (!data || size < FontFileContents::HEADER_SIZE)
        return Fail(error, "shorter than its header");
    if (memcmp(data, "fnt0", 4) != 0)
        return Fail(error, "no \"fnt0\" magic");

    const uint32_t glyphCount = ReadU32(data + 24);
    const uint32_t pairCount = ReadU32(data + 28);
    const uint32_t imageSize = ReadU32(data + 20);
    const uint64_t needed = uint64_t(FontFileContents::HEADER_SIZE) +
                            uint64_t(FontFileContents::GLYPH_SIZE) * glyphCount +
                            uint64_t(FontFileContents::KERNING_SIZE) * pairCount + imageSize;
    if (needed > size)
        return Fail(error, "counts reach past the end of the file (" + std::to_string(needed) + " bytes needed, " +
                               std::to_string(size) + " present)");

    contents.wideCharacters = data[4] == '1';
    contents.lineHeight = ReadI32(data + 8);
    contents.textureWidth = ReadI32(data + 12);
    contents.textureHeight = ReadI32(data + 16);
    if (contents.textureWidth <= 0 || contents.textureHeight <= 0)
        return Fail(error, "texture size " + std::to_string(contents.textureWidth) + "x" +
                               std::to_string(contents.textureHeight) + " is not positive");

    const unsigned char *p = data + FontFileContents::HEADER_SIZE;
    contents.glyphs.reserve(glyphCount);
    for (uint32_t i = 0; i < glyphCount; ++i, p += FontFileContents::GLYPH_SIZE) {
        FontFileGlyph g;
        g.character = contents.wideCharacters ? ReadU16(p) : p[0];
        g.xOffset = ReadI32(p + 4);
        g.yOffset = ReadI32(p + 8);
        g.x = ReadI32(p + 12);
        g.y = ReadI32(p + 16);
        g.width = ReadI32(p + 20);
        g.height = ReadI32(p + 24);
        g.advance = ReadI32(p + 28);
        if (GlyphInsideTexture(g, contents.textureWidth, contents.textureHeight)) {
            contents.glyphs.push_back(g);
            continue;
        }
        if (contents.refusedGlyphs++ == 0)
            contents.firstRefusal = "glyph " + std::to_string(i) + " (character " + std::to_string(g.character) +
                                    ") lies outside the " + std::to_string(contents.textureWidth) + "x" +
                                    std::to_string(contents.textureHeight) + " texture";
    }

    contents.kerning.resize(pairCount);
    for (uint32_t i = 0; i < pairCount; ++i, p += FontFileContents::KERNING_SIZE) {
        FontFileKerning &k = contents.kerning[i];
        k.first = ReadU16(p);
        k.second = ReadU16(p + 2);
        k.amount = ReadI32(p + 4);
    }

    contents.image = p;
    contents.imageSize = imageSize;
    return true;
}

bool CheckFontImage(const FontFileContents &contents, std::string *error) {
    std::string found;
    if (IsImageOfSize(contents.image, contents.imageSize, contents.textureWidth, contents.textureHeight, found))
        return true;
    return Fail(error, "its image is " + found + ", not the " + std::to_string(contents.textureWidth) + "x" +
                           std::to_string(contents.textureHeight) + " texture its header declares");
}
