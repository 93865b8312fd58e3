#include <gtest/gtest.h>

#include "DrawTestSupport.h"
#include "Engine/CachedText.h"
#include "Engine/RenderStateManager.h"
#include "Engine/TextureFont.h"

#include <memory>
#include <string>

namespace {

const D3DXCOLOR kWhite(1, 1, 1, 1);

class CachedTextTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_host.reset(new EngineTestHost(160, 64));
        ASSERT_TRUE(m_host->IsReady()) << m_host->Error();
        const std::vector<unsigned char> kerned = MakeBlockFont(true);
        const std::vector<unsigned char> plain = MakeBlockFont(false);
        ASSERT_TRUE(m_font.LoadFromMemory(kerned.data(), kerned.size()));
        ASSERT_TRUE(m_plainFont.LoadFromMemory(plain.data(), plain.size()));
    }
    void TearDown() override {
        m_text.reset();
        m_host.reset();
    }

    // Draws the batch in one frame and returns the ink of the picture.
    Ink DrawFrame(CachedText &text, int threshold = 64) {
        m_host->RunFrames(1, [&](int) { text.Draw(); });
        return FindInk(*m_host, threshold);
    }

    CachedText &Text(const TextureFont &font) {
        m_text.reset(new CachedText());
        m_text->SetFont(&font);
        m_text->DisableFiltering();
        return *m_text;
    }

    std::unique_ptr<EngineTestHost> m_host;
    TextureFont m_font;
    TextureFont m_plainFont;
    std::unique_ptr<CachedText> m_text;
};

TEST_F(CachedTextTest, GlyphCoversThePixelsFromItsSnappedPosition) {
    CachedText &text = Text(m_font);
    // (10.7, 20.2) snaps to the pixel centre (10.5, 20.5): the block covers
    // pixels 11 to 14 and 23 to 30.
    EXPECT_EQ(text.AddText("A", D3DXVECTOR2(10.7f, 20.2f), kWhite, 1.0f), BLOCK_ADVANCE);
    const Ink ink = DrawFrame(text);
    EXPECT_EQ(ink.left, 11);
    EXPECT_EQ(ink.right, 14);
    EXPECT_EQ(ink.top, 21 + BLOCK_GLYPH_Y_OFFSET);
    EXPECT_EQ(ink.bottom, 21 + BLOCK_GLYPH_Y_OFFSET + BLOCK_GLYPH_HEIGHT - 1);
    EXPECT_EQ(ink.pixels, BLOCK_GLYPH_WIDTH * BLOCK_GLYPH_HEIGHT);
    const CachedText::Vertex *first = reinterpret_cast<const CachedText::Vertex *>(text.GetVertexBuffer()->GetData());
    EXPECT_EQ(first->x, 10.5f);
    EXPECT_EQ(first->y, 20.5f + BLOCK_GLYPH_Y_OFFSET);
    EXPECT_EQ(m_host->ReadPixel(12, 25), 0xFFFFFFu);
}

TEST_F(CachedTextTest, KerningMovesTheSecondGlyphAndTheMeasure) {
    for (float scale : {1.0f, 2.0f}) {
        CachedText &kerned = Text(m_font);
        const int kernedWidth = kerned.AddText("AV", D3DXVECTOR2(10, 10), kWhite, scale);
        const Ink withPair = DrawFrame(kerned);
        const float kernedMeasure = kerned.MeasureText("AV", scale);
        CachedText &plain = Text(m_plainFont);   // replaces the kerned batch
        const int plainWidth = plain.AddText("AV", D3DXVECTOR2(10, 10), kWhite, scale);
        const Ink withoutPair = DrawFrame(plain);

        EXPECT_EQ(plainWidth, int(2 * BLOCK_ADVANCE * scale));
        EXPECT_EQ(plainWidth - kernedWidth, int(2 * scale)) << "scale " << scale;
        EXPECT_EQ(withPair.left, withoutPair.left);
        EXPECT_EQ(withoutPair.right - withPair.right, int(2 * scale)) << "scale " << scale;
        // The V's ink starts where the pen and the pair put it.
        EXPECT_EQ(withoutPair.right, 11 + int((BLOCK_ADVANCE + BLOCK_GLYPH_WIDTH) * scale) - 1);
        EXPECT_FLOAT_EQ(kernedMeasure, float(kernedWidth));
    }
}

