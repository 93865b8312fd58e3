/*
 * Tests the debug overlay by queueing text, lines, shapes and graphs in it, drawing them into a
 * 128 by 96 picture and checking the pixels, the queued vertices, the log or the device calls. The
 * fixture builds a host with a device first and an overlay second, and a test then queues, draws a
 * frame and looks at the result. Clear() separates frames: it drops the queued drawing, while
 * graph histories, timed messages and the widest info line outlast it. The render-state manager,
 * the global timer, the current folder and the installed overlay are shared by the whole process,
 * so a test that changes one depends on its being put back.
 */
#include <gtest/gtest.h>

#include "BenchClock.h"
#include "DrawTestSupport.h"
#include "Engine/DebugInfo.h"
#include "Engine/RenderStateManager.h"
#include "Engine/TuningControl.h"
#include "FontFileBuilder.h"
#include "foundation/Timer.h"

#include <cstdio>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace {

const D3DXCOLOR kWhite(1, 1, 1, 1);
const D3DXCOLOR kRed(1, 0, 0, 1);
const D3DXCOLOR kGreen(0, 1, 0, 1);

class DebugInfoTest : public ::testing::Test {
protected:
    void SetUp() override { MakeHost(EngineTestHost::REAL); }
    void TearDown() override {
        // The overlay goes before the host, because its font texture was made with the host's
        // device.
        m_overlay.reset();
        CDebugInfo::SetInstance(nullptr);
        m_host.reset();
        // Some tests switch the global timer to debug mode; without this the next test would start
        // on stepped time.
        SetGlobalTimerMode(TIMER_MODE_REAL);
    }

    // Replaces both host and overlay, so whatever a test queued or set up earlier is gone. The old
    // host is destroyed before the new one is built, so two never exist together. A failed ASSERT
    // returns with m_overlay still null; from SetUp, gtest then skips the test body.
    void MakeHost(EngineTestHost::DeviceKind kind) {
        m_overlay.reset();
        m_host.reset();
        m_host.reset(new EngineTestHost(128, 96, kind));
        ASSERT_TRUE(m_host->IsReady()) << m_host->Error();
        m_overlay.reset(new CDebugInfo());
    }

    // A new overlay made with `folder` as the current folder, where it looks for its fonts.
    void MakeOverlayIn(const std::string &folder) {
        // The folder has to be current while the constructor runs, since a font that can be loaded
        // is looked up there by its bare name. The previous folder is restored afterwards because
        // other tests open SmallFont.fnt and NewFont.fnt by relative path.
        char previous[MAX_PATH];
        GetCurrentDirectoryA(MAX_PATH, previous);
        ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
        m_overlay.reset(new CDebugInfo());
        SetCurrentDirectoryA(previous);
    }

    // A camera at (0, 0, -10) looking along +z with a 90 degree field.
    void SetCamera() {
        // At the plane z = 0, ten units from the eye, 90 degrees make the half height 10 units, or
        // 48 pixels. One unit is therefore 4.8 pixels both ways, and the origin lands at (64, 48).
        // The expected pixels in the tests with 3D points follow from this.
        D3DXMATRIX view, projection;
        const D3DXVECTOR3 eye(0, 0, -10), at(0, 0, 0), up(0, 1, 0);
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 2, 128.0f / 96.0f, 1.0f, 100.0f);
        RenderStateManager::Instance()->SetTransform(D3DTS_VIEW, &view);
        RenderStateManager::Instance()->SetTransform(D3DTS_PROJECTION, &projection);
    }

    void DrawFrame() {
        // The drawing has to happen inside the host's frame callback; pixels are read once
        // RunFrames has returned.
        m_host->RunFrames(1, [&](int) { m_overlay->Draw(); });
    }

    std::unique_ptr<EngineTestHost> m_host;
    // Declared after m_host so that, by reverse destruction order, the overlay also goes first
    // when nobody resets it.
    std::unique_ptr<CDebugInfo> m_overlay;
};

TEST_F(DebugInfoTest, LoadsSmallFontFirst) {
    TextureFont small;
    // The expected height is read from the font file itself, so replacing the font needs no new
    // number here.
    ASSERT_TRUE(small.LoadFromFile("SmallFont.fnt"));
    EXPECT_EQ(m_overlay->GetLineHeight(), small.GetLineHeight());
    EXPECT_NE(m_overlay->GetFont().GetTexture(), nullptr);
    EXPECT_GT(m_overlay->GetTextWidth("Frame"), 10);
}

