// The state-name tables and the device-state dump written from Wine's device.

#include "EngineTestHost.h"

#include "Engine/DeviceStateDump.h"
#include "Engine/RenderStateManager.h"
#include "foundation/Log.h"

#include <d3dx9.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

struct TextCase {
    DWORD number;
    DWORD value;
    const char *text;
};

TEST(StateNames, RenderStateNamesAndValueTexts) {
    const TextCase names[] = {
        {7, 0, "ZEnable"}, {195, 0, "DepthBias"}, {161, 0, "MultisampleAntialias"}, {162, 0, "MustisampleMask"},
        {171, 0, "BlendOp"}, {1, 0, "Undefined: 1"}, {180, 0, "Undefined: 180"},
    };
    for (const TextCase &c : names)
        EXPECT_EQ(RenderStateName(c.number), c.text);
    const TextCase values[] = {
        {7, 0, "False"}, {7, 5, "True"}, {168, 15, "True"}, {8, 3, "Solid"}, {8, 4, ""}, {9, 3, "Phong"},
        {19, 13, "BothInvSrcAlpha"}, {20, 14, ""}, {22, 3, "Back"}, {23, 4, "LessEqual"}, {56, 8, "Always"},
        {24, 0x80, "0x00000080"}, {60, 0xFFFFFFFF, "0xffffffff"}, {195, 0x3F800000, "0x3f800000"},
        {36, 0x3F800000, "1.000000"}, {166, 0x42800000, "64.000000"}, {35, 3, "Linear"}, {140, 4, ""},
        {53, 8, "Decr"}, {145, 2, "Specular"}, {151, 255, "Tweening"}, {151, 256, "0Weights"},
        {151, 4, ""}, {163, 1, "Continuous"}, {171, 5, "Max"}, {1, 0, "Undefined: 1"}, {200, 3, "Undefined: 200"},
    };
    for (const TextCase &c : values)
        EXPECT_EQ(RenderStateValueText(c.number, c.value), c.text) << c.number << " " << c.value;
    EXPECT_EQ(DumpedRenderStateCount(), 69);
    EXPECT_EQ(DumpedRenderState(0), D3DRS_ZENABLE);
    EXPECT_EQ(DumpedRenderState(21), D3DRS_DEPTHBIAS);
    EXPECT_EQ(DumpedRenderState(68), D3DRS_BLENDOP);
}

TEST(StateNames, TextureStageNamesAndValueTexts) {
    const TextCase names[] = {
        {1, 0, "ColorOp"}, {7, 0, "BumpenvMat00"}, {11, 0, "TexcoordIndex"}, {22, 0, "BumpenvScale"},
        {23, 0, "BumpenvLoffSet"}, {28, 0, "ResultArg"}, {12, 0, "Undefined: 12"},
    };
    for (const TextCase &c : names)
        EXPECT_EQ(TextureStageStateName(c.number), c.text);
    const TextCase values[] = {
        {1, 4, "Modulate"}, {4, 2, "SelectArg1"}, {1, 26, "Lerp"}, {1, 27, ""}, {2, 2, "Texture"},
        {28, 32, "AlphaReplicate"}, {2, 18, ""}, {7, 0, "0.000000"}, {23, 0x3F000000, "0.500000"},
        {11, 1, "0x00000001"}, {24, 256, "Projected"}, {24, 258, ""}, {12, 1, "Undefined: 12"},
    };
    for (const TextCase &c : values)
        EXPECT_EQ(TextureStageStateValueText(c.number, c.value), c.text) << c.number << " " << c.value;
}

TEST(StateNames, SamplerAndTransformTexts) {
    EXPECT_EQ(SamplerStateName(1), "AddressU");
    EXPECT_EQ(SamplerStateName(10), "MaxAnisotropy");
    EXPECT_EQ(SamplerStateName(11), "Undefined: 11");
    const TextCase values[] = {
        {1, 3, "Clamp"}, {3, 5, "MirrorOnce"}, {2, 6, ""}, {4, 0xFF, "0x000000ff"}, {5, 2, "Linear"},
        {7, 3, "Anisotropic"}, {8, 0x3F800000, "1.000000"}, {9, 2, "0x00000002"}, {10, 0x3F800000, "0x3f800000"},
        {11, 1, "Undefined: 11"},
    };
    for (const TextCase &c : values)
        EXPECT_EQ(SamplerStateValueText(c.number, c.value), c.text) << c.number << " " << c.value;
    EXPECT_EQ(TransformStateName(2), "View");
    EXPECT_EQ(TransformStateName(19), "Texture3");
    EXPECT_EQ(TransformStateName(256), "World");
    EXPECT_EQ(TransformStateName(259), "World3");
    EXPECT_EQ(TransformStateName(4), "Undefined");
    D3DXMATRIX matrix;
    D3DXMatrixIdentity(&matrix);
    matrix._42 = -2.5f;
    EXPECT_EQ(MatrixToText(matrix), "1.000000, 0.000000, 0.000000, 0.000000\n"
                                    "0.000000, 1.000000, 0.000000, 0.000000\n"
                                    "0.000000, 0.000000, 1.000000, 0.000000\n"
                                    "0.000000, -2.500000, 0.000000, 1.000000\n");
}

