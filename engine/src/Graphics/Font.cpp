#include "Engine/Font.h"

#include "Engine/DXUtil.h"
#include "Engine/ImageSize.h"
#include "Engine/PackedColor.h"
#include "Engine/RenderStateManager.h"
#include "ScreenStates.h"
#include "foundation/ComReference.h"
#include "foundation/Log.h"
#include "foundation/LogLineBudget.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

const DWORD DYNAMIC_WRITE_ONLY = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;


// The two pooled buffers of DrawRect, made on its first call and kept for the run.
struct RectBuffers {
    std::shared_ptr<CManagedVertexBuffer> vertices;
    std::shared_ptr<CManagedIndexBuffer> indices;
};

RectBuffers &GetRectBuffers() {
    static RectBuffers buffers;
    // Kept for the program's life; made again when a new buffer manager replaced their pool.
    if (!buffers.vertices || !buffers.vertices->GetBufferInfo() || !buffers.indices->GetBufferInfo()) {
        buffers.vertices = CVertexBufferManager::Instance()->CreateBuffer(4 * sizeof(ScreenColorVertex), ScreenColorVertex::FVF,
                                                                          DYNAMIC_WRITE_ONLY, D3DPOOL_DEFAULT,
                                                                          false, "Font::DrawRect");
        buffers.indices = CIndexBufferManager::Instance()->CreateBuffer(6 * sizeof(WORD), D3DFMT_INDEX16,
                                                                        D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
                                                                        "Font::DrawRect");
        const WORD quad[6] = {0, 1, 2, 1, 3, 2};
        if (WORD *indices = reinterpret_cast<WORD *>(buffers.indices->Lock(true)))
            memcpy(indices, quad, sizeof(quad));
    }
    return buffers;
}

} // namespace

Font::Font()
    : m_color{1, 1, 1, 1}, m_backgroundColor{0, 0, 0, 0}, m_scale(1), m_device(nullptr), m_height(0) {}

Font::~Font() {}

void Font::CreateBuffers() {
    m_vertexBuffer = CVertexBufferManager::Instance()->CreateBuffer(4 * MAX_CHARACTERS * sizeof(Vertex), Vertex::FVF,
                                                                    DYNAMIC_WRITE_ONLY, D3DPOOL_DEFAULT, true, "Font");
    m_indexBuffer = CIndexBufferManager::Instance()->CreateBuffer(6 * MAX_CHARACTERS * sizeof(WORD), D3DFMT_INDEX16,
                                                                  D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true, "Font");
}

void Font::FillBuffers() {
    if (Vertex *vertices = reinterpret_cast<Vertex *>(m_vertexBuffer->Lock(true)))
        for (int i = 0; i < 4 * MAX_CHARACTERS; ++i)
            vertices[i] = {0, 0, 0, 1, GetTextColor(), 0, 0};
    if (WORD *indices = reinterpret_cast<WORD *>(m_indexBuffer->Lock(true))) {
        for (int k = 0; k < MAX_CHARACTERS; ++k) {
            const WORD first = WORD(4 * k);
            const WORD quad[6] = {first, WORD(first + 1), WORD(first + 2), WORD(first + 1), WORD(first + 3),
                                  WORD(first + 2)};
            memcpy(indices + 6 * k, quad, sizeof(quad));
        }
    }
}

// The descriptor is read before the texture is made: the image must have the size
// it declares, read from the image's header before D3DX decodes the image, and
// without a descriptor, or with one that declares no size, the image is not decoded
// at all (one line). A missing image is reported before a missing descriptor.
HRESULT Font::CreateFromResource(IDirect3DDevice9 *device, int descriptorId, int textureId) {
    CLogLineBudget budget("font resources #" + std::to_string(descriptorId) + " and #" + std::to_string(textureId));
    m_device = device;
    CreateBuffers();
    UINT textSize = 0, imageSize = 0;
    const char *text =
        static_cast<const char *>(DXUtil::FindDataResource(nullptr, MAKEINTRESOURCEA(descriptorId), textSize));
    std::unique_ptr<FontDescriptor> descriptor(new FontDescriptor());
    if (text)
        descriptor->Read(text, textSize);

    const void *image = DXUtil::FindDataResource(nullptr, MAKEINTRESOURCEA(textureId), imageSize);
    if (!image)
        return D3DXERR_INVALIDDATA;   // as D3DX answers for a missing resource
    if (!text) {
        LogPrintf(GlobalLog, "FAILED to load font image #%d: its descriptor resource #%d is missing\n", textureId,
                  descriptorId);
        return E_FAIL;
    }
    const HRESULT hr = CreateTexture(image, imageSize, "#" + std::to_string(textureId), *descriptor);
    if (FAILED(hr))
        return hr;
    m_descriptor = *descriptor;
    m_height = m_descriptor.height;
    FillBuffers();
    return S_OK;
}

