#include "Engine/DeviceStateDump.h"

#include "Engine/RenderStateManager.h"
#include "foundation/Log.h"

#include <d3dx9.h>
#include <wrl/client.h>

#include <cstring>
#include <initializer_list>

using Microsoft::WRL::ComPtr;

namespace {

struct NamedValue {
    DWORD value;
    const char *name;
};

// RenderStates.txt in this order: by number, but DepthBias (195) right after 38.
const NamedValue RENDER_STATE_NAMES[] = {
    {7, "ZEnable"}, {8, "FillMode"}, {9, "ShadeMode"}, {14, "ZWriteEnable"}, {15, "AlphaTestEnable"},
    {16, "LastPixel"}, {19, "SrcBlend"}, {20, "DestBlend"}, {22, "CullMode"}, {23, "ZFunc"},
    {24, "AlphaRef"}, {25, "AlphaFunc"}, {26, "DitherEnable"}, {27, "AlphaBlendEnable"}, {28, "FogEnable"},
    {29, "SpecularEnable"}, {34, "FogColor"}, {35, "FogTableMode"}, {36, "FogStart"}, {37, "FogEnd"},
    {38, "FogDensity"}, {195, "DepthBias"}, {48, "RangeFogEnable"}, {52, "StencilEnable"},
    {53, "StencilFail"}, {54, "StencilZFail"}, {55, "StencilPass"}, {56, "StencilFunc"}, {57, "StencilRef"},
    {58, "StencilMask"}, {59, "StencilWriteMask"}, {60, "TextureFactor"}, {128, "Wrap0"}, {129, "Wrap1"},
    {130, "Wrap2"}, {131, "Wrap3"}, {132, "Wrap4"}, {133, "Wrap5"}, {134, "Wrap6"}, {135, "Wrap7"},
    {136, "Clipping"}, {137, "Lighting"}, {139, "Ambient"}, {140, "FogVertexMode"}, {141, "ColorVertex"},
    {142, "LocalViewer"}, {143, "NormalizeNormals"}, {145, "DiffuseMaterialSource"},
    {146, "SpecularMaterialSource"}, {147, "AmbientMaterialSource"}, {148, "EmissiveMaterialSource"},
    {151, "VertexBlend"}, {152, "ClipPlaneEnable"}, {154, "PointSize"}, {155, "PointSizeMin"},
    {156, "PointSpriteEnable"}, {157, "PointScaleEnable"}, {158, "PointScaleA"}, {159, "PointScaleB"},
    {160, "PointScaleC"}, {161, "MultisampleAntialias"}, {162, "MustisampleMask"}, {163, "PatchEdgeStyle"},
    {165, "DebugMonitorToken"}, {166, "PointSizeMax"}, {167, "IndexedVertexBlendEnable"},
    {168, "ColorWriteEnable"}, {170, "TweenFactor"}, {171, "BlendOp"},
};
const int RENDER_STATE_COUNT = int(sizeof(RENDER_STATE_NAMES) / sizeof(RENDER_STATE_NAMES[0]));

const NamedValue TEXTURE_STAGE_NAMES[] = {
    {1, "ColorOp"}, {2, "ColorArg1"}, {3, "ColorArg2"}, {4, "AlphaOp"}, {5, "AlphaArg1"}, {6, "AlphaArg2"},
    {7, "BumpenvMat00"}, {8, "BumpenvMat01"}, {9, "BumpenvMat10"}, {10, "BumpenvMat11"},
    {11, "TexcoordIndex"}, {22, "BumpenvScale"}, {23, "BumpenvLoffSet"}, {24, "TextureTransformFlags"},
    {26, "ColorArg0"}, {27, "AlphaArg0"}, {28, "ResultArg"},
};

const NamedValue SAMPLER_NAMES[] = {
    {1, "AddressU"}, {2, "AddressV"}, {3, "AddressW"}, {4, "BorderColor"}, {5, "MagFilter"},
    {6, "MinFilter"}, {7, "MipFilter"}, {8, "MipMapLodBias"}, {9, "MaxMipLevel"}, {10, "MaxAnisotropy"},
};

const NamedValue TRANSFORM_NAMES[] = {
    {2, "View"}, {3, "Projection"}, {16, "Texture0"}, {17, "Texture1"}, {18, "Texture2"}, {19, "Texture3"},
    {20, "Texture4"}, {21, "Texture5"}, {22, "Texture6"}, {23, "Texture7"}, {256, "World"},
    {257, "World1"}, {258, "World2"}, {259, "World3"},
};

const NamedValue BLEND_VALUES[] = {
    {1, "Zero"}, {2, "One"}, {3, "SrcColor"}, {4, "InvSrcColor"}, {5, "SrcAlpha"}, {6, "InvSrcAlpha"},
    {7, "DestAlpha"}, {8, "InvDestAlpha"}, {9, "DestColor"}, {10, "InvDestColor"}, {11, "SrcAlphaSat"},
    {12, "BothSrcAlpha"}, {13, "BothInvSrcAlpha"},
};
const NamedValue COMPARE_VALUES[] = {
    {1, "Never"}, {2, "Less"}, {3, "Equal"}, {4, "LessEqual"},
    {5, "Greater"}, {6, "NotEqual"}, {7, "GreaterEqual"}, {8, "Always"},
};
const NamedValue FILL_VALUES[] = {{1, "Point"}, {2, "WireFrame"}, {3, "Solid"}};
const NamedValue SHADE_VALUES[] = {{1, "Flat"}, {2, "Gouraud"}, {3, "Phong"}};
const NamedValue CULL_VALUES[] = {{1, "None"}, {2, "Front"}, {3, "Back"}};
const NamedValue FOG_VALUES[] = {{0, "None"}, {1, "Exp"}, {2, "Exp2"}, {3, "Linear"}};
const NamedValue STENCIL_VALUES[] = {
    {1, "Keep"}, {2, "Zero"}, {3, "Replace"}, {4, "IncrSat"}, {5, "DecrSat"}, {6, "Invert"}, {7, "Incr"}, {8, "Decr"},
};
const NamedValue MATERIAL_SOURCE_VALUES[] = {{0, "Material"}, {1, "Diffuse"}, {2, "Specular"}};
const NamedValue VERTEX_BLEND_VALUES[] = {
    {0, "Disable"}, {1, "1Weights"}, {2, "2Weights"}, {3, "3Weights"}, {255, "Tweening"}, {256, "0Weights"},
};
const NamedValue PATCH_EDGE_VALUES[] = {{0, "Discrete"}, {1, "Continuous"}};
const NamedValue BLEND_OP_VALUES[] = {{1, "Add"}, {2, "Subtract"}, {3, "RevSubtract"}, {4, "Min"}, {5, "Max"}};

const NamedValue TEXTURE_OP_VALUES[] = {
    {1, "Disable"}, {2, "SelectArg1"}, {3, "SelectArg2"}, {4, "Modulate"}, {5, "Modulate2x"},
    {6, "Modulate4x"}, {7, "Add"}, {8, "AddSigned"}, {9, "AddSigned2x"}, {10, "Subtract"}, {11, "AddSmooth"},
    {12, "BlendDiffuseAlpha"}, {13, "BlendTextureAlpha"}, {14, "BlendFactorAlpha"},
    {15, "BlendTextureAlphaPM"}, {16, "BlendCurrentAlpha"}, {17, "Premodulate"},
    {18, "ModulateAlpha_AddColor"}, {19, "ModulateAlpha_AddAlpha"}, {20, "ModulateInvAlpha_AddColor"},
    {21, "ModulateInvColor_AddAlpha"}, {22, "BumpenvMap"}, {23, "BumpenvMapLuminance"}, {24, "DotProduct3"},
    {25, "MultiplyAdd"}, {26, "Lerp"},
};
const NamedValue TEXTURE_ARGUMENT_VALUES[] = {
    {0, "Diffuse"}, {1, "Current"}, {2, "Texture"}, {3, "TFactor"}, {4, "Specular"}, {5, "Temp"},
    {15, "SelectMask"}, {16, "Complement"}, {32, "AlphaReplicate"},
};
const NamedValue TEXTURE_TRANSFORM_VALUES[] = {
    {0, "Disable"}, {1, "Count1"}, {2, "Count2"}, {3, "Count3"}, {4, "Count4"}, {256, "Projected"},
};

const NamedValue ADDRESS_VALUES[] = {{1, "Wrap"}, {2, "Mirror"}, {3, "Clamp"}, {4, "Border"}, {5, "MirrorOnce"}};
const NamedValue FILTER_VALUES[] = {{0, "None"}, {1, "Point"}, {2, "Linear"}, {3, "Anisotropic"}};

template <size_t N>
const char *Lookup(const NamedValue (&table)[N], DWORD value) {
    for (const NamedValue &entry : table) {
        if (entry.value == value)
            return entry.name;
    }
    return nullptr;
}

template <size_t N>
std::string TextOrEmpty(const NamedValue (&table)[N], DWORD value) {
    const char *name = Lookup(table, value);
    return name ? name : "";
}

std::string Undefined(DWORD number) {
    return FormatString("Undefined: %u", unsigned(number));
}

std::string Hexadecimal(DWORD value) {
    return FormatString("0x%08x", unsigned(value));
}

std::string FloatBits(DWORD value) {
    float number;
    std::memcpy(&number, &value, sizeof(number));
    return FormatString("%f", double(number));
}

bool IsOneOf(DWORD value, std::initializer_list<DWORD> values) {
    for (DWORD candidate : values) {
        if (candidate == value)
            return true;
    }
    return false;
}

// Opened for writing in text mode, closed at the end of the scope; null when the
// file cannot be created.
class TextFile {
public:
    explicit TextFile(const std::string &path) : m_file(std::fopen(path.c_str(), "wt")) {}
    ~TextFile() {
        if (m_file)
            std::fclose(m_file);
    }
    FILE *Get() const { return m_file; }

private:
    TextFile(const TextFile &) = delete;
    TextFile &operator=(const TextFile &) = delete;

