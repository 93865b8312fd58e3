/*
 * Collects lines, triangles, graphs and text during a frame and draws them over the scene. The Add
 * methods only queue, apart from text asked for as immediate; shapes break down into lines or
 * triangles in SimpleMesh lists, and text goes into batches that share one font. Draw copies the
 * lists into managed buffers and renders lines first, then triangles, then text, with its state
 * changes between PushStates and PopStates. Draw doesn't empty the queues, so Clear has to run
 * between frames. Timed messages and graph histories outlive Clear.
 */
#include "Engine/DebugInfo.h"

#include "Engine/DXUtil.h"
#include "Engine/PackedColor.h"
#include "Engine/RenderStateManager.h"
#include "foundation/Log.h"
#include "ScreenStates.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

const DWORD DYNAMIC_WRITE_ONLY = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;
// Each step belongs to a fixed loop count that closes a full turn: 40 steps for a circle, 20 for a
// cone, 80 for a cylinder. Change the step and the count together, or the ring stays open or
// overlaps.
const float CIRCLE_STEP = 0.15707964f;     // pi / 20
const float CONE_STEP = 0.31415927f;       // pi / 10
const float CYLINDER_STEP = 0.07853982f;   // pi / 40
// Half the width of an arrow's shaft, which is therefore about 0.2 units across against 1 unit for
// the base of the head.
const float ARROW_SHAFT = 0.099999994f;

// Shared by every overlay: the formatting buffers of Printf and AddTimedMessage.
char g_printfBuffer[CDebugInfo::FORMAT_BUFFER_SIZE];
char g_messageBuffer[CDebugInfo::FORMAT_BUFFER_SIZE];

D3DCOLOR ToD3DColor(const D3DXCOLOR &c) {
    return PackColor(c.r, c.g, c.b, c.a);
}

// The two axes that span the plane of a circle around `normal`, not normalised.
void CircleAxes(const D3DXVECTOR3 &normal, D3DXVECTOR3 &a, D3DXVECTOR3 &b) {
    // For a normal close to +z the vector (y, -x, 0) would shrink to almost nothing, so the axis
    // is built from x and z instead. A normal of (0, 0, 1) gives a = (-1, 0, 0) and b = (0, -1,
    // 0).
    if (normal.z > 0.9f)
        a = D3DXVECTOR3(-normal.z, 0, normal.x);
    else
        a = D3DXVECTOR3(normal.y, -normal.x, 0);
    D3DXVec3Cross(&b, &normal, &a);
}

D3DXVECTOR3 Normalized(const D3DXVECTOR3 &v) {
    D3DXVECTOR3 out;
    D3DXVec3Normalize(&out, &v);
    return out;
}

// printf into `buffer`, at most FORMAT_BUFFER_SIZE - 2 characters.
void FormatInto(char *buffer, const char *format, va_list arguments) {
    // Text too long for the buffer is cut, not refused. The caller that ran va_start also runs
    // va_end.
    memset(buffer, 0, CDebugInfo::FORMAT_BUFFER_SIZE);
    vsnprintf(buffer, CDebugInfo::FORMAT_BUFFER_SIZE - 1, format, arguments);
    buffer[CDebugInfo::FORMAT_BUFFER_SIZE - 2] = '\0';
}

} // namespace

// --- SimpleMesh ---------------------------------------------------------------

template <class Vertex, D3DPRIMITIVETYPE Primitive>
SimpleMesh<Vertex, Primitive>::SimpleMesh()
    : m_device(nullptr), m_renderStateManager(nullptr), m_vertexCapacity(0), m_indexCapacity(0) {}

