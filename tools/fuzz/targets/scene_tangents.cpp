// A tangent cache's remap file as a mesh reads it, against three meshes it
// could have been written for; what the reader accepts must fit the mesh in
// every way the mesh relies on when it rebuilds its buffers from the map. The
// same bytes are also taken as an object name for the cache's file names, and
// as a tangent file's length.
#include "Engine/TangentCache.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Fail(const char *what) {
    std::fprintf(stderr, "scene_tangents: %s\n", what);
    std::abort();
}

struct Mesh {
    uint32_t vertexCount;
    std::vector<uint16_t> indices;
};

const Mesh kMeshes[] = {
    // The mirrored seam: six vertices, two quads sharing a column.
    {6, {0, 1, 4, 0, 4, 3, 1, 2, 5, 1, 5, 4}},
    // A quad with a seventh index that no triangle uses.
    {4, {0, 1, 3, 0, 3, 2, 1}},
    // No triangles at all.
    {3, {}},
};

void CheckAccepted(const Mesh &mesh, const TangentRemap &remap, size_t size) {
    const size_t n = remap.newToOld.size();
    if (n < mesh.vertexCount || n > MAX_TANGENT_VERTICES)
        Fail("a vertex count that does not fit the mesh");
    if (size != 8 + 4 * n + 4 * remap.indices.size())
        Fail("a file longer or shorter than its counts");
    for (size_t i = 0; i < n; ++i)
        if (i < mesh.vertexCount ? remap.newToOld[i] != i : remap.newToOld[i] >= mesh.vertexCount)
            Fail("a map entry the mesh cannot follow");
    if (remap.indices.size() != mesh.indices.size())
        Fail("another index count");
    for (size_t k = 0; k < remap.indices.size(); ++k)
        if (remap.indices[k] >= n || remap.newToOld[remap.indices[k]] != mesh.indices[k])
            Fail("an index that names another vertex");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    for (const Mesh &mesh : kMeshes) {
        TangentRemap remap;
        std::string problem;
        const TangentMeshShape shape{mesh.vertexCount, mesh.indices.data(), mesh.indices.size()};
        if (ParseRemapFile(data, size, shape, remap, problem)) {
            CheckAccepted(mesh, remap, size);
            if (EncodeRemapFile(remap) != std::vector<uint8_t>(data, data + size))
                Fail("an accepted file does not write back to its bytes");
        } else if (problem.empty()) {
            Fail("a refusal without its reason");
        }
    }

    std::string problem;
    const uint32_t vertexCount = size > 0 ? data[0] : 0;
    if (CheckTangentFileSize(size, vertexCount, problem) != (size == size_t(vertexCount) * TANGENT_RECORD_BYTES))
        Fail("a tangent file length judged wrong");

    const std::string objectName(reinterpret_cast<const char *>(data), size);
    std::string name;
    if (MakeTangentCacheName(objectName, size % 20, "tbn", name)) {
        if (name.find_first_of("\\/:*?\"<>|") != std::string::npos)
            Fail("a cache name with a character Windows refuses or a path in it");
        for (unsigned char c : name)
            if (c < 0x20)
                Fail("a cache name with a control character");
        std::string stem = name.substr(0, name.find('.'));
        while (!stem.empty() && stem.back() == ' ')
            stem.pop_back();
        for (char &c : stem)
            c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
        const char *devices[] = {"CON", "PRN", "AUX", "NUL", "COM1", "COM9", "LPT1", "LPT9", "CONIN$", "CONOUT$"};
        for (const char *device : devices)
            if (stem == device)
                Fail("a cache name that is a device");
    }
    return 0;
}