    FILE *m_file;
};

IDirect3DDevice9 *DumpDevice() {
    return RenderStateManager::Instance()->GetDevice();
}

// The pointer as hexadecimal digits of the pointer's full width.
std::string PointerText(const void *pointer) {
    return FormatString("%0*llX", int(sizeof(void *) * 2),
                        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
}

void WriteColor(FILE *file, const char *label, const D3DCOLORVALUE &color) {
    std::fprintf(file, "%s: R:%f G:%f B:%f A:%f\n", label, double(color.r), double(color.g), double(color.b),
                 double(color.a));
}

std::string InFolder(const char *folder, const std::string &name) {
    return std::string(folder) + "\\" + name;
}

} // namespace

int DumpedRenderStateCount() {
    return RENDER_STATE_COUNT;
}

D3DRENDERSTATETYPE DumpedRenderState(int index) {
    return D3DRENDERSTATETYPE(index >= 0 && index < RENDER_STATE_COUNT ? RENDER_STATE_NAMES[index].value : 0);
}

std::string RenderStateName(DWORD state) {
    const char *name = Lookup(RENDER_STATE_NAMES, state);
    return name ? name : Undefined(state);
}

std::string RenderStateValueText(DWORD state, DWORD value) {
    if (IsOneOf(state, {7, 14, 15, 16, 26, 27, 28, 29, 48, 52, 136, 137, 141, 142, 143, 152, 156, 157, 161, 165,
                        167, 168}))
        return value != 0 ? "True" : "False";
    if (IsOneOf(state, {24, 34, 57, 58, 59, 60, 128, 129, 130, 131, 132, 133, 134, 135, 139, 162, 195}))
        return Hexadecimal(value);
    if (IsOneOf(state, {36, 37, 38, 154, 155, 158, 159, 160, 166, 170}))
        return FloatBits(value);
    switch (state) {
    case 8:
        return TextOrEmpty(FILL_VALUES, value);
    case 9:
        return TextOrEmpty(SHADE_VALUES, value);
    case 19:
    case 20:
        return TextOrEmpty(BLEND_VALUES, value);
    case 22:
        return TextOrEmpty(CULL_VALUES, value);
    case 23:
    case 25:
    case 56:
        return TextOrEmpty(COMPARE_VALUES, value);
    case 35:
    case 140:
        return TextOrEmpty(FOG_VALUES, value);
    case 53:
    case 54:
    case 55:
        return TextOrEmpty(STENCIL_VALUES, value);
    case 145:
    case 146:
    case 147:
    case 148:
        return TextOrEmpty(MATERIAL_SOURCE_VALUES, value);
    case 151:
        return TextOrEmpty(VERTEX_BLEND_VALUES, value);
    case 163:
        return TextOrEmpty(PATCH_EDGE_VALUES, value);
    case 171:
        return TextOrEmpty(BLEND_OP_VALUES, value);
    default:
        return Undefined(state);
    }
}

std::string TextureStageStateName(DWORD type) {
    const char *name = Lookup(TEXTURE_STAGE_NAMES, type);
    return name ? name : Undefined(type);
}

std::string TextureStageStateValueText(DWORD type, DWORD value) {
    if (IsOneOf(type, {1, 4}))
        return TextOrEmpty(TEXTURE_OP_VALUES, value);
    if (IsOneOf(type, {2, 3, 5, 6, 26, 27, 28}))
        return TextOrEmpty(TEXTURE_ARGUMENT_VALUES, value);
    if (IsOneOf(type, {7, 8, 9, 10, 22, 23}))
        return FloatBits(value);
    if (type == 11)
        return Hexadecimal(value);
    if (type == 24)
        return TextOrEmpty(TEXTURE_TRANSFORM_VALUES, value);
    return Undefined(type);
}

std::string SamplerStateName(DWORD type) {
    const char *name = Lookup(SAMPLER_NAMES, type);
    return name ? name : Undefined(type);
}

std::string SamplerStateValueText(DWORD type, DWORD value) {
    if (IsOneOf(type, {1, 2, 3}))
        return TextOrEmpty(ADDRESS_VALUES, value);
    if (IsOneOf(type, {4, 9, 10}))
        return Hexadecimal(value);
    if (IsOneOf(type, {5, 6, 7}))
        return TextOrEmpty(FILTER_VALUES, value);
    if (type == 8)
        return FloatBits(value);
    return Undefined(type);
}

std::string TransformStateName(DWORD kind) {
    const char *name = Lookup(TRANSFORM_NAMES, kind);
    return name ? name : "Undefined";
}

DWORD GetDeviceRenderState(IDirect3DDevice9 *device, D3DRENDERSTATETYPE state) {
    DWORD value = 0;
    device->GetRenderState(state, &value);
    return value;
}

DWORD GetDeviceTextureStageState(IDirect3DDevice9 *device, DWORD stage, D3DTEXTURESTAGESTATETYPE type) {
    DWORD value = 0;
    device->GetTextureStageState(stage, type, &value);
    return value;
}

std::string DeviceRenderStateText(IDirect3DDevice9 *device, D3DRENDERSTATETYPE state) {
    return RenderStateValueText(state, GetDeviceRenderState(device, state));
}

std::string DeviceTextureStageStateText(IDirect3DDevice9 *device, DWORD stage, D3DTEXTURESTAGESTATETYPE type) {
    return TextureStageStateValueText(type, GetDeviceTextureStageState(device, stage, type));
}

void WriteMatrix(FILE *file, const D3DMATRIX &matrix) {
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column)
            std::fprintf(file, "%f ", double(matrix.m[row][column]));
        std::fprintf(file, "\n");
    }
}