// Buffers grow with a fifth to spare, so a list that creeps up from frame to frame doesn't make a
// new buffer each time: 100 vertices reserve 120, and the next growth comes at 121, which reserves
// 145. A shorter list keeps the larger buffer.
template <class Vertex, D3DPRIMITIVETYPE Primitive>
void SimpleMesh<Vertex, Primitive>::EnsureCapacity(int vertexCount, int indexCount) {
    m_renderStateManager = RenderStateManager::Instance();
    // Buffers whose manager was replaced never get a Direct3D buffer again.
    if (m_vertexBuffer && !m_vertexBuffer->GetBufferInfo())
        m_vertexCapacity = 0;
    if (m_indexBuffer && !m_indexBuffer->GetBufferInfo())
        m_indexCapacity = 0;
    // A capacity set to 0 above makes this test true for a list that isn't empty, which is how a
    // dead buffer gets replaced.
    if (m_vertexCapacity < vertexCount) {
        m_vertexCapacity = int(float(vertexCount) * 1.2f);
        m_vertexBuffer = CVertexBufferManager::Instance()->CreateBuffer(
            UINT(m_vertexCapacity) * sizeof(Vertex), Vertex::FVF, DYNAMIC_WRITE_ONLY, D3DPOOL_DEFAULT, true,
            "SimpleMesh");
    }
    if (m_indexCapacity < indexCount) {
        m_indexCapacity = int(float(indexCount) * 1.2f);
        m_indexBuffer = CIndexBufferManager::Instance()->CreateBuffer(
            UINT(m_indexCapacity) * sizeof(uint32_t), D3DFMT_INDEX32, DYNAMIC_WRITE_ONLY, D3DPOOL_DEFAULT, false,
            "SimpleMesh");
    }
}

// Copies both lists whole, so they may be changed freely between draws. Sizes are checked first,
// as the copies rely on buffers at least as long as the lists.
template <class Vertex, D3DPRIMITIVETYPE Primitive>
void SimpleMesh<Vertex, Primitive>::UpdateBuffers() {
    EnsureCapacity(int(m_vertices.size()), int(m_indices.size()));
    // An empty list asks for no buffer, so there may be none to copy into.
    if (!m_vertices.empty() && m_vertexBuffer)
        if (void *vertices = m_vertexBuffer->Lock(true))
            memcpy(vertices, m_vertices.data(), m_vertices.size() * sizeof(Vertex));
    if (!m_indices.empty() && m_indexBuffer)
        if (void *indices = m_indexBuffer->Lock(true))
            memcpy(indices, m_indices.data(), m_indices.size() * sizeof(uint32_t));
}

template <class Vertex, D3DPRIMITIVETYPE Primitive>
void SimpleMesh<Vertex, Primitive>::Draw() {
    // With both lists filled, EnsureCapacity has asked for both buffers, which is why the code
    // after UpdateBuffers uses them without a check.
    if (m_vertices.empty() || m_indices.empty())
        return;
    // The device is looked up on first need and then kept, so a mesh can be filled before there is
    // a device.
    if (!m_device)
        m_device = RenderStateManager::Instance()->GetDevice();
    if (!m_device)
        return;
    UpdateBuffers();
    m_vertexBuffer->Prepare();
    m_indexBuffer->Prepare();
    m_device->SetStreamSource(0, m_vertexBuffer->GetBuffer(), m_vertexBuffer->GetOffset(), sizeof(Vertex));
    m_device->SetIndices(m_indexBuffer->GetBuffer());
    m_device->SetVertexShader(nullptr);
    m_device->SetFVF(Vertex::FVF);
    // The index buffer's byte offset becomes a count of 32-bit indices: 480 bytes means starting
    // at index 120. The vertex offset went into SetStreamSource, so indices keep counting from
    // this mesh's own first vertex.
    m_device->DrawIndexedPrimitive(Primitive, 0, 0, UINT(m_vertices.size()),
                                   m_indexBuffer->GetOffset() / sizeof(uint32_t), GetPrimitiveCount());
}

// The template's bodies are in this source file, so the linker finds only the combinations listed
// here. A new vertex type or primitive needs its own line.
template class SimpleMesh<ColorVertex, D3DPT_LINELIST>;
template class SimpleMesh<ColorVertex, D3DPT_TRIANGLELIST>;
template class SimpleMesh<ScreenColorVertex, D3DPT_LINELIST>;

// --- CDebugInfo: instance -----------------------------------------------------

SingletonHolder<CDebugInfo> CDebugInfo::s_instance STARTUP_OBJECT(STARTUP_ENGINE_SINGLETONS);

CDebugInfo *CDebugInfo::Instance() {
    return s_instance.Get();
}

void CDebugInfo::SetInstance(CDebugInfo *overlay) {
    s_instance.Set(overlay);
}

CDebugInfo *CDebugInfo::ExchangeInstance(CDebugInfo *overlay) {
    return s_instance.Exchange(overlay);
}