// A SmallFont.fnt whose image does not decode, beside our NewFont.fnt: the overlay
// takes NewFont's glyphs and nothing of the first file's.
TEST_F(DebugInfoTest, AFirstFontWhoseImageFailsLeavesNothingInTheSecond) {
    // Each part of this font is a trace that could leak into the next one: an unusual line height,
    // a glyph for character 1, odd metrics for 'A' and a kerning pair A-Z. The image is eight
    // bytes that do not decode, so the load fails although glyphs and pairs are there to be read.
    FontFileBuilder broken;
    broken.lineHeight = 40;
    broken.glyphs = {{1, 0, 0, 0, 0, 4, 4, 7}, {'A', 3, 3, 8, 8, 4, 4, 99}};
    broken.pairs = {{'A', 'Z', 5}};
    broken.image = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<unsigned char> bytes = broken.Build();
    ScratchFolder folder;
    FILE *file = fopen(folder.File("SmallFont.fnt").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
    ASSERT_TRUE(CopyFileA("NewFont.fnt", folder.File("NewFont.fnt").c_str(), FALSE));
    TextureFont newFont;
    ASSERT_TRUE(newFont.LoadFromFile("NewFont.fnt"));
    // These two preconditions keep the comparison meaningful: if NewFont had its own glyph 1 or
    // its own A-Z pair, a leftover from the broken font could go unnoticed.
    ASSERT_FALSE(newFont.GetGlyph(1).present);
    ASSERT_EQ(newFont.GetGlyph('A').kerning.count('Z'), 0u);

    // The mark is taken just before the overlay is made, so messages logged earlier do not count.
    const size_t mark = LogMark();
    MakeOverlayIn(folder.Path());
    EXPECT_EQ(LogSince(mark).find("FAILED to find any fonts"), std::string::npos) << LogSince(mark);

    const TextureFont &font = m_overlay->GetFont();
    ASSERT_NE(font.GetTexture(), nullptr);
    EXPECT_EQ(font.GetLineHeight(), newFont.GetLineHeight());
    // The counter is an int and is cast at the call, because an unsigned char would wrap to 0
    // before it could reach a count of 256.
    for (int c = 0; c < TextureFont::GLYPH_COUNT; ++c) {
        const TextureFont::Glyph &got = font.GetGlyph(static_cast<unsigned char>(c));
        const TextureFont::Glyph &want = newFont.GetGlyph(static_cast<unsigned char>(c));
        EXPECT_EQ(got.present, want.present) << "character " << c;
        EXPECT_EQ(got.kerning, want.kerning) << "character " << c;
        EXPECT_EQ(got.advance, want.advance) << "character " << c;
        EXPECT_EQ(got.xOffset, want.xOffset) << "character " << c;
        EXPECT_EQ(got.yOffset, want.yOffset) << "character " << c;
        EXPECT_EQ(got.width, want.width) << "character " << c;
        EXPECT_EQ(got.height, want.height) << "character " << c;
        for (int corner = 0; corner < 4; ++corner) {
            EXPECT_EQ(got.corners[corner].u, want.corners[corner].u) << "character " << c;
            EXPECT_EQ(got.corners[corner].v, want.corners[corner].v) << "character " << c;
        }
    }
}

// An overlay made while the render-state manager has no device loads its font once
// the device is there, and draws text queued before that.
TEST_F(DebugInfoTest, AnOverlayMadeBeforeTheDeviceDrawsTextOnceItIsThere) {
    RenderStateManager *rsm = RenderStateManager::Instance();
    // The constructor has to run between the two SetDevice calls. With the device in place it
    // would load the font at once and the late path would not be tested.
    rsm->SetDevice(nullptr);
    const size_t mark = LogMark();
    m_overlay.reset(new CDebugInfo());
    m_overlay->AddText(10, 10, "Frame", kWhite);
    // Without a device the height is 0, not an error, and the text queued above has to wait for
    // the font.
    EXPECT_EQ(m_overlay->GetLineHeight(), 0);
    rsm->SetDevice(m_host->Device());
    DrawFrame();
    // Waiting for a device must not be reported as missing fonts, neither by the constructor nor
    // by the later load.
    EXPECT_EQ(LogSince(mark).find("FAILED to find any fonts"), std::string::npos) << LogSince(mark);
    EXPECT_GT(FindInk(*m_host, 64, 0, 0, 128, 40).pixels, 10);
    TextureFont small;
    ASSERT_TRUE(small.LoadFromFile("SmallFont.fnt"));
    EXPECT_EQ(m_overlay->GetLineHeight(), small.GetLineHeight());

    // Text added after the device came is measured and drawn as well.
    m_overlay->Clear();
    // Clear() has dropped the first text, so the ink looked for in rows 50 to 70 can come only
    // from this info line.
    m_overlay->SetInfoArea(10, 50, 12);
    m_overlay->AddInfoText("Frame");
    EXPECT_GT(m_overlay->GetInfoAreaWidth(), 10);
    DrawFrame();
    EXPECT_GT(FindInk(*m_host, 64, 0, 50, 128, 70).pixels, 10);
}

// The size queries load the font as the text operations do: an overlay made before
// the device and asked for a size first answers in its font once the device is there.
TEST_F(DebugInfoTest, SizeQueriesMadeFirstLoadTheFont) {
    TextureFont small;
    ASSERT_TRUE(small.LoadFromFile("SmallFont.fnt"));
    CachedText measure;
    measure.SetFont(&small);
    // The expected width is measured with a separately loaded font and cut to an int, the type the
    // overlay answers in.
    const int frameWidth = int(measure.MeasureText("Frame", 1.0f));
    ASSERT_GT(frameWidth, 10);
    ASSERT_GT(small.GetLineHeight(), 4);
    // One way of asking for a size, with the answer the loaded font must give. An answer of 0
    // would mean the query did not load the font.
    struct Query {
        const char *what;
        std::function<int(CDebugInfo &)> ask;
        int answer;
    };
    const Query queries[] = {
        {"GetLineHeight", [](CDebugInfo &o) { return o.GetLineHeight(); }, small.GetLineHeight()},
        {"GetTextWidth", [](CDebugInfo &o) { return o.GetTextWidth("Frame"); }, frameWidth},
        {"GetFont", [](CDebugInfo &o) { return o.GetFont().GetLineHeight(); }, small.GetLineHeight()},
        {"the text batch's line height", [](CDebugInfo &o) { return o.GetTextBatch().GetLineHeight(); },
         small.GetLineHeight()},
    };
    RenderStateManager *rsm = RenderStateManager::Instance();
    // Each query gets a new overlay made without a device. On a shared one the first query would
    // load the font and the others would pass without loading anything.
    for (const Query &query : queries) {
        rsm->SetDevice(nullptr);
        m_overlay.reset(new CDebugInfo());
        rsm->SetDevice(m_host->Device());
        EXPECT_EQ(query.ask(*m_overlay), query.answer) << query.what;
    }
}

// The tuning editor drawing into the overlay's text batch spaces its lines by the
// overlay's font, which its line height loads as its texts do: the header lies two
// line heights above the cursor line, not on it.
TEST_F(DebugInfoTest, TheTuningEditorInTheOverlaysBatchSpacesItsLinesByTheFont) {
    TextureFont small;
    ASSERT_TRUE(small.LoadFromFile("SmallFont.fnt"));
    const int lineHeight = small.GetLineHeight();
    const int top = 60;
    // The header is looked for from two line heights above the cursor line, so that band has to
    // lie inside the picture.
    ASSERT_GT(top, 2 * lineHeight);
    TuningControl tuning;
    // The Tuning entries place and colour the editor, and Tuning.Pos.y 60 has to agree with `top`.
    // Light.Range is the entry the cursor is put on.
    for (const char *line : {"Light.Range 25", "Tuning.EnableDraw 1", "Tuning.Pos.x 4", "Tuning.Pos.y 60",
                             "Tuning.FontScale 1", "Tuning.Colors.Path.r 1", "Tuning.Colors.Path.g 1",
                             "Tuning.Colors.Path.b 1", "Tuning.Colors.ActiveAdd.r 1", "Tuning.Colors.ActiveAdd.g 1",
                             "Tuning.Colors.ActiveAdd.b 1"})
        ASSERT_TRUE(tuning.GetStructLoader().ParseLine(line, 2)) << line;
    tuning.GetRoot().SetExpanded(true);
    tuning.ExpandToPath({"Light", "Range"}, -1);
    ASSERT_EQ(tuning.GetCursor().path, "Light.Range");

    RenderStateManager *rsm = RenderStateManager::Instance();
    rsm->SetDevice(nullptr);
    m_overlay.reset(new CDebugInfo());
    rsm->SetDevice(m_host->Device());
    m_host->RunFrames(1, [&](int) {
        // The editor only queues its lines in the batch, so Draw() must follow in the same frame.
        // If the line height were still 0 here, header and cursor line would share a row and the
        // band above would stay empty.
        tuning.DrawEditor(m_overlay->GetTextBatch(), "Tuning");
        m_overlay->Draw();
    });
    EXPECT_GT(FindInk(*m_host, 64, 0, top - 2 * lineHeight, 128, top - lineHeight).pixels, 10) << "the header";
    EXPECT_GT(FindInk(*m_host, 64, 0, top, 128, top + lineHeight).pixels, 10) << "the cursor line";
}

TEST_F(DebugInfoTest, WithoutFontsItSaysSoAndStillDrawsGeometry) {
    ScratchFolder empty;
    const size_t mark = LogMark();
    MakeOverlayIn(empty.Path());
    EXPECT_NE(LogSince(mark).find("CDebugInfo: FAILED to find any fonts\n"), std::string::npos) << LogSince(mark);
    EXPECT_EQ(m_overlay->GetLineHeight(), 0);
    EXPECT_EQ(m_overlay->GetTextWidth("Frame"), 0);

    // Text that has no font must neither stop the frame nor hold back the geometry queued after
    // it.
    m_overlay->AddText(10, 10, "no font", kWhite);
    m_overlay->SetInfoArea(10, 40, 12);
    m_overlay->AddInfoText("no font either");
    m_overlay->AddScreenLine(D3DXVECTOR2(5.5f, 80.5f), D3DXVECTOR2(60.5f, 80.5f), kGreen);
    DrawFrame();
    // The green line runs from x 5.5 to 60.5 at y 80.5, so it covers pixel (30, 80).
    EXPECT_EQ(m_host->ReadPixel(30, 80), 0x00FF00u);
}

TEST_F(DebugInfoTest, ColoursAreClampedAndRounded) {
    m_overlay->AddLine(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 1, 1), D3DXCOLOR(1.5f, -0.2f, 0.5f, 1.0f));
    m_overlay->AddLine(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 1, 1), D3DXCOLOR(0.2f, 0.998f, 0.001f, 0.0f));
    const std::vector<ColorVertex> &v = m_overlay->GetLines().GetVertices();
    ASSERT_EQ(v.size(), 4u);
    // The value is laid out as alpha, red, green, blue. Red 1.5 is clamped to FF and green -0.2 to
    // 00; blue 0.5 gives 0.5 * 255 + 0.5 = 128, which is 80. Both ends of a line carry its colour.
    EXPECT_EQ(v[0].color, 0xFFFF0080u);
    EXPECT_EQ(v[1].color, 0xFFFF0080u);
    EXPECT_EQ(v[2].color, 0x0033FE00u);   // 51.5, 254.99, 0.755 truncated
    // Lines share no vertices: each adds two of its own, and the indices simply count on.
    EXPECT_EQ(m_overlay->GetLines().GetIndices(), (std::vector<uint32_t>{0, 1, 2, 3}));
}

