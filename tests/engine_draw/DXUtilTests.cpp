#include <gtest/gtest.h>

#include "DrawTestSupport.h"
#include "Engine/BufferManager.h"
#include "Engine/DXUtil.h"
#include "Engine/DeviceHelpers.h"
#include "Engine/Font.h"
#include "Engine/RenderStateManager.h"
#include "Engine/TuningControl.h"
#include "TestImages.h"
#include "foundation/ComReference.h"
#include "foundation/Storage.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <wrl/client.h>

using Microsoft::WRL::ComPtr;

namespace {

class DXUtilTest : public ::testing::Test {
protected:
    void SetUp() override { MakeHost(64, 48); }
    void TearDown() override { m_host.reset(); }

    void MakeHost(int width, int height, EngineTestHost::DeviceKind kind = EngineTestHost::REAL) {
        m_host.reset();
        m_host.reset(new EngineTestHost(width, height, kind));
        ASSERT_TRUE(m_host->IsReady()) << m_host->Error();
    }

    // A managed texture of one colour.
    ComPtr<IDirect3DTexture9> SolidTexture(D3DCOLOR color, int size = 4) {
        ComPtr<IDirect3DTexture9> texture;
        EXPECT_EQ(m_host->Device()->CreateTexture(size, size, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture,
                                                  nullptr),
                  D3D_OK);
        D3DLOCKED_RECT locked;
        if (texture && SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0))) {
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    static_cast<D3DCOLOR *>(locked.pBits)[y * locked.Pitch / 4 + x] = color;
            texture->UnlockRect(0);
        }
        return texture;
    }

    std::unique_ptr<EngineTestHost> m_host;
};

TEST_F(DXUtilTest, TexturedRectangleCoversExactPixels) {
    ComPtr<IDirect3DTexture9> texture = SolidTexture(0xFF20C040);
    const RECT rect = {10, 12, 20, 17};
    m_host->RunFrames(1, [&](int) {
        DXUtil::DrawTexturedRect(m_host->Device(), rect, texture.Get(), 255, D3DBLEND_INVSRCALPHA, true, 0);
    });
    const Ink ink = FindInk(*m_host, 16);
    EXPECT_EQ(ink.left, 10);
    EXPECT_EQ(ink.top, 12);
    EXPECT_EQ(ink.right, 19);
    EXPECT_EQ(ink.bottom, 16);
    EXPECT_EQ(ink.pixels, 50);
    EXPECT_EQ(m_host->ReadPixel(15, 14), 0x20C040u);
}

TEST_F(DXUtilTest, TexturedRectangleScalesTheTextureAlpha) {
    ComPtr<IDirect3DTexture9> texture = SolidTexture(0xFFFFFFFF);
    const RECT rect = {0, 0, 8, 8};
    m_host->RunFrames(1, [&](int) {
        DXUtil::DrawTexturedRectBlended(m_host->Device(), rect, texture.Get(), 128, true, 0xFF0000FF);
    });
    // Half the texture's alpha over black; the vertex colour does not reach the picture.
    EXPECT_TRUE(PixelNear(m_host->ReadPixel(4, 4), 0x808080u)) << std::hex << m_host->ReadPixel(4, 4);

    // Without blending the colour is the texture's whatever the alpha.
    m_host->RunFrames(1, [&](int) {
        DXUtil::DrawTexturedRect(m_host->Device(), rect, texture.Get(), 0, D3DBLEND_INVSRCALPHA, false, 0);
    });
    EXPECT_EQ(m_host->ReadPixel(4, 4), 0xFFFFFFu);
}

