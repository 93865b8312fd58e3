#pragma once
// The engine's glyph font: a texture with the glyph images and a table of 256
// glyphs indexed by the character's byte in the ANSI code page, read from one
// "fnt0" file (FontFile.h). It only holds data; `CachedText` draws with it.

#include <d3d9.h>
#include <map>
#include <string>
#include <vector>
#include <wrl/client.h>

#include "Engine/FontFile.h"

class TextureFont {
public:
    static constexpr int GLYPH_COUNT = 256;

    struct TexCoord {
        float u, v;
    };

    struct Glyph {
        std::map<unsigned char, int> kerning;   // following character -> pixels added
        bool present = false;
        TexCoord corners[4] = {};               // top-left, top-right, bottom-right, bottom-left
        float width = 0, height = 0;            // pixels
        float du = 0, dv = 0;                   // texture units
        float xOffset = 0, yOffset = 0, advance = 0;
    };

    TextureFont();
    ~TextureFont();
    // Takes the other font's texture and tables (a font loaded aside replacing one in use).
    TextureFont &operator=(TextureFont &&other) = default;

    // Reads the file with the C runtime ("rb"; a relative path is taken from the
    // current folder). False when it cannot be opened or does not load.
    bool LoadFromFile(const char *path);
    // An RCDATA resource of this module.
    bool LoadFromResource(const char *name);
    // Parses the font and creates its texture on the render-state manager's
    // device. A damaged file is refused with one log line and leaves the font
    // empty; glyphs outside the texture are left out with one log line and the
    // others kept; a texture that cannot be made leaves the glyphs filled.
    bool LoadFromMemory(const void *bytes, size_t size);

    IDirect3DTexture9 *GetTexture() const { return m_texture.Get(); }
    int GetLineHeight() const { return m_lineHeight; }
    const Glyph &GetGlyph(unsigned char character) const { return m_glyphs[character]; }
    const std::vector<FontFileKerning> &GetKerningPairs() const { return m_kerningPairs; }

private:
    TextureFont(const TextureFont &) = delete;
    TextureFont &operator=(const TextureFont &) = delete;

    // `source` names the font in the log line of a damaged file.
    bool Load(const void *bytes, size_t size, const char *source);
    void FillGlyphs(const FontFileContents &contents);

    Microsoft::WRL::ComPtr<IDirect3DTexture9> m_texture;
    std::vector<Glyph> m_glyphs;
    std::vector<FontFileKerning> m_kerningPairs;
    int m_lineHeight;
};