// A fifth more than asked, truncated; never less than before. A twentieth more
// would give 105 for 100, a quarter more 125 (and 12 for 10 either way).
TEST_F(DebugInfoTest, BatchCapacitiesGrowByAFifthMoreThanAsked) {
    struct Case {
        int vertices, indices;
        int vertexCapacity, indexCapacity;
    };
    const Case cases[] = {
        {1, 2, 1, 2}, {2, 5, 2, 6}, {5, 100, 6, 120}, {100, 50, 120, 120}, {50, 121, 120, 145}, {121, 40, 145, 145},
    };
    // One mesh goes through all the cases, so their order matters. Asking for 100 vertices gives
    // 120, the next request for 50 keeps 120, and 121 gives 145.2, cut to 145. Vertices and
    // indices grow separately: in the fourth case the indices stay at 120 too, though only 50 are
    // asked for.
    LineMesh mesh;
    for (const Case &c : cases) {
        mesh.EnsureCapacity(c.vertices, c.indices);
        EXPECT_EQ(mesh.GetVertexCapacity(), c.vertexCapacity) << c.vertices << " vertices";
        EXPECT_EQ(mesh.GetIndexCapacity(), c.indexCapacity) << c.indices << " indices";
    }
}

// A batch with an empty list asks for no buffer of it: updating it copies nothing
// and drawing it issues nothing, however the lists came to be empty.
TEST_F(DebugInfoTest, ABatchWithoutIndicesOrVerticesUpdatesAndDrawsNothing) {
    MakeHost(EngineTestHost::COUNTING);
    LineMesh empty;
    LineMesh vertices;
    // The two half-filled meshes cover both ways of being undrawable: vertices that no index uses,
    // and indices with no vertex behind them.
    vertices.AddVertex({0, 0, 0, 0xFFFFFFFF});
    vertices.AddVertex({1, 1, 1, 0xFFFFFFFF});
    LineMesh indices;
    indices.AddIndex(0);
    indices.AddIndex(1);
    ScreenLineMesh emptyScreen;
    TriangleMesh emptyTriangles;
    m_host->Counting()->ResetCounts();
    vertices.Draw();
    indices.Draw();
    EXPECT_EQ(m_host->Counting()->Calls(DeviceMethod::DrawIndexedPrimitive), 0);
    EXPECT_EQ(vertices.GetVertexCapacity(), 0);   // drawing nothing makes no buffer
    EXPECT_EQ(indices.GetIndexCapacity(), 0);
    m_host->RunFrames(1, [&](int) {
        for (LineMesh *mesh : {&empty, &vertices, &indices}) {
            mesh->UpdateBuffers();
            mesh->Draw();
        }
        emptyScreen.UpdateBuffers();
        emptyScreen.Draw();
        emptyTriangles.UpdateBuffers();
        emptyTriangles.Draw();
    });
    EXPECT_EQ(m_host->Counting()->Calls(DeviceMethod::DrawIndexedPrimitive), 0);
    EXPECT_EQ(empty.GetVertexCapacity() + empty.GetIndexCapacity(), 0);
    // Only the capacity of the empty list is checked, since UpdateBuffers may have made a buffer
    // for the list that has entries.
    EXPECT_EQ(vertices.GetIndexCapacity(), 0);
    EXPECT_EQ(indices.GetVertexCapacity(), 0);

    // Emptied after a frame that drew it: the buffers stay, nothing more is drawn.
    LineMesh drawn;
    drawn.AddVertex({0, 0, 0, 0xFFFFFFFF});
    drawn.AddVertex({1, 1, 1, 0xFFFFFFFF});
    drawn.AddIndex(0);
    drawn.AddIndex(1);
    // Draw() is called without UpdateBuffers() here and still issues its call, so it fills the
    // buffers itself when needed.
    m_host->RunFrames(1, [&](int) { drawn.Draw(); });
    EXPECT_EQ(m_host->Counting()->Calls(DeviceMethod::DrawIndexedPrimitive), 1);
    drawn.Clear();
    drawn.AddVertex({0, 0, 0, 0xFFFFFFFF});
    m_host->RunFrames(1, [&](int) {
        drawn.UpdateBuffers();
        drawn.Draw();
    });
    EXPECT_EQ(m_host->Counting()->Calls(DeviceMethod::DrawIndexedPrimitive), 1);
    // Two indices made a capacity of 2 (2.4, truncated), and Clear() empties the list without
    // giving the buffer back.
    EXPECT_EQ(drawn.GetIndexCapacity(), 2);
}