TEST_F(DXUtilTest, TexturedRectangleLeavesEveryCachedStateAsFound) {
    MakeHost(32, 32, EngineTestHost::COUNTING);
    RenderStateManager *rsm = RenderStateManager::Instance();
    rsm->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);   // one the call changes and puts back
    rsm->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);     // one it sets to the value it has
    const StateCacheSnapshot before = StateCacheSnapshot::Take();
    ComPtr<IDirect3DTexture9> texture = SolidTexture(0xFFFFFFFF);
    const RECT rect = {0, 0, 8, 8};
    m_host->Counting()->SetTracing(true);
    m_host->RunFrames(1, [&](int) {
        DXUtil::DrawTexturedRect(m_host->Device(), rect, texture.Get(), 200, D3DBLEND_ONE, true, 0);
    });
    const StateCacheSnapshot after = StateCacheSnapshot::Take();
    EXPECT_TRUE(before == after) << before.FirstDifference(after);
    // ZWRITEENABLE was already 0: neither the call nor the pop sends it.
    int zWrites = 0, alphaTests = 0;
    for (const CountingDevice::Call &call : m_host->Counting()->TracedCalls(DeviceMethod::SetRenderState)) {
        zWrites += call.args[0] == D3DRS_ZWRITEENABLE;
        alphaTests += call.args[0] == D3DRS_ALPHATESTENABLE;
    }
    EXPECT_EQ(zWrites, 0);
    EXPECT_EQ(alphaTests, 2);
    DWORD value = 0;
    m_host->RealDevice()->GetRenderState(D3DRS_ALPHATESTENABLE, &value);
    EXPECT_EQ(value, DWORD(TRUE));
}

TEST_F(DXUtilTest, PooledRectangleCoversExactPixelsAndKeepsItsStates) {
    ComPtr<IDirect3DTexture9> texture = SolidTexture(0xFF3060F0);
    m_host->RunFrames(1, [&](int) { DXUtil::DrwaRect(m_host->Device(), 5, 6, 7, 3, texture.Get()); });
    const Ink ink = FindInk(*m_host, 16);
    EXPECT_EQ(ink.left, 5);
    EXPECT_EQ(ink.top, 6);
    EXPECT_EQ(ink.right, 11);
    EXPECT_EQ(ink.bottom, 8);
    EXPECT_EQ(m_host->ReadPixel(8, 7), 0x3060F0u);
    // The states stay set after the call.
    EXPECT_EQ(RenderStateManager::Instance()->GetRenderState(D3DRS_CULLMODE), DWORD(D3DCULL_NONE));
    EXPECT_EQ(RenderStateManager::Instance()->GetRenderState(D3DRS_AMBIENT), 0xFFFFFFFFu);

    // The second call rewrites the same buffers.
    const size_t entries = CVertexBufferManager::Instance()->GetPool().size();
    m_host->RunFrames(1, [&](int) { DXUtil::DrwaRect(m_host->Device(), 40, 30, 2, 2, texture.Get()); });
    EXPECT_EQ(CVertexBufferManager::Instance()->GetPool().size(), entries);
    EXPECT_EQ(FindInk(*m_host, 16).left, 40);
    EXPECT_EQ(FindInk(*m_host, 16).pixels, 4);
}

TEST_F(DXUtilTest, PooledRectangleWithoutDeviceDoesNothing) {
    const size_t vertexEntries = CVertexBufferManager::Instance()->GetPool().size();
    const size_t indexEntries = CIndexBufferManager::Instance()->GetPool().size();
    DXUtil::DrwaRect(nullptr, 0, 0, 10, 10, nullptr);
    EXPECT_EQ(CVertexBufferManager::Instance()->GetPool().size(), vertexEntries);
    EXPECT_EQ(CIndexBufferManager::Instance()->GetPool().size(), indexEntries);
}

TEST_F(DXUtilTest, SolidRectangleCoversExactPixels) {
    m_host->RunFrames(1, [&](int) { Font::DrawRect(nullptr, 3, 4, 9, 6, 1.0f, 0.5f, 0.0f, 1.0f); });
    const Ink ink = FindInk(*m_host, 16);
    EXPECT_EQ(ink.left, 3);
    EXPECT_EQ(ink.top, 4);
    EXPECT_EQ(ink.right, 8);
    EXPECT_EQ(ink.bottom, 5);
    EXPECT_EQ(m_host->ReadPixel(5, 5), 0xFF8000u);
    // Colour components out of range are held to 0..1; half alpha blends.
    m_host->RunFrames(1, [&](int) { Font::DrawRect(m_host->Device(), 0, 0, 4, 4, 2.0f, -1.0f, 0.0f, 0.5f); });
    EXPECT_TRUE(PixelNear(m_host->ReadPixel(1, 1), 0x800000u)) << std::hex << m_host->ReadPixel(1, 1);
}

