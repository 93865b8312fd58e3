/*
 * Builds test geometry in memory and writes it into scene records. The shape functions fill a
 * Shape with vertices and 16-bit triangle indices, and VertexBytes and IndexBytes turn those into
 * the byte strings a mesh record stores. AddShapeMesh and AddSkinnedMesh both end in AddRawMesh,
 * which copies its arguments into the record unchecked. On top of these, the Build functions add
 * materials and nodes and hang mesh frames on the nodes that have geometry.
 */
#include "MeshFixtures.h"

#include "SceneFixtures.h"

#include <cmath>
#include <cstring>
#include <map>
#include <tuple>
#include <utility>

namespace SceneFixtures {

namespace {

struct Axis {
    float x, y, z;
};

// One face of a box as the quad is laid out: `right` x `up` = the normal.
void AddBoxFace(Shape &shape, float half, Axis normal, Axis right, Axis up) {
    // Taken before the four corners are appended, so the indices count from the face's own first
    // vertex: a box's second face starts at 4 and uses 4, 5, 6, 4, 6, 7.
    const uint16_t base = uint16_t(shape.vertices.size());
    const float corners[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    const float uvs[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
        const float r = corners[i][0], u = corners[i][1];
        ShapeVertex vertex = {{half * (normal.x + r * right.x + u * up.x), half * (normal.y + r * right.y + u * up.y),
                               half * (normal.z + r * right.z + u * up.z)},
                              {normal.x, normal.y, normal.z},
                              {uvs[i][0], uvs[i][1]}};
        shape.vertices.push_back(vertex);
    }
    for (uint16_t index : {0, 1, 2, 0, 2, 3})
        shape.indices.push_back(uint16_t(base + index));
}

// Copies the records' memory as it stands, so T must be a plain type without padding, and its
// member order becomes the byte order of the record. A ShapeVertex gives 32 bytes, an index two.
template <class T>
std::string Bytes(const std::vector<T> &records) {
    return std::string(reinterpret_cast<const char *>(records.data()), records.size() * sizeof(T));
}

} // namespace

// As a one-cell grid the corners come row by row: top left, top right, bottom left, bottom right,
// with triangles 0-1-3 and 0-3-2.
Shape QuadShape(float width, float height) { return GridShape(1, 1, width, height); }

Shape BoxShape(float edge) {
    Shape shape;
    const float half = edge / 2;
    // Faces share no vertices, because a corner needs a different normal in each of its three
    // faces. In every call right x up must equal the normal, or that face would wind the other
    // way.
    AddBoxFace(shape, half, {0, 0, 1}, {1, 0, 0}, {0, 1, 0});
    AddBoxFace(shape, half, {0, 0, -1}, {-1, 0, 0}, {0, 1, 0});
    AddBoxFace(shape, half, {1, 0, 0}, {0, 0, -1}, {0, 1, 0});
    AddBoxFace(shape, half, {-1, 0, 0}, {0, 0, 1}, {0, 1, 0});
    AddBoxFace(shape, half, {0, 1, 0}, {1, 0, 0}, {0, 0, -1});
    AddBoxFace(shape, half, {0, -1, 0}, {1, 0, 0}, {0, 0, 1});
    return shape;
}

// Both counts must be positive, since they divide below, and (columns + 1) x (rows + 1) vertices
// must fit 16-bit indices.
Shape GridShape(int columns, int rows, float width, float height) {
    Shape shape;
    for (int j = 0; j <= rows; ++j)
        for (int i = 0; i <= columns; ++i) {
            const float u = float(i) / float(columns), v = float(j) / float(rows);
            shape.vertices.push_back(ShapeVertex{{width * (u - 0.5f), height * (0.5f - v), 0}, {0, 0, 1}, {u, v}});
        }
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < columns; ++i) {
            // A row holds columns + 1 vertices, which is the step from a to the vertex below it.
            // With four columns, cell i = 1 of row 0 has a = 1, b = 2, c = 6, d = 7 and gives
            // triangles 1-2-7 and 1-7-6.
            const uint16_t a = uint16_t(j * (columns + 1) + i), b = uint16_t(a + 1);
            const uint16_t c = uint16_t(a + columns + 1), d = uint16_t(c + 1);
            for (uint16_t index : {a, b, d, a, d, c})
                shape.indices.push_back(index);
        }
    return shape;
}

namespace {

// A face (hub, hub + tangent, hub + binormal) with texture coordinates (0, 0),
// (1, 0) and (0, 1): the face's tangent and binormal are the two edges as
// given, exactly. Vertices of the same place are shared.
class FanBuilder {
public:
    // The hub must be vertex 0: Face writes that index without a lookup.
    FanBuilder() { m_shape.vertices.push_back(ShapeVertex{{0, 0, 0}, {0, 0, 1}, {0, 0}}); }
    void Face(Axis tangent, Axis binormal) {
        m_shape.indices.push_back(0);
        m_shape.indices.push_back(Vertex(tangent, 1, 0));
        m_shape.indices.push_back(Vertex(binormal, 0, 1));
    }
    Shape Take() { return std::move(m_shape); }

private:
    uint16_t Vertex(Axis at, float u, float v) {
        // Texture coordinates belong to the key, so a place used both as a tangent and as a
        // binormal gets two vertices.
        const auto key = std::make_tuple(at.x, at.y, at.z, u, v);
        const auto known = m_known.find(key);
        if (known != m_known.end())
            return known->second;
        m_shape.vertices.push_back(ShapeVertex{{at.x, at.y, at.z}, {0, 0, 1}, {u, v}});
        const uint16_t made = uint16_t(m_shape.vertices.size() - 1);
        m_known.emplace(key, made);
        return made;
    }
    Shape m_shape;
    std::map<std::tuple<float, float, float, float, float>, uint16_t> m_known;
};

} // namespace

Shape PiledFramesShape(int frames, int walks) {
    // Frame k ends with tangent (about 1, k + 3, 0) and binormal (0, 1, 13).
    // A new frame's first face has tangent -x: it points away from every
    // earlier tangent. The next faces point their binormal along -y, away from
    // every earlier binormal, and turn the new tangent to (1, k + 3, 0); the
    // last turn its binormal to +y, each with a tiny tangent (-(k + 3), 1, 0)
    // that points away from every earlier tangent (whose y is smaller against
    // its x) and just along the new one.
    FanBuilder fan;
    // A power of two, so the scaling changes the exponent alone and the ratio -(k + 3) : 1 stays
    // exact.
    const float tiny = std::ldexp(1.0f, -40);
    const Axis plusX = {2, 1, 0}, minusX = {-1, 0, 0}, minusY = {0, -1, 0}, up = {0, 0, 1}, turned = {0, 1, 3};
    // In frame 1 the first three tangents (-1, 0, 0), (0, 3, 0) and (2, 1, 0) add up to (1, 4, 0).
    // The binormals, three times (0, -1, 0), then (0, 0, 1) and four times (0, 1, 3), add up to
    // (0, 1, 13). A frame's new vertices are (0, k + 2, 0) and `along`; the others are shared.
    for (int k = 1; k <= frames; ++k) {
        fan.Face(minusX, minusY);
        fan.Face(Axis{0, float(k + 2), 0}, minusY);
        fan.Face(plusX, minusY);
        // Its dot product with the tangent of an earlier frame m is (m - k) * tiny, which is
        // negative; with its own frame's (1, k + 3, 0) it is zero.
        const Axis along = {-float(k + 3) * tiny, tiny, 0};
        // Has to precede the turned faces: it brings the binormal sum to (0, -3, 1), whose dot
        // product with (0, 1, 3) is zero. From (0, -3, 0) it would be -3, pointing away from the
        // new frame as well.
        fan.Face(along, up);
        for (int i = 0; i < 4; ++i)
            fan.Face(along, turned);
    }
    // With at least one frame this equals the last `along`, so the walks reuse its vertex and add
    // nothing but indices.
    const Axis last = {-float(frames + 3) * tiny, tiny, 0};
    for (int w = 0; w < walks; ++w)
        fan.Face(last, turned);
    return fan.Take();
}

Shape MirroredSeamShape() {
    Shape seam;
    const float xs[3] = {-1, 0, 1};
    // u climbs to 1 at the middle column and falls back to 0, so its direction is +x in the left
    // quad and -x in the right one; both meet in vertices 1 and 4.
    const float us[3] = {0, 1, 0};
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 3; ++column)
            seam.vertices.push_back(
                ShapeVertex{{xs[column], row == 0 ? 1.0f : -1.0f, 0}, {0, 0, 1}, {us[column], float(row)}});
    seam.indices = {0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4};
    return seam;
}