CDebugInfo *CDebugInfo::GetInstancePointer() {
    return s_instance.Peek();
}

// The batches keep the address of m_font and a lambda that holds `this`, so the overlay must stay
// where it was built. If there is no device yet, the EnsureFont call here does nothing and Draw
// repeats it.
CDebugInfo::CDebugInfo()
    : m_renderStateManager(RenderStateManager::Instance()), m_device(nullptr), m_fontTried(false), m_infoX(0),
      m_infoTop(0), m_infoWidest(0), m_infoLineHeight(0), m_infoY(0), m_timer(GetGlobalTimer()) {
    for (CachedText *batch : {&m_queuedText, &m_immediateText, &m_text3D}) {
        batch->SetFont(&m_font);
        batch->SetFontPreparation([this] { EnsureFont(); });
        batch->DisableFiltering();
    }
    EnsureFont();
}

CDebugInfo::~CDebugInfo() {}

// The font's texture needs the device, so an overlay made before the device is there
// tries once it is. Each file loads into a font object of its own: a load that fails
// on the image leaves its glyph table behind, which must not mix with the next
// file's. The one that loads moves into the font the batches point at.
void CDebugInfo::EnsureFont() {
    // A missing device leaves the flag unset, so a later call tries again. Once a device exists
    // the flag is set before loading, so there is one attempt and at most one log line, even if
    // both fonts fail.
    if (m_fontTried || !m_renderStateManager->GetDevice())
        return;
    m_fontTried = true;
    for (const char *name : {"SmallFont.fnt", "NewFont.fnt"}) {
        TextureFont font;
        if (!font.LoadFromFile(name))
            continue;
        m_font = std::move(font);
        return;
    }
    LogPrintf(GlobalLog, "CDebugInfo: FAILED to find any fonts\n");
}

// --- 3D geometry ----------------------------------------------------------------

void CDebugInfo::AddLineFast(const D3DXVECTOR3 &from, const D3DXVECTOR3 &to, D3DCOLOR color) {
    // Lines don't share end points: each brings two vertices of its own, and the second lands
    // right after the index AddVertex returned for the first.
    const uint32_t first = m_lines.AddVertex({from.x, from.y, from.z, color});
    m_lines.AddVertex({to.x, to.y, to.z, color});
    m_lines.AddIndex(first);
    m_lines.AddIndex(first + 1);
}

// Converts the colour and passes on. Shapes made of many lines convert once themselves and call
// AddLineFast directly.
void CDebugInfo::AddLine(const D3DXVECTOR3 &from, const D3DXVECTOR3 &to, const D3DXCOLOR &color) {
    AddLineFast(from, to, ToD3DColor(color));
}

// The corners may come in either winding, because Draw turns culling off before it renders the
// triangles.
void CDebugInfo::AddTriangle(const D3DXVECTOR3 &a, const D3DXVECTOR3 &b, const D3DXVECTOR3 &c,
                             const D3DXCOLOR &color) {
    const D3DCOLOR packed = ToD3DColor(color);
    const uint32_t first = m_triangles.AddVertex({a.x, a.y, a.z, packed});
    m_triangles.AddVertex({b.x, b.y, b.z, packed});
    m_triangles.AddVertex({c.x, c.y, c.z, packed});
    for (uint32_t i = 0; i < 3; ++i)
        m_triangles.AddIndex(first + i);
}

void CDebugInfo::AddBox(const D3DXVECTOR3 &centre, const D3DXVECTOR3 &size, const D3DXMATRIX &matrix,
                        const D3DXCOLOR &color) {
    // Corner i has +x for bit 0, +y for bit 1, +z for bit 2; edges join corners
    // that differ in one bit.
    D3DXVECTOR3 corners[8];
    for (int i = 0; i < 8; ++i) {
        const D3DXVECTOR3 local((i & 1 ? 0.5f : -0.5f) * size.x, (i & 2 ? 0.5f : -0.5f) * size.y,
                                (i & 4 ? 0.5f : -0.5f) * size.z);
        // TransformNormal applies rotation and scale but leaves out the matrix's translation, so
        // `centre` alone places the box.
        D3DXVec3TransformNormal(&corners[i], &local, &matrix);
        corners[i] += centre;
    }
    const D3DCOLOR packed = ToD3DColor(color);
    // Joining only from the corner whose bit is clear gives each of the 12 edges once: corner 0
    // connects to 1, 2 and 4, corner 5 only to 7, and corner 7 starts none.
    for (int i = 0; i < 8; ++i)
        for (int bit = 1; bit < 8; bit <<= 1)
            if (!(i & bit))
                AddLineFast(corners[i], corners[i | bit], packed);
}