TEST_F(DXUtilTest, SolidRectangleWithoutAnyDeviceDoesNothing) {
    m_host.reset();
    RenderStateManager::Instance();   // a manager without a device
    Font::DrawRect(nullptr, 0, 0, 4, 4, 1, 1, 1, 1);
    EXPECT_EQ(CVertexBufferManager::PeekInstance(), nullptr);
    EXPECT_EQ(CIndexBufferManager::PeekInstance(), nullptr);
    RenderStateManager::SetInstance(nullptr);
}

TEST_F(DXUtilTest, ProjectsWorldPointsToViewportPixels) {
    RenderStateManager *rsm = RenderStateManager::Instance();
    D3DXMATRIX view, projection;
    const D3DXVECTOR3 eye(0, 0, -5), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 2, 64.0f / 48.0f, 1.0f, 100.0f);
    rsm->SetTransform(D3DTS_VIEW, &view);
    rsm->SetTransform(D3DTS_PROJECTION, &projection);
    // On the view axis: the middle of the 64 x 48 viewport.
    D3DXVECTOR3 p = DXUtil::ProjectToScreen(D3DXVECTOR3(0, 0, 10));
    EXPECT_NEAR(p.x, 32.0f, 1e-3f);
    EXPECT_NEAR(p.y, 24.0f, 1e-3f);
    EXPECT_GT(p.z, 0.0f);
    // Off the axis, worked by hand: at distance 10 with a 90 degree field the
    // half height is 10, so y = 5 is a quarter up; x = 5 with aspect 4:3 is
    // 5 / 13.33 of the half width to the right.
    p = DXUtil::ProjectToScreen(D3DXVECTOR3(5, 5, 5));
    EXPECT_NEAR(p.x, 32.0f + 32.0f * 5.0f / (10.0f * 64.0f / 48.0f), 1e-3f);
    EXPECT_NEAR(p.y, 24.0f - 24.0f * 0.5f, 1e-3f);
    // Behind the camera the depth is below 0.
    EXPECT_LT(DXUtil::ProjectToScreen(D3DXVECTOR3(0, 0, -10)).z, 0.0f);
}

TEST_F(DXUtilTest, GammaRampFollowsItsCurveFromTheSavedRamp) {
    // Wine's windowed device keeps no gamma ramp: the counting wrapper keeps it,
    // starting from a device ramp whose entry i is i x 257.
    MakeHost(32, 32, EngineTestHost::COUNTING);
    D3DGAMMARAMP identity;
    for (int i = 0; i < 256; ++i)
        identity.red[i] = identity.green[i] = identity.blue[i] = WORD(i * 257);
    m_host->Counting()->KeepGammaRamp(identity);
    IDirect3DDevice9 *device = m_host->Device();
    m_host->Counting()->SetTracing(true);

    DXUtil::ForgetSavedGammaRamp();
    DXUtil::SetGammaRamp(device, DXUtil::GammaScale, 1.0);
    D3DGAMMARAMP ramp;
    device->GetGammaRamp(0, &ramp);
    EXPECT_EQ(ramp.red[0], 0);
    EXPECT_EQ(ramp.green[1], 256);
    for (int i = 2; i < 256; ++i) {
        EXPECT_EQ(ramp.red[i], i * 256) << i;
        EXPECT_EQ(ramp.blue[i], i * 256) << i;
    }

    // Later calls start from the saved ramp, not from what the device holds now.
    DXUtil::SetGammaRamp(device, DXUtil::GammaScale, 0.5);
    device->GetGammaRamp(0, &ramp);
    EXPECT_EQ(ramp.green[100], 100 * 128);
    EXPECT_EQ(ramp.green[1], 256);
    DXUtil::SetGammaRamp(device, DXUtil::GammaPower, 2.0);
    device->GetGammaRamp(0, &ramp);
    EXPECT_EQ(ramp.red[64], WORD(65535.0 * std::sqrt(64.0 * 256.0 / 65535.0)));
    DXUtil::SetGammaRamp(device, DXUtil::GammaScale, 1.5);
    device->GetGammaRamp(0, &ramp);
    EXPECT_EQ(ramp.red[100], 100 * 384);
    EXPECT_EQ(ramp.red[255], 65535);   // 97920 held to the top, not wrapped
    // The saved ramp was read once; every call set swap chain 0 without calibration.
    EXPECT_EQ(m_host->Counting()->Calls(DeviceMethod::GetGammaRamp), 1 + 4);
    for (const CountingDevice::Call &call : m_host->Counting()->TracedCalls(DeviceMethod::SetGammaRamp)) {
        EXPECT_EQ(call.args[0], 0u);
        EXPECT_EQ(call.args[1], DWORD(D3DSGR_NO_CALIBRATION));
    }
    EXPECT_EQ(m_host->Counting()->Calls(DeviceMethod::SetGammaRamp), 4);
}