std::string MatrixToText(const D3DMATRIX &matrix) {
    std::string text;
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            text += FormatString("%f", double(matrix.m[row][column]));
            text += column < 3 ? ", " : "\n";
        }
    }
    return text;
}

void SaveSurfaceAsBmp(const char *fileName, IDirect3DSurface9 *surface) {
    D3DXSaveSurfaceToFileA(fileName, D3DXIFF_BMP, surface, nullptr, nullptr);
}

void DumpRenderStates(const char *path) {
    TextFile file(path);
    IDirect3DDevice9 *device = DumpDevice();
    if (!file.Get() || !device)
        return;
    for (const NamedValue &state : RENDER_STATE_NAMES)
        std::fprintf(file.Get(), "%s = %s\n", state.name,
                     DeviceRenderStateText(device, D3DRENDERSTATETYPE(state.value)).c_str());
}

void DumpTextureStageStates(const char *path) {
    TextFile file(path);
    IDirect3DDevice9 *device = DumpDevice();
    if (!file.Get() || !device)
        return;
    for (DWORD stage = 0; stage < DWORD(RenderStateManager::TEXTURE_STAGES); ++stage) {
        std::fprintf(file.Get(), "Stage: %u\n", unsigned(stage));
        for (const NamedValue &type : TEXTURE_STAGE_NAMES)
            std::fprintf(file.Get(), "\t%s = %s\n", type.name,
                         DeviceTextureStageStateText(device, stage, D3DTEXTURESTAGESTATETYPE(type.value)).c_str());
    }
}