TEST_F(CachedTextTest, TextLandsWhereMeasureTextSays) {
    TextureFont font;
    ASSERT_TRUE(font.LoadFromFile("NewFont.fnt"));
    CachedText &text = Text(font);
    const int first = text.AddText("Hello,", D3DXVECTOR2(10, 20), kWhite, 1.0f);
    ASSERT_GT(first, 20);
    const Ink hello = DrawFrame(text);
    ASSERT_FALSE(hello.Empty());
    EXPECT_GE(hello.left, 10);
    EXPECT_LE(hello.left, 13);
    EXPECT_LE(hello.right, 10 + first);
    EXPECT_GE(hello.right, 10 + first - 5);

    // A second text placed at the measured width starts after the first one's ink.
    text.Clear();
    text.AddText("Hello,", D3DXVECTOR2(10, 20), kWhite, 1.0f);
    const int second = text.AddText("World", D3DXVECTOR2(float(10 + first), 20), kWhite, 1.0f);
    const Ink both = DrawFrame(text);
    EXPECT_EQ(both.left, hello.left);
    EXPECT_LE(both.right, 10 + first + second);
    EXPECT_GE(both.right, 10 + first + second - 5);
    const Ink world = FindInk(*m_host, 64, hello.right + 1);
    EXPECT_GT(world.left, hello.right);
    EXPECT_GE(world.left, 10 + first);
}

TEST_F(CachedTextTest, AccentedLatin1TextDraws) {
    TextureFont font;
    ASSERT_TRUE(font.LoadFromFile("NewFont.fnt"));
    // The font stores UTF-16 characters; the text is in the ANSI code page.
    const wchar_t eAcute = 0x00E9;
    char ansi[4] = {};
    BOOL usedDefault = FALSE;
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, &eAcute, 1, ansi, sizeof(ansi), nullptr, &usedDefault), 1);
    ASSERT_FALSE(usedDefault) << "the ANSI code page has no e with acute accent";
    ASSERT_TRUE(font.GetGlyph(static_cast<unsigned char>(ansi[0])).present);

    CachedText &text = Text(font);
    text.AddText("e", D3DXVECTOR2(10, 20), kWhite, 1.0f);
    const Ink plain = DrawFrame(text);
    text.Clear();
    text.AddText(std::string(1, ansi[0]), D3DXVECTOR2(10, 20), kWhite, 1.0f);
    const Ink accented = DrawFrame(text);
    ASSERT_FALSE(plain.Empty());
    ASSERT_FALSE(accented.Empty());
    EXPECT_EQ(accented.bottom, plain.bottom);
    EXPECT_LT(accented.top, plain.top - 1);   // the accent stands above the letter
    EXPECT_GT(accented.pixels, plain.pixels);
    EXPECT_EQ(text.MeasureText(std::string(1, ansi[0]), 1.0f), text.MeasureText("e", 1.0f));

    // A whole accented word: every character has a glyph and draws.
    const std::string word = "caf" + std::string(1, ansi[0]);
    text.Clear();
    text.AddText(word, D3DXVECTOR2(10, 20), kWhite, 1.0f);
    DrawFrame(text);
    EXPECT_EQ(text.GetQuadCount(), 4);
}

TEST_F(CachedTextTest, ClippingDropsGlyphsOnTheEdgeUnlessThePartialRectangleHoldsThem) {
    CachedText &text = Text(m_font);
    text.SetClipRect(0, 0, 100, 50);
    text.AddText("A", D3DXVECTOR2(10, 10), kWhite, 1.0f);    // 10.5 to 14.5: inside
    text.AddText("A", D3DXVECTOR2(97, 10), kWhite, 1.0f);    // 97.5 to 101.5: crosses the right edge
    text.AddText("A", D3DXVECTOR2(120, 10), kWhite, 1.0f);   // wholly right of it
    text.AddText("A", D3DXVECTOR2(40, 45), kWhite, 1.0f);    // crosses the bottom edge
    Ink ink = DrawFrame(text);
    EXPECT_EQ(text.GetQuadCount(), 1);
    EXPECT_EQ(ink.left, 11);
    EXPECT_EQ(ink.right, 14);

    text.SetPartialClipRect(0, 0, 200, 50);
    text.Update();
    ink = DrawFrame(text);
    EXPECT_EQ(text.GetQuadCount(), 2);
    EXPECT_EQ(ink.right, 101);
    EXPECT_EQ(FindInk(*m_host, 64, 110).pixels, 0);
    EXPECT_EQ(FindInk(*m_host, 64, 0, 45).pixels, 0);

    text.SetPartialClipRect(0, 0, 200, 100);
    text.Update();
    DrawFrame(text);
    EXPECT_EQ(text.GetQuadCount(), 3);
}

