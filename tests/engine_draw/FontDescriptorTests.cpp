#include <gtest/gtest.h>

#include "Engine/FontDescriptor.h"

#include <cstring>
#include <string>

namespace {

void Read(FontDescriptor &d, const std::string &text) {
    d.Read(text.data(), text.size());
}

TEST(FontDescriptor, CommonLineSetsSizesAndTheBaseLessSix) {
    FontDescriptor d;
    Read(d, "common lineHeight=18 base=16 scaleW=256 scaleH=128 pages=1 packed=0\n");
    EXPECT_EQ(d.lineHeight, 18u);
    EXPECT_EQ(d.base, 10u);
    EXPECT_EQ(d.height, 10.0f);
    EXPECT_EQ(d.textureWidth, 256u);
    EXPECT_EQ(d.textureHeight, 128u);
}

TEST(FontDescriptor, CharLineFillsTheGlyphInTextureUnits) {
    FontDescriptor d;
    Read(d, "info face=\"x\"\r\ncommon lineHeight=18 base=16 scaleW=256 scaleH=128 pages=1\r\n"
            "chars count=1\r\n"
            "char id=65 x=64 y=32 width=32 height=16 xoffset=-1 yoffset=9 xadvance=11 page=0 chnl=15\r\n");
    const FontDescriptorGlyph &g = d.glyphs[65];
    EXPECT_EQ(g.u, 0.25f);
    EXPECT_EQ(g.v, 0.25f);
    EXPECT_EQ(g.du, 0.125f);
    EXPECT_EQ(g.dv, 0.125f);
    EXPECT_EQ(g.width, 32.0f);
    EXPECT_EQ(g.height, 16.0f);
    EXPECT_EQ(g.xOffset, -1.0f);
    EXPECT_EQ(g.yOffset, 2.0f);
    EXPECT_EQ(g.advance, 11.0f);
}

TEST(FontDescriptor, LinesThatDoNotFitAreSkipped) {
    FontDescriptor d;
    Read(d, "common lineHeight=18 base=16 scaleW=256 scaleH=128 pages=1\n"
            "char id=300 x=1 y=1 width=1 height=1 xoffset=0 yoffset=0 xadvance=1 page=0\n"
            "char id=-1 x=1 y=1 width=1 height=1 xoffset=0 yoffset=0 xadvance=1 page=0\n"
            "char id=66 x=1 y=1 width=1 height=1 xoffset=0 yoffset=0 xadvance=1\n"
            "character id=67 x=1 y=1 width=1 height=1 xoffset=0 yoffset=0 xadvance=1 page=0\n"
            "common lineHeight=1 base=2\n");
    for (int i = 0; i < FontDescriptor::GLYPH_COUNT; ++i)
        EXPECT_EQ(d.glyphs[i].advance, 0.0f) << i;
    EXPECT_EQ(d.lineHeight, 18u);
    EXPECT_EQ(d.base, 10u);
}

TEST(FontDescriptor, CharBeforeCommonIsSkipped) {
    FontDescriptor d;
    Read(d, "char id=65 x=64 y=32 width=32 height=16 xoffset=0 yoffset=9 xadvance=11 page=0\n"
            "common lineHeight=18 base=16 scaleW=256 scaleH=128 pages=1\n");
    EXPECT_EQ(d.glyphs[65].advance, 0.0f);
    EXPECT_EQ(d.glyphs[65].u, 0.0f);
}

TEST(FontDescriptor, SmallBaseDoesNotWrap) {
    FontDescriptor d;
    Read(d, "common lineHeight=4 base=3 scaleW=16 scaleH=16 pages=1\n");
    EXPECT_EQ(d.base, 0u);
    EXPECT_EQ(d.height, 0.0f);
}

TEST(FontDescriptor, LongLinesAreReadInPieces) {
    // The piece after 1023 characters starts a line of its own.
    std::string text(1023, ' ');
    text += "common lineHeight=18 base=16 scaleW=256 scaleH=128 pages=1\n";
    FontDescriptor d;
    Read(d, text);
    EXPECT_EQ(d.lineHeight, 18u);

    std::string longer(1024, ' ');
    longer += "common lineHeight=18 base=16 scaleW=256 scaleH=128 pages=1\n";
    FontDescriptor e;
    Read(e, longer);
    EXPECT_EQ(e.lineHeight, 0u);
}

} // namespace