std::string ReadBinary(const std::string &path) {
    std::string text;
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file)
        return text;
    char buffer[4096];
    size_t read;
    while ((read = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, read);
    std::fclose(file);
    return text;
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

bool FileExists(const std::string &path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class DumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(host.IsReady()) << host.Error();
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        char name[64];
        std::snprintf(name, sizeof(name), "engine-dump-%lu", (unsigned long)GetCurrentProcessId());
        root = std::string(temp) + name;
        CreateDirectoryA(root.c_str(), nullptr);
        folder = root + "\\dump";
    }
    void TearDown() override {
        WIN32_FIND_DATAA found;
        for (const std::string &dir : {folder, root}) {
            HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
            if (search != INVALID_HANDLE_VALUE) {
                do {
                    DeleteFileA((dir + "\\" + found.cFileName).c_str());
                } while (FindNextFileA(search, &found));
                FindClose(search);
            }
        }
        RemoveDirectoryA(folder.c_str());
        RemoveDirectoryA(root.c_str());
    }
    std::vector<std::string> FileLines(const char *name) const { return Lines(ReadBinary(folder + "\\" + name)); }
    int FilesInFolder() const {
        WIN32_FIND_DATAA found;
        int count = 0;
        HANDLE search = FindFirstFileA((folder + "\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE)
            return 0;
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                ++count;
        } while (FindNextFileA(search, &found));
        FindClose(search);
        return count;
    }

    EngineTestHost host;
    std::string root;
    std::string folder;
};

TEST_F(DumpTest, ADefaultDeviceDumpsItsStatesInTheirOrder) {
    host.RealDevice()->SetRenderState(D3DRS_VERTEXBLEND, 255);
    host.RealDevice()->SetRenderState(D3DRS_SRCBLEND, 14);
    DumpDeviceState(folder.c_str());
    const std::string raw = ReadBinary(folder + "\\RenderStates.txt");
    EXPECT_NE(raw.find("\r\n"), std::string::npos);
    EXPECT_EQ(raw.find("\n\n"), std::string::npos);
    const std::vector<std::string> lines = Lines(raw);
    ASSERT_EQ(lines.size(), 69u);
    EXPECT_EQ(lines[0], "ZEnable = True");
    EXPECT_EQ(lines[1], "FillMode = Solid");
    EXPECT_EQ(lines[6], "SrcBlend = ");
    EXPECT_EQ(lines[7], "DestBlend = Zero");
    EXPECT_EQ(lines[8], "CullMode = Back");
    EXPECT_EQ(lines[9], "ZFunc = LessEqual");
    EXPECT_EQ(lines[20], "FogDensity = 1.000000");
    EXPECT_EQ(lines[21], "DepthBias = 0x00000000");
    EXPECT_EQ(lines[31], "TextureFactor = 0xffffffff");
    EXPECT_EQ(lines[51], "VertexBlend = Tweening");
    EXPECT_EQ(lines[61], "MustisampleMask = 0xffffffff");
    EXPECT_EQ(lines[68], "BlendOp = Add");

    const std::vector<std::string> stages = FileLines("TextureStageStates.txt");
    ASSERT_EQ(stages.size(), 8u * 18u);
    EXPECT_EQ(stages[0], "Stage: 0");
    EXPECT_EQ(stages[1], "\tColorOp = Modulate");
    EXPECT_EQ(stages[2], "\tColorArg1 = Texture");
    EXPECT_EQ(stages[4], "\tAlphaOp = SelectArg1");
    EXPECT_EQ(stages[11], "\tTexcoordIndex = 0x00000000");
    EXPECT_EQ(stages[12], "\tBumpenvScale = 0.000000");
    EXPECT_EQ(stages[17], "\tResultArg = Current");
    EXPECT_EQ(stages[18], "Stage: 1");
    EXPECT_EQ(stages[19], "\tColorOp = Disable");
    EXPECT_EQ(stages[29], "\tTexcoordIndex = 0x00000001");

    const std::vector<std::string> shaders = FileLines("Shaders.txt");
    const std::string zeros(sizeof(void *) * 2, '0');
    ASSERT_EQ(shaders.size(), 2u);
    EXPECT_EQ(shaders[0], "VertexShader: 0x" + zeros);
    EXPECT_EQ(shaders[1], "PixelShader: 0x" + zeros);
    // No texture bound: no pictures.
    EXPECT_EQ(FilesInFolder(), 5);
}

TEST_F(DumpTest, MatricesComeFromTheManagersCache) {
    RenderStateManager *manager = RenderStateManager::Instance();
    D3DXMatrixTranslation(manager->GetTransform(D3DTS_WORLD), 5.0f, 6.0f, 7.0f);   // never sent
    D3DXMATRIX view;
    D3DXMatrixScaling(&view, 2.0f, 3.0f, 4.0f);
    manager->SetTransform(D3DTS_VIEW, &view);
    DumpDeviceState(folder.c_str());
    const std::vector<std::string> lines = FileLines("Matrices.txt");
    ASSERT_EQ(lines.size(), 11u * 5u);
    EXPECT_EQ(lines[0], "World:");
    EXPECT_EQ(lines[1], "1.000000 0.000000 0.000000 0.000000 ");
    EXPECT_EQ(lines[4], "5.000000 6.000000 7.000000 1.000000 ");
    EXPECT_EQ(lines[5], "View:");
    EXPECT_EQ(lines[7], "0.000000 3.000000 0.000000 0.000000 ");
    EXPECT_EQ(lines[10], "Projections:");
    EXPECT_EQ(lines[15], "Texture00:");
    EXPECT_EQ(lines[50], "Texture07:");
    EXPECT_EQ(lines[54], "0.000000 0.000000 0.000000 1.000000 ");
}

TEST_F(DumpTest, MaterialAndShadersAreWhatTheDeviceHolds) {
    D3DMATERIAL9 material = {};
    material.Ambient = {0.25f, 0.5f, 0.75f, 1.0f};
    material.Diffuse = {1.0f, 0.0f, 0.0f, 0.5f};
    material.Power = 8.0f;
    host.RealDevice()->SetMaterial(&material);
    const char source[] = "vs_1_1\ndcl_position v0\nmov oPos, v0\n";
    ComPtr<ID3DXBuffer> code;
    ASSERT_EQ(D3DXAssembleShader(source, sizeof(source) - 1, nullptr, nullptr, 0, &code, nullptr), S_OK);
    ComPtr<IDirect3DVertexShader9> shader;
    ASSERT_EQ(host.RealDevice()->CreateVertexShader(static_cast<const DWORD *>(code->GetBufferPointer()), &shader),
              S_OK);
    host.RealDevice()->SetVertexShader(shader.Get());
    DumpDeviceState(folder.c_str());
    const std::vector<std::string> lines = FileLines("Material.txt");
    const std::vector<std::string> expected = {
        "Ambient: R:0.250000 G:0.500000 B:0.750000 A:1.000000", "Diffuse: R:1.000000 G:0.000000 B:0.000000 A:0.500000",
        "Emissive: R:0.000000 G:0.000000 B:0.000000 A:0.000000",
        "Specular: R:0.000000 G:0.000000 B:0.000000 A:0.000000", "Power: 8.000000"};
    EXPECT_EQ(lines, expected);
    char address[32];
    std::snprintf(address, sizeof(address), "%0*llX", int(sizeof(void *) * 2),
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(shader.Get())));
    const std::vector<std::string> shaders = FileLines("Shaders.txt");
    ASSERT_EQ(shaders.size(), 2u);
    EXPECT_EQ(shaders[0], std::string("VertexShader: 0x") + address);
    host.RealDevice()->SetVertexShader(nullptr);
}