void CDebugInfo::AddAxisBox(const D3DXVECTOR3 &centre, float sizeX, float sizeY, float sizeZ,
                            const D3DXCOLOR &color) {
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    AddBox(centre, D3DXVECTOR3(sizeX, sizeY, sizeZ), identity, color);
}

// Expects another corner order than AddBox builds: 0 to 3 go around one face, 4 to 7 around the
// opposite one, and corner i faces corner i + 4. In AddBox's bit order the pair 1-2 would be a
// diagonal.
void CDebugInfo::AddBoxFromCorners(const D3DXVECTOR3 c[8], const D3DXCOLOR &color) {
    static const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                     {6, 7}, {7, 4}, {4, 0}, {5, 1}, {6, 2}, {7, 3}};
    const D3DCOLOR packed = ToD3DColor(color);
    for (const auto &edge : edges)
        AddLineFast(c[edge[0]], c[edge[1]], packed);
}

void CDebugInfo::AddGrid(const D3DXVECTOR3 &centre, float width, float height, int columns, int rows,
                         const D3DXCOLOR &color) {
    // Counts below 1 draw nothing, which also keeps the divisions below away from zero.
    if (columns < 1 || rows < 1)
        return;
    const D3DCOLOR packed = ToD3DColor(color);
    const float left = centre.x - width * 0.5f, right = centre.x + width * 0.5f;
    const float bottom = centre.y - height * 0.5f, top = centre.y + height * 0.5f;
    // The loop includes the last border, so there is one line more than there are cells: width 10
    // around x = 0 with 5 columns gives lines at -5, -3, -1, 1, 3 and 5.
    for (int i = 0; i <= columns; ++i) {
        const float x = left + width * float(i) / float(columns);
        AddLineFast(D3DXVECTOR3(x, bottom, centre.z), D3DXVECTOR3(x, top, centre.z), packed);
    }
    for (int i = 0; i <= rows; ++i) {
        const float y = bottom + height * float(i) / float(rows);
        AddLineFast(D3DXVECTOR3(left, y, centre.z), D3DXVECTOR3(right, y, centre.z), packed);
    }
}

void CDebugInfo::AddCircle(const D3DXVECTOR3 &centre, const D3DXVECTOR3 &normal, float radius,
                           const D3DXCOLOR &color) {
    D3DXVECTOR3 a, b;
    CircleAxes(normal, a, b);
    const D3DCOLOR packed = ToD3DColor(color);
    float angle = 0;
    // The point for angle 0, where the cosine is 1 and the sine 0. Starting from it lets the loop
    // draw a chord at every step, and the 40th ends back here.
    D3DXVECTOR3 previous = centre + radius * a;
    for (int k = 1; k <= 40; ++k) {
        angle += CIRCLE_STEP;
        const D3DXVECTOR3 point = centre + radius * (a * std::cos(angle) + b * std::sin(angle));
        AddLineFast(previous, point, packed);
        previous = point;
    }
}

// Three rings of 40 lines around the x, y and z axes stand in for the surface. For these normals
// CircleAxes returns unit vectors, so the rings have exactly the given radius.
void CDebugInfo::AddSphere(const D3DXVECTOR3 &centre, float radius, const D3DXCOLOR &color) {
    AddCircle(centre, D3DXVECTOR3(1, 0, 0), radius, color);
    AddCircle(centre, D3DXVECTOR3(0, 1, 0), radius, color);
    AddCircle(centre, D3DXVECTOR3(0, 0, 1), radius, color);
}