Shape Moved(Shape shape, float x, float y, float z) {
    for (ShapeVertex &vertex : shape.vertices) {
        vertex.position[0] += x;
        vertex.position[1] += y;
        vertex.position[2] += z;
    }
    return shape;
}

std::string VertexBytes(const Shape &shape) { return Bytes(shape.vertices); }

std::string IndexBytes(const std::vector<uint16_t> &indices) { return Bytes(indices); }

ScenePack::MeshFrame *AddMeshFrame(ScenePack::GeomObject *object, int32_t timeMs) {
    ScenePack::MeshFrame *frame = object->add_meshframe();
    frame->set_time(timeMs);
    return frame;
}

ScenePack::Mesh *AddRawMesh(ScenePack::MeshFrame *frame, const std::string &material, uint32_t fvf,
                            int32_t numVertices, const std::string &vertices, int32_t numIndices,
                            const std::string &indices) {
    ScenePack::Mesh *mesh = frame->add_mesh();
    mesh->set_materialname(material);
    mesh->set_vertexformat(int32_t(fvf));
    mesh->set_numvertices(numVertices);
    mesh->set_vertices(vertices);
    mesh->set_numindices(numIndices);
    mesh->set_indices(indices);
    return mesh;
}

ScenePack::Mesh *AddShapeMesh(ScenePack::MeshFrame *frame, const std::string &material, const Shape &shape) {
    return AddRawMesh(frame, material, FVF_POSITION_NORMAL_TEXTURE, int32_t(shape.vertices.size()),
                      VertexBytes(shape), int32_t(shape.indices.size()), IndexBytes(shape.indices));
}

