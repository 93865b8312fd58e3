// A geometry object's record (ScenePack::GeomObject) as the engine reads its
// meshes: each mesh of the first frame is checked and, when it passes, read
// with its skinning data taken apart; every later frame is read against the
// first frame's vertex counts. What a mesh then relies on is checked: sizes
// that match, indices and bone numbers inside their tables, a vertex order
// that is a permutation, tangent space that keeps its contract and splits no
// vertex past its bound of frames, and a tangent cache that reads back as the
// mesh wrote it.
#include "Engine/MeshRecord.h"
#include "Engine/TangentCache.h"
#include "Engine/VertexOrder.h"
#include "platform/meshmender/MeshMender.h"

#include "Scene.pb.h"

#include <google/protobuf/stubs/logging.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Fail(const char *what) {
    std::fprintf(stderr, "scene_mesh: %s\n", what);
    std::abort();
}

void CheckData(const MeshData &data) {
    const FvfLayout &layout = data.layout;
    if (data.vertices.size() != size_t(data.vertexCount) * layout.vertexSize)
        Fail("vertex bytes do not match the count");
    if (data.vertexCount > MAX_MESH_VERTICES)
        Fail("more vertices than 16-bit indices reach");
    if (layout.positionBytes < 12 || layout.vertexSize < layout.positionBytes)
        Fail("no position at the vertex's start");
    if (layout.normalOffset >= 0 && uint32_t(layout.normalOffset) + 12 > layout.vertexSize)
        Fail("the normal lies past the vertex");
    for (uint32_t set = 0; set < layout.textureSets; ++set)
        if (layout.textureOffset[set] + 4 * layout.textureFloats[set] > layout.vertexSize)
            Fail("a texture set lies past the vertex");
    for (uint16_t index : data.indices)
        if (index >= data.vertexCount)
            Fail("an index outside the vertices");
    if ((data.sourceFormat & Fvf::SKIN_MASK) == Fvf::SKIN) {
        if (data.boneWeights.size() != data.vertexCount)
            Fail("bone weights do not match the vertices");
        for (const BoneWeight &weight : data.boneWeights)
            for (uint8_t bone : weight.bone)
                if (bone != NO_BONE && bone >= data.bones.size())
                    Fail("a vertex names a bone the table lacks");
        std::vector<bool> seen(data.bones.size(), false);
        for (const MeshBone &bone : data.bones) {
            if (bone.index >= data.bones.size() || seen[bone.index])
                Fail("bone numbers are not distinct places of the table");
            seen[bone.index] = true;
        }
    } else if (!data.bones.empty() || !data.boneWeights.empty()) {
        Fail("bones without skinning data");
    }

    std::vector<uint32_t> oldToNew;
    OrderVerticesByFirstUse(data.indices.data(), data.indices.size(), data.vertexCount, oldToNew);
    std::vector<bool> taken(data.vertexCount, false);
    for (uint32_t place : oldToNew) {
        if (place >= data.vertexCount || taken[place])
            Fail("the vertex order is not a permutation");
        taken[place] = true;
    }
}