// An octahedron of 12 lines: a square `size` wide in the xy plane, with tips 0.75 * size above and
// below along z. Size 2 gives corners at 1 and tips at 1.5 from the centre.
void CDebugInfo::AddDiamond(const D3DXVECTOR3 &centre, float size, const D3DXCOLOR &color) {
    const D3DCOLOR packed = ToD3DColor(color);
    const float h = size * 0.5f;
    const D3DXVECTOR3 square[4] = {centre + D3DXVECTOR3(-h, -h, 0), centre + D3DXVECTOR3(h, -h, 0),
                                   centre + D3DXVECTOR3(h, h, 0), centre + D3DXVECTOR3(-h, h, 0)};
    const D3DXVECTOR3 up = centre + D3DXVECTOR3(0, 0, 0.75f * size);
    const D3DXVECTOR3 down = centre + D3DXVECTOR3(0, 0, -0.75f * size);
    for (int i = 0; i < 4; ++i) {
        AddLineFast(square[i], square[(i + 1) % 4], packed);
        AddLineFast(square[i], up, packed);
        AddLineFast(square[i], down, packed);
    }
}

void CDebugInfo::AddCone(const D3DXVECTOR3 &base, const D3DXVECTOR3 &direction, float length, float radius,
                         const D3DXCOLOR &color) {
    const D3DCOLOR packed = ToD3DColor(color);
    // The direction isn't normalised here, so its own length multiplies `length`. The ring's axes
    // are normalised, so the radius isn't affected.
    const D3DXVECTOR3 tip = base + direction * length;
    const D3DXVECTOR3 u = Normalized(D3DXVECTOR3(-direction.z, 0, direction.x));
    D3DXVECTOR3 cross;
    D3DXVec3Cross(&cross, &direction, &u);
    const D3DXVECTOR3 v = Normalized(cross);
    D3DXVECTOR3 previous;
    // Runs over 21 points for 20 chords. Step 0 has no previous point and draws just its line to
    // the tip; step 20 comes back to the start and closes the ring.
    for (int k = 0; k <= 20; ++k) {
        const float angle = float(k) * CONE_STEP;
        const D3DXVECTOR3 point = base + radius * (u * std::cos(angle) + v * std::sin(angle));
        if (k > 0)
            AddLineFast(previous, point, packed);
        AddLineFast(tip, point, packed);
        previous = point;
    }
}

// Each of the 80 steps adds a chord on the near ring, one on the far ring and a side line between
// them, 240 lines in all, and each spoke option adds 80 more. startAngle turns the whole figure
// about its axis. The axis isn't normalised, so its length multiplies `length`.
void CDebugInfo::AddCylinder(const D3DXVECTOR3 &base, const D3DXVECTOR3 &axis, float length, float radius,
                             bool farSpokes, bool baseSpokes, const D3DXCOLOR &color, float startAngle) {
    D3DXVECTOR3 a, b;
    CircleAxes(axis, a, b);
    const D3DCOLOR packed = ToD3DColor(color);
    const D3DXVECTOR3 offset = axis * length;
    float angle = startAngle;
    for (int step = 0; step < 80; ++step) {
        const float next = angle + CYLINDER_STEP;
        const D3DXVECTOR3 p1 = base + radius * (a * std::cos(angle) + b * std::sin(angle));
        const D3DXVECTOR3 p2 = base + radius * (a * std::cos(next) + b * std::sin(next));
        const D3DXVECTOR3 q1 = p1 + offset, q2 = p2 + offset;
        AddLineFast(p1, p2, packed);
        if (baseSpokes)
            AddLineFast(base, p1, packed);
        AddLineFast(q1, q2, packed);
        if (farSpokes)
            AddLineFast(base, q1, packed);
        AddLineFast(p1, q1, packed);
        angle = next;
    }
}

// Made of flat pieces crossed at right angles, so that one shows from most directions: two
// triangles for the head and two strips for the shaft. The head starts at `to` and its tip lies
// one unit beyond: an arrow from x = 0 to x = 5 ends at 6.
void CDebugInfo::AddArrow(const D3DXVECTOR3 &from, const D3DXVECTOR3 &to, float, const D3DXCOLOR &color) {
    const D3DXVECTOR3 n = Normalized(to - from);
    const D3DXVECTOR3 u = Normalized(n.z < 0.99f ? D3DXVECTOR3(n.y, -n.x, 0) : D3DXVECTOR3(-n.z, 0, n.x));
    D3DXVECTOR3 cross;
    D3DXVec3Cross(&cross, &n, &u);
    const D3DXVECTOR3 v = Normalized(cross);
    AddTriangle(to - u * 0.5f, to + u * 0.5f, to + n, color);
    AddTriangle(to - v * 0.5f, to + v * 0.5f, to + n, color);
    const D3DXVECTOR3 su = u * ARROW_SHAFT, sv = v * ARROW_SHAFT;
    AddTriangle(from - su, from + su, to + su, color);
    AddTriangle(to + su, to - su, from - su, color);
    AddTriangle(from - sv, from + sv, to + sv, color);
    AddTriangle(to + sv, to - sv, from - sv, color);
}

