#include "Engine/CachedText.h"

#include "Engine/PackedColor.h"
#include "Engine/RenderStateManager.h"
#include "Engine/TextureFont.h"
#include "foundation/Log.h"
#include "ScreenStates.h"

#include <cmath>
#include <cstring>

namespace {

const DWORD DYNAMIC_WRITE_ONLY = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;

D3DCOLOR ToD3DColor(const D3DXCOLOR &c) {
    return PackColor(c.r, c.g, c.b, c.a);
}

} // namespace

CachedText::CachedText()
    : m_device(nullptr), m_renderStateManager(nullptr), m_vertexCapacity(0), m_indexCapacity(0),
      m_characterCapacity(0), m_font(nullptr), m_queuedCharacters(0), m_built(false), m_quads(0),
      m_clip{NO_CLIP, NO_CLIP, NO_CLIP, NO_CLIP}, m_partialClip{NO_CLIP, NO_CLIP, NO_CLIP, NO_CLIP},
      m_linearFiltering(true), m_overflowLogged(false) {}

CachedText::~CachedText() {}

void CachedText::SetCapacity(int characters) {
    if (characters > MAX_CHARACTERS) {
        LogPrintf(GlobalLog, "CachedText: room for %d characters cut to %d (16-bit indices)\n", characters,
                  MAX_CHARACTERS);
        characters = MAX_CHARACTERS;
    }
    if (characters < 0)
        characters = 0;
    m_renderStateManager = RenderStateManager::Instance();
    m_device = m_renderStateManager->GetDevice();
    m_vertexCapacity = 4 * characters;
    m_indexCapacity = 6 * characters;
    m_characterCapacity = characters;
    if (characters == 0)
        return;

    m_vertexBuffer = CVertexBufferManager::Instance()->CreateBuffer(
        sizeof(Vertex) * 4 * characters, Vertex::FVF, DYNAMIC_WRITE_ONLY, D3DPOOL_DEFAULT, true, "CachedText");
    m_indexBuffer = CIndexBufferManager::Instance()->CreateBuffer(
        sizeof(WORD) * 6 * characters, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true, "CachedText");
    WORD *indices = reinterpret_cast<WORD *>(m_indexBuffer->Lock(true));
    if (!indices)
        return;
    for (int k = 0; k < characters; ++k) {
        const WORD first = WORD(4 * k);
        const WORD quad[6] = {first, WORD(first + 1), WORD(first + 2), WORD(first + 2), WORD(first + 3), first};
        memcpy(indices + 6 * k, quad, sizeof(quad));
    }
}

const TextureFont *CachedText::GetFont() const {
    if (m_prepareFont)
        m_prepareFont();
    return m_font;
}

int CachedText::GetLineHeight() const {
    const TextureFont *font = GetFont();
    return font ? font->GetLineHeight() : 0;
}

int CachedText::AddText(const std::string &text, const D3DXVECTOR2 &position, const D3DXCOLOR &color, float scale) {
    TextRecord record;
    record.text = text;
    record.x = std::floor(position.x) + 0.5f;
    record.y = std::floor(position.y) + 0.5f;
    record.color = color;
    record.scale = scale;
    m_texts.push_back(record);
    m_queuedCharacters += int(text.size());
    return int(MeasureText(text, scale));
}

int CachedText::AddAlignedText(const char *text, const D3DXVECTOR2 &position, const D3DXVECTOR2 &alignment,
                               const D3DXCOLOR &color) {
    const std::string copy(text ? text : "");
    const float width = MeasureText(copy, 1.0f);
    const float height = float(GetLineHeight());
    return AddText(copy, D3DXVECTOR2(position.x - width * alignment.x, position.y - height * alignment.y), color,
                   1.0f);
}

float CachedText::MeasureText(const std::string &text, float scale) const {
    const TextureFont *font = GetFont();
    if (!font)
        return 0;
    float width = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const TextureFont::Glyph &g = font->GetGlyph(static_cast<unsigned char>(text[i]));
        if (!g.present)
            continue;
        int kerning = 0;
        if (i + 1 < text.size()) {
            auto pair = g.kerning.find(static_cast<unsigned char>(text[i + 1]));
            if (pair != g.kerning.end())
                kerning = pair->second;
        }
        width += (float(kerning) + g.advance) * scale;
    }
    return width;
}

void CachedText::Update() {
    const bool needsRoom = m_characterCapacity < m_queuedCharacters && m_characterCapacity < MAX_CHARACTERS;
    if (!m_renderStateManager || needsRoom || BuffersLost())
        SetCapacity(m_queuedCharacters + SPARE_CHARACTERS);
    Build();
    m_built = true;
}

bool CachedText::BuffersLost() const {
    // Buffers whose manager was replaced never get a Direct3D buffer again.
    return m_vertexBuffer && (!m_vertexBuffer->GetBufferInfo() || !m_indexBuffer->GetBufferInfo());
}