TEST_F(DumpTest, TexturesArePicturedUpToTheFirstEmptyStage) {
    IDirect3DDevice9 *device = host.RealDevice();
    ComPtr<IDirect3DTexture9> mipmapped;
    ASSERT_EQ(device->CreateTexture(8, 8, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &mipmapped, nullptr), S_OK);
    ComPtr<IDirect3DCubeTexture9> cube;
    ASSERT_EQ(device->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), S_OK);
    ComPtr<IDirect3DTexture9> beyond;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &beyond, nullptr), S_OK);
    device->SetTexture(0, mipmapped.Get());
    device->SetTexture(1, cube.Get());
    device->SetTexture(3, beyond.Get());
    DumpDeviceState(folder.c_str());
    for (const char *name : {"Texture_0_0.bmp", "Texture_0_1.bmp", "Texture_0_2.bmp", "Texture_1_PosX_0.bmp",
                             "Texture_1_NegX_0.bmp", "Texture_1_PosY_0.bmp", "Texture_1_NegY_0.bmp",
                             "Texture_1_PosZ_0.bmp", "Texture_1_NegZ_0.bmp"}) {
        const std::string picture = ReadBinary(folder + "\\" + name);
        EXPECT_EQ(picture.substr(0, 2), "BM") << name;
    }
    EXPECT_EQ(FilesInFolder(), 5 + 9);
    EXPECT_FALSE(FileExists(folder + "\\Texture_3_0.bmp"));
}

TEST_F(DumpTest, FormatCharactersInTheFolderAreNotFormatted) {
    folder = root + "\\dump%s%n%x";
    ComPtr<IDirect3DTexture9> texture;
    ASSERT_EQ(host.RealDevice()->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), S_OK);
    host.RealDevice()->SetTexture(0, texture.Get());
    DumpDeviceState(folder.c_str());
    EXPECT_TRUE(FileExists(folder + "\\RenderStates.txt"));
    EXPECT_TRUE(FileExists(folder + "\\Texture_0_0.bmp"));
    EXPECT_EQ(FilesInFolder(), 6);
}

TEST_F(DumpTest, AFolderThatCannotBeMadeGivesNoFilesAndNoLogLine) {
    folder = root + "\\missing\\dump";
    LogSince log;
    DumpDeviceState(folder.c_str());
    EXPECT_FALSE(FileExists(folder));
    EXPECT_EQ(log.Text(), "");
}

} // namespace
