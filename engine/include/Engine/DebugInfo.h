#pragma once
// The debug overlay: one program-wide object that engine code fills during a
// frame with 3D lines and shapes, filled triangles, screen lines and graphs,
// texts at screen positions or anchored at 3D points, info-area lines and
// messages that stay for some seconds. The host draws it once per frame after
// the scene (Draw) and empties the per-frame queues (Clear).
//
// Geometry is batched in SimpleMesh objects, drawn with one indexed draw each;
// texts go through three CachedText batches that share one TextureFont
// ("SmallFont.fnt", else "NewFont.fnt", from the current folder), loaded once the
// render-state manager has a device: at construction, or at the first use of the
// font after the device came (a text, a size query, a Draw, a use of the text
// batch by another, such as the tuning editor drawing into it).

#include <d3d9.h>
#include <d3dx9math.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Engine/BufferManager.h"
#include "Engine/CachedText.h"
#include "Engine/ScreenVertices.h"
#include "Engine/Singleton.h"
#include "Engine/TextureFont.h"
#include "foundation/Timer.h"

class RenderStateManager;

struct ColorVertex {
    float x, y, z;
    D3DCOLOR color;
    static constexpr DWORD FVF = D3DFVF_XYZ | D3DFVF_DIFFUSE;
};

// A growing list of vertices and 32-bit indices, copied whole into pooled
// dynamic buffers ("SimpleMesh") and drawn with one indexed draw call.
template <class Vertex, D3DPRIMITIVETYPE Primitive>
class SimpleMesh {
public:
    SimpleMesh();

    uint32_t AddVertex(const Vertex &vertex) {
        m_vertices.push_back(vertex);
        return uint32_t(m_vertices.size() - 1);
    }
    void AddIndex(uint32_t index) { m_indices.push_back(index); }
    // Empties the lists; buffers and capacities stay.
    void Clear() {
        m_vertices.clear();
        m_indices.clear();
    }
    // Grows the buffers to 1.2 times a count that no longer fits; never shrinks.
    void EnsureCapacity(int vertexCount, int indexCount);
    // The capacity check and the copy into the buffers, without drawing.
    void UpdateBuffers();
    // Nothing when either list is empty.
    void Draw();

    const std::vector<Vertex> &GetVertices() const { return m_vertices; }
    const std::vector<uint32_t> &GetIndices() const { return m_indices; }
    int GetVertexCapacity() const { return m_vertexCapacity; }
    int GetIndexCapacity() const { return m_indexCapacity; }
    // Primitives one draw of the current lists issues.
    UINT GetPrimitiveCount() const {
        return UINT(m_indices.size() / (Primitive == D3DPT_TRIANGLELIST ? 3 : 2));
    }

private:
    std::vector<Vertex> m_vertices;
    std::vector<uint32_t> m_indices;
    IDirect3DDevice9 *m_device;
    std::shared_ptr<CManagedVertexBuffer> m_vertexBuffer;
    std::shared_ptr<CManagedIndexBuffer> m_indexBuffer;
    RenderStateManager *m_renderStateManager;
    int m_vertexCapacity;
    int m_indexCapacity;
};

typedef SimpleMesh<ColorVertex, D3DPT_LINELIST> LineMesh;
typedef SimpleMesh<ColorVertex, D3DPT_TRIANGLELIST> TriangleMesh;
typedef SimpleMesh<ScreenColorVertex, D3DPT_LINELIST> ScreenLineMesh;

class CDebugInfo {
public:
    // A graph keeps at most this many values, newest last.
    static constexpr size_t MAX_GRAPH_HISTORY = 4096;
    static constexpr int FORMAT_BUFFER_SIZE = 2048;

    static CDebugInfo *Instance();
    // Installs `overlay` (null allowed) and destroys the previous one.
    static void SetInstance(CDebugInfo *overlay);
    // Installs `overlay` and returns the previous one, destroying nothing.
    static CDebugInfo *ExchangeInstance(CDebugInfo *overlay);
    static CDebugInfo *GetInstancePointer();

    CDebugInfo();
    ~CDebugInfo();

