#include "Engine/TangentCache.h"

#include <cctype>
#include <cstring>

namespace {

void PutUint32(std::vector<uint8_t> &bytes, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(uint8_t(value >> shift));
}

uint32_t GetUint32(const uint8_t *bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

bool IsDeviceStem(std::string stem) {
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    for (char &c : stem)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    static const char *const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char *device : kDevices)
        if (stem == device)
            return true;
    return stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
           std::isdigit(static_cast<unsigned char>(stem[3]));
}

} // namespace

std::vector<uint8_t> EncodeRemapFile(const TangentRemap &remap) {
    std::vector<uint8_t> bytes;
    bytes.reserve(8 + 4 * (remap.newToOld.size() + remap.indices.size()));
    PutUint32(bytes, uint32_t(remap.newToOld.size()));
    for (uint32_t entry : remap.newToOld)
        PutUint32(bytes, entry);
    PutUint32(bytes, uint32_t(remap.indices.size()));
    for (uint32_t index : remap.indices)
        PutUint32(bytes, index);
    return bytes;
}

uint64_t MaxRemapFileBytes(size_t indexCount) {
    return 8 + 4 * uint64_t(MAX_TANGENT_VERTICES) + 4 * uint64_t(indexCount);
}

bool ParseRemapFile(const uint8_t *data, size_t size, const TangentMeshShape &mesh, TangentRemap &remap,
                    std::string &problem) {
    if (size < 4) {
        problem = "the remap file has no vertex count";
        return false;
    }
    const uint32_t n = GetUint32(data);
    if (n < mesh.vertexCount || n > MAX_TANGENT_VERTICES) {
        problem = "the remap file's vertex count " + std::to_string(n) + " does not fit a mesh of " +
                  std::to_string(mesh.vertexCount) + " vertices";
        return false;
    }
    const uint64_t indexCountAt = 4 + 4 * uint64_t(n);
    if (size < indexCountAt + 4) {
        problem = "the remap file ends inside its vertex map";
        return false;
    }
    const uint32_t m = GetUint32(data + indexCountAt);
    if (m != mesh.indexCount) {
        problem = "the remap file has " + std::to_string(m) + " indices, the mesh " + std::to_string(mesh.indexCount);
        return false;
    }
    if (size != indexCountAt + 4 + 4 * uint64_t(m)) {
        problem = "the remap file is " + std::to_string(size) + " bytes, its counts make " +
                  std::to_string(indexCountAt + 4 + 4 * uint64_t(m));
        return false;
    }

    TangentRemap read;
    read.newToOld.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t entry = GetUint32(data + 4 + 4 * size_t(i));
        if (i < mesh.vertexCount ? entry != i : entry >= mesh.vertexCount) {
            problem = "vertex map entry " + std::to_string(i) + " is " + std::to_string(entry);
            return false;
        }
        read.newToOld[i] = entry;
    }
    read.indices.resize(m);
    const uint8_t *indexBytes = data + indexCountAt + 4;
    for (uint32_t k = 0; k < m; ++k) {
        const uint32_t index = GetUint32(indexBytes + 4 * size_t(k));
        if (index >= n || read.newToOld[index] != mesh.indices[k]) {
            problem = "index " + std::to_string(k) + " is " + std::to_string(index) +
                      ", which does not stand for the mesh's vertex " + std::to_string(mesh.indices[k]);
            return false;
        }
        read.indices[k] = index;
    }
    remap = std::move(read);
    return true;
}

bool CheckTangentFileSize(uint64_t size, uint32_t vertexCount, std::string &problem) {
    if (size == uint64_t(vertexCount) * TANGENT_RECORD_BYTES)
        return true;
    problem = "the tangent file is " + std::to_string(size) + " bytes, " + std::to_string(vertexCount) +
              " vertices need " + std::to_string(uint64_t(vertexCount) * TANGENT_RECORD_BYTES);
    return false;
}

bool MakeTangentCacheName(const std::string &objectName, unsigned meshIndex, const char *extension,
                          std::string &fileName) {
    if (objectName.size() > 200)
        return false;
    for (unsigned char c : objectName)
        if (c < 0x20 || std::strchr("\\/:*?\"<>|", c))
            return false;
    const std::string name = objectName + std::to_string(meshIndex) + "." + extension;
    if (IsDeviceStem(name.substr(0, name.find('.'))))
        return false;
    fileName = name;
    return true;
}
