// The pure part of texture loading: format lists against given adapter answers,
// the load rule of each map class, levels to skip, DDS level trimming and the
// pixel work of alpha derivation and colour copies.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "Engine/TextureFormats.h"

namespace {

using namespace TextureFormat;

const uint32_t DXT1 = 0x31545844;

// An adapter that takes exactly the given formats, and records what was asked.
struct FakeCaps {
    std::set<uint32_t> supported;
    std::vector<std::pair<uint32_t, bool>> asked;
    TextureFormatQuery Query() {
        return [this](uint32_t format, bool refresh) {
            asked.push_back({format, refresh});
            return supported.count(format) != 0;
        };
    }
};

struct ChoiceCase {
    TextureFormatKind kind;
    uint32_t display;
    std::set<uint32_t> supported;
    uint32_t expected;
};

TEST(TextureFormatChoice, FirstSupportedFormatOfEachList) {
    const ChoiceCase cases[] = {
        {TextureFormatKind::Alpha, R5G6B5, {A8R8G8B8, A4R4G4B4, A8R3G3B2}, A4R4G4B4},
        {TextureFormatKind::Alpha, R5G6B5, {A8R8G8B8, A8R3G3B2}, A8R3G3B2},
        {TextureFormatKind::Alpha, R5G6B5, {A8R8G8B8}, A8R8G8B8},
        {TextureFormatKind::Alpha, X8R8G8B8, {A8R8G8B8, A4R4G4B4}, A8R8G8B8},
        {TextureFormatKind::Alpha, X8R8G8B8, {A4R4G4B4}, A4R4G4B4},
        {TextureFormatKind::CombinedAlpha, R5G6B5, {A8R8G8B8}, Unknown},
        {TextureFormatKind::CombinedAlpha, R5G6B5, {A8R3G3B2, A8R8G8B8}, A8R3G3B2},
        {TextureFormatKind::CombinedAlpha, X8R8G8B8, {A4R4G4B4, A8R3G3B2}, A4R4G4B4},
        {TextureFormatKind::Opaque, R5G6B5, {R5G6B5, X8R8G8B8}, X8R8G8B8},
        {TextureFormatKind::Opaque, R5G6B5, {R3G3B2, X1R5G5B5}, X1R5G5B5},
        {TextureFormatKind::Opaque, X8R8G8B8, {R8G8B8, R5G6B5}, R8G8B8},
        {TextureFormatKind::Opaque, A8R8G8B8, {R3G3B2}, R3G3B2},
        {TextureFormatKind::LightMap, R5G6B5, {X1R5G5B5, R5G6B5}, R5G6B5},
        {TextureFormatKind::LightMap, X8R8G8B8, {X8R8G8B8, A4R4G4B4}, X8R8G8B8},
        {TextureFormatKind::LightMap, X8R8G8B8, {A4R4G4B4}, Unknown},
        {TextureFormatKind::FileOwn, X8R8G8B8, {A8R8G8B8}, Unknown},
    };
    int row = 0;
    for (const ChoiceCase &c : cases) {
        FakeCaps caps;
        caps.supported = c.supported;
        EXPECT_EQ(c.expected, ChooseTextureFormat(c.kind, c.display, caps.Query())) << "row " << row;
        ++row;
    }
}

TEST(TextureFormatChoice, SixteenBitDisplayAsksFirstEntriesWithRefresh) {
    FakeCaps caps;
    ChooseTextureFormat(TextureFormatKind::Opaque, R5G6B5, caps.Query());
    ASSERT_EQ(4u, caps.asked.size());
    EXPECT_EQ(std::make_pair(X8R8G8B8, true), caps.asked[0]);
    EXPECT_FALSE(caps.asked[1].second);

    FakeCaps light;
    ChooseTextureFormat(TextureFormatKind::LightMap, R5G6B5, light.Query());
    ASSERT_EQ(5u, light.asked.size());
    EXPECT_EQ(std::make_pair(A8R8G8B8, true), light.asked[0]);

    FakeCaps other;
    ChooseTextureFormat(TextureFormatKind::Opaque, X8R8G8B8, other.Query());
    ASSERT_EQ(5u, other.asked.size());
    for (const auto &asked : other.asked)
        EXPECT_FALSE(asked.second);
}

TEST(TextureFormatChoice, NoQueryMeansNothingIsSupported) {
    EXPECT_EQ(Unknown, ChooseTextureFormat(TextureFormatKind::Alpha, X8R8G8B8, TextureFormatQuery()));
}

struct PlanCase {
    MapLoadRule rule;
    const char *name;
    TextureFormatKind format;
    bool deriveAlpha;
};

TEST(TextureLoadPlan, ExtensionRulesPerMapClass) {
    const PlanCase cases[] = {
        {MapLoadRule::Diffuse, "wall.dds", TextureFormatKind::FileOwn, false},
        {MapLoadRule::Diffuse, "wall.DDS", TextureFormatKind::Opaque, false},
        {MapLoadRule::Diffuse, "wall.png", TextureFormatKind::Alpha, false},
        {MapLoadRule::Diffuse, "wall.tga", TextureFormatKind::Alpha, false},
        {MapLoadRule::Diffuse, "wall.jpg", TextureFormatKind::Opaque, false},
        {MapLoadRule::Diffuse, "noextension", TextureFormatKind::Opaque, false},
        {MapLoadRule::Diffuse, "dir.png/wall", TextureFormatKind::Opaque, false},
        {MapLoadRule::Alpha, "mask.DDS", TextureFormatKind::FileOwn, true},
        {MapLoadRule::Alpha, "mask.dds", TextureFormatKind::FileOwn, false},
        {MapLoadRule::Alpha, "mask.png", TextureFormatKind::Alpha, false},
        {MapLoadRule::Alpha, "mask.jpg", TextureFormatKind::Alpha, true},
        {MapLoadRule::Alpha, "m", TextureFormatKind::Alpha, true},
        {MapLoadRule::Alpha, "dds", TextureFormatKind::Alpha, true},
        {MapLoadRule::DiffuseAlpha, "wall.jpg", TextureFormatKind::CombinedAlpha, true},
        {MapLoadRule::DiffuseAlpha, "wall.Dds", TextureFormatKind::FileOwn, true},
        {MapLoadRule::DiffuseAlpha, "wall.tga", TextureFormatKind::CombinedAlpha, false},
        {MapLoadRule::LightMap, "light.dds", TextureFormatKind::FileOwn, false},
        {MapLoadRule::LightMap, "light.png", TextureFormatKind::LightMap, false},
        {MapLoadRule::LightMap, "light.DDS", TextureFormatKind::LightMap, false},
    };
    for (const PlanCase &c : cases) {
        TextureLoadPlan plan = PlanTextureLoad(c.rule, c.name);
        EXPECT_EQ(int(c.format), int(plan.format)) << c.name;
        EXPECT_EQ(c.deriveAlpha, plan.deriveAlpha) << c.name;
    }
}

TEST(TextureLoadPlan, ExtensionIsTheTextFromTheLastDot) {
    EXPECT_EQ(".png", GetTextureExtension("a.b.png"));
    EXPECT_EQ("", GetTextureExtension("plain"));
    EXPECT_EQ(".", GetTextureExtension("trailing."));
}

TEST(LevelsToSkip, PowersOfTwoAndEdgeCases) {
    struct Case {
        uint32_t messageWidth, width, expected;
    } const cases[] = {
        {256, 256, 0}, {256, 128, 1}, {256, 64, 2}, {256, 32, 3},    {1024, 32, 5}, {1024, 1, 10},
        {256, 100, 1}, {256, 85, 1},  {256, 86, 1}, {300, 100, 1},   {256, 0, 0},   {0, 0, 0},
        {0, 64, 0},    {64, 128, 0},  {64, 65, 0},  {0xFFFFFFFFu, 1, 31},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, ComputeLevelsToSkip(c.messageWidth, c.width))
            << c.messageWidth << " / " << c.width;
}

// A DXT file of the given size and level count, each level's bytes filled with
// its level number so that a test can tell which level comes first.
std::vector<unsigned char> MakeDxt(uint32_t width, uint32_t height, uint32_t levels, const char *fourCC) {
    std::vector<unsigned char> file(DDS_HEADER_SIZE, 0);
    std::memcpy(&file[0], "DDS ", 4);
    auto put = [&](size_t at, uint32_t value) { std::memcpy(&file[at], &value, 4); };
    put(4, 124);
    put(12, height);
    put(16, width);
    put(20, 0x1234);    // pitch / linear size: kept as it is
    put(28, levels);
    std::memcpy(&file[84], fourCC, 4);
    const bool dxt1 = std::strcmp(fourCC, "DXT1") == 0;
    for (uint32_t level = 0; level < levels; ++level) {
        file.insert(file.end(), size_t(GetDxtLevelSize(width, height, dxt1)), (unsigned char)(level));
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
    }
    return file;
}

uint32_t ReadU32(const std::vector<unsigned char> &bytes, size_t at) {
    uint32_t value;
    std::memcpy(&value, &bytes[at], 4);
    return value;
}

TEST(DdsLevelSkipping, OneLevelOfADxt1File) {
    std::vector<unsigned char> file = MakeDxt(256, 256, 9, "DXT1");
    std::vector<unsigned char> trimmed;
    ASSERT_EQ(DdsTrimResult::Trimmed, SkipDdsTopLevels(file.data(), file.size(), 1, trimmed));
    EXPECT_EQ(file.size() - 32768, trimmed.size());
    EXPECT_EQ(128u, ReadU32(trimmed, 12));
    EXPECT_EQ(128u, ReadU32(trimmed, 16));
    EXPECT_EQ(8u, ReadU32(trimmed, 28));
    EXPECT_EQ(0x1234u, ReadU32(trimmed, 20));
    EXPECT_EQ(0, std::memcmp(&trimmed[32], &file[32], 96)) << "the rest of the header stays";
    EXPECT_EQ(1, trimmed[DDS_HEADER_SIZE]) << "the data start with the second level";
}

TEST(DdsLevelSkipping, SeveralLevelsOfDxt5) {
    std::vector<unsigned char> file = MakeDxt(64, 32, 7, "DXT5");
    std::vector<unsigned char> trimmed;
    ASSERT_EQ(DdsTrimResult::Trimmed, SkipDdsTopLevels(file.data(), file.size(), 2, trimmed));
    EXPECT_EQ(file.size() - (2048 + 512), trimmed.size());
    EXPECT_EQ(8u, ReadU32(trimmed, 12));
    EXPECT_EQ(16u, ReadU32(trimmed, 16));
    EXPECT_EQ(5u, ReadU32(trimmed, 28));
    EXPECT_EQ(2, trimmed[DDS_HEADER_SIZE]);
}

TEST(DdsLevelSkipping, KeepsTheLastLevel) {
    std::vector<unsigned char> file = MakeDxt(16, 16, 3, "DXT1");
    std::vector<unsigned char> trimmed;
    ASSERT_EQ(DdsTrimResult::Trimmed, SkipDdsTopLevels(file.data(), file.size(), 10, trimmed));
    EXPECT_EQ(1u, ReadU32(trimmed, 28));
    EXPECT_EQ(4u, ReadU32(trimmed, 16));
    EXPECT_EQ(2, trimmed[DDS_HEADER_SIZE]);
    EXPECT_EQ(DDS_HEADER_SIZE + 8, trimmed.size());
}

TEST(DdsLevelSkipping, SmallLevelsUseWholeBlocks) {
    // 8 x 2: levels of 2 x 1 blocks, then 4 x 1 and 2 x 1 pixels in one block each.
    std::vector<unsigned char> file = MakeDxt(8, 2, 4, "DXT1");
    ASSERT_EQ(DDS_HEADER_SIZE + 16 + 8 + 8 + 8, file.size());
    std::vector<unsigned char> trimmed;
    ASSERT_EQ(DdsTrimResult::Trimmed, SkipDdsTopLevels(file.data(), file.size(), 2, trimmed));
    EXPECT_EQ(2, trimmed[DDS_HEADER_SIZE]);
    EXPECT_EQ(2u, ReadU32(trimmed, 16));
    EXPECT_EQ(1u, ReadU32(trimmed, 12));
}

TEST(DdsLevelSkipping, FilesThatStayUnchanged) {
    std::vector<unsigned char> trimmed;
    std::vector<unsigned char> dx10 = MakeDxt(64, 64, 7, "DX10");
    EXPECT_EQ(DdsTrimResult::Unchanged, SkipDdsTopLevels(dx10.data(), dx10.size(), 1, trimmed));
    std::vector<unsigned char> plain = MakeDxt(64, 64, 7, "\0\0\0\0");
    EXPECT_EQ(DdsTrimResult::Unchanged, SkipDdsTopLevels(plain.data(), plain.size(), 1, trimmed));
    std::vector<unsigned char> oneLevel = MakeDxt(64, 64, 1, "DXT1");
    EXPECT_EQ(DdsTrimResult::Unchanged, SkipDdsTopLevels(oneLevel.data(), oneLevel.size(), 3, trimmed));
    std::vector<unsigned char> noSkip = MakeDxt(64, 64, 7, "DXT1");
    EXPECT_EQ(DdsTrimResult::Unchanged, SkipDdsTopLevels(noSkip.data(), noSkip.size(), 0, trimmed));
    std::vector<unsigned char> png(200, 0);
    std::memcpy(&png[0], "\x89PNG", 4);
    EXPECT_EQ(DdsTrimResult::Unchanged, SkipDdsTopLevels(png.data(), png.size(), 2, trimmed));
    std::vector<unsigned char> shortFile = MakeDxt(64, 64, 7, "DXT1");
    EXPECT_EQ(DdsTrimResult::Unchanged, SkipDdsTopLevels(shortFile.data(), 127, 2, trimmed));
    EXPECT_EQ(DdsTrimResult::Unchanged, SkipDdsTopLevels(nullptr, 0, 2, trimmed));
    EXPECT_TRUE(trimmed.empty()) << "nothing was written for an unchanged file";
}

TEST(DdsLevelSkipping, SkippingEveryByteLeavesTheFileAlone) {
    // Two levels of 8 bytes: skipping the first leaves 8 bytes, skipping both
    // (not allowed: the last level stays) is never asked; a file whose only data
    // lie in the skipped level keeps nothing after it and stays unchanged.
    std::vector<unsigned char> file = MakeDxt(4, 4, 2, "DXT1");
    file.resize(DDS_HEADER_SIZE + 8);
    std::vector<unsigned char> trimmed;
    EXPECT_EQ(DdsTrimResult::Unchanged, SkipDdsTopLevels(file.data(), file.size(), 1, trimmed));
}

TEST(DdsLevelSkipping, TruncatedFileIsRefusedAndNothingOutsideIsRead) {
    std::vector<unsigned char> file = MakeDxt(256, 256, 9, "DXT1");
    // The header claims 256 x 256, but the file ends inside the first level.
    std::vector<unsigned char> cut(file.begin(), file.begin() + DDS_HEADER_SIZE + 1000);
    std::vector<unsigned char> trimmed;
    EXPECT_EQ(DdsTrimResult::Refused, SkipDdsTopLevels(cut.data(), cut.size(), 1, trimmed));
    // Huge sizes whose level sums would wrap a 32-bit count.
    std::vector<unsigned char> huge = MakeDxt(4, 4, 1, "DXT5");
    const uint32_t big = 0x80000000u, levels = 20;
    std::memcpy(&huge[12], &big, 4);
    std::memcpy(&huge[16], &big, 4);
    std::memcpy(&huge[28], &levels, 4);
    EXPECT_EQ(DdsTrimResult::Refused, SkipDdsTopLevels(huge.data(), huge.size(), 5, trimmed));
    EXPECT_TRUE(trimmed.empty());
}

TEST(PixelLayouts, TableAndEquality) {
    const PixelChannelLayout argb = GetPixelChannelLayout(A8R8G8B8);
    EXPECT_EQ(32u, argb.bitsPerPixel);
    EXPECT_EQ(0xFF000000u, argb.alphaMask);
    EXPECT_EQ(16u, argb.redShift);
    EXPECT_TRUE(argb == GetPixelChannelLayout(X8R8G8B8));
    EXPECT_EQ(0x7E0u, GetPixelChannelLayout(R5G6B5).greenMask);
    EXPECT_EQ(0u, GetPixelChannelLayout(R5G6B5).alphaMask);
    EXPECT_EQ(10u, GetPixelChannelLayout(X1R5G5B5).redShift);
    EXPECT_EQ(0xF000u, GetPixelChannelLayout(A4R4G4B4).alphaMask);
    EXPECT_EQ(8u, GetPixelChannelLayout(A8).bitsPerPixel);
    EXPECT_EQ(0x1Cu, GetPixelChannelLayout(A8R3G3B2).greenMask);
    EXPECT_EQ(0u, GetPixelChannelLayout(R8G8B8).bitsPerPixel);
    EXPECT_EQ(0u, GetPixelChannelLayout(0x31545844).bitsPerPixel);
    EXPECT_TRUE(GetPixelChannelLayout(R5G6B5) != GetPixelChannelLayout(X1R5G5B5));
    // Equality looks at the masks, not at the shifts.
    PixelChannelLayout shifted = argb;
    shifted.redShift = 3;
    EXPECT_TRUE(shifted == argb);
}

TEST(DeriveAlpha, GreyOfUnscaledChannels32Bit) {
    uint32_t pixels[4] = {0x00302010, 0xFFFFFFFF, 0x12000000, 0x00030303};
    PixelRows rows{reinterpret_cast<unsigned char *>(pixels), 8, 2, 2};
    DeriveAlphaInPixels(rows, GetPixelChannelLayout(A8R8G8B8), false);
    EXPECT_EQ(0x20302010u, pixels[0]);
    EXPECT_EQ(0xFFFFFFFFu, pixels[1]);
    EXPECT_EQ(0x00000000u, pixels[2]);
    EXPECT_EQ(0x03030303u, pixels[3]);
}

TEST(DeriveAlpha, ThresholdGivesZeroBelowGreyFiveElseFull) {
    uint32_t pixels[3] = {0x00040404, 0x00050505, 0x7F000000 | 0x000F0000};
    PixelRows rows{reinterpret_cast<unsigned char *>(pixels), 12, 3, 1};
    DeriveAlphaInPixels(rows, GetPixelChannelLayout(A8R8G8B8), true);
    EXPECT_EQ(0x00040404u, pixels[0]);
    EXPECT_EQ(0xFF050505u, pixels[1]);
    EXPECT_EQ(0xFF0F0000u, pixels[2]) << "grey (15 + 0 + 0) / 3 = 5";
}

TEST(DeriveAlpha, SixteenBitPixelsAndPitch) {
    // A4R4G4B4: grey of (15, 15, 0) = 10, written into the 4 alpha bits.
    uint16_t pixels[2][3] = {{0x0FF0, 0x0000, 0xAAAA}, {0x0333, 0x0000, 0xBBBB}};
    PixelRows rows{reinterpret_cast<unsigned char *>(pixels), 6, 1, 2};
    DeriveAlphaInPixels(rows, GetPixelChannelLayout(A4R4G4B4), false);
    EXPECT_EQ(0xAFF0, pixels[0][0]);
    EXPECT_EQ(0x3333, pixels[1][0]);
    EXPECT_EQ(0xAAAA, pixels[0][2]) << "outside the width nothing changes";
    // R5G6B5 has no alpha bits: the pixel stays.
    uint16_t opaque = 0xFFFF;
    DeriveAlphaInPixels({reinterpret_cast<unsigned char *>(&opaque), 2, 1, 1}, GetPixelChannelLayout(R5G6B5), true);
    EXPECT_EQ(0xFFFF, opaque);
    // An 8-bit layout is left alone.
    unsigned char a8 = 0x42;
    DeriveAlphaInPixels({&a8, 1, 1, 1}, GetPixelChannelLayout(A8), false);
    EXPECT_EQ(0x42, a8);
}

TEST(CopyColors, SameLayoutCopiesColourBitsKeepsAlpha) {
    uint32_t destination[2] = {0x80FFFFFF, 0x11000000};
    uint32_t source[2] = {0x00123456, 0xFFABCDEF};
    CopyColorChannelsInPixels({reinterpret_cast<unsigned char *>(destination), 8, 2, 1},
                              GetPixelChannelLayout(A8R8G8B8),
                              {reinterpret_cast<unsigned char *>(source), 8, 2, 1}, GetPixelChannelLayout(A8R8G8B8));
    EXPECT_EQ(0x80123456u, destination[0]);
    EXPECT_EQ(0x11ABCDEFu, destination[1]);
}

TEST(CopyColors, RescalesBetweenLayouts) {
    // From R5G6B5 (31, 63, 0) into A8R8G8B8: 255, 255, 0, alpha kept.
    uint16_t source = 0xFFE0;
    uint32_t destination = 0x7F000000;
    CopyColorChannelsInPixels({reinterpret_cast<unsigned char *>(&destination), 4, 1, 1},
                              GetPixelChannelLayout(A8R8G8B8), {reinterpret_cast<unsigned char *>(&source), 2, 1, 1},
                              GetPixelChannelLayout(R5G6B5));
    EXPECT_EQ(0x7FFFFF00u, destination);
    // From A8R8G8B8 (128, 64, 255) into A4R4G4B4: trunc(128/255*15) = 7, 3, 15.
    uint32_t wide = 0x008040FF;
    uint16_t narrow = 0xA000;
    CopyColorChannelsInPixels({reinterpret_cast<unsigned char *>(&narrow), 2, 1, 1}, GetPixelChannelLayout(A4R4G4B4),
                              {reinterpret_cast<unsigned char *>(&wide), 4, 1, 1}, GetPixelChannelLayout(A8R8G8B8));
    EXPECT_EQ(0xA73F, narrow);
    // An alpha-only source has no colour: the destination's colour becomes 0.
    unsigned char alphaOnly = 0xFF;
    uint32_t target = 0x44FFFFFF;
    CopyColorChannelsInPixels({reinterpret_cast<unsigned char *>(&target), 4, 1, 1}, GetPixelChannelLayout(X8R8G8B8),
                              {&alphaOnly, 1, 1, 1}, GetPixelChannelLayout(A8));
    EXPECT_EQ(0x44000000u, target);
}

TEST(CopyColors, OnlyTheCommonRectangleIsTouched) {
    uint32_t destination[2][3] = {{1, 2, 3}, {4, 5, 6}};
    uint32_t source[1][2] = {{0x00AAAAAA, 0x00BBBBBB}};
    CopyColorChannelsInPixels({reinterpret_cast<unsigned char *>(destination), 12, 3, 2},
                              GetPixelChannelLayout(X8R8G8B8), {reinterpret_cast<unsigned char *>(source), 8, 2, 1},
                              GetPixelChannelLayout(X8R8G8B8));
    EXPECT_EQ(0x00AAAAAAu, destination[0][0]);
    EXPECT_EQ(0x00BBBBBBu, destination[0][1]);
    EXPECT_EQ(3u, destination[0][2]);
    EXPECT_EQ(4u, destination[1][0]);
}

TEST(CopyColors, UnwritableDestinationsStay) {
    unsigned char a8 = 0x10;
    uint32_t source = 0x00FFFFFF;
    CopyColorChannelsInPixels({&a8, 1, 1, 1}, GetPixelChannelLayout(A8),
                              {reinterpret_cast<unsigned char *>(&source), 4, 1, 1}, GetPixelChannelLayout(X8R8G8B8));
    EXPECT_EQ(0x10, a8);
    uint32_t unknown = 0x12345678;
    CopyColorChannelsInPixels({reinterpret_cast<unsigned char *>(&unknown), 4, 1, 1}, GetPixelChannelLayout(R8G8B8),
                              {reinterpret_cast<unsigned char *>(&source), 4, 1, 1}, GetPixelChannelLayout(X8R8G8B8));
    EXPECT_EQ(0x12345678u, unknown);
}

// What a texture of a format holds: whole 4 x 4 blocks for the block formats, the
// texel's bits for the others, the largest texel for a code no texture takes.
TEST(TextureMemory, LevelsOfEachKindOfFormat) {
    const struct {
        uint32_t format;
        uint32_t width, height;
        uint32_t bits;
        uint64_t bytes;
    } levels[] = {
        {TextureFormat::A8R8G8B8, 13, 7, 32, 13 * 7 * 4},
        {TextureFormat::R8G8B8, 13, 7, 24, 13 * 7 * 3},
        {TextureFormat::L8, 13, 7, 8, 13 * 7},
        {TextureFormat::A16B16G16R16, 4, 4, 64, 4 * 4 * 8},
        {TextureFormat::A32B32G32R32F, 4, 4, 128, 4 * 4 * 16},
        {118, 16, 2, 1, 4},   // A1: a bit a texel
        {TextureFormat::DXT1, 13, 7, 4, 4 * 2 * 8},
        {TextureFormat::DXT1, 1, 1, 4, 8},
        {TextureFormat::DXT5, 13, 7, 8, 4 * 2 * 16},
        {TextureFormat::FourCC('D', 'X', '1', '0'), 4, 4, 0, 4 * 4 * 16},
        {0, 4, 4, 0, 4 * 4 * 16},
    };
    for (const auto &level : levels) {
        EXPECT_EQ(GetTexelBits(level.format), level.bits) << level.format;
        EXPECT_EQ(GetLevelBytes(level.format, level.width, level.height), level.bytes) << level.format;
    }
}

TEST(TextureMemory, ChainsOfLevels) {
    EXPECT_EQ(GetFullChainLevels(1, 1, 1), 1u);
    EXPECT_EQ(GetFullChainLevels(256, 1, 1), 9u);
    EXPECT_EQ(GetFullChainLevels(13, 7, 1), 4u);
    EXPECT_EQ(GetFullChainLevels(2, 2, 64), 7u);
    EXPECT_EQ(GetFullChainLevels(4096, 4096, 1), 13u);
    const uint32_t argb = TextureFormat::A8R8G8B8;
    // 0 levels and more than the chain has are the whole chain: 13 x 7, 6 x 3, 3 x 1, 1 x 1.
    EXPECT_EQ(GetLevelChainBytes(argb, 13, 7, 1, 0), (13 * 7 + 6 * 3 + 3 * 1 + 1) * 4u);
    EXPECT_EQ(GetLevelChainBytes(argb, 13, 7, 1, 9), (13 * 7 + 6 * 3 + 3 * 1 + 1) * 4u);
    EXPECT_EQ(GetLevelChainBytes(argb, 13, 7, 1, 2), (13 * 7 + 6 * 3) * 4u);
    // A volume halves its depth too.
    EXPECT_EQ(GetLevelChainBytes(argb, 4, 4, 8, 0), (4 * 4 * 8 + 2 * 2 * 4 + 1 * 1 * 2 + 1) * 4u);
    // The largest a wrapper makes does not wrap: a 4096 cube face of floats with its chain.
    EXPECT_EQ(GetLevelChainBytes(TextureFormat::A32B32G32R32F, 4096, 4096, 1, 0), 357913936u);
    EXPECT_EQ(GetLevelChainBytes(TextureFormat::DXT1, 8, 8, 1, 0), 32u + 8 + 8 + 8);
}

} // namespace

