#pragma once
// The tangent cache of a mesh: two files per mesh in the folder "Tangents".
//
// Remap file ("<object><mesh>.mend", or ".mends" for smoothed normals),
// little-endian, no header:
//   N (uint32), N vertex-map entries (uint32: the vertex before tangent building
//   that each vertex was made from), M (uint32), M indices (uint32: the triangle
//   list in the new numbering).
// Tangent file (".tbn" or ".tbns"): N records of 32 bytes: tangent (three
// floats), 1.0, binormal (three floats), the handedness (+1 or -1).
//
// A cache is only taken when it fits the mesh it is read for exactly; this file
// holds those checks and the cache names. Pure logic, free of Windows, so the
// fuzz build can take it too.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

const uint32_t TANGENT_RECORD_BYTES = 32;
// Most vertices after tangent building: what 16-bit indices address.
const uint32_t MAX_TANGENT_VERTICES = 65536;

struct TangentRemap {
    std::vector<uint32_t> newToOld;   // N entries
    std::vector<uint32_t> indices;    // M entries
};

// What a cache is checked against: the mesh before tangent building.
struct TangentMeshShape {
    uint32_t vertexCount;
    const uint16_t *indices;
    size_t indexCount;
};

// The bytes of the remap file.
std::vector<uint8_t> EncodeRemapFile(const TangentRemap &remap);

// The largest remap file a mesh of that many indices can have; a file above it
// is refused before it is read.
uint64_t MaxRemapFileBytes(size_t indexCount);

// Reads a remap file and checks it against the mesh: N at least the mesh's
// vertex count and at most MAX_TANGENT_VERTICES; the map the identity over the
// mesh's vertices and every further entry below their count; M equal to the
// mesh's index count; the file exactly as long as N and M say; every index
// below N, and every index naming through the map the vertex the mesh's own
// index at that place names. False, with the reason, otherwise.
bool ParseRemapFile(const uint8_t *data, size_t size, const TangentMeshShape &mesh, TangentRemap &remap,
                    std::string &problem);

// Whether a tangent file of `size` bytes holds exactly the records of N vertices.
bool CheckTangentFileSize(uint64_t size, uint32_t vertexCount, std::string &problem);

// The cache file name of mesh `meshIndex` of an object: the object's name, the
// index in decimal and the extension ("mend", "mends", "tbn", "tbns"). False
// when the object's name would take the file out of its folder or away from a
// plain file: path separators, drive or stream colons, characters Windows
// refuses in file names, a device name (CON, NUL, COM1, ...) as the name's
// stem, or a name longer than 200 characters.
bool MakeTangentCacheName(const std::string &objectName, unsigned meshIndex, const char *extension,
                          std::string &fileName);