TEST_F(CachedTextTest, GlyphsTheFontLacksAreLeftOut) {
    CachedText &text = Text(m_font);
    // Five characters, the two blanks without a glyph.
    EXPECT_EQ(text.AddText("A V A", D3DXVECTOR2(10, 10), kWhite, 1.0f), 3 * BLOCK_ADVANCE);
    const Ink ink = DrawFrame(text);
    EXPECT_EQ(text.GetQuadCount(), 3);
    EXPECT_EQ(ink.pixels, 3 * BLOCK_GLYPH_WIDTH * BLOCK_GLYPH_HEIGHT);
    // The missing blanks do not move the pen: A at 11 to 14, V kerned by -2 at
    // 15 to 18, the last A at 21 to 24.
    EXPECT_EQ(ink.left, 11);
    EXPECT_EQ(ink.right, 24);
    EXPECT_EQ(FindInk(*m_host, 64, 19, 0, 21).pixels, 0);
}

TEST_F(CachedTextTest, PointFilteringKeepsTexelsWhole) {
    // The checkerboard glyph drawn one and a half times its size: linear
    // filtering blends neighbouring texels, point filtering never does.
    auto countGreys = [&](bool point) {
        m_text.reset(new CachedText());
        m_text->SetFont(&m_font);
        if (point)
            m_text->DisableFiltering();
        m_text->AddText("C", D3DXVECTOR2(20, 10), kWhite, 1.5f);
        DrawFrame(*m_text);
        std::vector<D3DCOLOR> pixels;
        EXPECT_TRUE(m_host->ReadBackBuffer(pixels));
        int greys = 0, lit = 0;
        for (D3DCOLOR p : pixels) {
            const int g = PixelGreen(p);
            greys += g > 8 && g < 247;
            lit += g > 8;
        }
        EXPECT_GT(lit, 20);
        return greys;
    };
    EXPECT_GT(countGreys(false), 10);
    EXPECT_EQ(countGreys(true), 0);
}

TEST_F(CachedTextTest, CapacityGrowsWithAThousandToSpare) {
    CachedText &text = Text(m_font);
    text.Draw();
    EXPECT_EQ(text.GetVertexBuffer(), nullptr);   // nothing queued: no buffer made
    EXPECT_EQ(text.GetCharacterCapacity(), 0);

    text.AddText(std::string(20, 'A'), D3DXVECTOR2(0, 0), kWhite, 1.0f);
    DrawFrame(text);
    EXPECT_EQ(text.GetCharacterCapacity(), 1020);
    ASSERT_NE(text.GetVertexBuffer(), nullptr);
    EXPECT_EQ(text.GetVertexBuffer()->GetSize(), 1020u * 4 * sizeof(CachedText::Vertex));

    text.Clear();
    text.AddText(std::string(1000, 'A'), D3DXVECTOR2(0, 0), kWhite, 1.0f);
    DrawFrame(text);
    EXPECT_EQ(text.GetCharacterCapacity(), 1020);   // still fits

    text.Clear();
    text.AddText(std::string(1021, 'A'), D3DXVECTOR2(0, 0), kWhite, 1.0f);
    const Ink ink = DrawFrame(text);
    EXPECT_EQ(text.GetCharacterCapacity(), 2021);
    EXPECT_EQ(text.GetQuadCount(), 1021);
    EXPECT_EQ(ink.left, 1);
}

