#include <gtest/gtest.h>

#include "DrawTestSupport.h"
#include "Engine/TextureCopy.h"

#include <memory>
#include <stdexcept>
#include <vector>
#include <wrl/client.h>

using Microsoft::WRL::ComPtr;

namespace {

class TextureCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_host.reset(new EngineTestHost(16, 16));
        ASSERT_TRUE(m_host->IsReady()) << m_host->Error();
    }
    void TearDown() override { m_host.reset(); }

    // A lockable texture in system memory; null when the device lacks the format.
    ComPtr<IDirect3DTexture9> Make(int width, int height, int levels, D3DFORMAT format) {
        ComPtr<IDirect3DTexture9> texture;
        m_host->Device()->CreateTexture(UINT(width), UINT(height), UINT(levels), 0, format, D3DPOOL_SYSTEMMEM,
                                        &texture, nullptr);
        return texture;
    }

    // Pixel (x, y) of a level as its raw bits (2 or 4 bytes).
    static uint32_t Get(IDirect3DTexture9 *texture, UINT level, int x, int y, int size) {
        D3DLOCKED_RECT locked;
        if (FAILED(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY)))
            return 0xDEADBEEF;
        const unsigned char *p = static_cast<const unsigned char *>(locked.pBits) + y * locked.Pitch + x * size;
        uint32_t v = 0;
        for (int i = 0; i < size; ++i)
            v |= uint32_t(p[i]) << (8 * i);
        texture->UnlockRect(level);
        return v;
    }

    static void Set(IDirect3DTexture9 *texture, UINT level, int x, int y, int size, uint32_t value) {
        D3DLOCKED_RECT locked;
        ASSERT_EQ(texture->LockRect(level, &locked, nullptr, 0), D3D_OK);
        unsigned char *p = static_cast<unsigned char *>(locked.pBits) + y * locked.Pitch + x * size;
        for (int i = 0; i < size; ++i)
            p[i] = uint8_t(value >> (8 * i));
        texture->UnlockRect(level);
    }

    static void FillAll(IDirect3DTexture9 *texture, int size, uint32_t value) {
        for (UINT level = 0; level < texture->GetLevelCount(); ++level) {
            D3DSURFACE_DESC desc;
            texture->GetLevelDesc(level, &desc);
            for (UINT y = 0; y < desc.Height; ++y)
                for (UINT x = 0; x < desc.Width; ++x)
                    Set(texture, level, int(x), int(y), size, value);
        }
    }

    std::unique_ptr<EngineTestHost> m_host;
};

TEST_F(TextureCopyTest, Rgb565IntoArgbExpandsChannelsAndKeepsAlpha) {
    ComPtr<IDirect3DTexture9> source = Make(4, 2, 1, D3DFMT_R5G6B5);
    ComPtr<IDirect3DTexture9> destination = Make(4, 2, 1, D3DFMT_A8R8G8B8);
    ASSERT_TRUE(source && destination);
    FillAll(destination.Get(), 4, 0x5A000000);
    Set(source.Get(), 0, 0, 0, 2, 31u << 11);            // red 31
    Set(source.Get(), 0, 1, 0, 2, 15u << 11);            // red 15
    Set(source.Get(), 0, 2, 0, 2, 1u << 11);             // red 1
    Set(source.Get(), 0, 3, 0, 2, 63u << 5 | 16);        // green 63, blue 16
    Set(source.Get(), 0, 0, 1, 2, 0xFFFF);
    ASSERT_TRUE(CopyTextureConverted(destination.Get(), source.Get()));
    EXPECT_EQ(Get(destination.Get(), 0, 0, 0, 4), 0x5AFF0000u);
    EXPECT_EQ(Get(destination.Get(), 0, 1, 0, 4), 0x5A7B0000u);   // 15 / 31 x 255 = 123.4
    EXPECT_EQ(Get(destination.Get(), 0, 2, 0, 4), 0x5A080000u);   // 1 / 31 x 255 = 8.2
    EXPECT_EQ(Get(destination.Get(), 0, 3, 0, 4), 0x5A00FF83u);   // 16 / 31 x 255 = 131.6
    EXPECT_EQ(Get(destination.Get(), 0, 0, 1, 4), 0x5AFFFFFFu);
}

