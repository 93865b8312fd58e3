// Texture maps loading real PNG, TGA, BMP and DDS files on Wine's device: the
// format each map class chooses, alpha made from colour, DXT levels skipped for
// smaller requests, cube environment maps, the scene's texture table, the
// combination of a diffuse and an alpha map, and the charges of what they make
// to the account of the scene load that runs.
#include <gtest/gtest.h>

#include <d3dx9tex.h>

#include <cstring>
#include <memory>

#include "EngineTestHost.h"
#include "LargeImages.h"
#include "Engine/ImageSize.h"
#include "Engine/RenderStateManager.h"
#include "Engine/Scene.h"
#include "Engine/SceneLoadScope.h"
#include "Engine/ScenePack.h"
#include "Engine/TexMap.h"
#include "Engine/TextureLoading.h"
#include "MaterialTestSupport.h"
#include "TestImages.h"
#include "foundation/ComReference.h"

using Microsoft::WRL::ComPtr;

namespace {

// D3DCOLOR holds 0xAARRGGBB, the same layout as a pixel of an A8R8G8B8 texture read as one 32-bit
// value, so these compare directly with what ReadTexel returns. The alpha byte is FF here. Where a
// texture is X8R8G8B8 its top byte means nothing, and the tests mask both sides with 0xFFFFFF.
const D3DCOLOR RED = 0xFFFF0000, GREEN = 0xFF00FF00, BLUE = 0xFF0000FF, WHITE = 0xFFFFFFFF;
// The cube faces of the generated sky, +X to -Z.
const D3DCOLOR FACE_COLOURS[6] = {0xFFFF0000, 0xFF00FFFF, 0xFF00FF00, 0xFFFF00FF, 0xFF0000FF, 0xFFFFFF00};

// Builds the message a map loads from. Sizes are square: the height is set to the width. The order
// of the names matters to the maps, as the first gives the map its name and, for six cube faces,
// the position chooses the face.
ScenePack::TextureMap Message(const char *kind, std::initializer_list<const char *> textures, int width = 0,
                              int addressModes = 0) {
    ScenePack::TextureMap message;
    message.set_typename_(kind);
    message.set_texcoordchannel(0);
    message.set_addressmodes(addressModes);
    // A width of 0 leaves both size fields unset, which is how a test asks for the image at its
    // own size: Diffuse.png then loads at 64 x 64. A message that does give a size has its texture
    // made at that size.
    if (width) {
        message.set_width(width);
        message.set_height(width);
    }
    for (const char *texture : textures)
        message.add_texture(texture);
    return message;
}

// One 32-bit pixel of a level of a 2D or cube texture (face given for cubes).
D3DCOLOR ReadTexel(IDirect3DBaseTexture9 *texture, int x, int y, int face = -1) {
    D3DLOCKED_RECT locked;
    // Returned when the lock fails. It equals no colour that the tests expect, so a failed lock
    // shows up as a wrong colour with this value in the output.
    D3DCOLOR texel = 0xDEADBEEF;
    // The casts below are not checked, so the caller must give a face for a cube and leave it at
    // -1 for a 2D texture. The faces 0 to 5 follow D3DCUBEMAP_FACES: +X, -X, +Y, -Y, +Z, -Z.
    if (face < 0) {
        auto *plain = static_cast<IDirect3DTexture9 *>(texture);
        if (FAILED(plain->LockRect(0, &locked, nullptr, D3DLOCK_READONLY)))
            return texel;
        // Rows are stepped by the pitch, which may be larger than width * 4. The x * 4 holds for
        // 32-bit formats only; a DXT level stores blocks, not pixels, and is read with
        // FirstDxt1Colour instead.
        std::memcpy(&texel, static_cast<unsigned char *>(locked.pBits) + y * locked.Pitch + x * 4, 4);
        plain->UnlockRect(0);
    } else {
        auto *cube = static_cast<IDirect3DCubeTexture9 *>(texture);
        if (FAILED(cube->LockRect(D3DCUBEMAP_FACES(face), 0, &locked, nullptr, D3DLOCK_READONLY)))
            return texel;
        std::memcpy(&texel, static_cast<unsigned char *>(locked.pBits) + y * locked.Pitch + x * 4, 4);
        cube->UnlockRect(D3DCUBEMAP_FACES(face), 0);
    }
    return texel;
}

D3DSURFACE_DESC TopLevel(IDirect3DBaseTexture9 *texture) {
    // Zeroed first, so that a failed call gives format 0 (D3DFMT_UNKNOWN) and a width of 0, which
    // match no expectation. The cast makes this valid for 2D textures only, not for cubes.
    D3DSURFACE_DESC desc = {};
    static_cast<IDirect3DTexture9 *>(texture)->GetLevelDesc(0, &desc);
    return desc;
}

// The first colour endpoint of the first block of a DXT1 top level.
uint16_t FirstDxt1Colour(IDirect3DBaseTexture9 *texture) {
    auto *plain = static_cast<IDirect3DTexture9 *>(texture);
    D3DLOCKED_RECT locked;
    // A DXT1 block is 8 bytes and starts with two 16-bit 5:6:5 colours. Pure red is 0xF800 and
    // pure green 0x07E0, so the first two bytes tell which level of a test file is on top. The 0
    // left by a failed lock is neither.
    uint16_t colour = 0;
    if (SUCCEEDED(plain->LockRect(0, &locked, nullptr, D3DLOCK_READONLY))) {
        std::memcpy(&colour, locked.pBits, 2);
        plain->UnlockRect(0);
    }
    return colour;
}

// Halves both sides of what a map asks for and records the names it was called with, so a test can
// see both the effect and the number of calls. The map class keeps a pointer to the hook, so the
// hook must live for as long as textures load with it set.
class HalveTextures : public TextureSizeHook {
public:
    void AdjustTextureSize(const std::string &name, uint32_t &width, uint32_t &height) override {
        names.push_back(name);
        width /= 2;
        height /= 2;
    }
    std::vector<std::string> names;
};

// Gives each test its own device, mounted texture folder, scene and table of embedded images. The
// cube cache and the size hook belong to the whole program, not to the fixture, so they are reset
// here; otherwise one test would change what the next one loads.
class TextureLoadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_host.IsReady()) << m_host.Error();
        // A cube cached by an earlier test was made by that test's device, and a map would find it
        // by name and skip its own load. TearDown clears the cache too, while m_host is still
        // alive.
        ClearCubeTextureCache();
    }
    void TearDown() override {
        ClearCubeTextureCache();
        // The hooks are local variables of the tests, so the pointer is stale once a test body has
        // ended. It is reset here before another test can load through it.
        Map::SetTextureSizeHook(nullptr);
    }

    // Declared first and so destroyed last: the scene, with the textures in its table, goes before
    // the device's host.
    EngineTestHost m_host{64, 64};
    MountedFolder m_textures{SourcePath("engine/data/Textures")};
    Scene m_scene;
    TextureImageTable m_images;
};

// One row of the test below: a file, the map class that loads it, and two pixels to check. The
// images are 64 x 64 with areas that meet in the middle, so a coordinate of 8 lies in the first
// half and 40 in the second.
struct FormatCase {
    const char *file;
    // Returns a new map that the caller owns; the loop puts it straight into a unique_ptr.
    std::function<Map *()> make;
    int addressModes;
    D3DFORMAT format;
    int x1, y1;
    D3DCOLOR texel1;
    int x2, y2;
    D3DCOLOR texel2;
};