void CachedText::Clear() {
    m_texts.clear();
    m_queuedCharacters = 0;
    m_built = false;
}

void CachedText::SetClipRect(int left, int top, int right, int bottom) {
    m_clip = {left, top, right, bottom};
}

void CachedText::SetPartialClipRect(int left, int top, int right, int bottom) {
    m_partialClip = {left, top, right, bottom};
}

int CachedText::Outcode(const Vertex &corner, const Rect &rect) {
    int code = 0;
    if (corner.x < float(rect.left))
        code |= 8;
    else if (corner.x > float(rect.right))
        code |= 4;
    if (corner.y < float(rect.top))
        code |= 2;
    else if (corner.y > float(rect.bottom))
        code |= 1;
    return code;
}

bool CachedText::IsQuadVisible(const Vertex quad[4]) const {
    if (m_clip.left == NO_CLIP)
        return true;
    int codes[4];
    for (int i = 0; i < 4; ++i)
        codes[i] = Outcode(quad[i], m_clip);
    if (codes[0] == codes[1] && codes[1] == codes[2] && codes[2] == codes[3])
        return codes[0] == 0;
    for (int i = 0; i < 4; ++i)
        if (Outcode(quad[i], m_partialClip) != 0)
            return false;
    return true;
}

void CachedText::Build() {
    m_quads = 0;
    const TextureFont *font = GetFont();
    if (!font || !m_vertexBuffer)
        return;
    Vertex *vertices = reinterpret_cast<Vertex *>(m_vertexBuffer->Lock(true));
    if (!vertices)
        return;
    bool cut = false;
    for (const TextRecord &record : m_texts) {
        const D3DCOLOR color = ToD3DColor(record.color);
        const float scale = record.scale;
        float pen = 0;
        const TextureFont::Glyph *previous = nullptr;
        for (char character : record.text) {
            const unsigned char c = static_cast<unsigned char>(character);
            const TextureFont::Glyph &g = font->GetGlyph(c);
            if (!g.present)
                continue;
            if (m_quads >= m_characterCapacity) {
                cut = true;
                break;
            }
            int kerning = 0;
            if (previous) {
                auto pair = previous->kerning.find(c);
                if (pair != previous->kerning.end())
                    kerning = pair->second;
            }
            const float left = record.x + (pen + g.xOffset + float(kerning)) * scale;
            const float top = record.y + g.yOffset * scale;
            const float right = left + g.width * scale;
            const float bottom = top + g.height * scale;
            Vertex *quad = vertices + 4 * m_quads;
            const float xs[4] = {left, right, right, left};
            const float ys[4] = {top, top, bottom, bottom};
            for (int i = 0; i < 4; ++i)
                quad[i] = {xs[i], ys[i], 0.0f, 1.0f, color, g.corners[i].u, g.corners[i].v};
            if (IsQuadVisible(quad))
                ++m_quads;
            pen += float(kerning) + g.advance;
            previous = &g;
        }
    }
    if (cut && !m_overflowLogged) {
        LogPrintf(GlobalLog, "CachedText: text beyond %d characters is not drawn (16-bit indices)\n",
                  m_characterCapacity);
        m_overflowLogged = true;
    }
}

void CachedText::Draw() {
    if (m_queuedCharacters == 0)
        return;
    if (!m_built || BuffersLost())
        Update();
    if (m_quads == 0 || !m_font || !m_device)
        return;

    RenderStateManager *rsm = m_renderStateManager;
    rsm->PushStates();
    rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    rsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    rsm->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TEXTURE);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    rsm->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    rsm->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    const DWORD filter = m_linearFiltering ? D3DTEXF_LINEAR : D3DTEXF_POINT;
    rsm->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
    rsm->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
    rsm->SetSamplerState(0, D3DSAMP_MIPFILTER, filter);
    DisableTextureStages(rsm, 1, 2);
    rsm->SetRenderState(D3DRS_LIGHTING, FALSE);
    rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    rsm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    rsm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    rsm->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    rsm->SetRenderState(D3DRS_FOGENABLE, FALSE);
    rsm->SetRenderState(D3DRS_COLORVERTEX, TRUE);

    m_device->SetTexture(0, m_font->GetTexture());
    m_device->SetTexture(1, nullptr);
    m_device->SetTexture(2, nullptr);
    m_vertexBuffer->Prepare();
    m_indexBuffer->Prepare();
    m_device->SetStreamSource(0, m_vertexBuffer->GetBuffer(), m_vertexBuffer->GetOffset(), sizeof(Vertex));
    m_device->SetIndices(m_indexBuffer->GetBuffer());
    m_device->SetFVF(Vertex::FVF);
    m_device->SetVertexShader(nullptr);
    m_device->SetPixelShader(nullptr);
    m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, UINT(4 * m_quads), m_indexBuffer->GetOffset() / 2,
                                   UINT(2 * m_quads));
    rsm->PopStates();
}
