// Writes the seeds of the mesh fuzz targets (run by hand under Wine):
//   make_mesh_seeds FOLDER
// FOLDER\scene_mesh\seed-*      geometry-object records: the catalogue's meshes
//                               and the hostile records of the record tests
// FOLDER\scene_tangents\seed-*  remap files: a seam's, an identity, damaged ones

#include "Engine/TangentCache.h"

#include "MeshFixtures.h"
#include "SceneFixtures.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace SceneFixtures;

namespace {

// Builds geometry-object records and tangent remap files in memory, damages some of them on
// purpose and writes each one as a separate seed file. main creates the two output folders and
// runs one writer function for each. Both writers send their bytes through Write, which prints the
// path or adds to this counter, so one failed file does not stop the rest. The counter decides the
// exit code at the end.
int g_failures = 0;

// Binary mode keeps Windows from turning newline bytes into two characters, which would corrupt
// the records.
void Write(const std::string &path, const std::string &bytes) {
    FILE *file = std::fopen(path.c_str(), "wb");
    bool written = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Buffered data may reach the disk only at fclose, so a failure there counts as a failed write
    // even if fwrite succeeded.
    if (file && std::fclose(file) != 0)
        written = false;
    if (written) {
        std::printf("%s\n", path.c_str());
    } else {
        std::fprintf(stderr, "FAILED to write %s\n", path.c_str());
        ++g_failures;
    }
}

// The partial form serializes a record even if required fields are unset, which suits records that
// are incomplete on purpose.
std::string ObjectBytes(const ScenePack::GeomObject &object) {
    std::string bytes;
    object.SerializePartialToString(&bytes);
    return bytes;
}

void WriteMeshSeeds(const std::string &folder) {
    const char *scenes[] = {"meshes", "skinned_mesh", "vertex_animation"};
    for (const char *name : scenes) {
        ScenePack::Scene scene;
        BuildFixture(name, scene);
        for (const ScenePack::GeomObject &object : scene.geomobject())
            if (object.meshframe_size() > 0)
                Write(folder + "seed-" + name + "-" + object.object().name(), ObjectBytes(object));
    }

    const Shape quad = QuadShape(1, 1);
    const std::string vertices = VertexBytes(quad), indices = IndexBytes(quad.indices);
    // Counts and bytes are held separately so that a record can claim a count its data does not
    // match.
    struct Hostile {
        const char *name;
        uint32_t fvf;
        int32_t numVertices;
        std::string vertices;
        int32_t numIndices;
        std::string indices;
    };
    std::string badIndex = indices;
    // Indices take two bytes each, low byte first, so byte 8 starts the fifth one. The quad has
    // vertices 0 to 3, and 4 is the first number outside.
    badIndex[8] = 4;
    // A valid quad has 4 vertices of 32 bytes and 6 indices of 2 bytes. Thus 127 is one byte short
    // of 128, and the added "x" makes 13 index bytes. The last row passes a length of 2, since a
    // plain literal would end at its zero byte.
    const Hostile hostile[] = {
        {"negative-vertex-count", FVF_POSITION_NORMAL_TEXTURE, -1, "", 0, ""},
        {"short-vertices", FVF_POSITION_NORMAL_TEXTURE, 4, vertices.substr(0, 127), 6, indices},
        {"huge-vertex-count", FVF_POSITION_NORMAL_TEXTURE, 65535, vertices, 6, indices},
        {"odd-index-bytes", FVF_POSITION_NORMAL_TEXTURE, 4, vertices, 6, indices + "x"},
        {"huge-index-count", FVF_POSITION_NORMAL_TEXTURE, 4, vertices, 0x7FFFFFFF, indices},
        {"index-outside", FVF_POSITION_NORMAL_TEXTURE, 4, vertices, 6, badIndex},
        {"five-weight-blend", 0x110E, 4, std::string(4 * 52, '\0'), 6, indices},
        {"seven-indices", FVF_POSITION_NORMAL_TEXTURE, 4, vertices, 7, indices + std::string("\1\0", 2)},
    };
    for (const Hostile &h : hostile) {
        ScenePack::GeomObject object;
        SetObject(object.mutable_object(), std::string("Hostile-") + h.name);
        AddRawMesh(AddMeshFrame(&object, 0), "M", h.fvf, h.numVertices, h.vertices, h.numIndices, h.indices);
        Write(folder + "seed-hostile-" + h.name, ObjectBytes(object));
    }

    ScenePack::Scene skinned;
    BuildFixture("skinned_mesh", skinned);
    for (const ScenePack::GeomObject &object : skinned.geomobject()) {
        if (object.meshframe_size() == 0)
            continue;
        // Two copies are taken so that each seed has a single fault.
        ScenePack::GeomObject outside = object, vertexBone = object;
        outside.mutable_meshframe(0)->mutable_mesh(0)->mutable_bone(1)->set_index(2);
        // Offset 48 * 3 + 24 = 168 is byte 24 of the fourth vertex, at 48 bytes a vertex. at()
        // throws if the fixture's vertex data becomes shorter than that.
        vertexBone.mutable_meshframe(0)->mutable_mesh(0)->mutable_vertices()->at(48 * 3 + 24) = 2;
        Write(folder + "seed-hostile-bone-number-outside", ObjectBytes(outside));
        Write(folder + "seed-hostile-vertex-bone-outside", ObjectBytes(vertexBone));
    }

    // Tangent frames piled on one vertex, then faces walking past them all.
    ScenePack::GeomObject piled;
    SetObject(piled.mutable_object(), "Piled");
    AddShapeMesh(AddMeshFrame(&piled, 0), "M", PiledFramesShape(10000, 100000));
    Write(folder + "seed-hostile-piled-frames", ObjectBytes(piled));

    // A later frame that does not match the first.
    ScenePack::GeomObject frames;
    // The path is part of the record's name only; the seed file gets a fixed name.
    SetObject(frames.mutable_object(), "..\\Frames");
    AddShapeMesh(AddMeshFrame(&frames, 0), "M", quad);
    AddShapeMesh(AddMeshFrame(&frames, 1000), "M", BoxShape(1));
    Write(folder + "seed-hostile-frame-mismatch", ObjectBytes(frames));
}

// Overwrites four bytes in the machine's byte order. There is no range check, so at + 4 must not
// exceed the size.
void Put(std::vector<uint8_t> &bytes, size_t at, uint32_t value) { std::memcpy(&bytes[at], &value, 4); }

std::string AsString(const std::vector<uint8_t> &bytes) { return std::string(bytes.begin(), bytes.end()); }

void WriteTangentSeeds(const std::string &folder) {
    TangentRemap seam;
    // Vertices 6 and 7 are splits of 1 and 4. The encoded file holds a count, these 8 numbers, a
    // second count and the 12 indices, and the offsets below rely on that layout.
    seam.newToOld = {0, 1, 2, 3, 4, 5, 1, 4};
    seam.indices = {0, 1, 4, 0, 4, 3, 6, 2, 5, 6, 5, 7};
    const std::vector<uint8_t> seamBytes = EncodeRemapFile(seam);
    Write(folder + "seed-seam", AsString(seamBytes));

    TangentRemap quad;
    quad.newToOld = {0, 1, 2, 3};
    // Seven indices are two triangles and one left over.
    quad.indices = {0, 1, 3, 0, 3, 2, 1};
    Write(folder + "seed-quad-seven-indices", AsString(EncodeRemapFile(quad)));
    Write(folder + "seed-no-triangles", AsString(EncodeRemapFile(TangentRemap{{0, 1, 2}, {}})));

    std::vector<uint8_t> damaged = seamBytes;
    // The first four bytes are the vertex count; four bytes for each of 0xFFFFFFFF vertices would
    // overflow 32 bits.
    Put(damaged, 0, 0xFFFFFFFFu);
    Write(folder + "seed-huge-count", AsString(damaged));
    damaged = seamBytes;
    // Offset 4 + 4 * 7 = 32 is the last vertex entry. Vertex 7 now comes from 6, which is itself a
    // split and not an original vertex.
    Put(damaged, 4 + 4 * 7, 6);
    Write(folder + "seed-split-from-nowhere", AsString(damaged));
    damaged = seamBytes;
    // Offset 8 + 4 * 8 = 40 skips both counts and the 8 vertex entries and lands on the first
    // index. Valid vertices are 0 to 7.
    Put(damaged, 8 + 4 * 8, 8);
    Write(folder + "seed-index-past-vertices", AsString(damaged));
    // Twenty bytes hold the count and 4 of the 8 vertex entries.
    Write(folder + "seed-cut", AsString(std::vector<uint8_t>(seamBytes.begin(), seamBytes.begin() + 20)));
    Write(folder + "seed-name-device", "COM");
    Write(folder + "seed-name-path", "..\\..\\evil");
}

} // namespace

int main(int argc, char **argv) {
    std::string folder = argc > 1 ? argv[1] : ".";
    // Names are appended directly to the folder, so it must end in a separator.
    if (folder.back() != '\\' && folder.back() != '/')
        folder += '\\';
    // The result is ignored because the folder may already exist. Only the last level is created;
    // if FOLDER itself is missing, the writes fail and are counted.
    CreateDirectoryA((folder + "scene_mesh").c_str(), nullptr);
    CreateDirectoryA((folder + "scene_tangents").c_str(), nullptr);
    WriteMeshSeeds(folder + "scene_mesh\\");
    WriteTangentSeeds(folder + "scene_tangents\\");
    return g_failures == 0 ? 0 : 1;
}