// Shows that the format follows the map class as well as the file. The two pixels of a row are
// chosen to differ in what is being tested: in DiffuseAlpha.tga the colour is FF8000 at both
// places and only the alpha changes, from FF to 00.
TEST_F(TextureLoadingTest, EachMapClassLoadsItsFormat) {
    const FormatCase cases[] = {
        {"Diffuse.png", [] { return new DiffuseMap; }, 0, D3DFMT_A8R8G8B8, 8, 8, RED, 40, 40, WHITE},
        {"Diffuse.png", [] { return new ProjectionMap; }, 0, D3DFMT_A8R8G8B8, 40, 8, GREEN, 8, 40, BLUE},
        {"DiffuseAlpha.tga", [] { return new DiffuseMap; }, 0, D3DFMT_A8R8G8B8, 8, 8, 0xFFFF8000, 40, 8,
         0x00FF8000},
        {"Light.png", [] { return new LightMap; }, 0, D3DFMT_A8R8G8B8, 8, 8, WHITE, 40, 8, 0xFF404040},
        {"Mask.png", [] { return new AlphaMap; }, 0, D3DFMT_A8R8G8B8, 8, 8, WHITE, 8, 40, 0x00FFFFFF},
        // A BMP has no alpha: it is made from the colour's grey.
        {"Mask.bmp", [] { return new AlphaMap; }, 0, D3DFMT_A8R8G8B8, 8, 8, 0x00000000, 40, 8, WHITE},
        {"Mask.bmp", [] { return new DiffuseAlphaMap; }, 1, D3DFMT_A8R8G8B8, 8, 8, 0x00000000, 40, 8, WHITE},
    };
    for (const FormatCase &c : cases) {
        std::unique_ptr<Map> map(c.make());
        // A new scene for each row keeps its texture table empty. Some rows load a file that an
        // earlier row has loaded, and a texture found in the table would be handed back instead of
        // loaded, so WasLoadedNow would be false.
        Scene scene;
        map->LoadTextures(Message("Diffuse", {c.file}, 0, c.addressModes), m_images, scene, "");
        ASSERT_EQ(1u, map->GetFrameCount()) << c.file;
        IDirect3DBaseTexture9 *texture = map->GetFrames()[0];
        EXPECT_EQ(c.format, TopLevel(texture).Format) << c.file;
        EXPECT_EQ(64u, TopLevel(texture).Width) << c.file;
        EXPECT_EQ(1u, texture->GetLevelCount()) << c.file;
        EXPECT_EQ(c.texel1, ReadTexel(texture, c.x1, c.y1)) << c.file;
        EXPECT_EQ(c.texel2, ReadTexel(texture, c.x2, c.y2)) << c.file;
        EXPECT_TRUE(map->WasLoadedNow());
    }
}

// A DDS file brings its own format and size, and a map class that picks A8R8G8B8 for a PNG leaves
// them as they are. Only the uncompressed file is read pixel by pixel, since ReadTexel cannot
// address DXT blocks.
TEST_F(TextureLoadingTest, DdsFilesKeepTheirOwnFormat) {
    DiffuseMap dxt1, dxt5, plain;
    dxt1.LoadTextures(Message("Diffuse", {"Checker_dxt1.dds"}), m_images, m_scene, "");
    dxt5.LoadTextures(Message("Diffuse", {"Glass_dxt5.dds"}), m_images, m_scene, "");
    plain.LoadTextures(Message("Diffuse", {"Levels_argb.dds"}), m_images, m_scene, "");
    ASSERT_EQ(1u, dxt1.GetFrameCount());
    ASSERT_EQ(1u, dxt5.GetFrameCount());
    ASSERT_EQ(1u, plain.GetFrameCount());
    EXPECT_EQ(D3DFMT_DXT1, TopLevel(dxt1.GetFrames()[0]).Format);
    EXPECT_EQ(D3DFMT_DXT5, TopLevel(dxt5.GetFrames()[0]).Format);
    EXPECT_EQ(32u, TopLevel(plain.GetFrames()[0]).Width);
    EXPECT_EQ(RED, ReadTexel(plain.GetFrames()[0], 3, 3));
}

// The message asks for 64 and the hook turns that into 32, one halving, so one level of the file
// is skipped. The file's levels have different colours, which shows that the second level was
// taken as it is and not made by shrinking the first.
TEST_F(TextureLoadingTest, SizeHookSkipsTheLargestDxtLevels) {
    HalveTextures hook;
    DiffuseMap full;
    full.LoadTextures(Message("Diffuse", {"Levels_dxt1.dds"}, 64), m_images, m_scene, "");
    ASSERT_EQ(1u, full.GetFrameCount());
    EXPECT_EQ(0xF800, FirstDxt1Colour(full.GetFrames()[0])) << "level 0 is red";

    Map::SetTextureSizeHook(&hook);
    // The full texture is in m_scene's table under the same name and kind. With that scene the
    // second map would get it back and never skip a level.
    Scene scene;
    DiffuseMap half;
    half.LoadTextures(Message("Diffuse", {"Levels_dxt1.dds"}, 64), m_images, scene, "");
    ASSERT_EQ(1u, half.GetFrameCount());
    // Comparing the whole vector checks the name and also that the hook was asked exactly once for
    // this load.
    EXPECT_EQ(std::vector<std::string>{"Levels_dxt1.dds"}, hook.names);
    EXPECT_EQ(32u, TopLevel(half.GetFrames()[0]).Width);
    EXPECT_EQ(0x07E0, FirstDxt1Colour(half.GetFrames()[0])) << "the green second level is on top";

    // Without a size in the message there is nothing to compare with: no skip.
    Scene other;
    DiffuseMap unsized;
    unsized.LoadTextures(Message("Diffuse", {"Levels_dxt1.dds"}), m_images, other, "");
    ASSERT_EQ(1u, unsized.GetFrameCount());
    EXPECT_EQ(0xF800, FirstDxt1Colour(unsized.GetFrames()[0]));
}

TEST_F(TextureLoadingTest, TruncatedDdsIsRefusedWhenLevelsAreSkipped) {
    HalveTextures hook;
    Map::SetTextureSizeHook(&hook);
    const std::string whole = ReadWholeFile(SourcePath("engine/data/Textures/Levels_dxt1.dds"));
    ScenePack::TextureImage image;
    image.set_name("Cut.dds");
    // A DDS file has 128 bytes of magic and header, so 600 bytes leave 472 for pixels. The first
    // level alone, 64 x 64 in DXT1, needs 16 * 16 blocks of 8 bytes = 2048. The cut therefore
    // falls inside the level that is to be skipped.
    image.set_data(whole.substr(0, 600));
    // The table stores the address of the image, so the image has to stay alive while anything
    // loads through the table. The same holds wherever a test fills m_images.
    m_images["Cut.dds"] = &image;
    LogMark log;
    DiffuseMap map;
    map.LoadTextures(Message("Diffuse", {"Cut.dds"}, 64), m_images, m_scene, "");
    EXPECT_EQ(0u, map.GetFrameCount());
    EXPECT_TRUE(log.Contains("Error loading texture Cut.dds: the file ends inside the levels it claims\n"))
        << log.Text();
    // A refused file leaves no entry in the scene's table, so a later map cannot pick up an empty
    // or half-made texture under this name.
    EXPECT_EQ(nullptr, m_scene.GetTexture("Cut.dds", 0));
}

// The key in the scene's table is the name together with a kind number that comes from the map
// class: 0 for DiffuseMap, 5 for AlphaMap. The type name in the message plays no part, which is
// why "Diffuse" and "Diffuse2" share one texture.
TEST_F(TextureLoadingTest, SceneTableSharesTexturesPerNameAndKind) {
    DiffuseMap first, second;
    AlphaMap alpha;
    first.LoadTextures(Message("Diffuse", {"Diffuse.png"}), m_images, m_scene, "");
    second.LoadTextures(Message("Diffuse2", {"Diffuse.png"}), m_images, m_scene, "");
    alpha.LoadTextures(Message("Alpha", {"Diffuse.png"}), m_images, m_scene, "");
    ASSERT_EQ(1u, first.GetFrameCount());
    EXPECT_TRUE(first.WasLoadedNow());
    EXPECT_FALSE(second.WasLoadedNow());
    EXPECT_EQ(first.GetFrames()[0], second.GetFrames()[0]);
    EXPECT_EQ(first.GetFrames()[0], m_scene.GetTexture("Diffuse.png", 0));
    ASSERT_EQ(1u, alpha.GetFrameCount());
    EXPECT_NE(first.GetFrames()[0], alpha.GetFrames()[0]) << "another kind loads its own";
    EXPECT_EQ(alpha.GetFrames()[0], m_scene.GetTexture("Diffuse.png", 5));

    DiffuseMap prefixed;
    // The prefix becomes part of the map's name and so of the key. The texture already held as
    // "Diffuse.png" does not match "Set/Diffuse.png", and a second one is loaded.
    prefixed.LoadTextures(Message("Diffuse", {"Diffuse.png"}), m_images, m_scene, "Set/");
    EXPECT_EQ("Set/Diffuse.png", prefixed.GetName());
    EXPECT_TRUE(prefixed.WasLoadedNow());
    EXPECT_EQ(prefixed.GetFrames()[0], m_scene.GetTexture("Set/Diffuse.png", 0));
}