// Interleaves 12 bytes of position, 16 of skinning data and 20 of normal and texture coordinates
// into 48-byte vertices. `skin` needs an entry for each vertex of the shape, as it is indexed
// without a check.
ScenePack::Mesh *AddSkinnedMesh(ScenePack::MeshFrame *frame, const std::string &material, const Shape &shape,
                                const std::vector<SkinVertex> &skin,
                                const std::vector<std::pair<std::string, int32_t>> &bones) {
    std::string vertices;
    for (size_t i = 0; i < shape.vertices.size(); ++i) {
        const ShapeVertex &vertex = shape.vertices[i];
        const char *bytes = reinterpret_cast<const char *>(&vertex);
        vertices.append(bytes, 12);
        vertices.append(reinterpret_cast<const char *>(&skin[i]), sizeof(SkinVertex));
        vertices.append(bytes + 12, sizeof(ShapeVertex) - 12);
    }
    ScenePack::Mesh *mesh =
        AddRawMesh(frame, material, FVF_SKINNED_POSITION_NORMAL_TEXTURE, int32_t(shape.vertices.size()), vertices,
                   int32_t(shape.indices.size()), IndexBytes(shape.indices));
    for (const auto &bone : bones) {
        ScenePack::Bone *record = mesh->add_bone();
        record->set_name(bone.first);
        record->set_index(bone.second);
    }
    return mesh;
}

