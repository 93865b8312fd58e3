#include <gtest/gtest.h>

#include "TuningTestSupport.h"

#include "EngineTestHost.h"

#include "Engine/CachedText.h"
#include "Engine/TextureFont.h"

#include <windows.h>

#include <climits>
#include <memory>

namespace {

const int WIDTH = 320, HEIGHT = 240;
const int POS_X = 8, POS_Y = 120, TAB = 20, SHOWN = 2;

// The parameters of the tree and of the editor's style. The colours are apart
// from each other, so each role can be told by the colour of its pixels.
const char *const kParameters[] = {
    "Light.Range 25 <0, >",
    "Light.Spot.Angle 30",
    "Scene.Exposure 1",
    "Tuning.EnableDraw 1",
    "Tuning.Pos.x 8",
    "Tuning.Pos.y 120",
    "Tuning.TabShift 20",
    "Tuning.ShowedParametersDispl 2",
    "Tuning.FontScale 1",
    "Tuning.BackgroundDispl.x 2",
    "Tuning.BackgroundDispl.y 1",
    "Tuning.Colors.ActiveAdd.r 0.5",
    "Tuning.Colors.ActiveAdd.g 0.5",
    "Tuning.Colors.Branches.r 0.5",
    "Tuning.Colors.Leaves.g 0.5",
    "Tuning.Colors.Values.b 1",
    "Tuning.Colors.Details.r 0.5",
    "Tuning.Colors.Details.g 0.5",
    "Tuning.Colors.Path.r 1",
    "Tuning.Colors.Path.g 1",
    "Tuning.Colors.Path.b 1",
    "Tuning.Colors.Filter.g 1",
    "Tuning.Colors.Filter.b 1",
    "Tuning.Colors.BackgroundColor.r 0.25",
    "Tuning.Colors.BackgroundColor.b 0.5",
};

D3DCOLOR Rgb(float r, float g, float b) {
    auto channel = [](float c) { return unsigned(c * 255.0f + 0.5f); };
    return D3DCOLOR((channel(r) << 16) | (channel(g) << 8) | channel(b));
}

const D3DCOLOR kBranch = Rgb(0.5f, 0, 0), kBranchActive = Rgb(1, 0.5f, 0);
const D3DCOLOR kLeafActive = Rgb(0.5f, 1, 0), kValueActive = Rgb(0.5f, 0.5f, 1);
const D3DCOLOR kDetailsActive = Rgb(1, 1, 0), kPath = Rgb(1, 1, 1), kFilter = Rgb(0, 1, 1);
const D3DCOLOR kBackground = Rgb(0.25f, 0, 0.5f);

// Where pixels of one colour lie in a band of rows.
struct Ink {
    int pixels = 0;
    int left = INT_MAX;
    int right = -1;
};

// The editor on the engine's test host: a window whose key messages reach
// TuningControl::OnKeyDown, a glyph font and the host's one text batch.
class TuningEditorOnHost : public ::testing::Test {
protected:
    void SetUp() override {
        m_host.reset(new EngineTestHost(WIDTH, HEIGHT));
        ASSERT_TRUE(m_host->IsReady()) << m_host->Error();
        ASSERT_TRUE(m_font.LoadFromFile(VELORAN_ENGINE_FONTS "/NewFont.fnt"));
        m_lineHeight = m_font.GetLineHeight();
        ASSERT_GT(m_lineHeight, 4);
        m_batch.SetFont(&m_font);

        for (const char *line : kParameters)
            ASSERT_TRUE(m_tuning.GetStructLoader().ParseLine(line, 2)) << line;
        m_tuning.GetRoot().SetExpanded(true);
        // Lines: 0 root, 1 Light, 2 Spot, 3 Range, 4 Scene, 5 Tuning.
        m_tuning.ExpandToPath({"Light", "Range"}, -1);
        ASSERT_EQ(m_tuning.GetCursorLine(), 3);

        s_tuning = &m_tuning;
        m_previousProcedure = SetWindowLongPtrA(m_host->Window(), GWLP_WNDPROC, LONG_PTR(&ForwardKeys));
    }

    void TearDown() override {
        if (m_host && m_previousProcedure)
            SetWindowLongPtrA(m_host->Window(), GWLP_WNDPROC, m_previousProcedure);
        s_tuning = nullptr;
    }