TEST_F(TextureLoadingTest, EmbeddedImagesComeBeforeTheStorage) {
    // The embedded bytes are a whole encoded PNG, stored under the name of another file that also
    // exists in the mounted folder. At pixel (8, 8) the two differ, white in the light map and red
    // in Diffuse.png, so the colour tells which source was used.
    const std::string light = ReadWholeFile(SourcePath("engine/data/Textures/Light.png"));
    ScenePack::TextureImage image;
    image.set_name("Diffuse.png");
    image.set_data(light);
    m_images["Diffuse.png"] = &image;
    DiffuseMap map;
    map.LoadTextures(Message("Diffuse", {"Diffuse.png"}), m_images, m_scene, "");
    ASSERT_EQ(1u, map.GetFrameCount());
    EXPECT_EQ(WHITE, ReadTexel(map.GetFrames()[0], 8, 8)) << "the embedded light map, not the red quadrant";
}

TEST_F(TextureLoadingTest, MissingFramesAreLoggedAndSkipped) {
    LogMark log;
    DiffuseMap map;
    map.LoadTextures(Message("Diffuse", {"Nope.png", "Diffuse.png", "Checker.png"}), m_images, m_scene, "");
    // The map takes its name from the first texture in the message even though that one was not
    // found. The frame count covers only what loaded: 2 of the 3 names.
    EXPECT_EQ("Nope.png", map.GetName());
    EXPECT_EQ(2u, map.GetFrameCount());
    EXPECT_EQ(1, log.Count("FAILED to find and load texture: Nope.png\n"));
}

TEST_F(TextureLoadingTest, FailedCreationIsLoggedAndRetriedAtHalfSizeOnlyWhenLarge) {
    ScenePack::TextureImage garbage;
    garbage.set_name("Garbage.png");
    // The image is found by its name, so this is not the missing-file case above: the bytes are
    // there but are no image that can be decoded.
    garbage.set_data(std::string(300, 'x'));
    m_images["Garbage.png"] = &garbage;
    {
        LogMark log;
        DiffuseMap map;
        map.LoadTextures(Message("Diffuse", {"Garbage.png"}), m_images, m_scene, "");
        EXPECT_EQ(0u, map.GetFrameCount());
        // Only the start of the line is compared, because the rest is the text for whatever error
        // the decoder returned.
        EXPECT_EQ(1, log.Count("Error loading texture Garbage.png: "));
        EXPECT_FALSE(log.Contains("Trying to load half sized texture"));
    }
    {
        LogMark log;
        Scene scene;
        DiffuseMap map;
        // The bytes are the same and only the size asked for changes. At 4096 the failure leads to
        // a second attempt at half the size, which fails on the same bytes and is logged with an
        // outcome and an error of its own.
        map.LoadTextures(Message("Diffuse", {"Garbage.png"}, 4096), m_images, scene, "");
        EXPECT_EQ(0u, map.GetFrameCount());
        EXPECT_TRUE(log.Contains("Trying to load half sized texture: FAILED\n")) << log.Text();
        EXPECT_TRUE(log.Contains("Error: ")) << log.Text();
    }
}

TEST_F(TextureLoadingTest, DdsCubeEnvironmentMap) {
    EnvironmentMap map;
    map.LoadTextures(Message("Environment", {"Sky_cube.dds"}), m_images, m_scene, "");
    // A cube file gives no 2D frame. The cube is held apart from the frames, and GetCurrentTexture
    // falls back to it when there are none, as checked below.
    EXPECT_EQ(0u, map.GetFrameCount());
    ASSERT_NE(nullptr, map.GetCubeTexture());
    EXPECT_TRUE(map.IsCubeDone());
    EXPECT_EQ(map.GetCubeTexture(), FindCachedCubeTexture("Sky_cube.dds"));
    EXPECT_EQ(static_cast<IDirect3DBaseTexture9 *>(map.GetCubeTexture()), map.GetCurrentTexture());
    // A cube map is looked up with a direction of three components, so the stage has to pass three
    // coordinates. The pipeline generates them as the reflection vector in camera space, which
    // needs no texture coordinates from the mesh.
    EXPECT_EQ(DWORD(D3DTTFF_COUNT3), map.GetTransformFlags());
    EXPECT_EQ(DWORD(D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR), map.GetTexCoordIndex());
    for (int face = 0; face < 6; ++face)
        EXPECT_EQ(FACE_COLOURS[face], ReadTexel(map.GetCubeTexture(), 4, 4, face)) << "face " << face;

    // A copy holds a reference of its own: the cube outlives the cache and the map.
    std::unique_ptr<EnvironmentMap> original(new EnvironmentMap(map));
    EnvironmentMap copy = *original;
    original.reset();
    ClearCubeTextureCache();
    ASSERT_NE(nullptr, copy.GetCubeTexture());
    EXPECT_EQ(FACE_COLOURS[2], ReadTexel(copy.GetCubeTexture(), 1, 1, 2));
}

// Six names are read as the six faces in the order +X, -X, +Y, -Y, +Z, -Z. The first image is used
// twice, as a 2D frame and as the +X face, and its name is also the key of the finished cube in
// the cache.
TEST_F(TextureLoadingTest, SixFaceImagesBuildACube) {
    EnvironmentMap map;
    map.LoadTextures(Message("Environment", {"Sky_px.png", "Sky_nx.png", "Sky_py.png", "Sky_ny.png", "Sky_pz.png",
                                             "Sky_nz.png"},
                             8),
                     m_images, m_scene, "");
    ASSERT_EQ(1u, map.GetFrameCount()) << "the first image is also frame 0";
    EXPECT_EQ(RED & 0xFFFFFF, ReadTexel(map.GetFrames()[0], 2, 2) & 0xFFFFFF);
    ASSERT_NE(nullptr, map.GetCubeTexture());
    EXPECT_TRUE(map.IsCubeDone());
    // Faces and the frame are opaque (X8R8G8B8): their colours are compared.
    EXPECT_EQ(map.GetCubeTexture(), FindCachedCubeTexture("Sky_px.png"));
    for (int face = 0; face < 6; ++face)
        EXPECT_EQ(FACE_COLOURS[face] & 0xFFFFFF, ReadTexel(map.GetCubeTexture(), 3, 3, face) & 0xFFFFFF) << "face " << face;

    // A second map of the same images takes the cube from the cache after its
    // first image, which the scene's table already holds.
    EnvironmentMap second;
    second.LoadTextures(Message("Environment", {"Sky_px.png", "Sky_nx.png", "Sky_py.png", "Sky_ny.png",
                                                "Sky_pz.png", "Sky_nz.png"},
                                8),
                        m_images, m_scene, "");
    // WasLoadedNow tells about the frame, which came from the scene's table this time. The cube
    // came from the program's cache, so both parts of the second map are shared.
    EXPECT_FALSE(second.WasLoadedNow());
    EXPECT_EQ(map.GetCubeTexture(), second.GetCubeTexture());
    EXPECT_EQ(1u, second.GetFrameCount());
}