void BuildMeshes(ScenePack::Scene &scene) {
    AddMaterial(scene, "Red", 1, 0, 0);
    AddMaterial(scene, "Green", 0, 1, 0);
    AddMaterial(scene, "Blue", 0, 0, 1);
    AddShapeMesh(AddMeshFrame(AddNode(scene, "Box", "", Translation(0, 0, 1)), 0), "Red", BoxShape(2));
    ScenePack::MeshFrame *pair = AddMeshFrame(AddNode(scene, "Pair", "", Translation(5, 0, 0)), 0);
    AddShapeMesh(pair, "Green", Moved(QuadShape(2, 2), -1.5f, 0, 0));
    AddShapeMesh(pair, "Blue", Moved(QuadShape(2, 2), 1.5f, 0, 0));
    AddShapeMesh(AddMeshFrame(AddNode(scene, "Stray", "", Translation(-5, 0, 0)), 0), "NoSuchMaterial",
                 QuadShape(1, 1));
}

void BuildSkinnedMesh(ScenePack::Scene &scene) {
    AddMaterial(scene, "Skin", 1, 1, 1);
    AddNode(scene, "Root");
    AddNode(scene, "Tip", "Root", Translation(2, 0, 0));
    const Shape strip = Moved(GridShape(4, 1, 4, 1), 2, 0, 0);
    std::vector<SkinVertex> skin;
    for (const ShapeVertex &vertex : strip.vertices) {
        // Root below x = 2, Tip above it, shared half and half at the joint.
        const float x = vertex.position[0];
        // The limits lie halfway between columns, so rounding cannot move a vertex to another
        // bone: x = 0 and 1 follow Root, 2 both, 3 and 4 Tip. Slots without weight hold 255, a
        // number the bone table does not use.
        if (x < 1.5f)
            skin.push_back(SkinVertex{{1, 0, 0}, {0, 255, 255, 255}});
        else if (x < 2.5f)
            skin.push_back(SkinVertex{{0.5f, 0.5f, 0}, {0, 1, 255, 255}});
        else
            skin.push_back(SkinVertex{{1, 0, 0}, {1, 255, 255, 255}});
    }
    AddSkinnedMesh(AddMeshFrame(AddNode(scene, "Strip"), 0), "Skin", strip, skin, {{"Root", 0}, {"Tip", 1}});
}

void BuildVertexAnimation(ScenePack::Scene &scene) {
    AddMaterial(scene, "Plain", 1, 1, 1);
    ScenePack::GeomObject *object = AddNode(scene, "Rising");
    const float heights[3] = {0, 1, 3};
    for (int f = 0; f < 3; ++f)
        AddShapeMesh(AddMeshFrame(object, f * 1000), "Plain", Moved(QuadShape(2, 2), 0, 0, heights[f]));
}

void BuildManyMeshes(ScenePack::Scene &scene, int objects, int trianglesPerMesh) {
    const int materials = 8;
    for (int m = 0; m < materials; ++m)
        AddMaterial(scene, "Material" + std::to_string(m), float(m & 1), float((m >> 1) & 1), float((m >> 2) & 1));
    // Two triangles make a cell, and there is at least one cell. 100 triangles give 50 cells, 7
    // columns and, rounded up, 8 rows: 56 cells or 112 triangles, slightly more than asked for.
    const int cells = trianglesPerMesh / 2 > 0 ? trianglesPerMesh / 2 : 1;
    const int columns = int(std::sqrt(float(cells))) > 0 ? int(std::sqrt(float(cells))) : 1;
    const int rows = (cells + columns - 1) / columns;
    const Shape grid = GridShape(columns, rows, 4, 4);
    for (int i = 0; i < objects; ++i) {
        ScenePack::GeomObject *object =
            AddNode(scene, "Grid" + std::to_string(i), "", Translation(float(i % 32) * 5, float(i / 32) * 5, 0));
        AddShapeMesh(AddMeshFrame(object, 0), "Material" + std::to_string(i % materials), grid);
    }
}

} // namespace SceneFixtures