void DumpMatrices(const char *path) {
    TextFile file(path);
    if (!file.Get())
        return;
    RenderStateManager *manager = RenderStateManager::Instance();
    std::fprintf(file.Get(), "World:\n");
    WriteMatrix(file.Get(), *manager->GetTransform(D3DTS_WORLD));
    std::fprintf(file.Get(), "View:\n");
    WriteMatrix(file.Get(), *manager->GetTransform(D3DTS_VIEW));
    std::fprintf(file.Get(), "Projections:\n");
    WriteMatrix(file.Get(), *manager->GetTransform(D3DTS_PROJECTION));
    for (int i = 0; i < 8; ++i) {
        std::fprintf(file.Get(), "Texture%02i:\n", i);
        WriteMatrix(file.Get(), *manager->GetTransform(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + i)));
    }
}

void DumpMaterial(const char *path) {
    TextFile file(path);
    IDirect3DDevice9 *device = DumpDevice();
    if (!file.Get() || !device)
        return;
    D3DMATERIAL9 material;
    std::memset(&material, 0, sizeof(material));
    device->GetMaterial(&material);
    WriteColor(file.Get(), "Ambient", material.Ambient);
    WriteColor(file.Get(), "Diffuse", material.Diffuse);
    WriteColor(file.Get(), "Emissive", material.Emissive);
    WriteColor(file.Get(), "Specular", material.Specular);
    std::fprintf(file.Get(), "Power: %f\n", double(material.Power));
}

