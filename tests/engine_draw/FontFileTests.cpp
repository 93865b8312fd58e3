#include <gtest/gtest.h>

#include "Engine/FontFile.h"
#include "FontFileBuilder.h"

#include <string>
#include <vector>

namespace {

FontFileBuilder TwoGlyphFont() {
    FontFileBuilder b;
    b.glyphs = {{'A', 1, 2, 0, 0, 10, 12, 11}, {0xE9, -1, 3, 10, 0, 9, 14, 9}};
    b.pairs = {{'A', 'V', -2}, {'T', 'o', -3}};
    b.image = {1, 2, 3, 4, 5};
    return b;
}

bool Parse(const std::vector<unsigned char> &bytes, FontFileContents &contents, std::string *error = nullptr) {
    return ParseFontFile(bytes.data(), bytes.size(), contents, error);
}

TEST(FontFile, ReadsHeaderGlyphsPairsAndImage) {
    const std::vector<unsigned char> bytes = TwoGlyphFont().Build();
    FontFileContents contents;
    ASSERT_TRUE(Parse(bytes, contents));
    EXPECT_TRUE(contents.wideCharacters);
    EXPECT_EQ(contents.lineHeight, 16);
    EXPECT_EQ(contents.textureWidth, 64);
    EXPECT_EQ(contents.textureHeight, 32);
    ASSERT_EQ(contents.glyphs.size(), 2u);
    EXPECT_EQ(contents.glyphs[1].character, 0xE9u);
    EXPECT_EQ(contents.glyphs[1].xOffset, -1);
    EXPECT_EQ(contents.glyphs[1].yOffset, 3);
    EXPECT_EQ(contents.glyphs[1].x, 10);
    EXPECT_EQ(contents.glyphs[1].width, 9);
    EXPECT_EQ(contents.glyphs[1].height, 14);
    EXPECT_EQ(contents.glyphs[1].advance, 9);
    ASSERT_EQ(contents.kerning.size(), 2u);
    EXPECT_EQ(contents.kerning[0].first, 'A');
    EXPECT_EQ(contents.kerning[0].second, 'V');
    EXPECT_EQ(contents.kerning[0].amount, -2);
    EXPECT_EQ(contents.imageSize, 5u);
    ASSERT_NE(contents.image, nullptr);
    EXPECT_EQ(contents.image, bytes.data() + 32 + 64 + 16);
    EXPECT_EQ(contents.image[4], 5);
}

TEST(FontFile, CharacterWidthFollowsTheEncodingDigit) {
    FontFileBuilder b;
    b.glyphs = {{0x4101, 0, 0, 0, 0, 1, 1, 1}};
    b.image = {0};
    FontFileContents contents;
    ASSERT_TRUE(Parse(b.Build(), contents));
    EXPECT_EQ(contents.glyphs[0].character, 0x4101u);

    b.encoding = '0';
    ASSERT_TRUE(Parse(b.Build(), contents));
    EXPECT_FALSE(contents.wideCharacters);
    EXPECT_EQ(contents.glyphs[0].character, 0x01u);
}

TEST(FontFile, ExtraBytesAfterTheImageAreAccepted) {
    std::vector<unsigned char> bytes = TwoGlyphFont().Build();
    bytes.push_back(0xAA);
    FontFileContents contents;
    EXPECT_TRUE(Parse(bytes, contents));
}

struct DamagedFont {
    const char *name;
    std::vector<unsigned char> bytes;
    const char *reason;   // a piece of the error text
};

void PrintTo(const DamagedFont &c, std::ostream *os) { *os << c.name; }

std::vector<unsigned char> Edited(FontFileBuilder b, void (*edit)(FontFileBuilder &)) {
    edit(b);
    return b.Build();
}

std::vector<DamagedFont> DamagedFonts() {
    const FontFileBuilder good = TwoGlyphFont();
    std::vector<unsigned char> shortFile = good.Build();
    shortFile.resize(31);
    std::vector<unsigned char> foreign = good.Build();
    foreign[3] = '1';
    std::vector<unsigned char> truncated = good.Build();
    truncated.pop_back();
    return {
        {"Empty", {}, "shorter than its header"},
        {"ThirtyOneBytes", shortFile, "shorter than its header"},
        {"ForeignMagic", foreign, "magic"},
        {"ImageCutShort", truncated, "past the end"},
        {"GlyphCountPastTheEnd", Edited(good, [](FontFileBuilder &b) { b.glyphCountOverride = 3; }), "past the end"},
        // 32 x 2^27 is 2^32: a 32-bit sum would wrap back to the true size.
        {"GlyphCountThatWraps", Edited(good, [](FontFileBuilder &b) { b.glyphCountOverride = 2 + (int64_t(1) << 27); }),
         "past the end"},
        {"PairCountThatWraps", Edited(good, [](FontFileBuilder &b) { b.pairCountOverride = 2 + (int64_t(1) << 29); }),
         "past the end"},
        {"ImageSizeThatWraps",
         Edited(good, [](FontFileBuilder &b) { b.imageSizeOverride = 0xFFFFFFFFll; }), "past the end"},
        {"ZeroTextureWidth", Edited(good, [](FontFileBuilder &b) { b.textureWidth = 0; }), "not positive"},
        {"ZeroTextureHeight", Edited(good, [](FontFileBuilder &b) { b.textureHeight = 0; }), "not positive"},
        {"NegativeTextureHeight", Edited(good, [](FontFileBuilder &b) { b.textureHeight = -32; }), "not positive"},
    };
}

class DamagedFontFile : public ::testing::TestWithParam<DamagedFont> {};

TEST_P(DamagedFontFile, IsRefusedWithItsReason) {
    FontFileContents contents;
    std::string error;
    EXPECT_FALSE(Parse(GetParam().bytes, contents, &error));
    EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedFontFile, ::testing::ValuesIn(DamagedFonts()),
                         [](const ::testing::TestParamInfo<DamagedFont> &info) { return info.param.name; });

// A glyph whose rectangle does not lie inside the texture is left out with its
// reason; the glyphs before and after it are kept.
struct GlyphOutside {
    const char *name;
    FontFileBuilder::Glyph glyph;
};

void PrintTo(const GlyphOutside &c, std::ostream *os) { *os << c.name; }

class GlyphOutsideTheTexture : public ::testing::TestWithParam<GlyphOutside> {};

TEST_P(GlyphOutsideTheTexture, IsLeftOutAndTheOthersKept) {
    FontFileBuilder b = TwoGlyphFont();
    b.glyphs.insert(b.glyphs.begin() + 1, GetParam().glyph);
    FontFileContents contents;
    std::string error;
    ASSERT_TRUE(Parse(b.Build(), contents, &error)) << error;
    ASSERT_EQ(contents.glyphs.size(), 2u);
    EXPECT_EQ(contents.glyphs[0].character, uint32_t('A'));
    EXPECT_EQ(contents.glyphs[1].character, 0xE9u);
    EXPECT_EQ(contents.glyphs[1].x, 10);
    EXPECT_EQ(contents.refusedGlyphs, 1u);
    EXPECT_EQ(contents.firstRefusal, "glyph 1 (character 66) lies outside the 64x32 texture");
    EXPECT_EQ(contents.kerning.size(), 2u);
    EXPECT_EQ(contents.imageSize, 5u);
}

INSTANTIATE_TEST_SUITE_P(Cases, GlyphOutsideTheTexture,
                         ::testing::Values(GlyphOutside{"PastTheRightEdge", {'B', 0, 0, 56, 0, 9, 14, 9}},
                                           GlyphOutside{"PastTheBottom", {'B', 0, 0, 0, 0, 10, 33, 11}},
                                           GlyphOutside{"LeftOfTheImage", {'B', 0, 0, -1, 0, 10, 12, 11}},
                                           GlyphOutside{"AboveTheImage", {'B', 0, 0, 0, -1, 10, 12, 11}},
                                           GlyphOutside{"NegativeWidth", {'B', 0, 0, 0, 0, -5, 12, 11}},
                                           GlyphOutside{"NegativeHeight", {'B', 0, 0, 0, 0, 5, -12, 11}},
                                           // x + width wraps in 32 bits to a small number.
                                           GlyphOutside{"RectangleThatWraps", {'B', 0, 0, 0x7FFFFFF0, 0, 0x20, 12, 11}}),
                         [](const ::testing::TestParamInfo<GlyphOutside> &info) { return info.param.name; });

TEST(FontFile, EveryGlyphOutsideIsCountedAndTheFirstNamed) {
    FontFileBuilder b = TwoGlyphFont();
    b.glyphs[0].x = 60;
    b.glyphs[1].y = 30;
    FontFileContents contents;
    ASSERT_TRUE(Parse(b.Build(), contents));
    EXPECT_TRUE(contents.glyphs.empty());
    EXPECT_EQ(contents.refusedGlyphs, 2u);
    EXPECT_EQ(contents.firstRefusal, "glyph 0 (character 65) lies outside the 64x32 texture");
}

TEST(FontFile, GlyphOnTheTextureEdgeIsAccepted) {
    FontFileBuilder b = TwoGlyphFont();
    b.glyphs[1].x = 55;   // 55 + 9 = 64, the texture width
    b.glyphs[1].y = 18;   // 18 + 14 = 32, the texture height
    FontFileContents contents;
    EXPECT_TRUE(Parse(b.Build(), contents));
    EXPECT_EQ(contents.glyphs.size(), 2u);
    EXPECT_EQ(contents.refusedGlyphs, 0u);
}

} // namespace
