// Texture maps without a device: address modes, the flip-book animation, the
// changed flag, texture transforms of every map class and their flags.
#include <gtest/gtest.h>

#include <cmath>

#include "Engine/Camera.h"
#include "Engine/Scene.h"
#include "Engine/ScenePack.h"
#include "Engine/TexMap.h"
#include "MaterialTestSupport.h"

namespace {

// Stand-ins for frame textures: maps keep frame pointers without touching them.
IDirect3DBaseTexture9 *FakeFrame(int n) { return reinterpret_cast<IDirect3DBaseTexture9 *>(uintptr_t(0x1000 * n)); }

// A camera whose view matrix a test sets.
class ViewCamera : public Camera {
public:
    explicit ViewCamera(const D3DXMATRIX &view) : Camera("view") { m_view = view; }
    void UpdateViewMatrix() override {}
};

void ExpectMatrixNear(const D3DXMATRIX &expected, const D3DXMATRIX &actual) {
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column)
            EXPECT_NEAR(expected(row, column), actual(row, column), 1e-5f) << "row " << row << " column " << column;
    }
}

class TexMapTest : public ::testing::Test {
protected:
    void SetUp() override { m_clock.Set(0); }
    GlobalClock m_clock;
};

TEST_F(TexMapTest, MessageWithoutTexturesGivesAnUnloadedMap) {
    Scene scene;
    ScenePack::TextureMap message;
    message.set_typename_("Diffuse");
    message.set_addressmodes(0x24);
    message.set_texcoordchannel(0x10003);
    DiffuseMap map;
    map.LoadTextures(message, TextureImageTable(), scene, "prefix");
    EXPECT_EQ("Unloaded", map.GetName());
    EXPECT_EQ(0u, map.GetFrameCount());
    EXPECT_EQ(nullptr, map.GetFrames());
    EXPECT_EQ(nullptr, map.GetCurrentTexture());
    EXPECT_EQ(DWORD(D3DTTFF_DISABLE), map.GetTransformFlags());
    EXPECT_EQ(DWORD(D3DTADDRESS_MIRROR), map.GetAddressU());
    EXPECT_EQ(DWORD(D3DTADDRESS_CLAMP), map.GetAddressV());
    EXPECT_EQ(3u, map.GetTexCoordIndex()) << "the low 16 bits of the channel";
    EXPECT_TRUE(map.ConsumeChanged());
    EXPECT_FALSE(map.ConsumeChanged());
}

TEST_F(TexMapTest, AddressModeWordDecoding) {
    struct Case {
        int32_t word;
        DWORD u, v;
        uint16_t kept;
    } const cases[] = {
        {0x00, 1, 1, 0x00}, {0x04, 2, 1, 0x04}, {0x08, 3, 1, 0x08}, {0x0C, 4, 1, 0x0C},
        {0x10, 1, 2, 0x10}, {0x3F, 4, 4, 0x3F}, {0x24, 2, 3, 0x24}, {0x7FFF00F3, 1, 4, 0x00F3},
    };
    Scene scene;
    for (const Case &c : cases) {
        ScenePack::TextureMap message;
        message.set_typename_("Diffuse");
        message.set_addressmodes(c.word);
        DiffuseMap map;
        map.LoadTextures(message, TextureImageTable(), scene, "");
        EXPECT_EQ(c.u, map.GetAddressU()) << c.word;
        EXPECT_EQ(c.v, map.GetAddressV()) << c.word;
        EXPECT_EQ(c.kept, map.GetAddressModes()) << c.word;
    }
}

TEST_F(TexMapTest, FrameAnimationIndexAndPhase) {
    DiffuseMap map;
    for (int i = 1; i <= 4; ++i)
        map.AddFrame(FakeFrame(i));
    map.SetFps(10);
    EXPECT_EQ(0, map.GetFrameIndex());
    m_clock.Set(0.35f);
    EXPECT_EQ(3, map.GetFrameIndex());
    EXPECT_EQ(FakeFrame(4), map.GetCurrentTexture());

    DiffuseMap restarted = map;
    map.ChangeFps(20);
    EXPECT_EQ(3, map.GetFrameIndex()) << "the phase is kept";
    m_clock.Set(0.40f);
    EXPECT_EQ(0, map.GetFrameIndex()) << "3.5 + 20 x 0.05 = 4.5 wraps to frame 0";

    m_clock.Set(0.5f);
    restarted.SetFps(20);
    EXPECT_EQ(0, restarted.GetFrameIndex()) << "SetFps starts again at frame 0";
    m_clock.Set(0.625f);
    EXPECT_EQ(2, restarted.GetFrameIndex()) << "20 x 0.125 s";
}