TEST_F(TextureCopyTest, ArgbIntoRgb565Truncates) {
    ComPtr<IDirect3DTexture9> source = Make(2, 1, 1, D3DFMT_A8R8G8B8);
    ComPtr<IDirect3DTexture9> destination = Make(2, 1, 1, D3DFMT_R5G6B5);
    ASSERT_TRUE(source && destination);
    Set(source.Get(), 0, 0, 0, 4, 0x00FF0000);   // 255 -> 31
    Set(source.Get(), 0, 1, 0, 4, 0xFFFE80FE);   // 254 -> 30, 128 -> 31 (of 63), 254 -> 30
    ASSERT_TRUE(CopyTextureConverted(destination.Get(), source.Get()));
    EXPECT_EQ(Get(destination.Get(), 0, 0, 0, 2), 31u << 11);
    EXPECT_EQ(Get(destination.Get(), 0, 1, 0, 2), 30u << 11 | 31u << 5 | 30u);
}

struct FormatCase {
    D3DFORMAT format;
    int size;
    uint32_t white;   // what a white copy writes into a zeroed pixel
};

TEST_F(TextureCopyTest, EveryTableFormatTheDeviceHasTakesACopy) {
    const FormatCase cases[] = {
        {D3DFMT_A8R8G8B8, 4, 0x00FFFFFF}, {D3DFMT_X8R8G8B8, 4, 0x00FFFFFF}, {D3DFMT_R5G6B5, 2, 0xFFFF},
        {D3DFMT_X1R5G5B5, 2, 0x7FFF},     {D3DFMT_A1R5G5B5, 2, 0x7FFF},     {D3DFMT_A4R4G4B4, 2, 0x0FFF},
        {D3DFMT_X4R4G4B4, 2, 0x0FFF},     {D3DFMT_A8R3G3B2, 2, 0x00FF},     {D3DFMT_V8U8, 2, 0xFFFF},
        {D3DFMT_L6V5U5, 2, 0xFFFF},
    };
    ComPtr<IDirect3DTexture9> white = Make(2, 2, 1, D3DFMT_A8R8G8B8);
    FillAll(white.Get(), 4, 0xFFFFFFFF);
    int tested = 0;
    for (const FormatCase &c : cases) {
        ComPtr<IDirect3DTexture9> destination = Make(2, 2, 1, c.format);
        if (!destination)
            continue;   // the device lacks the format; the codec tests cover its bits
        ++tested;
        FillAll(destination.Get(), c.size, 0);
        EXPECT_TRUE(CopyTextureConverted(destination.Get(), white.Get())) << c.format;
        EXPECT_EQ(Get(destination.Get(), 0, 1, 1, c.size), c.white) << c.format;
        // And back: every channel the class stores reads as full.
        ComPtr<IDirect3DTexture9> back = Make(2, 2, 1, D3DFMT_A8R8G8B8);
        FillAll(back.Get(), 4, 0);
        EXPECT_TRUE(CopyTextureConverted(back.Get(), destination.Get())) << c.format;
        const uint32_t read = Get(back.Get(), 0, 0, 0, 4);
        if (c.format == D3DFMT_V8U8)
            EXPECT_EQ(read, 0x00FFFF00u);   // U, V to red, green; blue 0
        else
            EXPECT_EQ(read, 0x00FFFFFFu) << c.format;
    }
    EXPECT_GE(tested, 5);
}

