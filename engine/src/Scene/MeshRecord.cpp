#include "Engine/MeshRecord.h"

#include "Engine/SceneLoadScope.h"
#include "Scene.pb.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

std::string Format(const char *format, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char *format, ...) {
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    return text;
}

MeshRecordCheck Refuse(MeshRecordProblem problem, const std::string &text) {
    MeshRecordCheck check;
    check.problem = problem;
    check.text = text + SceneLoadScope::DescribeCurrent();
    return check;
}

// Bytes of the position and the blend data of a format; 0 for formats a mesh
// cannot take.
uint32_t PositionBytes(uint32_t fvf) {
    switch (fvf & Fvf::POSITION_MASK) {
    case Fvf::XYZ:
        return (fvf & Fvf::LASTBETA_UBYTE4) ? 0 : 12;
    case Fvf::XYZRHW:
    case Fvf::XYZW:
        return (fvf & Fvf::LASTBETA_UBYTE4) ? 0 : 16;
    case Fvf::XYZB4:
        return (fvf & Fvf::SKIN_MASK) == Fvf::SKIN ? 28 : 0;
    default:
        return 0;
    }
}

// The vertex format's element sizes agree with Direct3D's; the size of one
// vertex fits 32 bits easily (at most 16 + 12 + 4 + 4 + 4 + 8 x 16 bytes).
uint64_t VertexBytes(const ScenePack::Mesh &record, const FvfLayout &layout) {
    return uint64_t(uint32_t(record.numvertices())) * layout.vertexSize;
}

} // namespace

bool GetFvfLayout(uint32_t fvf, FvfLayout &layout) {
    layout = FvfLayout();
    const uint32_t positionBytes = PositionBytes(fvf);
    const uint32_t sets = (fvf & Fvf::TEXCOUNT_MASK) >> Fvf::TEXCOUNT_SHIFT;
    if (positionBytes == 0 || sets > Fvf::MAX_TEXTURE_SETS)
        return false;
    uint32_t offset = positionBytes;
    layout.positionBytes = positionBytes;
    if (fvf & Fvf::NORMAL) {
        layout.normalOffset = int32_t(offset);
        offset += 12;
    }
    if (fvf & Fvf::PSIZE)
        offset += 4;
    if (fvf & Fvf::DIFFUSE) {
        layout.diffuseOffset = int32_t(offset);
        offset += 4;
    }
    if (fvf & Fvf::SPECULAR)
        offset += 4;
    layout.textureSets = sets;
    for (uint32_t set = 0; set < sets; ++set) {
        // Two bits per set from bit 16: 0 two floats, 1 three, 2 four, 3 one.
        static const uint32_t kFloats[4] = {2, 3, 4, 1};
        layout.textureFloats[set] = kFloats[(fvf >> (16 + 2 * set)) & 3];
        layout.textureOffset[set] = offset;
        offset += 4 * layout.textureFloats[set];
    }
    layout.vertexSize = offset;
    return true;
}

MeshRecordCheck CheckMeshRecord(const ScenePack::Mesh &record) {
    const int32_t vertexCount = record.numvertices();
    const int32_t indexCount = record.numindices();
    if (vertexCount < 0)
        return Refuse(MeshRecordProblem::NEGATIVE_COUNT, Format("negative vertex count %" PRId32, vertexCount));
    if (indexCount < 0)
        return Refuse(MeshRecordProblem::NEGATIVE_COUNT, Format("negative index count %" PRId32, indexCount));
    if (uint32_t(vertexCount) > MAX_MESH_VERTICES)
        return Refuse(MeshRecordProblem::TOO_MANY_VERTICES,
                      Format("%" PRId32 " vertices, more than 16-bit indices reach", vertexCount));

    const uint32_t fvf = uint32_t(record.vertexformat());
    FvfLayout layout;
    if (!GetFvfLayout(fvf, layout))
        return Refuse(MeshRecordProblem::UNSUPPORTED_FORMAT, Format("unsupported vertex format 0x%" PRIX32, fvf));

    const uint64_t vertexBytes = VertexBytes(record, layout);
    if (record.vertices().size() != vertexBytes)
        return Refuse(MeshRecordProblem::VERTEX_BYTES,
                      Format("%" PRIu64 " vertex bytes, %" PRId32 " vertices of %" PRIu32 " bytes need %" PRIu64,
                             uint64_t(record.vertices().size()), vertexCount, layout.vertexSize, vertexBytes));
    if (record.indices().size() != 2 * uint64_t(uint32_t(indexCount)))
        return Refuse(MeshRecordProblem::INDEX_BYTES,
                      Format("%" PRIu64 " index bytes, %" PRId32 " indices need %" PRIu64, uint64_t(record.indices().size()), indexCount,
                             2 * uint64_t(uint32_t(indexCount))));

    const uint8_t *indexBytes = reinterpret_cast<const uint8_t *>(record.indices().data());
    for (int32_t i = 0; i < indexCount; ++i) {
        const uint32_t index = uint32_t(indexBytes[2 * i]) | uint32_t(indexBytes[2 * i + 1]) << 8;
        if (index >= uint32_t(vertexCount))
            return Refuse(MeshRecordProblem::INDEX_RANGE,
                          Format("index %" PRId32 " is %" PRIu32 ", not below the vertex count %" PRId32, i, index,
                                 vertexCount));
    }

    if ((fvf & Fvf::SKIN_MASK) != Fvf::SKIN)
        return MeshRecordCheck();

    // Bone numbers are what the vertices' bone bytes name; each must have its
    // entry, and an entry's number is its place in the mesh's bone arrays.
    const int boneCount = record.bone_size();
    std::vector<bool> used(size_t(boneCount), false);
    for (int b = 0; b < boneCount; ++b) {
        const int32_t index = record.bone(b).index();
        if (index < 0 || index >= boneCount || used[size_t(index)])
            return Refuse(MeshRecordProblem::BONE_TABLE,
                          Format("bone %d (%.64s) has number %" PRId32 ", the table has %d distinct numbers from 0", b,
                                 record.bone(b).name().c_str(), index, boneCount));
        used[size_t(index)] = true;
    }
    const uint8_t *vertexData = reinterpret_cast<const uint8_t *>(record.vertices().data());
    for (int32_t v = 0; v < vertexCount; ++v) {
        const uint8_t *bones = vertexData + size_t(v) * layout.vertexSize + 24;
        for (int k = 0; k < 4; ++k)
            if (bones[k] != NO_BONE && bones[k] >= boneCount)
                return Refuse(MeshRecordProblem::BONE_RANGE,
                              Format("vertex %" PRId32 " names bone %u, the table has %d", v, unsigned(bones[k]),
                                     boneCount));
    }
    return MeshRecordCheck();
}