TEST_F(DebugInfoTest, OneFrameDrawsEverythingWithItsStatesBracketed) {
    MakeHost(EngineTestHost::COUNTING);
    SetCamera();
    RenderStateManager *rsm = RenderStateManager::Instance();
    // Lighting and culling are set before the snapshot, so that a value the overlay changes and
    // does not restore shows up as a difference.
    rsm->SetRenderState(D3DRS_LIGHTING, TRUE);
    rsm->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    const StateCacheSnapshot before = StateCacheSnapshot::Take();

    m_overlay->AddLine(D3DXVECTOR3(-20, -2, 0), D3DXVECTOR3(20, -2, 0), kRed);
    m_overlay->AddAxisBox(D3DXVECTOR3(0, 4, 0), 4, 2, 2, kGreen);
    m_overlay->AddArrow(D3DXVECTOR3(-8, -6, 0), D3DXVECTOR3(-4, -6, 0), 0, D3DXCOLOR(0, 0, 1, 1));
    m_overlay->AddScreenLine(D3DXVECTOR2(100.5f, 10.5f), D3DXVECTOR2(120.5f, 10.5f), kWhite);
    for (int i = 0; i < 30; ++i)
        m_overlay->AddGraphValue(float(i % 5), "fps");
    m_overlay->DrawGraph(60, 60, 40, 30, "fps", 2.0f, kGreen, kWhite);
    m_overlay->AddText(2, 2, "Overlay", kWhite);
    // Counting and tracing start after everything is queued, so the trace holds the calls of the
    // frame alone.
    m_host->Counting()->ResetCounts();
    m_host->Counting()->SetTracing(true);
    DrawFrame();
    m_host->Counting()->SetTracing(false);

    const StateCacheSnapshot after = StateCacheSnapshot::Take();
    EXPECT_TRUE(before == after) << before.FirstDifference(after);
    // A depth of 0 means that each state change saved for undoing has been undone.
    EXPECT_EQ(rsm->GetUndoDepth(), 0);
    // 3D lines, screen lines, triangles and the text: one draw each.
    const std::vector<CountingDevice::Call> draws = m_host->Counting()->TracedCalls(DeviceMethod::DrawIndexedPrimitive);
    // The first argument of DrawIndexedPrimitive is the primitive type, so the four types also
    // show the order. The box joins the 3D lines, the graph the screen lines, and the graph's name
    // the text, which is why none of them adds a draw.
    ASSERT_EQ(draws.size(), 4u);
    EXPECT_EQ(draws[0].args[0], DWORD(D3DPT_LINELIST));
    EXPECT_EQ(draws[1].args[0], DWORD(D3DPT_LINELIST));
    EXPECT_EQ(draws[2].args[0], DWORD(D3DPT_TRIANGLELIST));
    EXPECT_EQ(draws[3].args[0], DWORD(D3DPT_TRIANGLELIST));

    // The line at y = -2 seen from z = -10: 2/10 of the half height below the middle.
    const int lineRow = int(48 + 48 * 0.2f);
    // The row works out as 57.6, cut to 57. Adding the red of rows 56 to 58 accepts the line on
    // any one of them, but not a missing or doubled line.
    EXPECT_EQ(PixelRed(m_host->ReadPixel(64, lineRow)) + PixelRed(m_host->ReadPixel(64, lineRow - 1)) +
                  PixelRed(m_host->ReadPixel(64, lineRow + 1)),
              255);
    EXPECT_EQ(m_host->ReadPixel(110, 10), 0xFFFFFFu);
    EXPECT_GT(FindInk(*m_host, 64, 2, 2, 60, 16).pixels, 10);      // the text
    EXPECT_EQ(m_host->ReadPixel(80, 60), 0xFFFFFFu);               // the graph's frame
    // The arrow from x -8 to -4 at y -6: pixels 25 to 50 across, about row 77.
    const Ink arrow = FindInk(*m_host, 64, 16, 66, 58, 90);
    EXPECT_GT(arrow.pixels, 10);
    EXPECT_GE(arrow.left, 24);
    EXPECT_LE(arrow.right, 51);
}