// --- Screen geometry ------------------------------------------------------------

void CDebugInfo::AddScreenLine(const D3DXVECTOR2 &from, const D3DXVECTOR2 &to, const D3DXCOLOR &color) {
    const D3DCOLOR packed = ToD3DColor(color);
    const uint32_t first = m_screenLines.AddVertex({from.x, from.y, 0, 1, packed});
    m_screenLines.AddVertex({to.x, to.y, 0, 1, packed});
    m_screenLines.AddIndex(first);
    m_screenLines.AddIndex(first + 1);
}

// The first value under a name creates its history. Past MAX_GRAPH_HISTORY the oldest value drops
// out, so the back is the newest.
void CDebugInfo::AddGraphValue(float value, const std::string &name) {
    std::deque<float> &history = m_graphs[name];
    history.push_back(value);
    if (history.size() > MAX_GRAPH_HISTORY)
        history.pop_front();
}

// Looks up with find, so asking for an unknown name gives null and doesn't create an empty
// history.
const std::deque<float> *CDebugInfo::GetGraphHistory(const std::string &name) const {
    auto found = m_graphs.find(name);
    return found == m_graphs.end() ? nullptr : &found->second;
}

void CDebugInfo::DrawGraph(int x, int y, int width, int height, const std::string &name, float scale,
                           const D3DXCOLOR &color, const D3DXCOLOR &frameColor) {
    AddText(unsigned(x + 1), unsigned(y + 1), name, color, false);
    // Unlike GetGraphHistory, the subscript makes an empty history for an unknown name; the title
    // and frame are then drawn without bars.
    const std::deque<float> &history = m_graphs[name];
    const int mid = y + 1 + (height - 2) / 2;
    const int length = int(history.size());
    // Walks back from the newest value, which sits just inside the right edge: with x = 10 and
    // width = 102 it lands in column 110, and the 100th value in column 11. Older values are left
    // out.
    for (int i = 0; i < width - 2 && i < length; ++i) {
        const float value = history[size_t(length - 1 - i)];
        const float column = float(x + width - 2 - i);
        // Screen y grows downwards, so subtracting makes positive values rise from the middle
        // line. Bars aren't clipped to the frame; `scale` has to keep them within it.
        AddScreenLine(D3DXVECTOR2(column, float(mid)), D3DXVECTOR2(column, float(mid) - scale * value), color);
    }
    const float left = float(x), top = float(y), right = float(x + width), bottom = float(y + height);
    AddScreenLine(D3DXVECTOR2(left, top), D3DXVECTOR2(right, top), frameColor);
    AddScreenLine(D3DXVECTOR2(left, top), D3DXVECTOR2(left, bottom), frameColor);
    AddScreenLine(D3DXVECTOR2(right, top), D3DXVECTOR2(right, bottom), frameColor);
    AddScreenLine(D3DXVECTOR2(left, bottom), D3DXVECTOR2(right, bottom), frameColor);
}

// --- Text -------------------------------------------------------------------------

void CDebugInfo::AddText(unsigned x, unsigned y, const std::string &text, const D3DXCOLOR &color, bool immediate) {
    const D3DXVECTOR2 position{float(x), float(y)};
    // Queued text waits for Draw. Immediate text has a batch of its own, emptied first, so drawing
    // it now neither shows nor disturbs what is queued.
    if (!immediate) {
        m_queuedText.AddText(text, position, color, 1.0f);
        return;
    }
    m_immediateText.Clear();
    m_immediateText.AddText(text, position, color, 1.0f);
    m_immediateText.Draw();
}