// With seven names the first is the frame only and the six after it are the faces, so the faces
// start one place later than in the six-image case. The cache key is still the first name, here
// "Diffuse.png" and not the name of the +X image.
TEST_F(TextureLoadingTest, SevenImagesMakeAFrameAndSixFaces) {
    EnvironmentMap map;
    map.LoadTextures(Message("Environment", {"Diffuse.png", "Sky_px.png", "Sky_nx.png", "Sky_py.png", "Sky_ny.png",
                                             "Sky_pz.png", "Sky_nz.png"},
                             8),
                     m_images, m_scene, "");
    ASSERT_EQ(1u, map.GetFrameCount());
    EXPECT_EQ(RED & 0xFFFFFF, ReadTexel(map.GetFrames()[0], 1, 1) & 0xFFFFFF);
    ASSERT_NE(nullptr, map.GetCubeTexture());
    for (int face = 0; face < 6; ++face)
        EXPECT_EQ(FACE_COLOURS[face] & 0xFFFFFF, ReadTexel(map.GetCubeTexture(), 3, 3, face) & 0xFFFFFF) << "face " << face;
    EXPECT_EQ(map.GetCubeTexture(), FindCachedCubeTexture("Diffuse.png"));
}

TEST_F(TextureLoadingTest, DiffuseColourCombinedIntoTheAlphaMap) {
    DiffuseMap diffuse;
    diffuse.LoadTextures(Message("Diffuse", {"Diffuse.png"}), m_images, m_scene, "");
    DiffuseAlphaMap combined;
    // The result takes its colour from the diffuse map and its alpha from the mask, so the diffuse
    // map has to be loaded first. At (8, 40) the blue 0xFF0000FF meets a mask alpha of 00 and
    // gives 0x000000FF.
    combined.LoadCombinedTextures(Message("Alpha", {"Mask.png"}), m_images, m_scene, &diffuse);
    EXPECT_EQ("Diffuse.pngMask.png", combined.GetName());
    ASSERT_EQ(1u, combined.GetFrameCount());
    IDirect3DBaseTexture9 *frame = combined.GetFrames()[0];
    // The combined texture is stored under both names joined together and with kind 7. Neither the
    // plain diffuse texture nor the plain mask is found under that key, so they cannot be mixed up
    // with it.
    EXPECT_EQ(frame, m_scene.GetTexture("Diffuse.pngMask.png", 7));
    EXPECT_EQ(0xFFFF0000u, ReadTexel(frame, 8, 8)) << "red quadrant, opaque top half";
    EXPECT_EQ(0xFF00FF00u, ReadTexel(frame, 40, 8));
    EXPECT_EQ(0x000000FFu, ReadTexel(frame, 8, 40)) << "blue quadrant, clear bottom half";
    EXPECT_EQ(0x00FFFFFFu, ReadTexel(frame, 40, 40));
}

TEST_F(TextureLoadingTest, CombiningFramesOfDifferentSizesIsReported) {
    DiffuseMap diffuse;
    diffuse.LoadTextures(Message("Diffuse", {"Sky_px.png"}), m_images, m_scene, "");
    LogMark log;
    DiffuseAlphaMap combined;
    // Different sizes are reported but are no failure: the map still gets its frame. The size of
    // the result is that of the mask, 64 x 64, and the 8 x 8 diffuse image covers only a corner of
    // it.
    combined.LoadCombinedTextures(Message("Alpha", {"Mask.png"}), m_images, m_scene, &diffuse);
    ASSERT_EQ(1u, combined.GetFrameCount());
    EXPECT_TRUE(log.Contains("Can't combine two textures: 'Sky_px.pngMask.png' and 'Sky_px.png'. "
                             "There are have different sizes: (64, 64) and (8, 8).\n"))
        << log.Text();
    // The common top-left corner takes the diffuse colour; the rest stays the mask's.
    EXPECT_EQ(0xFFFF0000u, ReadTexel(combined.GetFrames()[0], 2, 2));
    EXPECT_EQ(0x00FFFFFFu, ReadTexel(combined.GetFrames()[0], 8, 40));
}

TEST_F(TextureLoadingTest, ResourceManagerCountsTexturesAndCubes) {
    // A new manager starts its counts at zero, so the expected totals are those of this test
    // alone. The previous one is held by the unique_ptr until the last line hands it back.
    std::unique_ptr<CResourceManager> previous(CResourceManager::ExchangeInstance(new CResourceManager));
    DiffuseMap map;
    map.LoadTextures(Message("Diffuse", {"Diffuse.png"}), m_images, m_scene, "");
    EXPECT_EQ(64u * 64u * 4u, CResourceManager::Instance()->GetTextureBytes());
    EnvironmentMap cube;
    cube.LoadTextures(Message("Environment", {"Sky_cube.dds"}), m_images, m_scene, "");
    // The cube has faces of 16 x 16 with levels down to 1 x 1: 256 + 64 + 16 + 4 + 1 = 341 pixels.
    // Six faces at 4 bytes a pixel make 8184 bytes, which come on top of the 16384 of the diffuse
    // texture.
    EXPECT_EQ(64u * 64u * 4u + 6u * (16 * 16 + 8 * 8 + 4 * 4 + 2 * 2 + 1) * 4u,
              CResourceManager::Instance()->GetTextureBytes());
    ComPtr<IDirect3DVolumeTexture9> volume;
    ASSERT_EQ(D3D_OK, m_host.Device()->CreateVolumeTexture(4, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                                           volume.GetAddressOf(), nullptr));
    LogMark log;
    const uint32_t before = CResourceManager::Instance()->GetTextureBytes();
    // A volume texture is neither of the two types the manager measures. It is logged with its
    // D3DRESOURCETYPE value, 4, and the total stays as it was.
    CResourceManager::Instance()->AddTexture(volume.Get());
    EXPECT_EQ(before, CResourceManager::Instance()->GetTextureBytes());
    EXPECT_TRUE(log.Contains("CResourceManager: unknown texture type: 4\n")) << log.Text();
    CResourceManager::SetInstance(previous.release());
}

TEST_F(TextureLoadingTest, DeriveAlphaOnTexturesOfEveryLevel) {
    ComPtr<IDirect3DTexture9> texture;
    ASSERT_EQ(D3D_OK, D3DXCreateTexture(m_host.Device(), 4, 4, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                        texture.GetAddressOf()));
    for (UINT level = 0; level < 2; ++level) {
        D3DLOCKED_RECT locked;
        ASSERT_EQ(D3D_OK, texture->LockRect(level, &locked, nullptr, 0));
        for (int y = 0; y < int(4 >> level); ++y) {
            auto *row = reinterpret_cast<DWORD *>(static_cast<unsigned char *>(locked.pBits) + y * locked.Pitch);
            // The two levels get different colours, so the checks can tell whether each level's
            // alpha was made from its own pixels.
            for (int x = 0; x < int(4 >> level); ++x)
                row[x] = level == 0 ? 0x00603000 : 0x00030303;
        }
        texture->UnlockRect(level);
    }
    DeriveAlphaFromColor(texture.Get(), false);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(D3D_OK, texture->LockRect(1, &locked, nullptr, D3DLOCK_READONLY));
    // The alpha equals the mean of the three channels. On level 1 that is (3 + 3 + 3) / 3 = 3. On
    // level 0 it is (0x60 + 0x30 + 0x00) / 3 = 0x30, a value that a brightness-weighted grey would
    // not give.
    EXPECT_EQ(0x03030303u, *static_cast<DWORD *>(locked.pBits));
    texture->UnlockRect(1);
    EXPECT_EQ(0x30603000u, ReadTexel(texture.Get(), 3, 3));

    ComPtr<IDirect3DTexture9> compressed;
    ASSERT_EQ(D3D_OK, D3DXCreateTexture(m_host.Device(), 4, 4, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED,
                                        compressed.GetAddressOf()));
    LogMark log;
    // The pixels of a DXT1 texture cannot be rewritten one by one, so the call logs a single error
    // and returns.
    DeriveAlphaFromColor(compressed.Get(), true);
    EXPECT_EQ(1, log.Count("Error in ")) << log.Text();
    // A null texture is accepted: the test passes by getting through this call.
    DeriveAlphaFromColor(nullptr, true);
}