TEST_F(DXUtilTest, GammaCurves) {
    EXPECT_EQ(DXUtil::GammaScale(1000, 0.5), 500);
    EXPECT_EQ(DXUtil::GammaScale(1001, 0.5), 500);
    EXPECT_EQ(DXUtil::GammaScale(60000, 2.0), 65535);
    EXPECT_EQ(DXUtil::GammaScale(60000, -1.0), 0);
    EXPECT_EQ(DXUtil::GammaPower(65535, 2.2), 65535);
    EXPECT_EQ(DXUtil::GammaPower(0, 2.2), 0);
    EXPECT_EQ(DXUtil::GammaPower(16384, 0.5), WORD(65535.0 * std::pow(16384.0 / 65535.0, 2.0)));
}

TEST_F(DXUtilTest, FogValuesReachTheDevice) {
    IDirect3DDevice9 *device = m_host->RealDevice();
    auto deviceState = [&](D3DRENDERSTATETYPE state) {
        DWORD value = 0xDEADBEEF;
        device->GetRenderState(state, &value);
        return value;
    };
    auto bits = [](float f) {
        DWORD d;
        memcpy(&d, &f, sizeof(d));
        return d;
    };
    RenderStateManager *rsm = RenderStateManager::Instance();
    rsm->SetRenderState(D3DRS_FOGENABLE, TRUE);

    FogDesc none;
    none.color = 0x00112233;
    none.density = 0.25f;
    none.ApplyVertexFog();
    EXPECT_EQ(deviceState(D3DRS_FOGENABLE), 0u);
    EXPECT_EQ(deviceState(D3DRS_FOGCOLOR), 0x00112233u);
    EXPECT_EQ(deviceState(D3DRS_FOGVERTEXMODE), DWORD(D3DFOG_NONE));
    EXPECT_EQ(deviceState(D3DRS_FOGDENSITY), bits(0.25f));

    FogDesc linear;
    linear.color = 0x00445566;
    linear.mode = D3DFOG_LINEAR;
    linear.rangeFog = TRUE;
    linear.start = 2.5f;
    linear.end = 40.0f;
    linear.ApplyVertexFog();
    EXPECT_EQ(deviceState(D3DRS_FOGENABLE), 1u);
    EXPECT_EQ(deviceState(D3DRS_FOGVERTEXMODE), DWORD(D3DFOG_LINEAR));
    EXPECT_EQ(deviceState(D3DRS_FOGSTART), bits(2.5f));
    EXPECT_EQ(deviceState(D3DRS_FOGEND), bits(40.0f));
    EXPECT_EQ(deviceState(D3DRS_RANGEFOGENABLE), 1u);

    FogDesc pixel;
    pixel.color = 0x00778899;
    pixel.mode = D3DFOG_EXP2;
    pixel.density = 0.125f;
    pixel.ApplyPixelFog();
    EXPECT_EQ(deviceState(D3DRS_FOGENABLE), 1u);
    EXPECT_EQ(deviceState(D3DRS_FOGCOLOR), 0x00778899u);
    EXPECT_EQ(deviceState(D3DRS_FOGTABLEMODE), DWORD(D3DFOG_EXP2));
    EXPECT_EQ(deviceState(D3DRS_FOGDENSITY), bits(0.125f));
    EXPECT_EQ(deviceState(D3DRS_FOGSTART), bits(2.5f));   // left as the linear fog set it
    EXPECT_EQ(rsm->GetRenderState(D3DRS_FOGTABLEMODE), DWORD(D3DFOG_EXP2));
}