void CheckTangents(const MeshData &data, const std::string &objectName, unsigned meshIndex) {
    const FvfLayout &layout = data.layout;
    std::vector<MeshMenderVertex> vertices(data.vertexCount);
    for (uint32_t v = 0; v < data.vertexCount; ++v) {
        const uint8_t *vertex = &data.vertices[size_t(v) * layout.vertexSize];
        std::memcpy(vertices[v].position, vertex, 12);
        if (layout.normalOffset >= 0)
            std::memcpy(vertices[v].normal, vertex + layout.normalOffset, 12);
        if (layout.textureSets > 0) {
            std::memcpy(&vertices[v].s, vertex + layout.textureOffset[0], 4);
            if (layout.textureFloats[0] > 1)
                std::memcpy(&vertices[v].t, vertex + layout.textureOffset[0] + 4, 4);
        }
    }
    const std::vector<MeshMenderVertex> input = vertices;
    std::vector<uint32_t> indices(data.indices.begin(), data.indices.end()), newToOld;
    if (!MendTangents(vertices, indices, newToOld))
        Fail("tangent building refused a checked mesh");
    if (vertices.size() < input.size() || newToOld.size() != vertices.size() || indices.size() != data.indices.size())
        Fail("tangent building changed the shape of its output");
    for (size_t i = 0; i < vertices.size(); ++i) {
        if (newToOld[i] >= input.size() || (i < input.size() && newToOld[i] != i))
            Fail("the vertex map does not start with the identity");
        if (std::memcmp(vertices[i].position, input[newToOld[i]].position, 32) != 0)
            Fail("a vertex lost its position, normal or texture coordinates");
        if (!(std::fabs(vertices[i].binormalW) == 1.0f))
            Fail("a handedness other than +1 or -1");
    }
    for (size_t k = 0; k < indices.size(); ++k)
        if (indices[k] >= vertices.size() || newToOld[indices[k]] != data.indices[k])
            Fail("a triangle changed");
    std::vector<uint32_t> frames(input.size(), 0);
    for (uint32_t old : newToOld)
        if (++frames[old] > MendSettings().maxFramesPerVertex)
            Fail("a vertex split into more frames than its bound");

    if (vertices.size() > MAX_TANGENT_VERTICES)
        return;
    TangentRemap remap{newToOld, indices};
    const std::vector<uint8_t> bytes = EncodeRemapFile(remap);
    if (bytes.size() > MaxRemapFileBytes(data.indices.size()))
        Fail("a remap file above its bound");
    TangentRemap read;
    std::string problem;
    const TangentMeshShape shape{data.vertexCount, data.indices.data(), data.indices.size()};
    if (!ParseRemapFile(bytes.data(), bytes.size(), shape, read, problem))
        Fail(("a written remap file does not read back: " + problem).c_str());
    if (read.newToOld != remap.newToOld || read.indices != remap.indices)
        Fail("a remap file reads back different");
    if (!CheckTangentFileSize(uint64_t(vertices.size()) * TANGENT_RECORD_BYTES, uint32_t(vertices.size()), problem))
        Fail("a tangent file of the records does not fit");

    std::string name;
    if (MakeTangentCacheName(objectName, meshIndex, "mend", name) &&
        name.find_first_of("\\/:") != std::string::npos)
        Fail("a cache name leaves its folder");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ScenePack::GeomObject object;
    // The loader goes on with what a failed parse left.
    object.ParsePartialFromArray(data, int(size));
    if (object.meshframe_size() == 0)
        return 0;

    std::vector<uint32_t> vertexCounts;
    const ScenePack::MeshFrame &first = object.meshframe(0);
    for (int i = 0; i < first.mesh_size(); ++i) {
        MeshData mesh;
        MeshRecordCheck check;
        const bool read = ReadMeshRecord(first.mesh(i), mesh, check);
        if (read != CheckMeshRecord(first.mesh(i)).ok() || read != check.ok())
            Fail("reading and checking disagree");
        if (!read) {
            if (check.text.empty())
                Fail("a refusal without its reason");
            continue;
        }
        CheckData(mesh);
        CheckTangents(mesh, object.object().name(), unsigned(i));
        vertexCounts.push_back(mesh.vertexCount);
    }

    for (int f = 1; f < object.meshframe_size(); ++f) {
        const ScenePack::MeshFrame &frame = object.meshframe(f);
        for (int i = 0; i < frame.mesh_size() && size_t(i) < vertexCounts.size(); ++i) {
            std::vector<PositionNormal> records;
            MeshRecordCheck check;
            if (ReadFrameRecord(frame.mesh(i), vertexCounts[size_t(i)], records, check) &&
                records.size() != vertexCounts[size_t(i)])
                Fail("a frame with another vertex count");
        }
    }
    return 0;
}
