#include "Engine/TextureFont.h"

#include "Engine/DXUtil.h"
#include "Engine/RenderStateManager.h"
#include "foundation/ComReference.h"
#include "foundation/Log.h"
#include "foundation/LogLineBudget.h"

#include <memory>
#include <string>
#include <windows.h>

namespace {

// The byte of a UTF-16 code unit in the ANSI code page. False for a character
// the code page lacks: it must not take the place of the default character.
bool ToAnsiByte(uint32_t character, unsigned char &byte) {
    const wchar_t wide = wchar_t(character);
    char ansi[4];
    BOOL usedDefault = FALSE;
    const int length =
        WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, &wide, 1, ansi, sizeof(ansi), nullptr, &usedDefault);
    if (length != 1 || usedDefault)
        return false;
    byte = static_cast<unsigned char>(ansi[0]);
    return true;
}

bool CharacterByte(const FontFileContents &contents, uint32_t character, unsigned char &byte) {
    if (!contents.wideCharacters) {
        byte = static_cast<unsigned char>(character);
        return true;
    }
    return ToAnsiByte(character, byte);
}

} // namespace

TextureFont::TextureFont() : m_glyphs(GLYPH_COUNT), m_lineHeight(0) {}

TextureFont::~TextureFont() {}

bool TextureFont::LoadFromFile(const char *path) {
    std::vector<unsigned char> bytes;
    if (!DXUtil::ReadWholeFile(path, bytes))
        return false;
    return Load(bytes.data(), bytes.size(), path);
}

bool TextureFont::LoadFromResource(const char *name) {
    UINT size = 0;
    const void *bytes = DXUtil::FindDataResource(nullptr, name, size);
    if (!bytes)
        return false;
    return Load(bytes, size, name);
}

bool TextureFont::LoadFromMemory(const void *bytes, size_t size) {
    return Load(bytes, size, "from memory");
}

bool TextureFont::Load(const void *bytes, size_t size, const char *source) {
    CLogLineBudget budget(std::string("font ") + source);
    FontFileContents contents;
    std::string error;
    if (!ParseFontFile(bytes, size, contents, &error)) {
        LogPrintf(GlobalLog, "FAILED to load font %s: %s\n", source, error.c_str());
        return false;
    }
    // One line for the whole font, however many glyphs it loses.
    if (contents.refusedGlyphs == 1)
        LogPrintf(GlobalLog, "Font %s: %s; left out\n", source, contents.firstRefusal.c_str());
    else if (contents.refusedGlyphs > 1)
        LogPrintf(GlobalLog, "Font %s: %u glyphs lie outside the texture and are left out; the first: %s\n",
                  source, unsigned(contents.refusedGlyphs), contents.firstRefusal.c_str());
    m_lineHeight = contents.lineHeight;
    FillGlyphs(contents);

    // Measured before D3DX decodes it; the glyphs stay, as when D3DX fails on it.
    std::string imageError;
    if (!CheckFontImage(contents, &imageError)) {
        LogPrintf(GlobalLog, "FAILED to load font %s: %s\n", source, imageError.c_str());
        return false;
    }
    IDirect3DTexture9 *texture = nullptr;
    const HRESULT hr = RenderStateManager::Instance()->D3DXCreateTextureFromFileInMemoryEx(
        contents.image, contents.imageSize, D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_UNKNOWN, D3DPOOL_MANAGED,
        D3DX_FILTER_TRIANGLE | D3DX_FILTER_DITHER, D3DX_FILTER_BOX, 0, nullptr, nullptr, &texture, source);
    if (FAILED(hr) || !texture)
        return false;
    AdoptReference(m_texture, texture);
    return true;
}

void TextureFont::FillGlyphs(const FontFileContents &contents) {
    const float textureWidth = float(contents.textureWidth);
    const float textureHeight = float(contents.textureHeight);
    for (const FontFileGlyph &record : contents.glyphs) {
        unsigned char byte;
        if (!CharacterByte(contents, record.character, byte))
            continue;
        Glyph &g = m_glyphs[byte];
        g.present = true;
        const float left = float(record.x) / textureWidth;
        const float top = float(record.y) / textureHeight;
        const float right = float(record.x + record.width) / textureWidth;
        const float bottom = float(record.y + record.height) / textureHeight;
        g.corners[0] = {left, top};
        g.corners[1] = {right, top};
        g.corners[2] = {right, bottom};
        g.corners[3] = {left, bottom};
        g.width = float(record.width);
        g.height = float(record.height);
        g.du = g.width / textureWidth;
        g.dv = g.height / textureHeight;
        g.xOffset = float(record.xOffset);
        g.yOffset = float(record.yOffset);
        g.advance = float(record.advance);
    }

    m_kerningPairs = contents.kerning;
    for (const FontFileKerning &pair : contents.kerning) {
        unsigned char first, second;
        if (ToAnsiByte(pair.first, first) && ToAnsiByte(pair.second, second))
            m_glyphs[first].kerning[second] = pair.amount;
    }
}