TEST_F(TextureCopyTest, UnequalSizesAndLevelsCopyTheCommonPartAndFail) {
    ComPtr<IDirect3DTexture9> source = Make(256, 256, 9, D3DFMT_A8R8G8B8);
    ComPtr<IDirect3DTexture9> destination = Make(128, 128, 8, D3DFMT_A8R8G8B8);
    ASSERT_TRUE(source && destination);
    ASSERT_EQ(source->GetLevelCount(), 9u);
    FillAll(source.Get(), 4, 0x00123456);
    FillAll(destination.Get(), 4, 0xAB000000);
    EXPECT_FALSE(CopyTextureConverted(destination.Get(), source.Get()));
    for (UINT level = 0; level < 8; ++level) {
        D3DSURFACE_DESC desc;
        destination->GetLevelDesc(level, &desc);
        EXPECT_EQ(Get(destination.Get(), level, int(desc.Width) - 1, int(desc.Height) - 1, 4), 0xAB123456u)
            << level;
    }

    // Equal level counts, one level of unequal size.
    ComPtr<IDirect3DTexture9> wide = Make(4, 2, 1, D3DFMT_A8R8G8B8);
    ComPtr<IDirect3DTexture9> narrow = Make(2, 2, 1, D3DFMT_A8R8G8B8);
    FillAll(wide.Get(), 4, 0x00FFFFFF);
    FillAll(narrow.Get(), 4, 0);
    EXPECT_FALSE(CopyTextureConverted(narrow.Get(), wide.Get()));
    EXPECT_EQ(Get(narrow.Get(), 0, 1, 1, 4), 0x00FFFFFFu);
}

TEST_F(TextureCopyTest, DxtSourceFailsAtOnceAndFormatsOutsideTheTableAreRefused) {
    ComPtr<IDirect3DTexture9> dxt = Make(4, 4, 1, D3DFMT_DXT5);
    ComPtr<IDirect3DTexture9> argb = Make(4, 4, 1, D3DFMT_A8R8G8B8);
    ASSERT_TRUE(dxt && argb);
    FillAll(argb.Get(), 4, 0x11223344);
    size_t mark = LogMark();
    EXPECT_FALSE(CopyTextureConverted(argb.Get(), dxt.Get()));
    EXPECT_NE(LogSince(mark).find("FAILED to read info from DXT texture!"), std::string::npos);
    EXPECT_EQ(Get(argb.Get(), 0, 2, 2, 4), 0x11223344u);

    // A destination outside the table is a failure, not a silent success.
    mark = LogMark();
    EXPECT_FALSE(CopyTextureConverted(dxt.Get(), argb.Get()));
    EXPECT_NE(LogSince(mark).find("pixel format 894720068 is not supported"), std::string::npos) << LogSince(mark);

    ComPtr<IDirect3DTexture9> luminance = Make(4, 4, 1, D3DFMT_L8);
    ASSERT_TRUE(luminance);
    EXPECT_FALSE(CopyTextureConverted(argb.Get(), luminance.Get()));
    EXPECT_FALSE(CopyTextureConverted(luminance.Get(), argb.Get()));
    EXPECT_EQ(Get(argb.Get(), 0, 2, 2, 4), 0x11223344u);
}

TEST_F(TextureCopyTest, LockFailuresAreReported) {
    // Default-pool textures cannot be locked.
    ComPtr<IDirect3DTexture9> unlockable;
    ASSERT_EQ(m_host->Device()->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &unlockable, nullptr),
              D3D_OK);
    ComPtr<IDirect3DTexture9> plain = Make(4, 4, 1, D3DFMT_A8R8G8B8);
    size_t mark = LogMark();
    EXPECT_FALSE(CopyTextureConverted(unlockable.Get(), plain.Get()));
    EXPECT_NE(LogSince(mark).find("FAILED to lock destination texture!"), std::string::npos);
    mark = LogMark();
    EXPECT_FALSE(CopyTextureConverted(plain.Get(), unlockable.Get()));
    EXPECT_NE(LogSince(mark).find("FAILED to lock source texture!"), std::string::npos);
    // The destination's lock was given back: it can be locked again.
    D3DLOCKED_RECT locked;
    ASSERT_EQ(plain->LockRect(0, &locked, nullptr, 0), D3D_OK);
    plain->UnlockRect(0);
}