    static LRESULT CALLBACK ForwardKeys(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_KEYDOWN && s_tuning) {
            s_tuning->OnKeyDown(unsigned(wParam));
            return 0;
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }

    void Key(unsigned code) {
        ASSERT_TRUE(PostMessageA(m_host->Window(), WM_KEYDOWN, code, 0));
        m_host->PumpMessages();
    }

    // One frame of the host: the editor queued, the batch flushed, the back
    // buffer read. False when the editor was switched off.
    bool Frame() {
        bool drawn = false;
        EXPECT_TRUE(m_host->RunFrames(1, [&](int) {
            m_batch.Clear();
            drawn = m_tuning.DrawEditor(m_batch, "Tuning");
            m_batch.Draw();
        }));
        EXPECT_TRUE(m_host->ReadBackBuffer(m_pixels));
        return drawn;
    }

    int LineTop(int line) const { return (line - m_tuning.GetCursorLine()) * m_lineHeight + POS_Y; }
    int HeaderTop() const { return (-2 - SHOWN) * m_lineHeight + POS_Y; }

    Ink Find(int top, D3DCOLOR color, int tolerance = 24) const {
        Ink ink;
        for (int y = std::max(top, 0); y < std::min(top + m_lineHeight, HEIGHT); ++y)
            for (int x = 0; x < WIDTH; ++x)
                if (PixelNear(m_pixels[size_t(y * WIDTH + x)], color, tolerance)) {
                    ++ink.pixels;
                    ink.left = std::min(ink.left, x);
                    ink.right = std::max(ink.right, x);
                }
        return ink;
    }
    int CountLit() const {
        int lit = 0;
        for (D3DCOLOR pixel : m_pixels)
            lit += pixel != 0;
        return lit;
    }

    static TuningControl *s_tuning;
    std::unique_ptr<EngineTestHost> m_host;
    TextureFont m_font;
    CachedText m_batch;
    TuningControl m_tuning;
    int m_lineHeight = 0;
    LONG_PTR m_previousProcedure = 0;
    std::vector<D3DCOLOR> m_pixels;
};

TuningControl *TuningEditorOnHost::s_tuning = nullptr;

} // namespace

TEST_F(TuningEditorOnHost, HeaderAndIndentedTreeAroundTheCursor) {
    ASSERT_TRUE(Frame());

    // The header, two lines above the highest line shown: the cursor path.
    Ink path = Find(HeaderTop(), kPath);
    EXPECT_GT(path.pixels, 20);
    EXPECT_GE(path.left, POS_X);
    EXPECT_LE(path.left, POS_X + 3);

    // The cursor line at Pos: the leaf Range, two levels in, in the mixed
    // colours, its value after it and the details with step and limits.
    Ink name = Find(POS_Y, kLeafActive);
    EXPECT_GT(name.pixels, 10);
    EXPECT_GE(name.left, POS_X + 2 * TAB);
    EXPECT_LE(name.left, POS_X + 2 * TAB + 3);
    Ink value = Find(POS_Y, kValueActive);
    EXPECT_GT(value.pixels, 20);
    EXPECT_GT(value.left, name.right);
    Ink details = Find(POS_Y, kDetailsActive);
    EXPECT_GT(details.pixels, 20);
    EXPECT_GT(details.left, value.right);

    // The branches above and below, each at its own indentation.
    struct Expected {
        int line;
        int depth;
    } branches[] = {{1, 1}, {2, 2}, {4, 1}, {5, 1}};
    for (const Expected &b : branches) {
        Ink ink = Find(LineTop(b.line), kBranch);
        EXPECT_GT(ink.pixels, 5) << b.line;
        EXPECT_GE(ink.left, POS_X + b.depth * TAB) << b.line;
        EXPECT_LE(ink.left, POS_X + b.depth * TAB + 3) << b.line;
    }
    // Only lines within two of the cursor are drawn: not the root line (its
    // band only holds the descenders of the header above it).
    EXPECT_EQ(Find(LineTop(0), kBranch).pixels, 0);
}