// A square texture of one level, every pixel the value.
ComPtr<IDirect3DTexture9> FilledTexture(IDirect3DDevice9 *device, UINT size, D3DFORMAT format, DWORD value) {
    ComPtr<IDirect3DTexture9> texture;
    // On failure the pointer returned is empty, so the caller has to check it before use.
    if (FAILED(D3DXCreateTexture(device, size, size, 1, 0, format, D3DPOOL_MANAGED, texture.GetAddressOf())))
        return texture;
    D3DLOCKED_RECT locked;
    texture->LockRect(0, &locked, nullptr, 0);
    for (UINT y = 0; y < size; ++y) {
        unsigned char *row = static_cast<unsigned char *>(locked.pBits) + y * locked.Pitch;
        for (UINT x = 0; x < size; ++x) {
            // Pixels of any format other than A8R8G8B8 are written as 16-bit words, so the format
            // given must be A8R8G8B8 or one of 16 bits a pixel. For the latter only the low half
            // of the value is used.
            if (format == D3DFMT_A8R8G8B8)
                reinterpret_cast<DWORD *>(row)[x] = value;
            else
                reinterpret_cast<WORD *>(row)[x] = WORD(value);
        }
    }
    texture->UnlockRect(0);
    return texture;
}

TEST_F(TextureLoadingTest, ColourChannelsCopiedBetweenTextures) {
    ComPtr<IDirect3DTexture9> alpha = FilledTexture(m_host.Device(), 4, D3DFMT_A8R8G8B8, 0x7F000000);
    ComPtr<IDirect3DTexture9> colour = FilledTexture(m_host.Device(), 4, D3DFMT_R5G6B5, 0xF800);
    ASSERT_TRUE(alpha && colour);
    // The names are given diffuse first, but the textures alpha first: the third argument is the
    // one written to and the fourth the one read. The names serve the log lines. Red 0xF800 has
    // all 5 bits set, so 31 becomes 255, while the alpha 7F of the target stays.
    CopyColorChannels("Diffuse", "Alpha", alpha.Get(), colour.Get());
    EXPECT_EQ(0x7FFF0000u, ReadTexel(alpha.Get(), 2, 2)) << "red rescaled from 5 bits, alpha kept";

    ComPtr<IDirect3DTexture9> small = FilledTexture(m_host.Device(), 2, D3DFMT_A8R8G8B8, 0x00FFFFFF);
    LogMark log;
    // Here unequal sizes stop the copy altogether, unlike the combination of two maps, which still
    // copies the common corner.
    CopyColorChannels("Diffuse.png", "Mask.png", alpha.Get(), small.Get());
    EXPECT_TRUE(log.Contains("Error: Diffuse and alpha surfaces has not equal size!\n")) << log.Text();
    EXPECT_TRUE(log.Contains("\tAlpha: Mask.png\n"));
    EXPECT_TRUE(log.Contains("\tDiffuse: Diffuse.png\n"));
    // Pixel (0, 0) lies inside the 2 x 2 area both textures have, so even a partial copy would
    // have turned it white.
    EXPECT_EQ(0x7FFF0000u, ReadTexel(alpha.Get(), 0, 0)) << "nothing copied";
}

TEST_F(TextureLoadingTest, FormatSupportOfWinesAdapter) {
    IDirect3DDevice9 *device = m_host.Device();
    EXPECT_TRUE(IsTextureFormatSupported(device, D3DFMT_A8R8G8B8, true));
    // A number that is no format of the adapter gets a plain false and no error, so callers may
    // ask about any value.
    EXPECT_FALSE(IsTextureFormatSupported(device, D3DFORMAT(0x7777), false));
    D3DDISPLAYMODE mode;
    EXPECT_TRUE(GetCachedDisplayMode(mode));
    EXPECT_NE(D3DFMT_R5G6B5, mode.Format);
    EXPECT_EQ(D3DFMT_A8R8G8B8, ChooseAlphaTextureFormat(device));
    EXPECT_EQ(D3DFMT_A8R8G8B8, ChooseCombinedAlphaFormat(device));
    EXPECT_EQ(D3DFMT_X8R8G8B8, ChooseOpaqueTextureFormat(device));
    EXPECT_EQ(D3DFMT_A8R8G8B8, ChooseLightMapFormat(device));
    const ComPtr<IDirect3D9> direct3D = AdoptReference(GetDeviceDirect3D(device));
    EXPECT_NE(nullptr, direct3D.Get());
    // A null device is accepted and gives null.
    EXPECT_EQ(nullptr, GetDeviceDirect3D(nullptr));
}

// The format cache holds one reference to the device's Direct3D object, however
// often it is refreshed.
TEST_F(TextureLoadingTest, RefreshingTheFormatCacheHoldsOneDirect3DReference) {
    IDirect3DDevice9 *device = m_host.Device();
    // This first query fills the cache before the references are counted. Without it the reference
    // that the cache rightly holds would be added between the two counts and look like a leak.
    ASSERT_TRUE(IsTextureFormatSupported(device, D3DFMT_A8R8G8B8, true));
    const ComPtr<IDirect3D9> direct3D = AdoptReference(GetDeviceDirect3D(device));
    ASSERT_NE(nullptr, direct3D.Get());
    // AddRef returns the new count, and the Release after it takes the extra reference away again.
    // The check at the end counts in the same way, so the values are equal if the three queries
    // kept nothing; one kept reference per query would give before + 3.
    const ULONG before = direct3D->AddRef();
    direct3D->Release();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(IsTextureFormatSupported(device, D3DFMT_A8R8G8B8, true));
    EXPECT_EQ(before, direct3D->AddRef());
    direct3D->Release();
}

// The file's extension counts for a DiffuseMap: a PNG or TGA gives A8R8G8B8 but a BMP gives
// X8R8G8B8. An AlphaMap loads this same BMP as A8R8G8B8, because it has an alpha to make from the
// colour.
TEST_F(TextureLoadingTest, OpaqueFormatForOtherExtensions) {
    DiffuseMap map;
    map.LoadTextures(Message("Diffuse", {"Mask.bmp"}), m_images, m_scene, "");
    ASSERT_EQ(1u, map.GetFrameCount());
    EXPECT_EQ(D3DFMT_X8R8G8B8, TopLevel(map.GetFrames()[0]).Format);
}

// Creation failures that Wine's device does not give by itself, made by the
// counting device failing the next call of one method.
class TextureCreationFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_host.IsReady()) << m_host.Error();
        ClearCubeTextureCache();
    }
    // The size hook is not reset here because no test of this fixture sets one. One that does
    // would have to clear it.
    void TearDown() override { ClearCubeTextureCache(); }

    // The dereference relies on the host being built with COUNTING below.
    CountingDevice &Counting() { return *m_host.Counting(); }

    EngineTestHost m_host{64, 64, EngineTestHost::COUNTING};
    MountedFolder m_textures{SourcePath("engine/data/Textures")};
    Scene m_scene;
    TextureImageTable m_images;
};

// The order is that of D3DCUBEMAP_FACES and of FACE_COLOURS, so one index serves for the name, the
// face and the expected colour. The first name is also the key of the cube in the cache.
const char *const SKY_FACES[6] = {"Sky_px.png", "Sky_nx.png", "Sky_py.png", "Sky_ny.png", "Sky_pz.png", "Sky_nz.png"};

ScenePack::TextureMap SkyFaces() {
    ScenePack::TextureMap message = Message("Environment", {}, 8);
    for (const char *face : SKY_FACES)
        message.add_texture(face);
    return message;
}