uint32_t GetKeptVertexFormat(uint32_t sourceFormat) {
    return (sourceFormat & Fvf::SKIN_MASK) == Fvf::SKIN ? (sourceFormat & ~Fvf::SKIN) | Fvf::XYZ : sourceFormat;
}

bool ReadMeshRecord(const ScenePack::Mesh &record, MeshData &data, MeshRecordCheck &check) {
    check = CheckMeshRecord(record);
    if (!check.ok())
        return false;
    ReadCheckedMeshRecord(record, data);
    return true;
}

void ReadCheckedMeshRecord(const ScenePack::Mesh &record, MeshData &data) {
    data = MeshData();
    data.materialName = record.materialname();
    data.sourceFormat = uint32_t(record.vertexformat());
    data.vertexCount = uint32_t(record.numvertices());
    FvfLayout source;
    GetFvfLayout(data.sourceFormat, source);
    const uint8_t *vertexData = reinterpret_cast<const uint8_t *>(record.vertices().data());

    data.indices.resize(size_t(record.numindices()));
    if (!data.indices.empty())
        std::memcpy(data.indices.data(), record.indices().data(), 2 * data.indices.size());

    if ((data.sourceFormat & Fvf::SKIN_MASK) != Fvf::SKIN) {
        data.vertexFormat = data.sourceFormat;
        data.layout = source;
        data.vertices.assign(vertexData, vertexData + record.vertices().size());
        return;
    }

    data.vertexFormat = GetKeptVertexFormat(data.sourceFormat);
    GetFvfLayout(data.vertexFormat, data.layout);
    const uint32_t newSize = data.layout.vertexSize;
    data.vertices.resize(size_t(data.vertexCount) * newSize);
    data.boneWeights.resize(data.vertexCount);
    for (uint32_t v = 0; v < data.vertexCount; ++v) {
        const uint8_t *from = vertexData + size_t(v) * source.vertexSize;
        uint8_t *to = data.vertices.data() + size_t(v) * newSize;
        std::memcpy(to, from, 12);
        std::memcpy(to + 12, from + 28, source.vertexSize - 28);
        std::memcpy(&data.boneWeights[v], from + 12, sizeof(BoneWeight));
    }
    data.bones.reserve(size_t(record.bone_size()));
    for (const ScenePack::Bone &bone : record.bone())
        data.bones.push_back(MeshBone{bone.name(), uint8_t(bone.index())});
}

bool ReadFrameRecord(const ScenePack::Mesh &record, uint32_t vertexCount, std::vector<PositionNormal> &frame,
                     MeshRecordCheck &check) {
    check = MeshRecordCheck();
    FvfLayout layout;
    const uint32_t fvf = uint32_t(record.vertexformat());
    if (!GetFvfLayout(fvf, layout)) {
        check = Refuse(MeshRecordProblem::UNSUPPORTED_FORMAT, Format("unsupported vertex format 0x%" PRIX32, fvf));
        return false;
    }
    if (record.numvertices() < 0 || uint32_t(record.numvertices()) != vertexCount) {
        check = Refuse(MeshRecordProblem::VERTEX_BYTES,
                       Format("%" PRId32 " vertices, the first frame's mesh has %" PRIu32, record.numvertices(),
                              vertexCount));
        return false;
    }
    const uint64_t vertexBytes = VertexBytes(record, layout);
    if (record.vertices().size() != vertexBytes) {
        check = Refuse(MeshRecordProblem::VERTEX_BYTES,
                       Format("%" PRIu64 " vertex bytes, %" PRIu32 " vertices of %" PRIu32 " bytes need %" PRIu64,
                              uint64_t(record.vertices().size()), vertexCount, layout.vertexSize, vertexBytes));
        return false;
    }
    const uint8_t *vertexData = reinterpret_cast<const uint8_t *>(record.vertices().data());
    frame.assign(vertexCount, PositionNormal{{0, 0, 0}, {0, 0, 0}});
    for (uint32_t v = 0; v < vertexCount; ++v) {
        const uint8_t *vertex = vertexData + size_t(v) * layout.vertexSize;
        std::memcpy(frame[v].position, vertex, 12);
        if (layout.normalOffset >= 0)
            std::memcpy(frame[v].normal, vertex + layout.normalOffset, 12);
    }
    return true;
}