HRESULT Font::CreateFromFile(IDirect3DDevice9 *device, const char *baseName) {
    const std::string base(baseName);
    CLogLineBudget budget("font " + base);
    m_device = device;
    CreateBuffers();
    std::vector<unsigned char> text, image;
    const bool described = DXUtil::ReadWholeFile((base + ".fnt").c_str(), text);
    std::unique_ptr<FontDescriptor> descriptor(new FontDescriptor());
    if (described)
        descriptor->Read(reinterpret_cast<const char *>(text.data()), text.size());

    const std::string imageName = base + ".tga";
    if (!DXUtil::ReadWholeFile(imageName.c_str(), image))
        return D3DXERR_INVALIDDATA;   // as D3DX answers for a missing file
    if (!described) {
        LogPrintf(GlobalLog, "FAILED to load font image %s: its descriptor %s.fnt is missing\n", imageName.c_str(),
                  base.c_str());
        return E_FAIL;
    }
    const HRESULT hr = CreateTexture(image.data(), UINT(image.size()), imageName, *descriptor);
    if (FAILED(hr))
        return hr;
    m_descriptor = *descriptor;
    m_height = m_descriptor.height;
    FillBuffers();
    return S_OK;
}

HRESULT Font::CreateTexture(const void *image, UINT size, const std::string &imageName,
                            const FontDescriptor &descriptor) {
    // A descriptor without its "common" line declares no size (and has no glyphs).
    if (descriptor.textureWidth == 0 || descriptor.textureHeight == 0) {
        LogPrintf(GlobalLog, "FAILED to load font image %s: its descriptor declares no texture size\n",
                  imageName.c_str());
        return RenderStateManager::IMAGE_REFUSED;
    }
    std::string found;
    if (!IsImageOfSize(static_cast<const unsigned char *>(image), size, descriptor.textureWidth,
                       descriptor.textureHeight, found)) {
        LogPrintf(GlobalLog, "FAILED to load font image %s: it is %s, not the %ux%u texture its descriptor declares\n",
                  imageName.c_str(), found.c_str(), descriptor.textureWidth, descriptor.textureHeight);
        return RenderStateManager::IMAGE_REFUSED;
    }
    IDirect3DTexture9 *texture = nullptr;
    const HRESULT hr = RenderStateManager::Instance()->D3DXCreateTextureFromFileInMemoryEx(
        image, size, D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT,
        0, nullptr, nullptr, &texture, imageName.c_str());
    if (FAILED(hr))
        return hr;
    AdoptReference(m_texture, texture);
    return S_OK;
}

D3DCOLOR Font::GetTextColor() const {
    return PackColor(m_color[0], m_color[1], m_color[2], m_color[3]);
}

void Font::SetColor(float red, float green, float blue, float alpha) {
    m_color[0] = red;
    m_color[1] = green;
    m_color[2] = blue;
    m_color[3] = alpha;
}

void Font::SetBackgroundColor(D3DCOLOR color) {
    m_backgroundColor[0] = float((color >> 16) & 0xFF) / 255.0f;
    m_backgroundColor[1] = float((color >> 8) & 0xFF) / 255.0f;
    m_backgroundColor[2] = float(color & 0xFF) / 255.0f;
    m_backgroundColor[3] = float(color >> 24) / 255.0f;
}

void Font::SetHeight(float height) {
    m_height = height;
    if (m_descriptor.base > 0)
        m_scale = height / float(m_descriptor.base);
}

unsigned Font::MeasureText(const char *text) const {
    int sum = 0;
    for (const char *p = text; p && *p; ++p)
        sum = int(float(sum) + m_descriptor.glyphs[static_cast<unsigned char>(*p)].advance);
    return unsigned(float(sum) * m_scale);
}

void Font::DrawAlignedText(unsigned x, unsigned y, float horizontal, float vertical, const char *text) {
    const float width = float(MeasureText(text));
    DrawText(unsigned(float(x) - width * horizontal), unsigned(float(y) - m_height * vertical), text);
}