TEST_F(TextureCopyTest, FillFromFunctionWalksColumnsThenRowsOnEveryLevel) {
    ComPtr<IDirect3DTexture9> texture = Make(4, 2, 2, D3DFMT_A8R8G8B8);
    ASSERT_TRUE(texture);
    std::vector<std::vector<unsigned>> calls;
    ASSERT_TRUE(FillTextureFromFunction(texture.Get(), [&](unsigned level, unsigned x, unsigned y) {
        calls.push_back({level, x, y});
        return PixelColor(float(x) / 3.0f, float(y), level ? 1.0f : 0.0f);
    }));
    ASSERT_EQ(calls.size(), 8u + 2u);
    EXPECT_EQ(calls[1], (std::vector<unsigned>{0, 0, 1}));   // rows inner
    EXPECT_EQ(calls[2], (std::vector<unsigned>{0, 1, 0}));
    EXPECT_EQ(calls[8], (std::vector<unsigned>{1, 0, 0}));
    EXPECT_EQ(calls[9], (std::vector<unsigned>{1, 1, 0}));
    // Red 1, green 1, blue 0 at (3, 1): alpha = mean 2/3 x 255 = 170.
    EXPECT_EQ(Get(texture.Get(), 0, 3, 1, 4), 0xAAFFFF00u);
    // Level 1 at (1, 0): red 1/3 -> 85, blue 1 -> 255, alpha (1/3 + 1) / 3 x 255 = 113.3.
    EXPECT_EQ(Get(texture.Get(), 1, 1, 0, 4), 0x715500FFu);

    PixelGenerator empty;
    EXPECT_THROW(FillTextureFromFunction(texture.Get(), empty), std::bad_function_call);
    D3DLOCKED_RECT locked;   // the lock was given back on the way out
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    texture->UnlockRect(0);
}

PixelImage ImageOf(int width, int height, const PixelColor &color) {
    return PixelImage(size_t(width), std::vector<PixelColor>(size_t(height), color));
}

TEST_F(TextureCopyTest, FillFromImageTakesEachLevelFromTheTopLeft) {
    ComPtr<IDirect3DTexture9> texture = Make(4, 4, 3, D3DFMT_A4R4G4B4);
    ASSERT_TRUE(texture);
    PixelImage image = ImageOf(4, 4, PixelColor(0, 0, 0));
    image[0][0] = PixelColor(1, 0.5f, 0.25f);   // mean 0.5833 -> alpha 8 of 15
    image[1][0] = PixelColor(0, 1, 0);
    image[3][3] = PixelColor(1, 1, 1);
    ASSERT_TRUE(FillTextureFromImage(texture.Get(), image));
    EXPECT_EQ(Get(texture.Get(), 0, 0, 0, 2), 0x8F73u);   // 0.5 x 15 = 7, 0.25 x 15 = 3
    EXPECT_EQ(Get(texture.Get(), 0, 3, 3, 2), 0xFFFFu);
    EXPECT_EQ(Get(texture.Get(), 1, 0, 0, 2), 0x8F73u);   // the 2 x 2 level from the same corner
    EXPECT_EQ(Get(texture.Get(), 1, 1, 0, 2), 0x50F0u);   // green 15, alpha 1/3 x 15 = 5.0000001
    EXPECT_EQ(Get(texture.Get(), 2, 0, 0, 2), 0x8F73u);
}