void CDebugInfo::AddAlignedText(unsigned x, unsigned y, float horizontal, float vertical, const std::string &text,
                                const D3DXCOLOR &color, bool immediate) {
    const D3DXVECTOR2 position{float(x), float(y)}, alignment{horizontal, vertical};
    if (!immediate) {
        m_queuedText.AddAlignedText(text.c_str(), position, alignment, color);
        return;
    }
    m_immediateText.Clear();
    m_immediateText.AddAlignedText(text.c_str(), position, alignment, color);
    m_immediateText.Draw();
}

void CDebugInfo::Add3DText(const D3DXVECTOR3 &anchor, const std::string &text, const D3DXCOLOR &color, float scale) {
    // Stored unprojected, because the view and projection that count are those in force when Draw
    // runs.
    m_texts3D.push_back({anchor, text, color, scale});
}

// Moves the write position back to the top, so it belongs before the frame's first info line. The
// line height also spaces the lines of 3D texts.
void CDebugInfo::SetInfoArea(int x, int y, int lineHeight) {
    m_infoX = x;
    m_infoTop = y;
    m_infoLineHeight = lineHeight;
    m_infoY = y;
}

void CDebugInfo::AddInfoText(const std::string &text) {
    // The measured width and the advancing m_infoY size the backing that Draw puts behind these
    // lines. With top 10 and line height 12, three lines start at 10, 22 and 34 and leave m_infoY
    // at 46.
    const int width = m_queuedText.AddText(text, D3DXVECTOR2(float(m_infoX), float(m_infoY)),
                                           D3DXCOLOR(1, 1, 1, 1), 1.0f);
    m_infoY += m_infoLineHeight;
    if (width > m_infoWidest)
        m_infoWidest = width;
}

// The text is formatted now, not when shown. `seconds` is the time left, which Draw counts down by
// way of UpdateTimedMessages.
void CDebugInfo::AddTimedMessage(float seconds, const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    FormatInto(g_messageBuffer, format, arguments);
    va_end(arguments);
    m_timedMessages.push_back({seconds, g_messageBuffer});
}

void CDebugInfo::Printf(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    FormatInto(g_printfBuffer, format, arguments);
    va_end(arguments);
    m_printfLines.push_back(g_printfBuffer);
}

int CDebugInfo::GetTextWidth(const std::string &text) const {
    return int(m_queuedText.MeasureText(text, 1.0f));
}

int CDebugInfo::GetLineHeight() const {
    return m_queuedText.GetLineHeight();
}

// --- Frame ------------------------------------------------------------------------

void CDebugInfo::ApplyBaseStates() {
    // Plain vertex colours: no lighting, texture, fog or blending, so lines come out opaque in the
    // colour they were queued with.
    RenderStateManager *rsm = m_renderStateManager;
    m_device->SetPixelShader(nullptr);
    rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    rsm->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    rsm->SetRenderState(D3DRS_FOGENABLE, FALSE);
    rsm->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    rsm->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    rsm->SetRenderState(D3DRS_LIGHTING, FALSE);
    rsm->SetRenderState(D3DRS_LASTPIXEL, TRUE);
    rsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    DisableTextureStages(rsm, 1, 1);
    m_device->SetTexture(0, nullptr);
}

// The messages that stay close up in one pass: those that go are not erased one
// at a time, each moving all after it.
void CDebugInfo::UpdateTimedMessages() {
    const float delta = float(m_timer.GetDelta());
    size_t kept = 0;
    for (TimedMessage &message : m_timedMessages) {
        message.seconds -= delta;
        // Time is taken off before the test, so a message with 0.01 seconds left is gone after a
        // 0.016 second frame. One that stays queues itself as an info line for this frame.
        if (!(message.seconds > 0))
            continue;
        AddInfoText(message.text);
        // Moving a message onto itself could lose its text, so the move is skipped while nothing
        // has been dropped. If the first of A, B, C expires, B moves to slot 0, C to slot 1, and
        // the resize cuts the list to two.
        if (&message != &m_timedMessages[kept])
            m_timedMessages[kept] = std::move(message);
        ++kept;
    }
    m_timedMessages.resize(kept);
}