void Font::DrawText(unsigned x, unsigned y, const char *text) {
    if (!text || !m_device || !m_vertexBuffer)
        return;
    if (m_backgroundColor[3] > 0.000001f)
        DrawRect(m_device, int(x) - 2, int(y) - 1, int(x + MeasureText(text) + 2), int(float(y) + m_height + 1),
                 m_backgroundColor[0], m_backgroundColor[1], m_backgroundColor[2], m_backgroundColor[3]);

    Vertex *vertices = reinterpret_cast<Vertex *>(m_vertexBuffer->Lock(true));
    if (!vertices)
        return;
    const D3DCOLOR color = GetTextColor();
    const float top = float(y);
    float pen = float(x);
    int count = 0;
    for (const char *p = text; *p && count < MAX_CHARACTERS; ++p, ++count) {
        const FontDescriptorGlyph &g = m_descriptor.glyphs[static_cast<unsigned char>(*p)];
        const float left = pen + g.xOffset * m_scale;
        const float right = pen + (g.xOffset + g.width) * m_scale;
        const float glyphTop = top + g.yOffset * m_scale;
        const float glyphBottom = top + (g.yOffset + g.height) * m_scale;
        Vertex *quad = vertices + 4 * count;
        quad[0] = {left, glyphTop, 0, 1, color, g.u, g.v};
        quad[1] = {right, glyphTop, 0, 1, color, g.u + g.du, g.v};
        quad[2] = {left, glyphBottom, 0, 1, color, g.u, g.v + g.dv};
        quad[3] = {right, glyphBottom, 0, 1, color, g.u + g.du, g.v + g.dv};
        pen += g.advance * m_scale;
    }
    if (count == 0)
        return;

    RenderStateManager *rsm = RenderStateManager::Instance();
    rsm->PushStates();
    m_vertexBuffer->Prepare();
    m_indexBuffer->Prepare();
    m_device->SetStreamSource(0, m_vertexBuffer->GetBuffer(), m_vertexBuffer->GetOffset(), sizeof(Vertex));
    m_device->SetIndices(m_indexBuffer->GetBuffer());
    m_device->SetVertexShader(nullptr);
    m_device->SetFVF(Vertex::FVF);
    m_device->SetTexture(0, m_texture.Get());
    m_device->SetTexture(1, nullptr);
    m_device->SetTexture(2, nullptr);
    rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    rsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    rsm->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    DisableTextureStages(rsm, 1, 2);
    rsm->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    rsm->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    rsm->SetRenderState(D3DRS_ALPHAREF, 0);
    rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    rsm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    rsm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    rsm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    rsm->SetRenderState(D3DRS_ZENABLE, FALSE);
    rsm->SetRenderState(D3DRS_FOGENABLE, FALSE);
    rsm->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, UINT(4 * count), m_indexBuffer->GetOffset() / 2,
                                   UINT(2 * count));
    rsm->PopStates();
}

void Font::DrawRect(IDirect3DDevice9 *device, int left, int top, int right, int bottom, float red, float green,
                    float blue, float alpha) {
    RenderStateManager *rsm = RenderStateManager::Instance();
    if (!device)
        device = rsm->GetDevice();
    if (!device)
        return;
    RectBuffers &buffers = GetRectBuffers();
    const D3DCOLOR color = PackColor(red, green, blue, alpha);
    if (ScreenColorVertex *vertices = reinterpret_cast<ScreenColorVertex *>(buffers.vertices->Lock(true))) {
        vertices[0] = {float(left), float(top), 0, 1, color};
        vertices[1] = {float(right), float(top), 0, 1, color};
        vertices[2] = {float(left), float(bottom), 0, 1, color};
        vertices[3] = {float(right), float(bottom), 0, 1, color};
    }

    rsm->PushStates();
    buffers.vertices->Prepare();
    buffers.indices->Prepare();
    device->SetStreamSource(0, buffers.vertices->GetBuffer(), buffers.vertices->GetOffset(), sizeof(ScreenColorVertex));
    device->SetIndices(buffers.indices->GetBuffer());
    device->SetVertexShader(nullptr);
    device->SetFVF(ScreenColorVertex::FVF);
    for (DWORD stage = 0; stage <= 2; ++stage)
        device->SetTexture(stage, nullptr);
    rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    rsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    DisableTextureStages(rsm, 1, 2);
    SetBlendedScreenStates(rsm);
    rsm->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, buffers.indices->GetOffset() / 2, 2);
    rsm->PopStates();
}