TEST_F(TuningEditorOnHost, KeysMoveTheCursorAndSwitchWhatIsDrawn) {
    Key('Q');
    EXPECT_EQ(m_tuning.GetCursor().path, "Light.Spot");
    ASSERT_TRUE(Frame());
    EXPECT_GT(Find(POS_Y, kBranchActive).pixels, 5);
    EXPECT_EQ(Find(POS_Y, kLeafActive).pixels, 0);
    EXPECT_GE(Find(LineTop(1), kBranch).left, POS_X + TAB);

    // Z: backgrounds behind every drawn line.
    EXPECT_EQ(Find(POS_Y, kBackground, 4).pixels, 0);
    Key('Z');
    ASSERT_TRUE(Frame());
    Ink background = Find(POS_Y, kBackground, 4);
    EXPECT_GT(background.pixels, 50);
    EXPECT_LE(background.left, POS_X + 2 * TAB - 2);
    EXPECT_GT(Find(HeaderTop(), kBackground, 4).pixels, 50);

    // Ctrl with letters types the filter, which the header shows after the path.
    {
        BYTE keys[256];
        GetKeyboardState(keys);
        keys[VK_CONTROL] = 0x80;
        SetKeyboardState(keys);
        Key('S');
        Key('P');
        keys[VK_CONTROL] = 0;
        SetKeyboardState(keys);
    }
    EXPECT_EQ(m_tuning.GetVisibleFilter().GetText(), "SP");
    ASSERT_TRUE(Frame());
    Ink filter = Find(HeaderTop(), kFilter);
    EXPECT_GT(filter.pixels, 10);
    EXPECT_GT(filter.left, Find(HeaderTop(), kPath).right);

    // X switches the editor off: nothing is drawn.
    Key('X');
    EXPECT_FALSE(Frame());
    EXPECT_EQ(CountLit(), 0);
    Key('X');
    EXPECT_TRUE(Frame());
    EXPECT_GT(CountLit(), 0);
}

TEST_F(TuningEditorOnHost, DetailsOnlyOnTheCursorLine) {
    // The texts of lines 1 to 5 and the header, the cursor line's details
    // with the step and the limits of Range, then, after I, without them.
    const std::string others = std::string("Light.Range") + "- Light" + "+ Spot" + "+ Scene" + "+ Tuning";
    const std::string range = std::string("Range") + " = " + "25.0000000000" + " ";
    ASSERT_TRUE(Frame());
    EXPECT_EQ(m_batch.GetQueuedCharacters(), int((others + range + "(1.0000000000 [0.0000000000 - ..])").size()));
    int detailed = Find(POS_Y, kDetailsActive).pixels;
    Key('I');
    ASSERT_TRUE(Frame());
    EXPECT_EQ(m_batch.GetQueuedCharacters(), int((others + range + "(..)").size()));
    int plain = Find(POS_Y, kDetailsActive).pixels;
    EXPECT_GT(plain, 0);
    EXPECT_LT(plain * 3, detailed);
}

TEST_F(TuningEditorOnHost, ArrayValuesOnLinesOfTheirOwn) {
    ASSERT_TRUE(m_tuning.GetStructLoader().ParseLine("Light.Color[] 1; 2", 2));
    m_tuning.GetFloats("Light.Color");
    m_tuning.GetRoot().FindLeafByPath({"Light", "Color"})->SetExpanded(true);
    // Lines: 0 root, 1 Light, 2 Spot, 3 Range, 4 Color, 5 [0], 6 [1], 7 Scene.
    m_tuning.ExpandToPath({"Light", "Color"}, 1);
    ASSERT_EQ(m_tuning.GetCursorLine(), 6);
    ASSERT_EQ(m_tuning.GetCursor().valueIndex, 1);
    ASSERT_TRUE(Frame());

    const D3DCOLOR leaves = Rgb(0, 0.5f, 0);
    struct Expected {
        int line;
        D3DCOLOR color;
        int x;
    } lines[] = {
        {4, leaves, POS_X + 2 * TAB},           // "- Color"
        {5, leaves, POS_X + 3 * TAB},           // "[0] = "
        {6, kLeafActive, POS_X + 3 * TAB},      // "[1] = " under the cursor
    };
    for (const Expected &e : lines) {
        Ink ink = Find(LineTop(e.line), e.color);
        EXPECT_GT(ink.pixels, 5) << e.line;
        EXPECT_GE(ink.left, e.x) << e.line;
        EXPECT_LE(ink.left, e.x + 3) << e.line;
    }
    EXPECT_GT(Find(POS_Y, kValueActive).pixels, 10);
    EXPECT_EQ(Find(POS_Y, kDetailsActive).pixels, 0);
}