TEST_F(TextureCreationFailureTest, LargeTextureRetriedAtHalfSizeSucceeds) {
    // Only the next call fails, so the first attempt at 4096 gets the error and the second one, at
    // half the size, reaches the real device.
    Counting().FailNext(DeviceMethod::CreateTexture, D3DERR_OUTOFVIDEOMEMORY);
    LogMark log;
    DiffuseMap map;
    map.LoadTextures(Message("Diffuse", {"Diffuse.png"}, 4096), m_images, m_scene, "");
    ASSERT_EQ(1u, map.GetFrameCount());
    const D3DSURFACE_DESC top = TopLevel(map.GetFrames()[0]);
    EXPECT_EQ(2048u, top.Width);
    EXPECT_EQ(2048u, top.Height);
    EXPECT_EQ(1, log.Count("Error loading texture Diffuse.png: D3DERR_OUTOFVIDEOMEMORY\n")) << log.Text();
    EXPECT_EQ(1, log.Count("Trying to load half sized texture: SUCCEEDED\n")) << log.Text();
    EXPECT_FALSE(log.Contains("FAILED")) << log.Text();
    // The image scaled to the smaller size: its four quadrants.
    EXPECT_EQ(RED, ReadTexel(map.GetFrames()[0], 512, 512));
    EXPECT_EQ(GREEN, ReadTexel(map.GetFrames()[0], 1536, 512));
    EXPECT_EQ(BLUE, ReadTexel(map.GetFrames()[0], 512, 1536));
    EXPECT_EQ(WHITE, ReadTexel(map.GetFrames()[0], 1536, 1536));
}

TEST_F(TextureCreationFailureTest, DdsCubeThatCannotBeCreated) {
    // A header of 8 x 8 texels whose other fields are all 1s.
    std::string data = std::string("DDS ") + std::string(200, '\x01');
    // In a DDS file the height is at byte 12 and the width at byte 16. Left as 1s they would read
    // as 0x01010101 = 16843009, and the file would be refused for its size before any cube is
    // tried. The explicit length of 8 is needed because the string contains zeros.
    data.replace(12, 8, std::string("\x08\0\0\0\x08\0\0\0", 8));
    ScenePack::TextureImage broken;
    broken.set_name("Broken.dds");
    broken.set_data(data);
    m_images["Broken.dds"] = &broken;
    LogMark log;
    EnvironmentMap map;
    map.LoadTextures(Message("Environment", {"Broken.dds"}), m_images, m_scene, "");
    EXPECT_EQ(1, log.Count("Error creating EnvironmentMap Broken.dds: ")) << log.Text();
    EXPECT_EQ(nullptr, map.GetCubeTexture());
    EXPECT_EQ(0u, map.GetFrameCount());
    EXPECT_EQ(nullptr, FindCachedCubeTexture("Broken.dds"));

    // A good file whose cube the device refuses.
    Counting().FailNext(DeviceMethod::CreateCubeTexture, D3DERR_OUTOFVIDEOMEMORY);
    LogMark refused;
    EnvironmentMap sky;
    sky.LoadTextures(Message("Environment", {"Sky_cube.dds"}), m_images, m_scene, "");
    EXPECT_EQ(1, refused.Count("Error creating EnvironmentMap Sky_cube.dds: D3DERR_OUTOFVIDEOMEMORY\n"))
        << refused.Text();
    EXPECT_EQ(nullptr, sky.GetCubeTexture());
    EXPECT_EQ(0u, sky.GetFrameCount());
}

TEST_F(TextureCreationFailureTest, FirstFaceImageThatCannotBeCreatedStillFillsTheCube) {
    // The first texture made is frame 0 from the +X image. Its failure costs the map that frame
    // but not the +X face, which is filled from the image itself and not copied from the frame.
    Counting().FailNext(DeviceMethod::CreateTexture, D3DERR_OUTOFVIDEOMEMORY);
    LogMark log;
    EnvironmentMap map;
    map.LoadTextures(SkyFaces(), m_images, m_scene, "");
    EXPECT_EQ(1, log.Count("Error creating EnvironmentMap Sky_px.png: D3DERR_OUTOFVIDEOMEMORY\n")) << log.Text();
    EXPECT_EQ(1, log.Count("TexMapLoad.cpp, line ")) << log.Text();
    EXPECT_EQ(0u, map.GetFrameCount()) << "no frame 0";
    ASSERT_NE(nullptr, map.GetCubeTexture());
    EXPECT_TRUE(map.IsCubeDone());
    for (int face = 0; face < 6; ++face)
        EXPECT_EQ(FACE_COLOURS[face] & 0xFFFFFF, ReadTexel(map.GetCubeTexture(), 3, 3, face) & 0xFFFFFF) << "face " << face;
}

TEST_F(TextureCreationFailureTest, CubeOfFaceImagesThatCannotBeCreated) {
    Counting().FailNext(DeviceMethod::CreateCubeTexture, D3DERR_OUTOFVIDEOMEMORY);
    const int before = Counting().Calls(DeviceMethod::CreateCubeTexture);
    LogMark log;
    EnvironmentMap map;
    map.LoadTextures(SkyFaces(), m_images, m_scene, "");
    EXPECT_EQ(1, log.Count("Warning: Can't create cube environment map!\n")) << log.Text();
    // The cube is created once for six faces. After a failure the remaining faces must not ask the
    // device again, or the log would get a warning for each of them.
    EXPECT_EQ(1, Counting().Calls(DeviceMethod::CreateCubeTexture) - before) << "the later faces try no more";
    // Done means that the cube has been dealt with, not that there is one: here it is true while
    // the cube is null. Code that wants the cube has to test the pointer.
    EXPECT_TRUE(map.IsCubeDone());
    EXPECT_EQ(nullptr, map.GetCubeTexture());
    // The +X image could be made into a frame, but without the cube the map keeps no frame either.
    // Compare the opposite case above, where the frame fails and the cube stays.
    EXPECT_EQ(0u, map.GetFrameCount());
    EXPECT_EQ(nullptr, FindCachedCubeTexture("Sky_px.png"));
}

// Images refused by their size before D3DX decodes them: one line each, naming the
// image and its size, and the rest of the map loads.

void Embed(TextureImageTable &images, ScenePack::TextureImage &image, const char *name,
           const std::vector<uint8_t> &bytes) {
    image.set_name(name);
    // The bytes are copied into the message, so the vector may go afterwards. The table keeps only
    // the address of the image, which has to outlive the loads.
    image.set_data(std::string(bytes.begin(), bytes.end()));
    images[name] = &image;
}

TEST_F(TextureLoadingTest, AnImageWiderThanTheBoundIsRefusedWithOneLineAndTheOtherFramesLoad) {
    ScenePack::TextureImage wide;
    // 4097 is one more than the longest side allowed, and the height of 1 shows that a single long
    // side is enough, however few pixels the image has.
    Embed(m_images, wide, "Wide.png", MakeFlatPng(4097, 1, 0x808080));
    LogMark log;
    DiffuseMap map;
    // Asked at 2048: a frame that fails at that size is otherwise tried again at half the size.
    map.LoadTextures(Message("Diffuse", {"Wide.png", "Diffuse.png"}, 2048), m_images, m_scene, "");
    ASSERT_EQ(1u, map.GetFrameCount());
    EXPECT_EQ(map.GetFrames()[0], m_scene.GetTexture("Diffuse.png", 0));
    EXPECT_EQ(nullptr, m_scene.GetTexture("Wide.png", 0));
    // Counting line ends counts the lines logged in total. One line means that there was no second
    // attempt at half size and that the other frame loaded without a message.
    EXPECT_EQ(1, log.Count("\n")) << log.Text();
    EXPECT_EQ(1, log.Count("Refused image Wide.png: a PNG of 4097 x 1 texels, a side longer than 4096\n"))
        << log.Text();
}

TEST_F(TextureLoadingTest, AFaceImageWiderThanTheBoundLeavesItsFaceEmptyAndTheOthersLoad) {
    ScenePack::TextureImage wide;
    Embed(m_images, wide, "Sky_py.png", MakeFlatPng(4097, 1, 0x808080));
    LogMark log;
    EnvironmentMap map;
    map.LoadTextures(SkyFaces(), m_images, m_scene, "");
    ASSERT_NE(nullptr, map.GetCubeTexture());
    EXPECT_TRUE(map.IsCubeDone());
    for (int face = 0; face < 6; ++face) {
        const D3DCOLOR texel = ReadTexel(map.GetCubeTexture(), 3, 3, face) & 0xFFFFFF;
        // Face 2 is +Y. What an unfilled face contains is not fixed, so the test only checks that
        // it is not the grey of the refused image.
        if (face == 2)
            EXPECT_NE(0x808080u, texel) << "the refused image is not in its face";
        else
            EXPECT_EQ(FACE_COLOURS[face] & 0xFFFFFF, texel) << "face " << face;
    }
    EXPECT_EQ(1, log.Count("\n")) << log.Text();
    EXPECT_EQ(1, log.Count("Refused image Sky_py.png: a PNG of 4097 x 1 texels, a side longer than 4096\n"))
        << log.Text();
}

