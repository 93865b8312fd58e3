#pragma once
// The binary glyph font file ("fnt0"): a 32-byte header, 32-byte glyph records,
// 8-byte kerning pairs and a complete image file that holds the glyphs. All
// integers are little-endian.
//
//   0  "fnt0"            12 texture width       24 glyph record count
//   4  encoding digit    16 texture height      28 kerning pair count
//   8  line height       20 image size in bytes 32 glyph records, pairs, image
//
// The parser only reads and checks the bytes; it needs no device, so it also
// builds natively for fuzzing. `TextureFont` turns its result into a font.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct FontFileGlyph {
    uint32_t character;   // a UTF-16 code unit with encoding 1, else one byte
    int32_t xOffset;      // pen position to the glyph's left edge
    int32_t yOffset;      // text position to the glyph's top edge
    int32_t x, y;         // the glyph's image in the texture, pixels
    int32_t width, height;
    int32_t advance;
};

struct FontFileKerning {
    uint16_t first;       // UTF-16 code units whatever the encoding
    uint16_t second;
    int32_t amount;
};

struct FontFileContents {
    static constexpr size_t HEADER_SIZE = 32;
    static constexpr size_t GLYPH_SIZE = 32;
    static constexpr size_t KERNING_SIZE = 8;

    bool wideCharacters = false;   // encoding digit '1'
    int32_t lineHeight = 0;
    int32_t textureWidth = 0;
    int32_t textureHeight = 0;
    std::vector<FontFileGlyph> glyphs;
    std::vector<FontFileKerning> kerning;
    const unsigned char *image = nullptr;   // points into the parsed bytes
    uint32_t imageSize = 0;
    // Glyph records left out of `glyphs` because their rectangle does not lie inside
    // the declared texture, and what was wrong with the first of them.
    uint32_t refusedGlyphs = 0;
    std::string firstRefusal;
};

// Reads a whole font file. False, with the reason in `error` (when given), for a
// file that is short, foreign, has a texture without pixels, or whose counts and
// sizes reach past its end. A glyph that does not lie inside the texture is left
// out (counted in `refusedGlyphs`) and the others are kept.
bool ParseFontFile(const void *bytes, size_t size, FontFileContents &contents, std::string *error);

// The image of a parsed font must read as an image the engine takes (ImageSize.h)
// of exactly the declared texture size: a header that says 32 x 32 over an image of
// 8192 x 8192 would have D3DX decode the larger. False, with the reason in `error`
// (when given), otherwise.
bool CheckFontImage(const FontFileContents &contents, std::string *error);