TEST_F(TexMapTest, SetTimeMovesTheClockBack) {
    DiffuseMap map;
    for (int i = 1; i <= 4; ++i)
        map.AddFrame(FakeFrame(i));
    map.SetFps(1);
    map.SetTime(1);
    // The frame clock reads -1 s: truncated to -1, taken as unsigned, modulo 4.
    EXPECT_EQ(3, map.GetFrameIndex());
}

TEST_F(TexMapTest, FixedFrameAndRatesOfZero) {
    DiffuseMap map;
    for (int i = 1; i <= 4; ++i)
        map.AddFrame(FakeFrame(i));
    map.SetFixedFrameIndex(7);
    EXPECT_EQ(7, map.GetFrameIndex());
    EXPECT_EQ(nullptr, map.GetCurrentTexture());
    map.SetFixedFrameIndex(2);
    EXPECT_EQ(FakeFrame(3), map.GetCurrentTexture());
    map.SetFixedFrameIndex(-1);
    map.SetFps(-5);
    m_clock.Set(3);
    EXPECT_EQ(0, map.GetFrameIndex()) << "no animation below a rate of 0";
}

TEST_F(TexMapTest, ConsumeChangedForStillAndAnimatedMaps) {
    DiffuseMap map;
    EXPECT_FALSE(map.ConsumeChanged());
    map.AddFrame(FakeFrame(1));
    EXPECT_TRUE(map.ConsumeChanged());
    EXPECT_FALSE(map.ConsumeChanged());
    map.SetAddressModes(D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP);
    EXPECT_TRUE(map.ConsumeChanged());
    map.SetTranslation(1, 2);
    EXPECT_FALSE(map.ConsumeChanged()) << "a static offset does not raise the flag";
    map.SetFps(2);
    EXPECT_TRUE(map.ConsumeChanged());
    EXPECT_TRUE(map.ConsumeChanged()) << "an animated map always reports a change";
    map.SetFps(0);
    map.SetFixedFrameIndex(0);
    EXPECT_TRUE(map.ConsumeChanged());
    map.SetFixedFrameIndex(-1);
    map.ClearFrames();
    EXPECT_TRUE(map.ConsumeChanged());
    EXPECT_FALSE(map.ConsumeChanged());
}

TEST_F(TexMapTest, RotationAboutTheCentreAfterOneSecond) {
    DiffuseMap map;
    map.AddFrame(FakeFrame(1));
    TextureAnimation animation;
    animation.rotationSpeed = float(D3DX_PI / 2);
    animation.rotationCenterU = 0.5f;
    animation.rotationCenterV = 0.5f;
    map.SetTransform(animation, 0);
    EXPECT_EQ(DWORD(D3DTTFF_COUNT2), map.GetTransformFlags());
    m_clock.Set(1);
    map.ComputeTransform(0, 0);
    // A quarter turn about (0.5, 0.5): (u, v) -> (1 - v, u).
    const D3DXMATRIX &m = map.GetTransformMatrix();
    D3DXMATRIX expected(0, 1, 0, 0, -1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1);
    expected._33 = 0;   // the scaling of z is 0
    ExpectMatrixNear(expected, m);
    // The texture coordinate (0, 0, 1) lands on (1, 0).
    EXPECT_NEAR(1.0f, m._31, 1e-5f);
    EXPECT_NEAR(0.0f, m._32, 1e-5f);
    EXPECT_EQ(animation.rotationSpeed, map.GetTransform().rotationSpeed);
}

TEST_F(TexMapTest, ScrollAndScaleWithStaticOffsets) {
    DiffuseMap map;
    map.AddFrame(FakeFrame(1));
    TextureAnimation animation;
    animation.scrollSpeedU = 0.25f;
    animation.scrollSpeedV = -0.5f;
    animation.scaleU = 2;
    animation.scaleV = 3;
    map.SetTranslation(0.5f, 0);
    map.SetScale(0.5f, 1);
    map.SetTransform(animation, 1);
    m_clock.Set(2);    // the transform clock started at 1 s: it reads 3 s now
    map.ComputeTransform(0, 0);
    const D3DXMATRIX &m = map.GetTransformMatrix();
    EXPECT_NEAR(1.0f, m._11, 1e-5f);
    EXPECT_NEAR(3.0f, m._22, 1e-5f);
    EXPECT_NEAR(0.5f + 0.75f, m._41, 1e-5f);
    EXPECT_NEAR(-1.5f, m._42, 1e-5f);
    EXPECT_EQ(m._41, m._31);
    EXPECT_EQ(m._42, m._32);
}