TEST_F(TextureLoadingTest, ADdsCubeLargerThanTheBoundIsRefusedWithOneLine) {
    ScenePack::TextureImage huge;
    // The image is nothing but a header. The size is read from there, so the refusal comes before
    // any pixel data is needed.
    Embed(m_images, huge, "Huge_cube.dds", MakeDdsHeader(4097, 4097, 1, true));
    LogMark log;
    EnvironmentMap map;
    map.LoadTextures(Message("Environment", {"Huge_cube.dds"}), m_images, m_scene, "");
    EXPECT_EQ(nullptr, map.GetCubeTexture());
    EXPECT_EQ(0u, map.GetFrameCount());
    EXPECT_EQ(1, log.Count("\n")) << log.Text();
    EXPECT_EQ(1, log.Count("Refused image Huge_cube.dds: a DDS of 4097 x 4097 texels, a side longer than 4096\n"))
        << log.Text();
}

// An image D3DX decodes but whose size the measurer cannot read (a bitmap without
// its file header, with the 64-byte OS/2 header) is decoded on no path: as one
// face of six, first or not, it leaves its face empty with one line, and the other
// faces load.
TEST_F(TextureLoadingTest, AFaceImageWhoseSizeCannotBeReadIsNotDecoded) {
    const std::vector<uint8_t> dib = MakeDib(8, 8, 0x808080, 64);
    {
        // D3DX takes these bytes: what is refused here would otherwise be decoded.
        ComPtr<IDirect3DSurface9> surface;
        ASSERT_EQ(D3D_OK, m_host.Device()->CreateOffscreenPlainSurface(8, 8, D3DFMT_X8R8G8B8, D3DPOOL_SCRATCH,
                                                                      surface.GetAddressOf(), nullptr));
        ASSERT_EQ(D3D_OK, D3DXLoadSurfaceFromFileInMemory(surface.Get(), nullptr, nullptr, dib.data(),
                                                         UINT(dib.size()), nullptr, D3DX_DEFAULT, 0, nullptr));
        ImageSize size;
        ASSERT_FALSE(ReadImageSize(dib.data(), dib.size(), size));
    }
    // The first image takes a path of its own because it is also frame 0, so both a first and a
    // later face are tried.
    for (int replaced : {0, 2}) {
        SCOPED_TRACE(SKY_FACES[replaced]);
        // The first round leaves a cube in the cache under "Sky_px.png". The second round uses the
        // same first name and would take that cube without looking at its own images.
        ClearCubeTextureCache();
        Scene scene;
        TextureImageTable images;
        ScenePack::TextureImage odd;
        Embed(images, odd, SKY_FACES[replaced], dib);
        LogMark log;
        EnvironmentMap map;
        map.LoadTextures(SkyFaces(), images, scene, "");
        ASSERT_NE(nullptr, map.GetCubeTexture());
        for (int face = 0; face < 6; ++face) {
            const D3DCOLOR texel = ReadTexel(map.GetCubeTexture(), 3, 3, face) & 0xFFFFFF;
            if (face == replaced)
                EXPECT_NE(0x808080u, texel) << "the unread image is not in its face";
            else
                EXPECT_EQ(FACE_COLOURS[face] & 0xFFFFFF, texel) << "face " << face;
        }
        // When the unreadable image is the first one, the map loses frame 0 as well as the face.
        // When it is the third, frame 0 is made from Sky_px.png as usual.
        EXPECT_EQ(replaced == 0 ? 0u : 1u, map.GetFrameCount());
        EXPECT_EQ(1, log.Count("\n")) << log.Text();
        EXPECT_EQ(1, log.Count(std::string("Error creating EnvironmentMap ") + SKY_FACES[replaced] +
                               ": no image the engine reads\n"))
            << log.Text();
    }
}

// --- Charges to the account of the scene load that runs ---

class TextureChargeTest : public TextureLoadingTest {
protected:
    // A 1 x 1 PNG under each name, embedded in the scene's images.
    void EmbedTinyPngs(std::initializer_list<const char *> names) {
        for (const char *name : names) {
            // Each image is allocated by itself because m_images keeps its address. Stored
            // directly in the vector, the images would move when it grows and leave the table with
            // dangling pointers.
            m_tiny.emplace_back(new ScenePack::TextureImage);
            Embed(m_images, *m_tiny.back(), name, MakeFlatPng(1, 1, 0x336699));
        }
    }
    std::vector<std::unique_ptr<ScenePack::TextureImage>> m_tiny;
};

ScenePack::TextureMap SkyFacesAsked(int width) {
    // Replaces the size of 8 that SkyFaces sets. At 4 bytes a pixel the map then needs 4 * width *
    // width bytes for frame 0 and six times that for the cube.
    ScenePack::TextureMap message = SkyFaces();
    message.set_width(width);
    message.set_height(width);
    return message;
}