TEST_F(TextureCopyTest, FillsRefuseAnImageSmallerThanTheLevel) {
    ComPtr<IDirect3DTexture9> texture = Make(4, 4, 1, D3DFMT_A8R8G8B8);
    FillAll(texture.Get(), 4, 0x12345678);
    size_t mark = LogMark();
    EXPECT_FALSE(FillTextureFromImage(texture.Get(), ImageOf(4, 3, PixelColor(1, 1, 1))));
    EXPECT_FALSE(FillTextureFromImage(texture.Get(), ImageOf(3, 4, PixelColor(1, 1, 1))));
    EXPECT_NE(LogSince(mark).find("FAILED to fill texture: the image does not cover level 0"), std::string::npos);
    EXPECT_EQ(Get(texture.Get(), 0, 0, 0, 4), 0x12345678u);   // nothing written

    ComPtr<IDirect3DSurface9> surface;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &surface), D3D_OK);
    mark = LogMark();
    EXPECT_EQ(FillSurfaceFromImage(surface.Get(), ImageOf(2, 2, PixelColor(1, 1, 1))), E_FAIL);
    EXPECT_NE(LogSince(mark).find("FAILED to fill surface"), std::string::npos);
    EXPECT_EQ(FillSurfaceFromImage(surface.Get(), ImageOf(5, 5, PixelColor(1, 0, 0))), D3D_OK);
    EXPECT_EQ(Get(texture.Get(), 0, 3, 3, 4), 0x55FF0000u);   // alpha 1/3 x 255 = 85
}

TEST_F(TextureCopyTest, FillWithColourSetsEveryPixelAndRefusesFormatsOutsideTheTable) {
    ComPtr<IDirect3DTexture9> texture = Make(2, 2, 1, D3DFMT_A1R5G5B5);
    ASSERT_TRUE(texture);
    ComPtr<IDirect3DSurface9> surface;
    texture->GetSurfaceLevel(0, &surface);
    const D3DCOLORVALUE color = {1.0f, 0.0f, 0.5f, 1.0f};
    EXPECT_EQ(FillSurfaceWithColor(surface.Get(), color), D3D_OK);
    EXPECT_EQ(Get(texture.Get(), 0, 1, 1, 2), 0x8000u | 31u << 10 | 15u);

    ComPtr<IDirect3DTexture9> luminance = Make(2, 2, 1, D3DFMT_L8);
    ASSERT_TRUE(luminance);
    FillAll(luminance.Get(), 1, 0x42);
    ComPtr<IDirect3DSurface9> l8;
    luminance->GetSurfaceLevel(0, &l8);
    const size_t mark = LogMark();
    EXPECT_EQ(FillSurfaceWithColor(l8.Get(), color), E_FAIL);
    EXPECT_NE(LogSince(mark).find("is not supported"), std::string::npos);
    EXPECT_EQ(Get(luminance.Get(), 0, 1, 1, 1), 0x42u);
    EXPECT_FALSE(FillTextureFromImage(luminance.Get(), ImageOf(2, 2, PixelColor(1, 1, 1))));
}

TEST_F(TextureCopyTest, AlphaFromColourOnEveryLevel) {
    ComPtr<IDirect3DTexture9> texture = Make(2, 2, 2, D3DFMT_A8R8G8B8);
    ASSERT_TRUE(texture);
    FillAll(texture.Get(), 4, 0x00FF8040);
    Set(texture.Get(), 1, 0, 0, 4, 0x12FFFFFF);
    SetTextureAlphaFromColor(texture.Get());
    // (1 + 0.50196 + 0.25098) / 3 x 255 = 149.0
    EXPECT_EQ(Get(texture.Get(), 0, 1, 1, 4) >> 24, 149u);
    EXPECT_EQ(Get(texture.Get(), 0, 1, 1, 4) & 0xFFFFFF, 0xFF8040u);
    EXPECT_EQ(Get(texture.Get(), 1, 0, 0, 4), 0xFFFFFFFFu);

    // A class without alpha bits is left alone.
    ComPtr<IDirect3DTexture9> rgb = Make(2, 2, 1, D3DFMT_R5G6B5);
    ASSERT_TRUE(rgb);
    FillAll(rgb.Get(), 2, 0x1234);
    SetTextureAlphaFromColor(rgb.Get());
    EXPECT_EQ(Get(rgb.Get(), 0, 0, 0, 2), 0x1234u);
}

} // namespace