TEST_F(DebugInfoTest, TimedMessagesLastTheirSeconds) {
    SetGlobalTimerMode(TIMER_MODE_DEBUG);
    GetGlobalTimer()->SetSpeed(0.5f);   // half a second per frame
    m_overlay.reset(new CDebugInfo());
    m_overlay->SetInfoArea(4, 4, 12);
    m_overlay->AddTimedMessage(0, "gone");
    m_overlay->AddTimedMessage(2, "stays %d seconds", 2);
    int shown = 0;
    for (int frame = 0; frame < 6; ++frame) {
        GetGlobalTimer()->Update();
        // Clear() comes before each draw, as in a running program, so a message that still shows
        // has been kept by its time and not by the text queue.
        m_overlay->Clear();
        DrawFrame();
        if (!FindInk(*m_host, 64, 0, 0, 128, 30).Empty())
            ++shown;
    }
    // 1.5, 1.0 and 0.5 seconds left: shown; at 0 it goes.
    EXPECT_EQ(shown, 3);
    EXPECT_EQ(m_overlay->GetTimedMessageCount(), 0u);
}

// Messages that go at once go in one pass: ten times the messages take about ten
// times as long (erased one at a time, each moving those after it, a hundred).
TEST_F(DebugInfoTest, ManyMessagesGoingAtOnceCostTheirNumber) {
    SetGlobalTimerMode(TIMER_MODE_DEBUG);
    GetGlobalTimer()->SetSpeed(0.5f);
    // Returns the best of three rounds, which discards rounds slowed by other work on the machine.
    // Only DrawFrame is timed; queueing the messages, itself proportional to their number, stays
    // outside.
    const auto seconds = [&](int count) {
        double best = 1e9;
        for (int round = 0; round < 3; ++round) {
            m_overlay.reset(new CDebugInfo());
            for (int i = 0; i < count; ++i)
                m_overlay->AddTimedMessage(0, "gone %d", i);
            // The message that stays is added last, behind all that go, so removal has to carry it
            // past them. It must be the one left at the end.
            m_overlay->AddTimedMessage(2, "stays");
            GetGlobalTimer()->Update();
            m_overlay->Clear();
            const double start = WallSeconds();
            DrawFrame();
            best = std::min(best, WallSeconds() - start);
            EXPECT_EQ(m_overlay->GetTimedMessageCount(), 1u);
        }
        return best;
    };
    const int small = 4000;
    const double few = seconds(small);
    const double many = seconds(small * 10);
    // The limit of 30 lies between the 10 of a single pass and the 100 of repeated erasing. The
    // added 0.05 seconds keeps very short times from failing on timer noise.
    EXPECT_LT(many, 30 * few + 0.05) << small << " messages: " << few << " s; " << small * 10 << ": " << many << " s";
}

