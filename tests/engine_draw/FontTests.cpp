#include <gtest/gtest.h>

#include "DrawTestSupport.h"
#include "Engine/Font.h"
#include "Engine/RenderStateManager.h"
#include "TestImages.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

namespace {

// The descriptor font made by tools/make-fonts.py: DejaVu Sans at 14 pixels,
// line height 16, base 19 in the file (13, the ascender, once read).
const int TEXT_FONT_HEIGHT = 13;
const int TEXT_FONT_LINE = 16;

class FontTest : public ::testing::Test {
protected:
    void SetUp() override { MakeHost(160, 48); }
    void TearDown() override {
        m_font.reset();
        m_host.reset();
    }

    void MakeHost(int width, int height) {
        m_font.reset();
        m_host.reset();   // the engine's singletons go with the old host
        m_host.reset(new EngineTestHost(width, height));
        ASSERT_TRUE(m_host->IsReady()) << m_host->Error();
        m_font.reset(new Font());
        ASSERT_EQ(m_font->CreateFromFile(m_host->Device(), "TextFont"), S_OK);
    }

    Ink Draw(const std::function<void()> &draw) {
        m_host->RunFrames(1, [&](int) { draw(); });
        return FindInk(*m_host);
    }

    std::unique_ptr<EngineTestHost> m_host;
    std::unique_ptr<Font> m_font;
};

TEST_F(FontTest, LoadsDescriptorAndTextureFromFiles) {
    EXPECT_EQ(m_font->GetHeight(), float(TEXT_FONT_HEIGHT));
    EXPECT_EQ(m_font->GetDescriptor().lineHeight, unsigned(TEXT_FONT_LINE));
    EXPECT_EQ(m_font->GetDescriptor().textureWidth, 256u);
    ASSERT_NE(m_font->GetTexture(), nullptr);
    EXPECT_EQ(m_font->GetScale(), 1.0f);
    // The glyph of 'l': x 205, width 2 of 256 texels, y offset 9 - 7 = 2.
    const FontDescriptorGlyph &l = m_font->GetDescriptor().glyphs['l'];
    EXPECT_EQ(l.u, 205.0f / 256.0f);
    EXPECT_EQ(l.yOffset, 2.0f);
    EXPECT_EQ(l.advance, 4.0f);
}

TEST_F(FontTest, TextDrawsInsideItsMeasuredBox) {
    const char *text = "Hello";
    const unsigned width = m_font->MeasureText(text);
    EXPECT_GT(width, 25u);
    const Ink ink = Draw([&] { m_font->DrawText(10, 10, text); });
    ASSERT_FALSE(ink.Empty());
    EXPECT_GE(ink.left, 10);
    EXPECT_LE(ink.left, 13);
    EXPECT_LE(ink.right, int(10 + width));
    EXPECT_GE(ink.right, int(10 + width) - 4);
    // Glyphs sit on the line: from the top of the capitals to the base.
    EXPECT_GE(ink.top, 10);
    EXPECT_LE(ink.top, 13);
    EXPECT_LE(ink.bottom, 10 + TEXT_FONT_HEIGHT);
    EXPECT_GE(ink.bottom, 10 + TEXT_FONT_HEIGHT - 2);
}

TEST_F(FontTest, ColourBackgroundAndAlignment) {
    m_font->SetColor(1, 0, 0, 1);
    m_font->SetBackgroundColor(0xFF0000FF);
    const unsigned width = m_font->MeasureText("Hi");
    Draw([&] { m_font->DrawText(20, 10, "Hi"); });
    EXPECT_EQ(m_host->ReadPixel(19, 10), 0x0000FFu);   // the background from (x - 2, y - 1)
    EXPECT_EQ(m_host->ReadPixel(17, 10), 0x000000u);
    EXPECT_EQ(m_host->ReadPixel(20 + width + 1, 10 + TEXT_FONT_HEIGHT), 0x0000FFu);
    EXPECT_EQ(m_host->ReadPixel(20 + width + 2, 10), 0x000000u);
    std::vector<D3DCOLOR> pixels;
    ASSERT_TRUE(m_host->ReadBackBuffer(pixels));
    int red = 0;
    for (D3DCOLOR p : pixels)
        red += p == 0xFF0000u;
    EXPECT_GT(red, 10);

    // Aligned to its bottom-right corner at (100, 40).
    m_font->SetBackgroundColor(0);
    const Ink ink = Draw([&] { m_font->DrawAlignedText(100, 40, 1, 1, "Hi"); });
    EXPECT_LE(ink.right, 100);
    EXPECT_GE(ink.right, 100 - 3);
    EXPECT_LE(ink.bottom, 40);
    EXPECT_GE(ink.top, 40 - TEXT_FONT_HEIGHT);
}

TEST_F(FontTest, HeightScalesTheText) {
    const unsigned normal = m_font->MeasureText("Hello");
    m_font->SetHeight(2 * TEXT_FONT_HEIGHT);
    EXPECT_EQ(m_font->GetScale(), 2.0f);
    EXPECT_EQ(m_font->MeasureText("Hello"), 2 * normal);
    const Ink ink = Draw([&] { m_font->DrawText(10, 5, "Hello"); });
    EXPECT_GE(ink.bottom - ink.top, 2 * 9);
}

TEST_F(FontTest, LongTextIsCutAtTwoHundredCharacters) {
    MakeHost(900, 24);
    const std::string text(250, 'l');   // advance 4
    const Ink ink = Draw([&] { m_font->DrawText(0, 0, text.c_str()); });
    EXPECT_GE(ink.right, 199 * 4);
    EXPECT_LT(ink.right, 200 * 4);
    EXPECT_EQ(m_font->MeasureText(text.c_str()), 250u * 4);
}

TEST_F(FontTest, DrawingLeavesTheStateCachesAsFound) {
    const StateCacheSnapshot before = StateCacheSnapshot::Take();
    m_font->SetBackgroundColor(0x80FFFFFF);
    Draw([&] { m_font->DrawText(5, 5, "States"); });
    const StateCacheSnapshot after = StateCacheSnapshot::Take();
    EXPECT_TRUE(before == after) << before.FirstDifference(after);
}

TEST_F(FontTest, LoadsFromResourcesAndReportsWhatIsMissing) {
    Font fromResources;
    ASSERT_EQ(fromResources.CreateFromResource(m_host->Device(), 301, 302), S_OK);
    EXPECT_EQ(fromResources.GetHeight(), float(TEXT_FONT_HEIGHT));
    const Ink ink = Draw([&] { fromResources.DrawText(10, 10, "Hello"); });
    EXPECT_FALSE(ink.Empty());

    Font noDescriptor;
    EXPECT_EQ(noDescriptor.CreateFromResource(m_host->Device(), 399, 302), E_FAIL);
    Font noTexture;
    EXPECT_TRUE(FAILED(noTexture.CreateFromResource(m_host->Device(), 301, 398)));
    Font noFiles;
    EXPECT_TRUE(FAILED(noFiles.CreateFromFile(m_host->Device(), "NoSuchFont")));
}

// Nothing but the font holds the texture it loads: the texture goes with the font.
TEST_F(FontTest, TheTextureGoesWithTheFont) {
    const std::function<HRESULT(Font &)> loads[] = {
        [&](Font &font) { return font.CreateFromFile(m_host->Device(), "TextFont"); },
        [&](Font &font) { return font.CreateFromResource(m_host->Device(), 301, 302); },
    };
    for (const std::function<HRESULT(Font &)> &load : loads) {
        std::unique_ptr<Font> font(new Font());
        ASSERT_EQ(load(*font), S_OK);
        IDirect3DTexture9 *texture = font->GetTexture();
        ASSERT_NE(texture, nullptr);
        texture->AddRef();
        font.reset();
        EXPECT_EQ(texture->Release(), 0u);
    }
}

// Glyphs are drawn at their own size: the texture has no smaller levels, and its
// bytes are counted for the one level it has.
TEST_F(FontTest, TheTextureHasOneLevel) {
    const std::function<HRESULT(Font &)> loads[] = {
        [&](Font &font) { return font.CreateFromFile(m_host->Device(), "TextFont"); },
        [&](Font &font) { return font.CreateFromResource(m_host->Device(), 301, 302); },
    };
    for (const std::function<HRESULT(Font &)> &load : loads) {
        RenderStateManager *rsm = RenderStateManager::Instance();
        const int loadedBefore = rsm->m_loadedTextureBytes;
        Font font;
        ASSERT_EQ(load(font), S_OK);
        ASSERT_NE(font.GetTexture(), nullptr);
        EXPECT_EQ(font.GetTexture()->GetLevelCount(), 1u);
        D3DSURFACE_DESC top = {};
        ASSERT_EQ(font.GetTexture()->GetLevelDesc(0, &top), D3D_OK);
        EXPECT_EQ(top.Width, 256u);
        EXPECT_EQ(rsm->m_loadedTextureBytes - loadedBefore, RenderStateManager::GetTextureSize(font.GetTexture()));
    }
}

// The descriptor declares its texture's size and the image must have it: read from
// the image's header before D3DX decodes the image, and refused with one line when
// it differs.
TEST_F(FontTest, AnImageOfAnotherSizeThanTheDescriptorDeclaresIsRefusedWithOneLine) {
    ScratchFolder folder;
    ASSERT_TRUE(CopyFileA("TextFont.fnt", folder.File("Odd.fnt").c_str(), FALSE));
    ASSERT_TRUE(WriteFileBytes(folder.File("Odd.tga"), MakeTga(TestImage(512, 128, 0xFFFFFFFF))));
    char previous[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryA(folder.Path().c_str()));
    const size_t mark = LogMark();
    Font font;
    const HRESULT hr = font.CreateFromFile(m_host->Device(), "Odd");
    SetCurrentDirectoryA(previous);
    EXPECT_EQ(hr, RenderStateManager::IMAGE_REFUSED);
    EXPECT_EQ(font.GetTexture(), nullptr);
    const std::string log = LogSince(mark);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("FAILED to load font image Odd.tga: it is a TGA of 512x128, not the 256x128 texture its "
                       "descriptor declares\n"),
              std::string::npos)
        << log;
}

