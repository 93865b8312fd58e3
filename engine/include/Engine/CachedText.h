#pragma once
// A batch of screen texts drawn with one `TextureFont` in one draw call. Texts
// are queued with AddText; the first Draw (or Update) turns them into textured
// quads in a pooled vertex buffer, and later Draws reuse the quads until the
// batch is cleared. Texts can be clipped glyph by glyph against a rectangle.
//
// Typical use per frame: Clear, AddText..., Draw. For text that stays: add once
// and Draw every frame. Positions are screen pixels; render thread only.

#include <climits>
#include <d3d9.h>
#include <d3dx9math.h>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Engine/BufferManager.h"
#include "Engine/ScreenVertices.h"

class RenderStateManager;
class TextureFont;

class CachedText {
public:
    // Vertex indices are 16-bit: quad k uses 4k to 4k + 3.
    static constexpr int MAX_CHARACTERS = 16384;
    static constexpr int SPARE_CHARACTERS = 1000;
    static constexpr int NO_CLIP = INT_MIN;

    CachedText();
    ~CachedText();

    void SetFont(const TextureFont *font) { m_font = font; }
    // Called before every use of the font (measuring, queuing, building, GetFont,
    // GetLineHeight), so an owner whose font can only load later (the overlay's needs
    // the device) loads it at the batch's first use, whoever uses the batch.
    void SetFontPreparation(std::function<void()> prepare) { m_prepareFont = std::move(prepare); }
    const TextureFont *GetFont() const;
    // The font's line height in pixels; 0 without a font.
    int GetLineHeight() const;

    // New buffers for that many characters (cut, with a log line, to
    // MAX_CHARACTERS); 0 makes none. Needs the render-state manager's device.
    void SetCapacity(int characters);

    // Queues a copy of the text at the position (snapped to pixel centres) and
    // returns its width at that scale. Shown after the next build.
    int AddText(const std::string &text, const D3DXVECTOR2 &position, const D3DXCOLOR &color, float scale);
    // Places the text so that the alignment point (0 = left or top, 1 = right or
    // bottom) lies at the position, at scale 1.
    int AddAlignedText(const char *text, const D3DXVECTOR2 &position, const D3DXVECTOR2 &alignment,
                       const D3DXCOLOR &color);
    float MeasureText(const std::string &text, float scale) const;

    // Makes room for the queued texts and builds their quads now.
    void Update();
    // Builds when needed and draws the batch.
    void Draw();
    // Drops the queued texts; the buffers stay.
    void Clear();

    void SetClipRect(int left, int top, int right, int bottom);
    void SetPartialClipRect(int left, int top, int right, int bottom);
    // Point sampling instead of linear from now on.
    void DisableFiltering() { m_linearFiltering = false; }

    int GetCharacterCapacity() const { return m_characterCapacity; }
    int GetQueuedCharacters() const { return m_queuedCharacters; }
    int GetQuadCount() const { return m_quads; }
    bool IsBuilt() const { return m_built; }
    const std::shared_ptr<CManagedVertexBuffer> &GetVertexBuffer() const { return m_vertexBuffer; }

    typedef ScreenTexturedVertex Vertex;

private:
    CachedText(const CachedText &) = delete;
    CachedText &operator=(const CachedText &) = delete;

    struct TextRecord {
        std::string text;
        float x, y;
        D3DXCOLOR color;
        float scale;
    };
    struct Rect {
        int left, top, right, bottom;
    };

    void Build();
    bool BuffersLost() const;
    bool IsQuadVisible(const Vertex quad[4]) const;
    static int Outcode(const Vertex &corner, const Rect &rect);

    std::vector<TextRecord> m_texts;
    std::shared_ptr<CManagedVertexBuffer> m_vertexBuffer;
    std::shared_ptr<CManagedIndexBuffer> m_indexBuffer;
    IDirect3DDevice9 *m_device;
    RenderStateManager *m_renderStateManager;
    int m_vertexCapacity;
    int m_indexCapacity;
    int m_characterCapacity;
    const TextureFont *m_font;
    std::function<void()> m_prepareFont;
    int m_queuedCharacters;
    bool m_built;
    int m_quads;
    Rect m_clip;
    Rect m_partialClip;
    bool m_linearFiltering;
    bool m_overflowLogged;
};