TEST_F(DXUtilTest, RenderTargetDescription) {
    D3DSURFACE_DESC desc = {};
    ASSERT_TRUE(DXUtil::GetRenderTargetDesc(m_host->Device(), &desc));
    EXPECT_EQ(desc.Width, 64u);
    EXPECT_EQ(desc.Height, 48u);
    EXPECT_EQ(desc.Type, D3DRTYPE_SURFACE);
}

TEST_F(DXUtilTest, SmallHelpers) {
    const float cases[][2] = {{1.5f, 1}, {-1.5f, -2}, {2, 2}, {-2, -2}, {0, 0}, {-0.25f, -1}, {0.999f, 0},
                              {8388607.5f, 8388607}, {-8388607.5f, -8388608}, {1e10f, 1e10f}, {-3e9f, -3e9f}};
    for (const auto &c : cases)
        EXPECT_EQ(DXUtil::Floor(c[0]), c[1]) << c[0];
    const D3DXVECTOR2 a(1, 2), b(0.5f, -4);
    EXPECT_EQ(DXUtil::ScaleVector2(a, 3), D3DXVECTOR2(3, 6));
    EXPECT_EQ(DXUtil::AddVector2(a, b), D3DXVECTOR2(1.5f, -2));
    D3DXVECTOR2 sum = a;
    DXUtil::AddToVector2(sum, b);
    EXPECT_EQ(sum, D3DXVECTOR2(1.5f, -2));
    for (int i = 0; i < 100; ++i) {
        const float r = DXUtil::RandomFloat();
        EXPECT_GE(r, 0.0f);
        EXPECT_LE(r, 1.0f);
    }
    const uint64_t first = DXUtil::ReadTimeStamp();
    Sleep(1);
    EXPECT_GT(DXUtil::ReadTimeStamp(), first);
}

TEST_F(DXUtilTest, CountedBuffersJoinTheCounters) {
    RenderStateManager *rsm = RenderStateManager::Instance();
    const int total = rsm->m_totalBytes, vertexBytes = rsm->m_vertexBufferBytes;
    const int indexBytes = rsm->m_indexBufferBytes;
    const size_t vertexBuffers = rsm->m_createdVertexBuffers.size();
    ComPtr<IDirect3DVertexBuffer9> vertices;
    ASSERT_EQ(CreateCountedVertexBuffer(960, D3DUSAGE_WRITEONLY, D3DFVF_XYZ, D3DPOOL_MANAGED, &vertices), D3D_OK);
    ComPtr<IDirect3DIndexBuffer9> indices;
    ASSERT_EQ(CreateCountedIndexBuffer(600, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices), D3D_OK);
    EXPECT_EQ(rsm->m_vertexBufferBytes - vertexBytes, 960);
    EXPECT_EQ(rsm->m_indexBufferBytes - indexBytes, 600);
    EXPECT_EQ(rsm->m_totalBytes - total, 1560);
    ASSERT_EQ(rsm->m_createdVertexBuffers.size(), vertexBuffers + 1);
    EXPECT_EQ(rsm->m_createdVertexBuffers.back(), vertices.Get());
    UncountVertexBuffer(960);
    UncountIndexBuffer(600);
    EXPECT_EQ(rsm->m_totalBytes, total);
    EXPECT_EQ(rsm->m_vertexBufferBytes, vertexBytes);
    EXPECT_EQ(rsm->m_indexBufferBytes, indexBytes);
    EXPECT_EQ(GetFVFVertexSize(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1), 32u);
    EXPECT_EQ(GetIndexSize(D3DFMT_INDEX16), 2u);
    EXPECT_EQ(GetIndexSize(D3DFMT_INDEX32), 4u);
    EXPECT_EQ(GetIndexSize(D3DFMT_UNKNOWN), 4u);
}