TEST_F(DebugInfoTest, TextAtA3DPointIsPlacedAndBehindTheCameraLeftOut) {
    SetCamera();
    // The third value is the line step. It also spaces the lines of a 3D text, so the second "II"
    // must start exactly 20 rows below the first.
    m_overlay->SetInfoArea(0, 0, 20);
    m_overlay->Add3DText(D3DXVECTOR3(0, 0, 0), "II\nII", kWhite);   // the middle of the screen
    m_overlay->Add3DText(D3DXVECTOR3(0, 0, -20), "behind", kWhite);
    DrawFrame();
    const Ink first = FindInk(*m_host, 64, 0, 40, 128, 60);
    const Ink second = FindInk(*m_host, 64, 0, 60, 128, 80);
    ASSERT_FALSE(first.Empty());
    ASSERT_FALSE(second.Empty());
    // The text starts at the projected point, column 64; up to three columns more allow for the
    // blank edge of the first glyph.
    EXPECT_GE(first.left, 64);
    EXPECT_LE(first.left, 67);
    EXPECT_EQ(second.top - first.top, 20);
    // The ink of the whole picture equals that of the two lines, so the text at z = -20, behind
    // the eye at z = -10, has left no pixel anywhere.
    EXPECT_EQ(FindInk(*m_host).pixels, first.pixels + second.pixels);
}

TEST_F(DebugInfoTest, ImmediateTextDrawsAtOnceAndLeavesTheQueue) {
    m_overlay->AddText(10, 60, "queued", kWhite);
    m_host->RunFrames(1, [&](int) { m_overlay->AddText(10, 10, "now", kWhite, true); });
    EXPECT_FALSE(FindInk(*m_host, 64, 0, 0, 128, 30).Empty());
    EXPECT_TRUE(FindInk(*m_host, 64, 0, 50, 128, 96).Empty());
    // The six characters of "queued" are still waiting: drawing "now" immediately neither put them
    // out nor added to the queue.
    EXPECT_EQ(m_overlay->GetTextBatch().GetQueuedCharacters(), 6);
    DrawFrame();
    EXPECT_FALSE(FindInk(*m_host, 64, 0, 50, 128, 96).Empty());
    EXPECT_TRUE(FindInk(*m_host, 64, 0, 0, 128, 30).Empty());
}

TEST_F(DebugInfoTest, InfoAreaBackingKeepsItsWidestLine) {
    m_overlay->SetInfoArea(20, 20, 12);
    m_overlay->AddInfoText("Longer line");
    const int wide = m_overlay->GetInfoAreaWidth();
    EXPECT_EQ(wide, m_overlay->GetTextWidth("Longer line"));
    // Makes sure the pixel just past the backing's right edge, read below, is still inside the
    // picture.
    ASSERT_LT(20 + wide + 5, m_host->Width());
    // The backing is black: draw over a grey clear and find it.
    m_host->RunFrames(1, [&](int) { m_overlay->Draw(); }, 0x404040);
    EXPECT_EQ(m_host->ReadPixel(16, 16), 0x000000u);              // (x - 5, top - 5) is inside
    EXPECT_EQ(m_host->ReadPixel(14, 14), 0x404040u);
    // The backing reaches 5 pixels past the text on each side. With the text at 20, column 20 +
    // wide + 4 is the last one inside and 20 + wide + 5 the first outside; row 34 is just below
    // the 12-row line and still covered.
    EXPECT_EQ(m_host->ReadPixel(20 + wide + 4, 20 + 12 + 2), 0x000000u);
    EXPECT_EQ(m_host->ReadPixel(20 + wide + 5, 20), 0x404040u);

    m_overlay->Clear();
    m_overlay->AddInfoText("x");
    EXPECT_EQ(m_overlay->GetInfoAreaWidth(), wide);
    m_host->RunFrames(1, [&](int) { m_overlay->Draw(); }, 0x404040);
    // A backing fitted to "x" alone would end far to the left of this column, so black here proves
    // that the old width is still used.
    EXPECT_EQ(m_host->ReadPixel(20 + wide + 4, 22), 0x000000u);

    // Nothing written this frame: no backing.
    m_overlay->Clear();
    m_host->RunFrames(1, [&](int) { m_overlay->Draw(); }, 0x404040);
    EXPECT_EQ(m_host->ReadPixel(16, 16), 0x404040u);
}

