#include "player/PlayerGraphics.h"

#include "player/DisplayTable.h"
#include "player/MovieLayout.h"
#include "player/PlayerApp.h"
#include "player/PlayerFiles.h"
#include "player/PlayerText.h"

#include <d3dx9.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

ComPtr<IDirect3DVertexBuffer9> quadVertices;
ComPtr<IDirect3DIndexBuffer9> quadIndices;
bool quadBuffersTried = false;

const DWORD kQuadFvf = D3DFVF_XYZRHW | D3DFVF_TEX1;

bool FileExistsByFind(const std::string &path) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(path.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    FindClose(find);
    return true;
}

std::string PicturesFolder() {
    char folder[MAX_PATH] = {};
    if (SHGetSpecialFolderPathA(nullptr, folder, CSIDL_MYPICTURES, FALSE))
        return std::string(folder) + "\\";
    return "C:\\";
}

bool ReadWholeFile(const char *name, std::vector<unsigned char> &bytes) {
    FILE *file = std::fopen(name, "rb");
    if (!file)
        return false;
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(file);
    return true;
}

void CreateQuadBuffers(IDirect3DDevice9 *device) {
    quadBuffersTried = true;
    device->CreateVertexBuffer(4 * sizeof(QuadVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, kQuadFvf,
                               D3DPOOL_DEFAULT, &quadVertices, nullptr);
    if (SUCCEEDED(device->CreateIndexBuffer(sizeof(QUAD_INDICES), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16,
                                            D3DPOOL_DEFAULT, &quadIndices, nullptr))) {
        void *data = nullptr;
        if (SUCCEEDED(quadIndices->Lock(0, 0, &data, 0))) {
            std::memcpy(data, QUAD_INDICES, sizeof(QUAD_INDICES));
            quadIndices->Unlock();
        }
    }
}

} // namespace

void CreateBlackWindows() {
    std::vector<RECT> rects;
    for (const DesktopDisplay &display : EnumDesktopDisplays())
        rects.push_back(display.rect);
    if (rects.size() < 2)
        return;

    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = g_instance;
    windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = HBRUSH(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = "Black Window";
    RegisterClassA(&windowClass);   // an earlier registration is fine
    for (size_t i = 1; i < rects.size(); ++i) {
        const RECT &r = rects[i];
        CreateWindowExA(WS_EX_TOPMOST, "Black Window", "", WS_POPUP | WS_VISIBLE, r.left, r.top,
                        r.right - r.left, r.bottom - r.top, nullptr, nullptr, g_instance, nullptr);
    }
}

int Screenshot(IDirect3DDevice9 *device, const std::string &title) {
    if (!device)
        throw std::invalid_argument("Function \"Screenshot\": LPDIRECT3DDEVICE9 lpDevice is NULL.");
    const std::string fileName = FindScreenshotFileName(PicturesFolder(), title, FileExistsByFind);

    const char *surfaceFailed = "Function \"Screenshot\": IDirect3DDevice8::CreateOffscreenPlainSurface failed.";
    D3DDISPLAYMODE mode = {};
    {
        ComPtr<IDirect3D9> d3d;
        if (FAILED(device->GetDirect3D(&d3d)) || FAILED(d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode)))
            throw std::runtime_error(surfaceFailed);
    }
    ComPtr<IDirect3DSurface9> surface;
    if (FAILED(device->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8,
                                                   D3DPOOL_SCRATCH, &surface, nullptr)))
        throw std::runtime_error(surfaceFailed);
    if (FAILED(device->GetFrontBufferData(0, surface.Get())))
        throw std::runtime_error("Function \"Screenshot\": IDirect3DDevice8::GetFrontBuffer failed.");
    if (FAILED(D3DXSaveSurfaceToFileA(fileName.c_str(), D3DXIFF_BMP, surface.Get(), nullptr, nullptr)))
        throw std::runtime_error(FormatText("Function \"Screenshot\": The file \"%s\" could not be created.",
                                            fileName.c_str()));
    return 0;
}

void DrawTexturedQuad(IDirect3DDevice9 *device, int x, int y, int width, int height,
                      IDirect3DTexture9 *texture) {
    if (!device)
        return;
    if (!quadBuffersTried)
        CreateQuadBuffers(device);
    if (!quadVertices || !quadIndices)
        return;

    QuadVertex vertices[4];
    FillQuadVertices(x, y, width, height, vertices);
    void *data = nullptr;
    if (FAILED(quadVertices->Lock(0, sizeof(vertices), &data, D3DLOCK_DISCARD)))
        return;
    std::memcpy(data, vertices, sizeof(vertices));
    quadVertices->Unlock();

    device->SetStreamSource(0, quadVertices.Get(), 0, sizeof(QuadVertex));
    device->SetIndices(quadIndices.Get());
    device->SetFVF(kQuadFvf);
    device->SetVertexShader(nullptr);
    device->SetTexture(0, texture);
    device->SetTexture(1, nullptr);
    device->SetTexture(2, nullptr);

    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    for (DWORD stage = 1; stage <= 2; ++stage) {
        device->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        device->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }

    device->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    device->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->SetRenderState(D3DRS_COLORVERTEX, FALSE);
    device->SetRenderState(D3DRS_AMBIENT, 0xFFFFFFFF);

    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2);
}

void ReleaseQuadBuffers() {
    quadVertices.Reset();
    quadIndices.Reset();
    quadBuffersTried = false;
}

bool FindPlayerResource(const char *name, const void *&bytes, DWORD &size) {
    HRSRC resource = FindResourceA(g_instance, name, MAKEINTRESOURCEA(10));   // RT_RCDATA
    if (!resource)
        return false;
    HGLOBAL loaded = LoadResource(g_instance, resource);
    const void *locked = loaded ? LockResource(loaded) : nullptr;
    if (!locked)
        return false;
    bytes = locked;
    size = SizeofResource(g_instance, resource);
    return true;
}

bool FindBuildHash(std::string &text) {
    static bool read = false;
    static bool found = false;
    static std::string buildHash;
    if (!read) {
        read = true;
        const void *bytes = nullptr;
        DWORD size = 0;
        if (FindPlayerResource("BUILDHASH", bytes, size)) {
            const char *chars = static_cast<const char *>(bytes);
            buildHash.assign(chars, strnlen(chars, size));
            found = true;
        }
    }
    text = buildHash;
    return found;
}

std::string GetBuildHash() {
    std::string text;
    FindBuildHash(text);
    return text;
}

IDirect3DTexture9 *LoadTextureFromFileOrResource(IDirect3DDevice9 *device, const char *name) {
    if (!device)
        return nullptr;
    std::vector<unsigned char> fileBytes;
    const void *bytes = nullptr;
    DWORD size = 0;
    if (ReadWholeFile(name, fileBytes)) {
        bytes = fileBytes.data();
        size = DWORD(fileBytes.size());
    } else if (!FindPlayerResource(name, bytes, size)) {
        return nullptr;
    }
    IDirect3DTexture9 *texture = nullptr;
    if (FAILED(D3DXCreateTextureFromFileInMemoryEx(device, bytes, size, D3DX_DEFAULT, D3DX_DEFAULT, 1, 0,
                                                   D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT,
                                                   D3DX_DEFAULT, 0, nullptr, nullptr, &texture)))
        return nullptr;
    return texture;
}
