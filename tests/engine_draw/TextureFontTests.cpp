#include <gtest/gtest.h>

#include "DrawTestSupport.h"
#include "Engine/CachedText.h"
#include "Engine/RenderStateManager.h"
#include "Engine/TextureFont.h"
#include "FontFileBuilder.h"
#include "TestImages.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

namespace {

class TextureFontTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_host.reset(new EngineTestHost(32, 32));
        ASSERT_TRUE(m_host->IsReady()) << m_host->Error();
    }
    void TearDown() override { m_host.reset(); }

    std::unique_ptr<EngineTestHost> m_host;
};

unsigned char AnsiByte(wchar_t character) {
    char ansi[4] = {};
    BOOL usedDefault = FALSE;
    if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, &character, 1, ansi, sizeof(ansi), nullptr,
                            &usedDefault) != 1 || usedDefault)
        return 0;
    return static_cast<unsigned char>(ansi[0]);
}

// The log text is one line (after its time stamp) ending with `line`.
::testing::AssertionResult OneLogLine(const std::string &log, const std::string &line) {
    if (std::count(log.begin(), log.end(), '\n') == 1 && log.size() >= line.size() &&
        log.compare(log.size() - line.size(), line.size(), line) == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the log is \"" << log << "\", not one line ending \"" << line << "\"";
}

// The header fields of a font file on disk.
struct FileHeader {
    int lineHeight = 0, glyphs = 0, pairs = 0;
};

FileHeader ReadHeader(const char *path) {
    FileHeader h;
    unsigned char bytes[32] = {};
    if (FILE *f = fopen(path, "rb")) {
        if (fread(bytes, 1, sizeof(bytes), f) == sizeof(bytes)) {
            h.lineHeight = bytes[8] | bytes[9] << 8;
            h.glyphs = bytes[24] | bytes[25] << 8;
            h.pairs = bytes[28] | bytes[29] << 8;
        }
        fclose(f);
    }
    return h;
}

TEST_F(TextureFontTest, OurFontsLoadWithTheirGlyphsKerningAndTexture) {
    for (const char *name : {"NewFont.fnt", "SmallFont.fnt"}) {
        const FileHeader header = ReadHeader(name);
        ASSERT_GT(header.glyphs, 200) << name;
        RenderStateManager *rsm = RenderStateManager::Instance();
        const int loadedBefore = rsm->m_loadedTextureBytes;
        const int totalBefore = rsm->m_totalBytes;
        TextureFont font;
        ASSERT_TRUE(font.LoadFromFile(name)) << name;
        ASSERT_NE(font.GetTexture(), nullptr);
        EXPECT_EQ(font.GetLineHeight(), header.lineHeight);
        EXPECT_EQ(font.GetTexture()->GetLevelCount(), 1u) << name;
        const int size = RenderStateManager::GetTextureSize(font.GetTexture());
        EXPECT_GT(size, 0);
        EXPECT_EQ(rsm->m_loadedTextureBytes - loadedBefore, size);
        EXPECT_EQ(rsm->m_totalBytes - totalBefore, size);

        int present = 0;
        for (int c = 0; c < TextureFont::GLYPH_COUNT; ++c)
            present += font.GetGlyph(static_cast<unsigned char>(c)).present;
        EXPECT_EQ(present, header.glyphs) << name;
        EXPECT_EQ(int(font.GetKerningPairs().size()), header.pairs);
        int kerned = 0;
        for (int c = 0; c < TextureFont::GLYPH_COUNT; ++c)
            kerned += int(font.GetGlyph(static_cast<unsigned char>(c)).kerning.size());
        EXPECT_EQ(kerned, header.pairs) << name;   // every pair of the code page's characters
        const TextureFont::Glyph &a = font.GetGlyph('A');
        EXPECT_GT(a.advance, 0);
        EXPECT_GT(a.width, 0);
        ASSERT_NE(AnsiByte(0xE9), 0);
        EXPECT_TRUE(font.GetGlyph(AnsiByte(0xE9)).present);
        EXPECT_FALSE(font.GetGlyph('\n').present);
    }
    TextureFont font;
    ASSERT_TRUE(font.LoadFromFile("NewFont.fnt"));
    ASSERT_EQ(font.GetGlyph('A').kerning.count('V'), 1u);
    EXPECT_LT(font.GetGlyph('A').kerning.at('V'), 0);
}

TEST_F(TextureFontTest, TextureCornersComeFromTheDeclaredTextureSize) {
    FontFileBuilder b;
    b.textureWidth = 256;
    b.textureHeight = 128;
    b.glyphs = {{'W', 1, 2, 64, 32, 32, 16, 30}};
    b.image = MakeTga(TestImage(256, 128, 0xFFFFFFFF));
    const std::vector<unsigned char> bytes = b.Build();
    TextureFont font;
    ASSERT_TRUE(font.LoadFromMemory(bytes.data(), bytes.size()));
    const TextureFont::Glyph &g = font.GetGlyph('W');
    ASSERT_TRUE(g.present);
    EXPECT_EQ(g.corners[0].u, 0.25f);
    EXPECT_EQ(g.corners[0].v, 0.25f);
    EXPECT_EQ(g.corners[1].u, 0.375f);
    EXPECT_EQ(g.corners[1].v, 0.25f);
    EXPECT_EQ(g.corners[2].u, 0.375f);
    EXPECT_EQ(g.corners[2].v, 0.375f);
    EXPECT_EQ(g.corners[3].u, 0.25f);
    EXPECT_EQ(g.corners[3].v, 0.375f);
    EXPECT_EQ(g.du, 0.125f);
    EXPECT_EQ(g.dv, 0.125f);
    EXPECT_EQ(g.xOffset, 1.0f);
    EXPECT_EQ(g.yOffset, 2.0f);
    EXPECT_EQ(g.advance, 30.0f);
}

TEST_F(TextureFontTest, WideCharactersGoToTheirAnsiBytes) {
    const unsigned char eAcute = AnsiByte(0xE9);
    ASSERT_NE(eAcute, 0);
    FontFileBuilder b;
    b.glyphs = {{0x00E9, 0, 0, 0, 0, 4, 4, 7},
                {'?', 0, 0, 4, 0, 4, 4, 5},
                // A character the code page lacks must not take the default character's place.
                {0x4E00, 0, 0, 8, 0, 4, 4, 9}};
    b.pairs = {{0x00E9, '?', 3}, {0x4E00, '?', 4}};
    b.image = MakeTga(TestImage(64, 32, 0xFFFFFFFF));
    const std::vector<unsigned char> bytes = b.Build();
    TextureFont font;
    ASSERT_TRUE(font.LoadFromMemory(bytes.data(), bytes.size()));
    EXPECT_TRUE(font.GetGlyph(eAcute).present);
    EXPECT_EQ(font.GetGlyph(eAcute).advance, 7.0f);
    EXPECT_EQ(font.GetGlyph('?').advance, 5.0f);
    EXPECT_EQ(font.GetGlyph(eAcute).kerning.at('?'), 3);
    int present = 0;
    for (int c = 0; c < TextureFont::GLYPH_COUNT; ++c)
        present += font.GetGlyph(static_cast<unsigned char>(c)).present;
    EXPECT_EQ(present, 2);

    // With an encoding digit other than 1 the first byte is the character.
    b.encoding = '0';
    b.glyphs = {{0x41E9, 0, 0, 0, 0, 4, 4, 7}};
    b.pairs.clear();
    const std::vector<unsigned char> narrow = b.Build();
    TextureFont bytesFont;
    ASSERT_TRUE(bytesFont.LoadFromMemory(narrow.data(), narrow.size()));
    EXPECT_TRUE(bytesFont.GetGlyph(0xE9).present);
    EXPECT_FALSE(bytesFont.GetGlyph('A').present);
}

TEST_F(TextureFontTest, DamagedFileIsRefusedWithOneLogLineAndLeavesTheFontEmpty) {
    // A texture without pixels refuses the whole font, whatever its glyphs.
    for (int32_t width : {0, 64}) {
        FontFileBuilder b;
        b.textureWidth = width;
        b.textureHeight = 64 - width;
        b.glyphs = {{'A', 0, 0, 0, 0, 0, 0, 10}};
        b.image = MakeTga(TestImage(4, 4, 0xFFFFFFFF));
        const std::vector<unsigned char> bytes = b.Build();
        const size_t mark = LogMark();
        TextureFont font;
        EXPECT_FALSE(font.LoadFromMemory(bytes.data(), bytes.size()));
        const std::string log = LogSince(mark);
        const std::string reason = "FAILED to load font from memory: texture size " + std::to_string(width) + "x" +
                                   std::to_string(64 - width) + " is not positive\n";
        EXPECT_TRUE(OneLogLine(log, reason));
        EXPECT_EQ(font.GetTexture(), nullptr);
        EXPECT_FALSE(font.GetGlyph('A').present);
        EXPECT_EQ(font.GetLineHeight(), 0);
    }
}

// One glyph whose rectangle reaches past the texture is left out with one log line;
// the font loads and its other glyphs draw.
TEST_F(TextureFontTest, GlyphOutsideTheImageIsLeftOutAndTheOthersDraw) {
    FontFileBuilder b = BlockFontBuilder(false);
    b.glyphs.insert(b.glyphs.begin() + 1, {'B', 0, 0, 28, 0, 8, 8, 9});   // the texture is 32 wide
    const std::vector<unsigned char> bytes = b.Build();
    const size_t mark = LogMark();
    TextureFont font;
    ASSERT_TRUE(font.LoadFromMemory(bytes.data(), bytes.size()));
    EXPECT_TRUE(OneLogLine(LogSince(mark),
                           "Font from memory: glyph 1 (character 66) lies outside the 32x16 texture; left out\n"));
    ASSERT_NE(font.GetTexture(), nullptr);
    EXPECT_FALSE(font.GetGlyph('B').present);
    EXPECT_TRUE(font.GetGlyph('A').present);
    EXPECT_TRUE(font.GetGlyph('V').present);
    EXPECT_TRUE(font.GetGlyph('C').present);
    EXPECT_EQ(font.GetLineHeight(), 12);

    CachedText text;
    text.SetFont(&font);
    text.DisableFiltering();
    EXPECT_EQ(text.AddText("ABV", D3DXVECTOR2(2, 2), D3DXCOLOR(1, 1, 1, 1), 1.0f), 2 * BLOCK_ADVANCE);
    m_host->RunFrames(1, [&](int) { text.Draw(); });
    const Ink ink = FindInk(*m_host);
    EXPECT_EQ(ink.pixels, 2 * BLOCK_GLYPH_WIDTH * BLOCK_GLYPH_HEIGHT);
    EXPECT_EQ(ink.left, 3);
    EXPECT_EQ(ink.right, 3 + BLOCK_ADVANCE + BLOCK_GLYPH_WIDTH - 1);
    EXPECT_EQ(ink.top, 3 + BLOCK_GLYPH_Y_OFFSET);
}

TEST_F(TextureFontTest, ManyGlyphsOutsideTheImageCostOneLogLine) {
    FontFileBuilder b = BlockFontBuilder(false);
    for (uint32_t c = 'a'; c <= 'z'; ++c)
        b.glyphs.push_back({c, 0, 0, 0, 12, 4, 8, 6});   // reaches 4 rows below the texture
    const std::vector<unsigned char> bytes = b.Build();
    const size_t mark = LogMark();
    TextureFont font;
    ASSERT_TRUE(font.LoadFromMemory(bytes.data(), bytes.size()));
    EXPECT_TRUE(OneLogLine(LogSince(mark), "Font from memory: 26 glyphs lie outside the texture and are left out; "
                                           "the first: glyph 3 (character 97) lies outside the 32x16 texture\n"));
    EXPECT_FALSE(font.GetGlyph('a').present);
    EXPECT_TRUE(font.GetGlyph('A').present);
}

TEST_F(TextureFontTest, ImageThatDoesNotDecodeFailsButKeepsTheGlyphs) {
    FontFileBuilder b;
    b.glyphs = {{'A', 0, 0, 0, 0, 4, 4, 6}};
    b.image = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<unsigned char> bytes = b.Build();
    TextureFont font;
    EXPECT_FALSE(font.LoadFromMemory(bytes.data(), bytes.size()));
    EXPECT_EQ(font.GetTexture(), nullptr);
    EXPECT_TRUE(font.GetGlyph('A').present);
}

// The image must have the size the header declares: a header of 32 x 32 over a
// larger image has D3DX decode the larger (a 261 KB font whose PNG is 8192 x 8192
// took 1.5 GB). It is measured by its header first and refused with one line; the
// glyphs stay, as for an image that does not decode.
TEST_F(TextureFontTest, AnImageOfAnotherSizeThanTheHeaderDeclaresIsRefusedWithOneLine) {
    struct Mismatch {
        std::vector<unsigned char> image;
        const char *found;
    };
    const Mismatch cases[] = {
        {MakeTga(TestImage(64, 64, 0xFFFFFFFF)), "a TGA of 64x64"},
        {MakeTga(TestImage(32, 16, 0xFFFFFFFF)), "a TGA of 32x16"},
        {MakePng(TestImage(33, 32, 0xFFFFFFFF)), "a PNG of 33x32"},
        {{1, 2, 3, 4, 5, 6, 7, 8}, "no image the engine reads"},
    };
    for (const Mismatch &c : cases) {
        FontFileBuilder b;
        b.textureWidth = 32;
        b.textureHeight = 32;
        b.glyphs = {{'A', 0, 0, 0, 0, 4, 4, 6}};
        b.image = c.image;
        const std::vector<unsigned char> bytes = b.Build();
        const size_t mark = LogMark();
        TextureFont font;
        EXPECT_FALSE(font.LoadFromMemory(bytes.data(), bytes.size())) << c.found;
        EXPECT_EQ(font.GetTexture(), nullptr) << c.found;
        EXPECT_TRUE(font.GetGlyph('A').present) << c.found;
        EXPECT_TRUE(OneLogLine(LogSince(mark), std::string("FAILED to load font from memory: its image is ") + c.found +
                                                   ", not the 32x32 texture its header declares\n"));
    }
}

// An image of the declared size but wider than the engine takes is refused by the
// texture's own bound, with the line that names the font it came from.
TEST_F(TextureFontTest, AnImageWiderThanTheBoundIsRefusedWithOneLine) {
    FontFileBuilder b;
    b.textureWidth = 4097;
    b.textureHeight = 1;
    b.glyphs = {{'A', 0, 0, 0, 0, 1, 1, 6}};
    b.image = MakePng(TestImage(4097, 1, 0xFFFFFFFF));
    const std::vector<unsigned char> bytes = b.Build();
    const size_t mark = LogMark();
    TextureFont font;
    EXPECT_FALSE(font.LoadFromMemory(bytes.data(), bytes.size()));
    EXPECT_EQ(font.GetTexture(), nullptr);
    EXPECT_TRUE(OneLogLine(LogSince(mark),
                           "Refused image from memory: a PNG of 4097 x 1 texels, a side longer than 4096\n"));
}

// Nothing but the font holds the texture it loads: the texture goes with the font.
TEST_F(TextureFontTest, TheTextureGoesWithTheFont) {
    for (bool fromFile : {true, false}) {
        std::unique_ptr<TextureFont> font(new TextureFont());
        ASSERT_TRUE(fromFile ? font->LoadFromFile("NewFont.fnt") : font->LoadFromResource("NEWFONT"));
        IDirect3DTexture9 *texture = font->GetTexture();
        ASSERT_NE(texture, nullptr);
        texture->AddRef();
        font.reset();
        EXPECT_EQ(texture->Release(), 0u) << (fromFile ? "file" : "resource");
    }
}

TEST_F(TextureFontTest, MissingFileIsRefused) {
    TextureFont font;
    EXPECT_FALSE(font.LoadFromFile("NoSuchFont.fnt"));
    EXPECT_EQ(font.GetTexture(), nullptr);
}

TEST_F(TextureFontTest, ResourceLoadReportsTheParsersResult) {
    TextureFont good;
    EXPECT_TRUE(good.LoadFromResource("NEWFONT"));
    EXPECT_NE(good.GetTexture(), nullptr);
    const size_t mark = LogMark();
    TextureFont damaged;
    EXPECT_FALSE(damaged.LoadFromResource("DAMAGEDFONT"));
    EXPECT_NE(LogSince(mark).find("FAILED to load font DAMAGEDFONT"), std::string::npos) << LogSince(mark);
    TextureFont missing;
    EXPECT_FALSE(missing.LoadFromResource("NOSUCHFONT"));
}

} // namespace