void DumpShaders(const char *path) {
    TextFile file(path);
    IDirect3DDevice9 *device = DumpDevice();
    if (!file.Get() || !device)
        return;
    ComPtr<IDirect3DVertexShader9> vertexShader;
    ComPtr<IDirect3DPixelShader9> pixelShader;
    device->GetVertexShader(&vertexShader);
    device->GetPixelShader(&pixelShader);
    std::fprintf(file.Get(), "VertexShader: 0x%s\n", PointerText(vertexShader.Get()).c_str());
    std::fprintf(file.Get(), "PixelShader: 0x%s\n", PointerText(pixelShader.Get()).c_str());
}

void DumpTextures(const char *folder) {
    static const char *const FACE_NAMES[6] = {"PosX", "NegX", "PosY", "NegY", "PosZ", "NegZ"};
    IDirect3DDevice9 *device = DumpDevice();
    if (!device)
        return;
    for (DWORD stage = 0; stage < DWORD(RenderStateManager::TEXTURE_STAGES); ++stage) {
        ComPtr<IDirect3DBaseTexture9> texture;
        if (FAILED(device->GetTexture(stage, &texture)) || !texture)
            return;
        ComPtr<IDirect3DTexture9> texture2d;
        ComPtr<IDirect3DCubeTexture9> cube;
        if (texture->GetType() == D3DRTYPE_TEXTURE && SUCCEEDED(texture.As(&texture2d))) {
            for (DWORD level = 0; level < texture2d->GetLevelCount(); ++level) {
                ComPtr<IDirect3DSurface9> surface;
                if (SUCCEEDED(texture2d->GetSurfaceLevel(level, &surface))) {
                    const std::string name = FormatString("Texture_%u_%u.bmp", unsigned(stage), unsigned(level));
                    SaveSurfaceAsBmp(InFolder(folder, name).c_str(), surface.Get());
                }
            }
        } else if (texture->GetType() == D3DRTYPE_CUBETEXTURE && SUCCEEDED(texture.As(&cube))) {
            for (DWORD level = 0; level < cube->GetLevelCount(); ++level) {
                for (int face = 0; face < 6; ++face) {
                    ComPtr<IDirect3DSurface9> surface;
                    if (SUCCEEDED(cube->GetCubeMapSurface(D3DCUBEMAP_FACES(face), level, &surface))) {
                        const std::string name = FormatString("Texture_%u_%s_%u.bmp", unsigned(stage),
                                                              FACE_NAMES[face], unsigned(level));
                        SaveSurfaceAsBmp(InFolder(folder, name).c_str(), surface.Get());
                    }
                }
            }
        }
    }
}

void DumpDeviceState(const char *folder) {
    CreateDirectoryA(folder, nullptr);
    DumpRenderStates(InFolder(folder, "RenderStates.txt").c_str());
    DumpTextureStageStates(InFolder(folder, "TextureStageStates.txt").c_str());
    DumpMatrices(InFolder(folder, "Matrices.txt").c_str());
    DumpTextures(folder);
    DumpMaterial(InFolder(folder, "Material.txt").c_str());
    DumpShaders(InFolder(folder, "Shaders.txt").c_str());
}
