// The glyph font file ("fnt0") as TextureFont reads it from a file, a resource
// or memory. A file the parser accepts has every count inside the bytes, every
// kept glyph inside its declared texture, every other glyph counted as left out
// and the image inside the file; a refused file says why. Its image is then
// measured by its header before D3DX would decode it: an image that passes has
// exactly the declared texture size (a header of 32 x 32 over a PNG of 8192 x 8192
// must not pass), and a refused one says why.
#include "Engine/FontFile.h"
#include "Engine/ImageSize.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Fail(const char *what) {
    std::fprintf(stderr, "font: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FontFileContents contents;
    std::string error;
    if (!ParseFontFile(data, size, contents, &error)) {
        if (error.empty())
            Fail("a refusal without a reason");
        return 0;
    }
    if (contents.textureWidth <= 0 || contents.textureHeight <= 0)
        Fail("a texture without pixels");
    const uint32_t glyphRecords = uint32_t(data[24]) | uint32_t(data[25]) << 8 | uint32_t(data[26]) << 16 |
                                  uint32_t(data[27]) << 24;
    if (contents.glyphs.size() + contents.refusedGlyphs != glyphRecords)
        Fail("glyph records neither kept nor left out");
    if ((contents.refusedGlyphs > 0) == contents.firstRefusal.empty())
        Fail("left-out glyphs without a reason, or a reason without one");
    const uint64_t records = FontFileContents::HEADER_SIZE + uint64_t(FontFileContents::GLYPH_SIZE) * glyphRecords +
                             FontFileContents::KERNING_SIZE * contents.kerning.size();
    if (contents.image != data + records || records + contents.imageSize > size)
        Fail("an image outside the file");
    for (const FontFileGlyph &g : contents.glyphs) {
        if (g.x < 0 || g.y < 0 || g.width < 0 || g.height < 0 || int64_t(g.x) + g.width > contents.textureWidth ||
            int64_t(g.y) + g.height > contents.textureHeight)
            Fail("a glyph outside its texture");
        if (!contents.wideCharacters && g.character > 255)
            Fail("a byte character above 255");
        if (contents.wideCharacters && g.character > 0xFFFF)
            Fail("a UTF-16 character above 0xFFFF");
    }

    std::string imageError;
    ImageSize image;
    const bool readable = ReadImageSize(contents.image, contents.imageSize, image);
    const bool declared = readable && image.depth == 1 && int64_t(image.width) == contents.textureWidth &&
                          int64_t(image.height) == contents.textureHeight;
    if (CheckFontImage(contents, &imageError) != declared)
        Fail("an image of another size than declared passed, or one of the declared size did not");
    if (!declared && imageError.empty())
        Fail("an image refused without a reason");
    return 0;
}