TEST_F(FontTest, MissingDescriptorFileIsAFailure) {
    ScratchFolder folder;
    char previous[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, previous);
    ASSERT_TRUE(CopyFileA("TextFont.tga", folder.File("Lonely.tga").c_str(), FALSE));
    ASSERT_TRUE(SetCurrentDirectoryA(folder.Path().c_str()));
    Font font;
    const HRESULT hr = font.CreateFromFile(m_host->Device(), "Lonely");
    SetCurrentDirectoryA(previous);
    EXPECT_EQ(hr, E_FAIL);
}

// Without a size from the descriptor there is nothing to measure the image
// against: a descriptor without its "common" line, one that declares no size, or
// none at all leaves the image undecoded, with one line.
TEST_F(FontTest, AnImageIsNotDecodedWithoutTheSizeItsDescriptorDeclares) {
    std::string described;
    {
        std::ifstream file("TextFont.fnt", std::ios::binary);
        described.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    const size_t common = described.find("common ");
    ASSERT_NE(common, std::string::npos);
    const size_t commonEnd = described.find('\n', common) + 1;
    std::string withoutCommon = described;
    withoutCommon.erase(common, commonEnd - common);
    const std::string withoutSize = described.substr(0, common) +
                                    "common lineHeight=16 base=19 scaleW=0 scaleH=128 pages=1 packed=0\n" +
                                    described.substr(commonEnd);
    const struct {
        const char *name;
        const std::string *descriptor;   // null: no descriptor file
        HRESULT result;
        const char *line;
    } cases[] = {
        {"NoCommon", &withoutCommon, RenderStateManager::IMAGE_REFUSED,
         "FAILED to load font image NoCommon.tga: its descriptor declares no texture size\n"},
        {"NoWidth", &withoutSize, RenderStateManager::IMAGE_REFUSED,
         "FAILED to load font image NoWidth.tga: its descriptor declares no texture size\n"},
        {"NoDescriptor", nullptr, E_FAIL, "FAILED to load font image NoDescriptor.tga: its descriptor NoDescriptor.fnt "
                                          "is missing\n"},
    };
    ScratchFolder folder;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = c.name;
        ASSERT_TRUE(CopyFileA("TextFont.tga", folder.File(base + ".tga").c_str(), FALSE));
        if (c.descriptor)
            ASSERT_TRUE(WriteFileBytes(folder.File(base + ".fnt"),
                                       std::vector<unsigned char>(c.descriptor->begin(), c.descriptor->end())));
    }
    char previous[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryA(folder.Path().c_str()));
    RenderStateManager *rsm = RenderStateManager::Instance();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int loadedBefore = rsm->m_loadedTextureBytes;
        const size_t mark = LogMark();
        Font font;
        EXPECT_EQ(font.CreateFromFile(m_host->Device(), c.name), c.result);
        EXPECT_EQ(font.GetTexture(), nullptr);
        EXPECT_EQ(rsm->m_loadedTextureBytes, loadedBefore) << "nothing decoded";
        const std::string log = LogSince(mark);
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
    SetCurrentDirectoryA(previous);
}

} // namespace