// --- Texture loading from the main storage -----------------------------------

class TextureLoadingTest : public DXUtilTest {
protected:
    void SetUp() override {
        DXUtilTest::SetUp();
        m_storage.SetBasePath(m_folder.Path().c_str());
        Storage::GetMainStorage()->Mount(&m_storage, false);
    }
    void TearDown() override {
        Storage::GetMainStorage()->Unmount(&m_storage);
        DXUtilTest::TearDown();
    }

    static TestImage Pattern(int width, int height) {
        TestImage image(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.At(x, y) = 0xFF000000u | uint32_t(x * 40) << 16 | uint32_t(y * 50) << 8 | 0x33;
        return image;
    }

    void Write(const std::string &name, const std::vector<unsigned char> &bytes) {
        ASSERT_TRUE(WriteFileBytes(m_folder.File(name), bytes));
    }

    static D3DCOLOR TexturePixel(IDirect3DTexture9 *texture, UINT level, int x, int y) {
        D3DLOCKED_RECT locked;
        if (FAILED(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY)))
            return 0xDEADBEEF;
        const D3DCOLOR p = static_cast<const D3DCOLOR *>(locked.pBits)[y * locked.Pitch / 4 + x];
        texture->UnlockRect(level);
        return p;
    }

    ScratchFolder m_folder;
    Storage::CDiskStorage m_storage;
};

TEST_F(TextureLoadingTest, LoadsPngTgaAndDdsAndCountsThem) {
    const TestImage image = Pattern(4, 4);
    Write("pattern.png", MakePng(image));
    Write("pattern.tga", MakeTga(image));
    Write("pattern.dds", MakeDds({image, Pattern(2, 2), Pattern(1, 1)}));
    RenderStateManager *rsm = RenderStateManager::Instance();
    for (const char *name : {"pattern.png", "pattern.tga", "pattern.dds"}) {
        const int before = rsm->m_loadedTextureBytes;
        const int totalBefore = rsm->m_totalBytes;
        const ComPtr<IDirect3DTexture9> texture = AdoptReference(DXUtil::LoadTexture(name));
        ASSERT_NE(texture, nullptr) << name;
        D3DSURFACE_DESC desc;
        texture->GetLevelDesc(0, &desc);
        EXPECT_EQ(desc.Width, 4u) << name;
        EXPECT_EQ(desc.Height, 4u) << name;
        if (strstr(name, ".dds")) {
            EXPECT_EQ(texture->GetLevelCount(), 3u);
        }
        const int size = RenderStateManager::GetTextureSize(texture.Get());
        EXPECT_EQ(rsm->m_loadedTextureBytes - before, size) << name;
        EXPECT_EQ(rsm->m_totalBytes - totalBefore, size) << name;
        if (desc.Format == D3DFMT_A8R8G8B8 || desc.Format == D3DFMT_X8R8G8B8) {
            EXPECT_EQ(TexturePixel(texture.Get(), 0, 3, 2) & 0xFFFFFF, image.At(3, 2) & 0xFFFFFF) << name;
            EXPECT_EQ(TexturePixel(texture.Get(), 0, 1, 3) & 0xFFFFFF, image.At(1, 3) & 0xFFFFFF) << name;
        } else {
            ADD_FAILURE() << name << " loaded as format " << desc.Format;
        }
    }
}

TEST_F(TextureLoadingTest, LoadsWithChosenFormatAndReportsTheImage) {
    Write("pattern.png", MakePng(Pattern(8, 4)));
    D3DXIMAGE_INFO info = {};
    const ComPtr<IDirect3DTexture9> texture =
        AdoptReference(DXUtil::LoadTextureEx("pattern.png", D3DX_DEFAULT, D3DX_DEFAULT, 1, D3DFMT_X8R8G8B8, 0,
                                             D3DPOOL_SYSTEMMEM, D3DX_FILTER_NONE, D3DX_FILTER_NONE, &info));
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(info.Width, 8u);
    EXPECT_EQ(info.Height, 4u);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_PNG);
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(desc.Pool, D3DPOOL_SYSTEMMEM);
    EXPECT_EQ(texture->GetLevelCount(), 1u);
}

