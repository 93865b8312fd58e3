#pragma once
// The mesh records of a scene file (ScenePack::Mesh) as the engine reads them:
// flexible vertex formats and their layouts, the checks a record must pass
// before a mesh is built from it, the separation of skinning data from the
// vertices and the bone table, and the position-and-normal frames of vertex
// animation. Pure logic over the records, free of Direct3D, so the fuzz build
// can take it too.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ScenePack {
class Mesh;
}

// Flexible-vertex-format bits, as Direct3D 9 numbers them.
namespace Fvf {
const uint32_t POSITION_MASK = 0x400E;
const uint32_t XYZ = 0x002;
const uint32_t XYZRHW = 0x004;
const uint32_t XYZB4 = 0x00C;
const uint32_t XYZW = 0x4002;
const uint32_t NORMAL = 0x010;
const uint32_t PSIZE = 0x020;
const uint32_t DIFFUSE = 0x040;
const uint32_t SPECULAR = 0x080;
const uint32_t TEXCOUNT_MASK = 0xF00;
const uint32_t TEXCOUNT_SHIFT = 8;
const uint32_t LASTBETA_UBYTE4 = 0x1000;
// Three blend weights and four bone-index bytes after the position: the only
// blend format scene files use, and the only one a mesh takes apart.
const uint32_t SKIN_MASK = POSITION_MASK | LASTBETA_UBYTE4;
const uint32_t SKIN = XYZB4 | LASTBETA_UBYTE4;
const uint32_t MAX_TEXTURE_SETS = 8;
} // namespace Fvf

// Where the elements of one vertex of a format lie, in bytes.
struct FvfLayout {
    uint32_t vertexSize = 0;
    uint32_t positionBytes = 0;          // position and blend data
    int32_t normalOffset = -1;           // -1: no normal
    int32_t diffuseOffset = -1;          // -1: no diffuse colour
    uint32_t textureSets = 0;
    uint32_t textureOffset[Fvf::MAX_TEXTURE_SETS] = {};
    uint32_t textureFloats[Fvf::MAX_TEXTURE_SETS] = {};   // 1 to 4
};

// The layout of a format, with the vertex size Direct3D gives it. False for a
// format whose position is not three floats at byte 0 followed by nothing but
// the other elements (no position, blend formats other than Fvf::SKIN, unknown
// position bits) or that names more than eight texture sets.
bool GetFvfLayout(uint32_t fvf, FvfLayout &layout);

// Sixteen bytes per vertex of a skinned mesh: three weights, four bone numbers
// (255: no bone).
struct BoneWeight {
    float weight[3];
    uint8_t bone[4];
};
static_assert(sizeof(BoneWeight) == 16, "a bone weight record is 16 bytes");

const uint8_t NO_BONE = 255;

struct MeshBone {
    std::string name;
    uint8_t index;
};

// Why a record was refused.
enum class MeshRecordProblem {
    NONE,
    NEGATIVE_COUNT,
    TOO_MANY_VERTICES,         // more than 16-bit indices reach
    UNSUPPORTED_FORMAT,
    VERTEX_BYTES,
    INDEX_BYTES,
    INDEX_RANGE,
    BONE_TABLE,
    BONE_RANGE,
};

struct MeshRecordCheck {
    MeshRecordProblem problem = MeshRecordProblem::NONE;
    std::string text;          // one line without its end, naming the value and,
                               // while a load runs, the scene file
    bool ok() const { return problem == MeshRecordProblem::NONE; }
};

// Most vertices a mesh may have: what 16-bit indices address.
const uint32_t MAX_MESH_VERTICES = 65535;

// Every size and index of the record against the others: counts not negative,
// at most MAX_MESH_VERTICES vertices, a supported format, vertex bytes exactly
// the count times the vertex size, index bytes exactly twice the index count,
// every index below the vertex count; for a skinned format a bone table whose
// numbers are distinct and below its size, and vertices that name only bones
// of the table (or none).
MeshRecordCheck CheckMeshRecord(const ScenePack::Mesh &record);

// A record that passed CheckMeshRecord, as a mesh keeps it.
struct MeshData {
    std::string materialName;
    uint32_t sourceFormat = 0;             // the record's format
    uint32_t vertexFormat = 0;             // without the skinning data
    FvfLayout layout;                      // of vertexFormat
    uint32_t vertexCount = 0;
    std::vector<uint8_t> vertices;         // vertexCount x layout.vertexSize
    std::vector<uint16_t> indices;         // all indices of the record
    std::vector<BoneWeight> boneWeights;   // skinned meshes: one per vertex
    std::vector<MeshBone> bones;           // skinned meshes: the bone table
};

// The format a mesh keeps of a record's checked format: a skinned format loses
// its blend bits and becomes a plain position format; others stay.
uint32_t GetKeptVertexFormat(uint32_t sourceFormat);

// Copies a record that passed CheckMeshRecord, taking the skinning data apart
// from the vertices: the format becomes the kept one, each vertex loses the 16
// bytes after its position, and they become its bone weight record.
void ReadCheckedMeshRecord(const ScenePack::Mesh &record, MeshData &data);
// The check, then the copy. False (with the check's text) when the record
// fails the check.
bool ReadMeshRecord(const ScenePack::Mesh &record, MeshData &data, MeshRecordCheck &check);

// One position and normal per vertex: a later frame of a vertex-animated mesh.
struct PositionNormal {
    float position[3];
    float normal[3];
};

// The positions and normals of a later mesh frame, read at the places its own
// format gives them (a format without normals gives zero normals). The record
// must hold exactly `vertexCount` vertices in a supported format, and its
// vertex bytes must match; false with the reason otherwise.
bool ReadFrameRecord(const ScenePack::Mesh &record, uint32_t vertexCount, std::vector<PositionNormal> &frame,
                     MeshRecordCheck &check);
