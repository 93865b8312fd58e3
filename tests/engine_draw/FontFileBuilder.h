#pragma once
// Writes "fnt0" glyph font files for the tests: a header, glyph records, kerning
// pairs and an image, with every field settable so that damaged files can be made.

#include <cstdint>
#include <string>
#include <vector>

struct FontFileBuilder {
    struct Glyph {
        uint32_t character;
        int32_t xOffset, yOffset, x, y, width, height, advance;
    };
    struct Pair {
        uint16_t first, second;
        int32_t amount;
    };

    char encoding = '1';
    int32_t lineHeight = 16;
    int32_t textureWidth = 64;
    int32_t textureHeight = 32;
    std::vector<Glyph> glyphs;
    std::vector<Pair> pairs;
    std::vector<unsigned char> image;
    // When set, written in place of the true counts and size.
    int64_t glyphCountOverride = -1;
    int64_t pairCountOverride = -1;
    int64_t imageSizeOverride = -1;

    std::vector<unsigned char> Build() const {
        std::vector<unsigned char> out = {'f', 'n', 't', '0', static_cast<unsigned char>(encoding), 0, 0, 0};
        Put(out, uint32_t(lineHeight));
        Put(out, uint32_t(textureWidth));
        Put(out, uint32_t(textureHeight));
        Put(out, uint32_t(imageSizeOverride >= 0 ? imageSizeOverride : int64_t(image.size())));
        Put(out, uint32_t(glyphCountOverride >= 0 ? glyphCountOverride : int64_t(glyphs.size())));
        Put(out, uint32_t(pairCountOverride >= 0 ? pairCountOverride : int64_t(pairs.size())));
        for (const Glyph &g : glyphs) {
            Put(out, g.character);
            for (int32_t v : {g.xOffset, g.yOffset, g.x, g.y, g.width, g.height, g.advance})
                Put(out, uint32_t(v));
        }
        for (const Pair &p : pairs) {
            out.push_back(uint8_t(p.first));
            out.push_back(uint8_t(p.first >> 8));
            out.push_back(uint8_t(p.second));
            out.push_back(uint8_t(p.second >> 8));
            Put(out, uint32_t(p.amount));
        }
        out.insert(out.end(), image.begin(), image.end());
        return out;
    }

    static void Put(std::vector<unsigned char> &out, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(value >> (8 * i)));
    }
};