TEST_F(CachedTextTest, CapacityStopsAtWhatSixteenBitIndicesAddress) {
    CachedText &text = Text(m_font);
    const size_t mark = LogMark();
    text.AddText(std::string(20000, 'A'), D3DXVECTOR2(0, 0), kWhite, 1.0f);
    const Ink ink = DrawFrame(text);
    EXPECT_EQ(text.GetCharacterCapacity(), CachedText::MAX_CHARACTERS);
    EXPECT_EQ(text.GetQuadCount(), CachedText::MAX_CHARACTERS);
    const std::string log = LogSince(mark);
    EXPECT_NE(log.find("CachedText: room for 21000 characters cut to 16384"), std::string::npos) << log;
    EXPECT_NE(log.find("CachedText: text beyond 16384 characters is not drawn"), std::string::npos) << log;
    // The first glyphs draw where they belong, with nothing wrapped onto them.
    EXPECT_EQ(ink.left, 1);
    EXPECT_EQ(FindInk(*m_host, 64, 0, 0, 5).pixels, BLOCK_GLYPH_WIDTH * BLOCK_GLYPH_HEIGHT);

    // A later frame with the same overflow neither logs nor makes buffers again.
    const size_t again = LogMark();
    const auto buffer = text.GetVertexBuffer();
    text.Clear();
    text.AddText(std::string(20000, 'A'), D3DXVECTOR2(0, 0), kWhite, 1.0f);
    DrawFrame(text);
    EXPECT_EQ(text.GetVertexBuffer(), buffer);
    EXPECT_EQ(LogSince(again).find("CachedText"), std::string::npos);

    CachedText direct;
    direct.SetFont(&m_font);
    direct.SetCapacity(70000);
    EXPECT_EQ(direct.GetCharacterCapacity(), CachedText::MAX_CHARACTERS);
}

TEST_F(CachedTextTest, TextAddedAfterABuildShowsAfterTheNextUpdate) {
    CachedText &text = Text(m_font);
    text.AddText("A", D3DXVECTOR2(10, 10), kWhite, 1.0f);
    DrawFrame(text);
    text.AddText("V", D3DXVECTOR2(60, 10), kWhite, 1.0f);
    DrawFrame(text);
    EXPECT_EQ(FindInk(*m_host, 64, 50).pixels, 0);
    text.Update();
    DrawFrame(text);
    EXPECT_EQ(FindInk(*m_host, 64, 50).left, 61);
}

TEST_F(CachedTextTest, AlignedTextPutsItsCornerOnThePoint) {
    CachedText &text = Text(m_font);
    // Width 6 (one advance), line height 12: the bottom-right alignment point at
    // (40, 30) puts the text at (34, 18).
    text.AddAlignedText("A", D3DXVECTOR2(40, 30), D3DXVECTOR2(1, 1), kWhite);
    const Ink ink = DrawFrame(text);
    EXPECT_EQ(ink.left, 35);
    EXPECT_EQ(ink.top, 19 + BLOCK_GLYPH_Y_OFFSET);
}

TEST_F(CachedTextTest, DrawLeavesTheStateCachesAsFound) {
    CachedText &text = Text(m_font);
    text.AddText("AV", D3DXVECTOR2(10, 10), kWhite, 1.0f);
    const StateCacheSnapshot before = StateCacheSnapshot::Take();
    DrawFrame(text);
    const StateCacheSnapshot after = StateCacheSnapshot::Take();
    EXPECT_TRUE(before == after) << before.FirstDifference(after);
    EXPECT_EQ(RenderStateManager::Instance()->GetUndoDepth(), 0);
}

TEST_F(CachedTextTest, ColourAndAlphaReachThePixels) {
    CachedText &text = Text(m_font);
    text.AddText("A", D3DXVECTOR2(10, 10), D3DXCOLOR(1, 0.5f, 0, 1), 1.0f);
    text.AddText("A", D3DXVECTOR2(30, 10), D3DXCOLOR(0, 0, 1, 0.5f), 1.0f);
    DrawFrame(text);
    EXPECT_TRUE(PixelNear(m_host->ReadPixel(12, 14), 0xFF8000u)) << std::hex << m_host->ReadPixel(12, 14);
    EXPECT_TRUE(PixelNear(m_host->ReadPixel(32, 14), 0x000080u)) << std::hex << m_host->ReadPixel(32, 14);
}

} // namespace