// What the maps make is charged as made: the size the scene asks (not the image's
// own), the bytes of the format made, every level, six faces for a cube. The
// charge is what the textures hold, however many levels and faces.
TEST_F(TextureChargeTest, EachTextureALoadMakesIsChargedAsMade) {
    // These names hide the files of the same names in the folder. With images of 1 x 1 a charge by
    // the image's own size would be 4 bytes a face, far from the expected sums, so the test can
    // tell the two apart.
    EmbedTinyPngs({"Tiny.png", "Sky_px.png", "Sky_nx.png", "Sky_py.png", "Sky_ny.png", "Sky_pz.png", "Sky_nz.png"});
    struct Case {
        const char *what;
        std::function<Map *()> make;
        ScenePack::TextureMap message;
        // The exact number of bytes for the row. In order they come to 262144, 65536, 114688, 8184
        // and 2048.
        uint64_t bytes;
    } const cases[] = {
        // A8R8G8B8, one level.
        {"diffuse", [] { return new DiffuseMap; }, Message("Diffuse", {"Tiny.png"}, 256), 256 * 256 * 4},
        {"light", [] { return new LightMap; }, Message("Light", {"Tiny.png"}, 128), 128 * 128 * 4},
        // X8R8G8B8: the first face as frame 0 and the cube of six faces.
        {"environment faces", [] { return new EnvironmentMap; }, SkyFacesAsked(64), 64 * 64 * 4 * 7},
        // The file's own: 16 x 16 A8R8G8B8 with its four smaller levels, six faces.
        {"cube file", [] { return new EnvironmentMap; }, Message("Environment", {"Sky_cube.dds"}),
         6 * (16 * 16 + 8 * 8 + 4 * 4 + 2 * 2 + 1) * 4},
        // DXT1 blocks of 8 bytes, one level of 64 x 64.
        {"compressed", [] { return new DiffuseMap; }, Message("Diffuse", {"Levels_dxt1.dds"}), 16 * 16 * 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClearCubeTextureCache();
        Scene scene;
        // The account is open for as long as this object lives, so it has to exist before the load
        // starts and is asked while it is still in scope.
        const SceneLoadScope load("Charges.scn");
        std::unique_ptr<Map> map(c.make());
        map->LoadTextures(c.message, m_images, scene, "");
        // Adds up what the textures really hold, apart from the account. The expected number is
        // then compared with both, so an error in the charge and one in the expectation look
        // different.
        uint64_t held = 0;
        for (size_t i = 0; i < map->GetFrameCount(); ++i)
            held += RenderStateManager::GetTextureMemory(map->GetFrames()[i]);
        // The cube is not among the frames and has to be added by itself.
        if (map->GetTypeId() == MAP_TYPE_ENVIRONMENT) {
            ASSERT_NE(nullptr, static_cast<EnvironmentMap *>(map.get())->GetCubeTexture());
            held += RenderStateManager::GetTextureMemory(static_cast<EnvironmentMap *>(map.get())->GetCubeTexture());
        }
        EXPECT_EQ(c.bytes, held);
        EXPECT_EQ(c.bytes, load.GetCharged(SCENE_COST_TEXTURE));
        // The total equals the texture share, so the load charged nothing of another sort.
        EXPECT_EQ(c.bytes, load.GetChargedTotal());
    }
}

// A texture the account has no room for is not made: the account's one line
// names it and the scene file, the whole map is left out (no frame, no cube, none
// cached), and what has room loads after it.
TEST_F(TextureChargeTest, ATextureThatTakesTheLoadPastItsBudgetLeavesItsMapOut) {
    EmbedTinyPngs({"Tiny.png", "Sky_px.png", "Sky_nx.png", "Sky_py.png", "Sky_ny.png", "Sky_pz.png", "Sky_nz.png"});
    struct Case {
        const char *what;
        std::function<Map *()> make;
        ScenePack::TextureMap message;
        const char *line;
    } const cases[] = {
        {"diffuse", [] { return new DiffuseMap; }, Message("Diffuse", {"Tiny.png", "Diffuse.png"}, 1024),
         "ERROR: texture Tiny.png of scene file Budget.scn is left out: its 4194304 bytes would take the load's "
         "textures past their 1048576 bytes\n"},
        // The first face as frame 0 has room (256 KiB); the cube of 1.5 MiB has not.
        {"environment faces", [] { return new EnvironmentMap; }, SkyFacesAsked(256),
         "ERROR: texture Sky_px.png of scene file Budget.scn is left out: its 1572864 bytes would take the load's "
         "textures past their 1048576 bytes\n"},
        // Frame 0 of 4 MiB is past the budget by itself, and no cube is tried.
        {"environment faces, frame 0 past", [] { return new EnvironmentMap; }, SkyFacesAsked(1024),
         "ERROR: texture Sky_px.png of scene file Budget.scn is left out: its 4194304 bytes would take the load's "
         "textures past their 1048576 bytes\n"},
    };
    RenderStateManager *manager = RenderStateManager::Instance();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClearCubeTextureCache();
        Scene scene;
        SceneLoadScope load("Budget.scn");
        // 1 << 20 is 1048576 bytes. One A8R8G8B8 texture of 1024 x 1024 needs 4194304 and is too
        // large alone; at 256 x 256 the frame needs 262144 and fits, but the cube needs six times
        // that, 1572864.
        load.SetShare(SCENE_COST_TEXTURE, 1 << 20);
        const int createdBefore = manager->m_createdTextureBytes;
        LogMark log;
        std::unique_ptr<Map> map(c.make());
        map->LoadTextures(c.message, m_images, scene, "");
        EXPECT_EQ(0u, map->GetFrameCount());
        EXPECT_EQ(nullptr, map->GetCurrentTexture());
        EXPECT_EQ(nullptr, FindCachedCubeTexture("Sky_px.png"));
        EXPECT_EQ(createdBefore, manager->m_createdTextureBytes) << "no cube made";
        // The first row has a second texture of the same size in its message. One line in total
        // shows that the map is given up at the first refusal and the remaining names are not
        // tried.
        EXPECT_EQ(1, log.Count("\n")) << log.Text();
        EXPECT_EQ(1, log.Count(c.line)) << log.Text();
        EXPECT_EQ(1u, load.GetRefusedParts());
        // In the second row frame 0 had been made and had room, 262144 bytes. When the cube is
        // refused the frame is dropped and its charge taken back, otherwise the account would pay
        // for a texture that nobody holds.
        EXPECT_EQ(0u, load.GetChargedTotal()) << "what the map made and dropped is not charged";

        DiffuseMap small;
        // Loaded in the same account after the refusal. It needs 64 * 64 * 4 = 16384 bytes, so a
        // refusal does not close the account for smaller textures.
        small.LoadTextures(Message("Diffuse", {"Diffuse.png"}), m_images, scene, "");
        EXPECT_EQ(1u, small.GetFrameCount()) << "what has room still loads";
    }
}

// A texture shared by several maps of a load is charged once in it; one a map
// takes from the program's cube cache is charged once in each load that uses it,
// and a load run inside another charges both.
TEST_F(TextureChargeTest, ASharedTextureIsChargedOncePerLoad) {
    const uint64_t diffuse = 64 * 64 * 4;
    // A face of 8 x 8 takes 256 bytes. Frame 0 and six faces are seven of them, 1792 bytes.
    const uint64_t frameAndCube = 8 * 8 * 4 * 7;
    {
        const SceneLoadScope load("Shared.scn");
        DiffuseMap first, second;
        first.LoadTextures(Message("Diffuse", {"Diffuse.png"}), m_images, m_scene, "");
        EXPECT_EQ(diffuse, load.GetCharged(SCENE_COST_TEXTURE));
        second.LoadTextures(Message("Diffuse2", {"Diffuse.png"}), m_images, m_scene, "");
        ASSERT_EQ(first.GetFrames()[0], second.GetFrames()[0]);
        EXPECT_EQ(diffuse, load.GetCharged(SCENE_COST_TEXTURE));
        EnvironmentMap sky, sameSky;
        sky.LoadTextures(SkyFaces(), m_images, m_scene, "");
        EXPECT_EQ(diffuse + frameAndCube, load.GetCharged(SCENE_COST_TEXTURE));
        // Both parts are shared within the scene: the frame comes from the scene's table and the
        // cube from the cache. The charge stays at 16384 + 1792.
        sameSky.LoadTextures(SkyFaces(), m_images, m_scene, "");
        ASSERT_EQ(sky.GetCubeTexture(), sameSky.GetCubeTexture());
        EXPECT_EQ(diffuse + frameAndCube, load.GetCharged(SCENE_COST_TEXTURE));
    }
    {
        // The next load of another scene takes the cube from the cache, and makes
        // its first face's frame again.
        Scene next;
        const SceneLoadScope load("Next.scn");
        EnvironmentMap sky, sameSky;
        // Fetched before the load, so the comparison below proves that the map took this cube and
        // did not make another. The maps of the first block are gone by now; the cache has kept
        // the cube alive.
        IDirect3DCubeTexture9 *const cached = FindCachedCubeTexture("Sky_px.png");
        sky.LoadTextures(SkyFaces(), m_images, next, "");
        ASSERT_NE(nullptr, cached);
        EXPECT_EQ(cached, sky.GetCubeTexture());
        // The cube is charged in full although this load did not make it. A load pays for what it
        // uses, so its cost does not depend on what earlier loads left in the cache.
        EXPECT_EQ(frameAndCube, load.GetCharged(SCENE_COST_TEXTURE));
        sameSky.LoadTextures(SkyFaces(), m_images, next, "");
        EXPECT_EQ(frameAndCube, load.GetCharged(SCENE_COST_TEXTURE));
    }
    {
        // What a load run inside another made counts in both, and once: the outer
        // load that meets it after holds it already.
        ClearCubeTextureCache();
        // Two scenes keep the tables apart, so the outer map cannot take frame 0 from the inner
        // scene.
        Scene outerScene, innerScene;
        const SceneLoadScope outer("Outer.scn");
        {
            const SceneLoadScope inner("Inner.scn");
            EnvironmentMap sky;
            sky.LoadTextures(SkyFaces(), m_images, innerScene, "");
            EXPECT_EQ(frameAndCube, inner.GetCharged(SCENE_COST_TEXTURE));
        }
        // Read after the inner load has ended: its charge was added to the outer account as well
        // and stays there.
        EXPECT_EQ(frameAndCube, outer.GetCharged(SCENE_COST_TEXTURE));
        EnvironmentMap sky;
        sky.LoadTextures(SkyFaces(), m_images, outerScene, "");
        ASSERT_NE(nullptr, sky.GetCubeTexture());
        // The outer map makes one new frame of 256 bytes for its own scene, and the cube comes
        // from the cache already paid for: 1792 + 256 = 2048.
        EXPECT_EQ(frameAndCube + 8 * 8 * 4, outer.GetCharged(SCENE_COST_TEXTURE)) << "a frame of its own, the cube once";
    }
}

} // namespace