TEST_F(DebugInfoTest, GridsAndShapesQueueTheirLines) {
    m_overlay->AddGrid(D3DXVECTOR3(0, 0, 1), 4, 2, 0, 3, kWhite);
    // Zero cells in one direction suppress the whole grid, not just the lines of that direction.
    EXPECT_TRUE(m_overlay->GetLines().GetVertices().empty());
    m_overlay->AddGrid(D3DXVECTOR3(0, 0, 1), 4, 2, 2, 1, kWhite);
    const std::vector<ColorVertex> &grid = m_overlay->GetLines().GetVertices();
    // Two columns need three upright lines and one row needs two level ones, with two vertices
    // each. The upright lines come first, at x = -2, 0 and 2, so vertex 9 is the end of the last
    // level line.
    ASSERT_EQ(grid.size(), 2u * (3 + 2));
    EXPECT_FLOAT_EQ(grid[0].x, -2);
    EXPECT_FLOAT_EQ(grid[0].y, -1);
    EXPECT_FLOAT_EQ(grid[1].y, 1);
    EXPECT_FLOAT_EQ(grid[2].x, 0);
    EXPECT_FLOAT_EQ(grid[4].x, 2);
    EXPECT_FLOAT_EQ(grid[9].y, 1);
    EXPECT_FLOAT_EQ(grid[9].z, 1);

    // A shape with the number of lines and triangles it must queue. A change to how finely a
    // circle, sphere, cone or cylinder is divided needs new numbers here; the two cylinder
    // entries, 400 and 240 lines, differ by the 160 that its two flags add.
    struct Shape {
        const char *name;
        std::function<void(CDebugInfo &)> add;
        size_t lines, triangles;
    };
    D3DXMATRIX turn;
    D3DXMatrixRotationZ(&turn, D3DX_PI / 2);
    const Shape shapes[] = {
        {"box", [&](CDebugInfo &o) { o.AddBox(D3DXVECTOR3(1, 2, 3), D3DXVECTOR3(2, 4, 6), turn, kWhite); }, 12, 0},
        {"corners", [](CDebugInfo &o) {
             D3DXVECTOR3 c[8];
             for (int i = 0; i < 8; ++i)
                 c[i] = D3DXVECTOR3(float(i & 1), float((i >> 1) & 1), float(i >> 2));
             o.AddBoxFromCorners(c, kWhite);
         }, 12, 0},
        {"circle", [](CDebugInfo &o) { o.AddCircle(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 1), 2, kWhite); }, 40, 0},
        {"sphere", [](CDebugInfo &o) { o.AddSphere(D3DXVECTOR3(0, 0, 0), 1, kWhite); }, 120, 0},
        {"diamond", [](CDebugInfo &o) { o.AddDiamond(D3DXVECTOR3(0, 0, 0), 2, kWhite); }, 12, 0},
        {"cone", [](CDebugInfo &o) { o.AddCone(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 1), 3, 1, kWhite); }, 41, 0},
        {"cylinder", [](CDebugInfo &o) {
             o.AddCylinder(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 1), 2, 1, true, true, kWhite, 0);
         }, 400, 0},
        {"cylinder without spokes", [](CDebugInfo &o) {
             o.AddCylinder(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 1), 2, 1, false, false, kWhite, 0);
         }, 240, 0},
        {"arrow", [](CDebugInfo &o) { o.AddArrow(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(5, 0, 0), 0, kWhite); }, 0, 6},
    };
    for (const Shape &shape : shapes) {
        // A fresh overlay for each shape starts its lists at zero, so the totals belong to this
        // shape alone.
        CDebugInfo overlay;
        shape.add(overlay);
        EXPECT_EQ(overlay.GetLines().GetVertices().size(), 2 * shape.lines) << shape.name;
        EXPECT_EQ(overlay.GetLines().GetIndices().size(), 2 * shape.lines) << shape.name;
        // Only indices are counted for triangles, which leaves the shape free to share vertices
        // between them.
        EXPECT_EQ(overlay.GetTriangles().GetIndices().size(), 3 * shape.triangles) << shape.name;
    }

    // The box's corners turn with the matrix: size x 2 along y after a quarter turn.
    CDebugInfo box;
    box.AddBox(D3DXVECTOR3(1, 2, 3), D3DXVECTOR3(2, 4, 6), turn, kWhite);
    float minX = 1e9f, maxX = -1e9f, maxY = -1e9f;
    for (const ColorVertex &v : box.GetLines().GetVertices()) {
        minX = std::min(minX, v.x);
        maxX = std::max(maxX, v.x);
        maxY = std::max(maxY, v.y);
    }
    EXPECT_NEAR(minX, 1 - 2, 1e-5f);   // the 4-long y side now lies along x
    EXPECT_NEAR(maxX, 1 + 2, 1e-5f);
    EXPECT_NEAR(maxY, 2 + 1, 1e-5f);

    // Corners joined as c0-c1, c1-c2, c2-c3, c3-c0, c4-c5, ..., c4-c0, c5-c1, c6-c2, c7-c3.
    CDebugInfo corners;
    D3DXVECTOR3 c[8];
    // Each corner's x is its own number, so the x of a queued vertex tells which corner it came
    // from and the edges can be read straight from the list.
    for (int i = 0; i < 8; ++i)
        c[i] = D3DXVECTOR3(float(i), 0, 0);
    corners.AddBoxFromCorners(c, kWhite);
    const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                              {6, 7}, {7, 4}, {4, 0}, {5, 1}, {6, 2}, {7, 3}};
    for (int e = 0; e < 12; ++e) {
        EXPECT_EQ(corners.GetLines().GetVertices()[2 * e].x, float(edges[e][0])) << e;
        EXPECT_EQ(corners.GetLines().GetVertices()[2 * e + 1].x, float(edges[e][1])) << e;
    }

    // A circle around an axis normal has its radius.
    CDebugInfo circle;
    // The centre is away from the origin, so a circle that ignored its centre would fail.
    circle.AddCircle(D3DXVECTOR3(1, 1, 1), D3DXVECTOR3(0, 0, 1), 2, kWhite);
    for (const ColorVertex &v : circle.GetLines().GetVertices()) {
        EXPECT_NEAR(std::hypot(v.x - 1, v.y - 1), 2.0f, 1e-4f);
        EXPECT_FLOAT_EQ(v.z, 1);
    }
    // The arrow's head is one unit long whatever the arrow's length.
    CDebugInfo arrow;
    arrow.AddArrow(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(5, 0, 0), 0, kWhite);
    float tip = 0;
    for (const ColorVertex &v : arrow.GetTriangles().GetVertices())
        tip = std::max(tip, v.x);
    // The head begins where the shaft ends: 5 for the shaft and 1 for the head put the tip at 6.
    EXPECT_FLOAT_EQ(tip, 6);
}