void CDebugInfo::Draw3DTexts() {
    m_text3D.Clear();
    D3DVIEWPORT9 viewport = {};
    m_device->GetViewport(&viewport);
    D3DXMATRIX viewProjection;
    D3DXMatrixMultiply(&viewProjection, m_renderStateManager->GetTransform(D3DTS_VIEW),
                       m_renderStateManager->GetTransform(D3DTS_PROJECTION));
    for (const Text3D &item : m_texts3D) {
        D3DXVECTOR4 p;
        D3DXVec3Transform(&p, &item.anchor, &viewProjection);
        // Direct3D clip depth is 0 at the near plane, so anchors on it or nearer are skipped.
        // Under a perspective projection that includes points behind the viewer, which the
        // division by w would mirror onto the screen.
        if (!(p.z > 0))
            continue;
        // Rounds down to whole pixels, so a label at 500.7 is placed at 500 and its glyphs stay on
        // the pixel grid.
        const float x = std::floor((p.x / p.w + 1.0f) * 0.5f * float(viewport.Width));
        const float y = std::floor((0.5f - p.y / p.w * 0.5f) * float(viewport.Height));
        size_t start = 0;
        // Queues one entry per line of text: "a\nb" puts b one line height below a. The loop
        // leaves after the piece with no newline behind it, so a text without newlines is still
        // added once.
        for (int line = 0;; ++line) {
            const size_t end = item.text.find('\n', start);
            m_text3D.AddText(item.text.substr(start, end == std::string::npos ? std::string::npos : end - start),
                             D3DXVECTOR2(x, y + float(line * m_infoLineHeight)), item.color, item.scale);
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    m_text3D.Draw();
}

void CDebugInfo::Draw() {
    RenderStateManager *rsm = m_renderStateManager;
    rsm->PushStates();
    if (!m_device)
        m_device = rsm->GetDevice();
    // The push above has to be matched on this early way out too.
    if (!m_device) {
        rsm->PopStates();
        return;
    }
    EnsureFont();

    ApplyBaseStates();
    D3DXMATRIX *world = rsm->GetTransform(D3DTS_WORLD);
    // The identity is written into the matrix the manager handed out and then sent to the device,
    // so both agree. Queued 3D geometry is therefore in world coordinates.
    D3DXMatrixIdentity(world);
    m_device->SetTransform(D3DTS_WORLD, world);
    rsm->SetRenderState(D3DRS_ZENABLE, TRUE);
    m_lines.Draw();
    m_screenLines.Draw();

    m_device->SetPixelShader(nullptr);
    rsm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    rsm->SetRenderState(D3DRS_FOGENABLE, FALSE);
    rsm->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    rsm->SetRenderState(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    rsm->SetRenderState(D3DRS_LIGHTING, FALSE);
    rsm->SetRenderState(D3DRS_LASTPIXEL, TRUE);
    rsm->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    rsm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    rsm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    // Triangles are blended, unlike the lines, so stage 0 has to pass on the vertex alpha as well
    // as the colour.
    rsm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    rsm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    DisableTextureStages(rsm, 1, 1);
    m_device->SetTexture(0, nullptr);
    m_device->SetTexture(1, nullptr);
    m_triangles.Draw();

    // Has to come before the backing and the queued text: it adds info lines, which move m_infoY
    // and may widen the area.
    UpdateTimedMessages();
    Draw3DTexts();
    if (m_infoY != m_infoTop) {
        // Leaves a margin of 5 pixels on three sides and 3 below. With the area at (10, 10), a
        // widest line of 200 and three lines of 12, it covers 5, 5 to 215, 49. It is drawn before
        // the queued text, which would otherwise be hidden behind it.
        const RECT backing = {m_infoX - 5, m_infoTop - 5, m_infoX + m_infoWidest + 5, m_infoY + 3};
        DXUtil::DrawTexturedRect(m_device, backing, nullptr, 0, D3DBLEND_INVSRCALPHA, false, 0);
    }
    m_queuedText.Draw();
    rsm->PopStates();
}

// Resetting m_infoY starts the next frame's info lines at the top again; without it they would
// continue below the old ones. m_infoWidest isn't reset, so the backing keeps the greatest width
// seen so far.
void CDebugInfo::Clear() {
    m_lines.Clear();
    m_screenLines.Clear();
    m_triangles.Clear();
    m_queuedText.Clear();
    m_texts3D.clear();
    m_printfLines.clear();
    m_infoY = m_infoTop;
}