TEST_F(TexMapTest, NoTransformWithoutFramesOrAnimation) {
    DiffuseMap map;
    TextureAnimation animation;
    animation.scrollSpeedU = 1;
    map.SetTransform(animation, 0);
    m_clock.Set(1);
    map.ConsumeChanged();
    map.ComputeTransform(0, 0);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    ExpectMatrixNear(identity, map.GetTransformMatrix());
    EXPECT_FALSE(map.ConsumeChanged());
    EXPECT_EQ(DWORD(D3DTTFF_DISABLE), map.GetTransformFlags());
}

TEST_F(TexMapTest, EnvironmentMapWithoutCubeIsASphereMap) {
    EnvironmentMap map;
    EXPECT_EQ(DWORD(D3DTTFF_COUNT2), map.GetTransformFlags()) << "also without frames";
    EXPECT_EQ(DWORD(D3DTSS_TCI_CAMERASPACENORMAL), map.GetTexCoordIndex());
    map.AddFrame(FakeFrame(1));
    map.AddFrame(FakeFrame(2));
    map.SetFps(10);
    m_clock.Set(0.15f);
    EXPECT_EQ(FakeFrame(1), map.GetCurrentTexture()) << "the first frame, not animated";
    map.ComputeTransform(0, 0);
    ExpectMatrixNear(D3DXMATRIX(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1),
                     map.GetTransformMatrix());
    EXPECT_EQ(MAP_TYPE_ENVIRONMENT, map.GetTypeId());
}

TEST_F(TexMapTest, TypeIdsOfTheMapClasses) {
    EXPECT_EQ(0, DiffuseMap().GetTypeId());
    EXPECT_EQ(7, DiffuseAlphaMap().GetTypeId());
    EXPECT_EQ(5, AlphaMap().GetTypeId());
    EXPECT_EQ(6, LightMap().GetTypeId());
    EXPECT_EQ(4, EnvironmentMap().GetTypeId());
    EXPECT_EQ(9, ProjectionMap().GetTypeId());
    EXPECT_EQ(255, DiffuseMap().GetFactorAlpha());
}

TEST_F(TexMapTest, ProjectionMapNeedsBothCameras) {
    D3DXMATRIX view, projector;
    D3DXMatrixTranslation(&view, 1, 2, 3);
    D3DXMatrixRotationY(&projector, 0.5f);
    ViewCamera viewCamera(view), projectorCamera(projector);
    ProjectionMap map;
    map.AddFrame(FakeFrame(1));
    map.SetViewportSize(200, 100);
    ProjectionMap::ViewCamera = &viewCamera;
    map.ConsumeChanged();
    map.ComputeTransform(0, 0);
    EXPECT_FALSE(map.ConsumeChanged()) << "no projector: the base transform stays";

    ProjectionMap::ProjectorCamera = &projectorCamera;
    map.ComputeTransform(0, 0);
    ProjectionMap::ViewCamera = nullptr;
    ProjectionMap::ProjectorCamera = nullptr;
    EXPECT_TRUE(map.ConsumeChanged());
    D3DXMATRIX inverse, bias(0.5f / 200, 0, 0, 0, 0, -0.5f / 100, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1), expected;
    D3DXMatrixInverse(&inverse, nullptr, &view);
    expected = inverse * projector * bias;
    ExpectMatrixNear(expected, map.GetTransformMatrix());
}

TEST_F(TexMapTest, CopiesAreIndependent) {
    DiffuseMap map;
    map.AddFrame(FakeFrame(1));
    DiffuseMap copy = map;
    copy.AddFrame(FakeFrame(2));
    copy.SetAddressModes(3, 3);
    EXPECT_EQ(1u, map.GetFrameCount());
    EXPECT_EQ(DWORD(D3DTADDRESS_WRAP), map.GetAddressU());
    EXPECT_EQ(FakeFrame(1), copy.GetFrames()[0]);
}

TEST_F(TexMapTest, AuxParametersAreStored) {
    DiffuseMap map;
    EXPECT_EQ(nullptr, map.GetAuxParameters());
    MapAuxParameters parameters;
    for (float value : parameters.first) {
        EXPECT_GE(value, 0.0f);
        EXPECT_LE(value, 1000.0f);
    }
    parameters.flags = 5;
    map.SetAuxParameters(parameters);
    ASSERT_NE(nullptr, map.GetAuxParameters());
    EXPECT_EQ(5, map.GetAuxParameters()->flags);
}

} // namespace