TEST_F(TextureLoadingTest, LoadsCubeTexturesFromDds) {
    const D3DCOLOR faceColors[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
    std::vector<TestImage> faces;
    for (D3DCOLOR c : faceColors)
        faces.push_back(TestImage(4, 4, c));
    Write("sky.dds", MakeCubeDds(faces));
    RenderStateManager *rsm = RenderStateManager::Instance();
    const int before = rsm->m_loadedTextureBytes;
    const ComPtr<IDirect3DCubeTexture9> cube = AdoptReference(DXUtil::LoadCubeTexture("sky.dds"));
    ASSERT_NE(cube, nullptr);
    // Six faces of 4 x 4 pixels of 4 bytes, with the mip levels D3DX adds below them.
    int faceBytes = 0;
    for (UINT level = 0, edge = 4; level < cube->GetLevelCount(); ++level, edge /= 2)
        faceBytes += int(edge * edge * 4);
    EXPECT_EQ(RenderStateManager::GetCubeTextureSize(cube.Get()), 6 * faceBytes);
    EXPECT_EQ(rsm->m_loadedTextureBytes - before, 6 * faceBytes);
    for (int face = 0; face < 6; ++face) {
        D3DLOCKED_RECT locked;
        ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACES(face), 0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        EXPECT_EQ(static_cast<const D3DCOLOR *>(locked.pBits)[5] & 0xFFFFFF, faceColors[face] & 0xFFFFFF) << face;
        cube->UnlockRect(D3DCUBEMAP_FACES(face), 0);
    }
}

TEST_F(TextureLoadingTest, MissingOrBrokenFilesGiveNullAndCountNothing) {
    Write("broken.png", {0x89, 'P', 'N', 'G', 1, 2, 3});
    RenderStateManager *rsm = RenderStateManager::Instance();
    const int loaded = rsm->m_loadedTextureBytes, total = rsm->m_totalBytes;
    EXPECT_EQ(DXUtil::LoadTexture("absent.png"), nullptr);
    EXPECT_EQ(DXUtil::LoadTexture("broken.png"), nullptr);
    EXPECT_EQ(DXUtil::LoadCubeTexture("absent.dds"), nullptr);
    EXPECT_EQ(DXUtil::LoadTextureEx("broken.png", 0, 0, 1, D3DFMT_UNKNOWN, 0, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                    D3DX_DEFAULT, nullptr),
              nullptr);
    EXPECT_EQ(rsm->m_loadedTextureBytes, loaded);
    EXPECT_EQ(rsm->m_totalBytes, total);
    EXPECT_EQ(Storage::GetMainStorage()->GetOpenFileCount(), 0u);
}

// --- The tuned overlay --------------------------------------------------------

class TunedOverlayTest : public DXUtilTest {
protected:
    void SetUp() override { MakeHost(520, 320); }
};

TEST_F(TunedOverlayTest, DisabledOverlayOnlyCreatesItsSwitch) {
    TuningControl tuning;
    ComPtr<IDirect3DTexture9> texture = SolidTexture(0xFFFFFFFF);
    m_host->RunFrames(1, [&](int) { DrawTunedTextureOverlay(tuning, texture.Get(), "Overlay"); });
    EXPECT_TRUE(tuning.Exists("Overlay.Enable"));
    EXPECT_EQ(*tuning.GetFloatPointer("Overlay.Enable"), 0.0f);
    EXPECT_FALSE(tuning.Exists("Overlay.X"));
    EXPECT_TRUE(FindInk(*m_host).Empty());
}

TEST_F(TunedOverlayTest, EnabledOverlayDrawsWhereItsParametersSay) {
    for (const char *prefix : {"Overlay", "Overlay."}) {
        TuningControl tuning;
        ComPtr<IDirect3DTexture9> texture = SolidTexture(0xFF4080C0);
        *tuning.GetFloat("Overlay.Enable", 0) = 1;
        m_host->RunFrames(1, [&](int) { DrawTunedTextureOverlay(tuning, texture.Get(), prefix); });
        EXPECT_EQ(*tuning.GetFloatPointer("Overlay.X"), 200.0f);
        EXPECT_EQ(*tuning.GetFloatPointer("Overlay.Y"), 10.0f);
        EXPECT_EQ(*tuning.GetFloatPointer("Overlay.Width"), 300.0f);
        EXPECT_EQ(*tuning.GetFloatPointer("Overlay.Height"), 300.0f);
        EXPECT_EQ(*tuning.GetFloatPointer("Overlay.Alpha"), 255.0f);
        const Ink ink = FindInk(*m_host, 16);
        EXPECT_EQ(ink.left, 200) << prefix;
        EXPECT_EQ(ink.top, 10);
        EXPECT_EQ(ink.right, 499);
        EXPECT_EQ(ink.bottom, 309);
        EXPECT_EQ(m_host->ReadPixel(300, 100), 0x4080C0u);
    }
}

TEST_F(TunedOverlayTest, TunedValuesTruncateAndAlphaFades) {
    TuningControl tuning;
    ComPtr<IDirect3DTexture9> texture = SolidTexture(0xFFFFFFFF);
    *tuning.GetFloat("Fade.Enable", 0) = 1;
    *tuning.GetFloat("Fade.X", 0) = 10.9f;
    *tuning.GetFloat("Fade.Y", 0) = 20.2f;
    *tuning.GetFloat("Fade.Width", 0) = 8;
    *tuning.GetFloat("Fade.Height", 0) = 4;
    *tuning.GetFloat("Fade.Alpha", 0) = 128;
    m_host->RunFrames(1, [&](int) { DrawTunedTextureOverlay(tuning, texture.Get(), "Fade"); });
    const Ink ink = FindInk(*m_host, 16);
    EXPECT_EQ(ink.left, 10);
    EXPECT_EQ(ink.top, 20);
    EXPECT_EQ(ink.right, 17);
    EXPECT_EQ(ink.bottom, 23);
    EXPECT_TRUE(PixelNear(m_host->ReadPixel(12, 21), 0x808080u)) << std::hex << m_host->ReadPixel(12, 21);
}

TEST_F(TunedOverlayTest, NullTextureOrEmptyPrefixFailsWithALogLine) {
    TuningControl tuning;
    *tuning.GetFloat("Overlay.Enable", 0) = 1;
    size_t mark = LogMark();
    m_host->RunFrames(1, [&](int) { DrawTunedTextureOverlay(tuning, nullptr, "Overlay"); });
    EXPECT_NE(LogSince(mark).find("FAILED to draw tuned texture overlay Overlay: no texture"), std::string::npos);
    EXPECT_TRUE(FindInk(*m_host).Empty());

    ComPtr<IDirect3DTexture9> texture = SolidTexture(0xFFFFFFFF);
    mark = LogMark();
    DrawTunedTextureOverlay(tuning, texture.Get(), "");
    DrawTunedTextureOverlay(tuning, texture.Get(), nullptr);
    const std::string log = LogSince(mark);
    EXPECT_NE(log.find("FAILED to draw tuned texture overlay: no parameter prefix"), std::string::npos) << log;
    EXPECT_FALSE(tuning.Exists(".Enable"));
}

TEST_F(TunedOverlayTest, DrawingReleasesTheDeviceReference) {
    TuningControl tuning;
    ComPtr<IDirect3DTexture9> texture = SolidTexture(0xFFFFFFFF);
    *tuning.GetFloat("Overlay.Enable", 0) = 1;
    IDirect3DDevice9 *device = m_host->RealDevice();
    device->AddRef();
    const ULONG before = device->Release();
    m_host->RunFrames(3, [&](int) { DrawTunedTextureOverlay(tuning, texture.Get(), "Overlay"); });
    device->AddRef();
    EXPECT_EQ(device->Release(), before);
}

} // namespace