TEST_F(DebugInfoTest, GraphsShowTheNewestValuesTheyHaveRoomFor) {
    m_overlay->DrawGraph(10, 10, 20, 12, "empty", 1, kGreen, kWhite);
    EXPECT_EQ(m_overlay->GetScreenLines().GetVertices().size(), 2u * 4);   // the frame only
    EXPECT_EQ(m_overlay->GetTextBatch().GetQueuedCharacters(), 5);         // and the name

    m_overlay->Clear();
    for (int i = 0; i < 50; ++i)
        m_overlay->AddGraphValue(float(i), "load");
    m_overlay->DrawGraph(10, 10, 20, 12, "load", 0.1f, kGreen, kWhite);
    const std::vector<ScreenColorVertex> &v = m_overlay->GetScreenLines().GetVertices();
    // A width of 20 leaves 18 columns inside the frame, one value each, so 32 of the 50 values are
    // not drawn. The value lines come first in the list and the four frame lines last.
    ASSERT_EQ(v.size(), 2u * (18 + 4));
    // The newest value (49) at the right: column 10 + 20 - 2, from the middle row 16 up by 4.9.
    EXPECT_FLOAT_EQ(v[0].x, 28);
    EXPECT_FLOAT_EQ(v[0].y, 16);
    EXPECT_FLOAT_EQ(v[1].y, 16 - 4.9f);
    // The values run leftwards from column 28, so the 18th stands at 28 - 17 = 11, just inside the
    // frame at 10. Its value is 49 - 17 = 32, which the scale of 0.1 turns into 3.2 rows.
    EXPECT_FLOAT_EQ(v[2 * 17].x, 11);
    EXPECT_FLOAT_EQ(v[2 * 17 + 1].y, 16 - 3.2f);   // the 18th newest: 32
}

TEST_F(DebugInfoTest, GraphHistoriesAreBounded) {
    for (int i = 0; i < 10000; ++i)
        m_overlay->AddGraphValue(float(i), "frame");
    const std::deque<float> *history = m_overlay->GetGraphHistory("frame");
    ASSERT_NE(history, nullptr);
    // New values enter at the back and the oldest leave at the front, so what remains is the last
    // MAX_GRAPH_HISTORY of the numbers 0 to 9999.
    EXPECT_EQ(history->size(), CDebugInfo::MAX_GRAPH_HISTORY);
    EXPECT_EQ(history->back(), 9999.0f);
    EXPECT_EQ(history->front(), float(10000 - CDebugInfo::MAX_GRAPH_HISTORY));
    m_overlay->Clear();
    EXPECT_EQ(m_overlay->GetGraphHistory("frame")->size(), CDebugInfo::MAX_GRAPH_HISTORY);
}

TEST_F(DebugInfoTest, PrintfLinesAreCutAndClearedPerFrame) {
    EXPECT_FALSE(m_overlay->HasPrintfLines());
    m_overlay->Printf("%d objects", 12);
    m_overlay->Printf("%s", std::string(5000, 'x').c_str());
    ASSERT_TRUE(m_overlay->HasPrintfLines());
    EXPECT_EQ(m_overlay->GetPrintfLines()[0], "12 objects");
    // An overlong line is cut to 2046 characters and kept, not dropped.
    EXPECT_EQ(m_overlay->GetPrintfLines()[1].size(), 2046u);
    m_overlay->Clear();
    EXPECT_FALSE(m_overlay->HasPrintfLines());
}

TEST_F(DebugInfoTest, OneOverlayIsInstalledAtATime) {
    m_overlay.reset();
    EXPECT_EQ(CDebugInfo::GetInstancePointer(), nullptr);
    // Instance() makes an overlay when none is installed and returns the same one from then on,
    // whereas GetInstancePointer() only reports and may return null.
    CDebugInfo *first = CDebugInfo::Instance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CDebugInfo::Instance(), first);
    CDebugInfo *second = new CDebugInfo();
    // ExchangeInstance hands the previous overlay back alive, and the caller then has to look
    // after it. Here it is installed again below, which makes the final SetInstance(nullptr)
    // destroy it.
    EXPECT_EQ(CDebugInfo::ExchangeInstance(second), first);
    EXPECT_EQ(CDebugInfo::GetInstancePointer(), second);
    CDebugInfo::SetInstance(first);   // destroys the second
    EXPECT_EQ(CDebugInfo::GetInstancePointer(), first);
    CDebugInfo::SetInstance(nullptr);
    EXPECT_EQ(CDebugInfo::GetInstancePointer(), nullptr);
}

} // namespace