    // 3D geometry, world space.
    void AddLine(const D3DXVECTOR3 &from, const D3DXVECTOR3 &to, const D3DXCOLOR &color);
    void AddTriangle(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b, const D3DXVECTOR3 &c, const D3DXCOLOR &color);
    // The box's corners (+-size / 2) turned by the matrix without its translation,
    // then moved to the centre.
    void AddBox(const D3DXVECTOR3 &centre, const D3DXVECTOR3 &size, const D3DXMATRIX &matrix,
                const D3DXCOLOR &color);
    void AddAxisBox(const D3DXVECTOR3 &centre, float sizeX, float sizeY, float sizeZ, const D3DXCOLOR &color);
    // Edges 0-1, 1-2, 2-3, 3-0, 4-5, 5-6, 6-7, 7-4, 4-0, 5-1, 6-2, 7-3.
    void AddBoxFromCorners(const D3DXVECTOR3 corners[8], const D3DXCOLOR &color);
    void AddGrid(const D3DXVECTOR3 &centre, float width, float height, int columns, int rows,
                 const D3DXCOLOR &color);
    void AddCircle(const D3DXVECTOR3 &centre, const D3DXVECTOR3 &normal, float radius, const D3DXCOLOR &color);
    void AddSphere(const D3DXVECTOR3 &centre, float radius, const D3DXCOLOR &color);
    void AddDiamond(const D3DXVECTOR3 &centre, float size, const D3DXCOLOR &color);
    void AddCone(const D3DXVECTOR3 &base, const D3DXVECTOR3 &direction, float length, float radius,
                 const D3DXCOLOR &color);
    void AddCylinder(const D3DXVECTOR3 &base, const D3DXVECTOR3 &axis, float length, float radius,
                     bool farSpokes, bool baseSpokes, const D3DXCOLOR &color, float startAngle);
    // Filled: a head one unit long and wide, a shaft of two crossed quads.
    void AddArrow(const D3DXVECTOR3 &from, const D3DXVECTOR3 &to, float unused, const D3DXCOLOR &color);

    // Screen pixels.
    void AddScreenLine(const D3DXVECTOR2 &from, const D3DXVECTOR2 &to, const D3DXCOLOR &color);
    void AddGraphValue(float value, const std::string &name);
    void DrawGraph(int x, int y, int width, int height, const std::string &name, float scale,
                   const D3DXCOLOR &color, const D3DXCOLOR &frameColor);

    // Text; an immediate text is drawn at once and leaves the queued texts alone.
    void AddText(unsigned x, unsigned y, const std::string &text, const D3DXCOLOR &color, bool immediate = false);
    void AddAlignedText(unsigned x, unsigned y, float horizontal, float vertical, const std::string &text,
                        const D3DXCOLOR &color, bool immediate = false);
    void Add3DText(const D3DXVECTOR3 &anchor, const std::string &text, const D3DXCOLOR &color, float scale = 1.0f);
    void SetInfoArea(int x, int y, int lineHeight);
    void AddInfoText(const std::string &text);
    void AddTimedMessage(float seconds, const char *format, ...) __attribute__((format(printf, 3, 4)));
    void Printf(const char *format, ...) __attribute__((format(printf, 2, 3)));
    bool HasPrintfLines() const { return !m_printfLines.empty(); }
    const std::vector<std::string> &GetPrintfLines() const { return m_printfLines; }
    // Measured in the overlay's font, which they load as the text operations do.
    int GetTextWidth(const std::string &text) const;
    int GetLineHeight() const;

    // Draws everything queued, states bracketed: 3D lines, screen lines,
    // triangles, 3D texts, the info area's backing, screen texts.
    void Draw();
    // Counts the timed messages down by the last frame's time and queues the
    // ones still running as info lines.
    void UpdateTimedMessages();
    // Empties the per-frame queues; timed messages, graphs and the info area's
    // position stay.
    void Clear();

    CachedText &GetTextBatch() { return m_queuedText; }
    const TextureFont &GetFont() const { return *m_queuedText.GetFont(); }
    const LineMesh &GetLines() const { return m_lines; }
    const ScreenLineMesh &GetScreenLines() const { return m_screenLines; }
    const TriangleMesh &GetTriangles() const { return m_triangles; }
    const std::deque<float> *GetGraphHistory(const std::string &name) const;
    size_t GetTimedMessageCount() const { return m_timedMessages.size(); }
    int GetInfoAreaWidth() const { return m_infoWidest; }

private:
    CDebugInfo(const CDebugInfo &) = delete;
    CDebugInfo &operator=(const CDebugInfo &) = delete;

    struct Text3D {
        D3DXVECTOR3 anchor;
        std::string text;
        D3DXCOLOR color;
        float scale;
    };
    struct TimedMessage {
        float seconds;
        std::string text;
    };

    // Loads the overlay font the first time a device is there; every batch calls it
    // before it uses the font.
    void EnsureFont();
    void ApplyBaseStates();
    void Draw3DTexts();
    void AddLineFast(const D3DXVECTOR3 &from, const D3DXVECTOR3 &to, D3DCOLOR color);

    RenderStateManager *m_renderStateManager;
    IDirect3DDevice9 *m_device;
    LineMesh m_lines;
    ScreenLineMesh m_screenLines;
    TriangleMesh m_triangles;
    TextureFont m_font;   // empty until a font loads
    bool m_fontTried;     // a load was tried with a device present
    CachedText m_queuedText;
    CachedText m_immediateText;
    CachedText m_text3D;
    std::vector<Text3D> m_texts3D;
    std::map<std::string, std::deque<float>> m_graphs;
    int m_infoX;
    int m_infoTop;
    int m_infoWidest;
    int m_infoLineHeight;
    int m_infoY;
    std::vector<std::string> m_printfLines;
    std::vector<TimedMessage> m_timedMessages;
    CLocalTimer m_timer;

    static SingletonHolder<CDebugInfo> s_instance;
};
