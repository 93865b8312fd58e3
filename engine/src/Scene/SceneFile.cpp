#include "Engine/SceneFile.h"

#include "Engine/PackedColor.h"
#include "foundation/Storage.h"

#include <google/protobuf/io/coded_stream.h>

#include <algorithm>
#include <cstdint>
#include <new>

// ---------------------------------------------------------------------------
// StorageFileInputStream

StorageFileInputStream::StorageFileInputStream(Storage::IStorageFile *file)
    : m_file(file), m_buffer(nullptr), m_bufferSize(0), m_consumed(0), m_remaining(std::max(0, file->GetSize())),
      m_readFailed(false) {
    // A block of the file at most; a small file needs no more.
    m_bufferSize = std::max(1, std::min(SCENE_FILE_BLOCK_BYTES, m_remaining));
    m_allocation.reset(new uint8_t[size_t(m_bufferSize) + 31]());
    const uintptr_t address = reinterpret_cast<uintptr_t>(m_allocation.get());
    m_buffer = m_allocation.get() + ((32 - address % 32) % 32);
}

StorageFileInputStream::~StorageFileInputStream() {}

bool StorageFileInputStream::Next(const void **data, int *size) {
    if (m_remaining <= 0 || m_readFailed)
        return false;
    const int count = std::min(m_bufferSize, m_remaining);
    if (!m_file->Read(m_buffer, count)) {
        // The file gave less than it promised: end here rather than hand on
        // bytes that were not read.
        m_readFailed = true;
        return false;
    }
    *data = m_buffer;
    *size = count;
    m_consumed += count;
    m_remaining -= count;
    return true;
}

void StorageFileInputStream::BackUp(int count) {
    m_file->Seek(m_file->Tell() - count);
    m_consumed -= count;
    m_remaining += count;
}

bool StorageFileInputStream::Skip(int count) {
    if (count >= m_remaining)
        return false;
    m_file->Seek(m_file->Tell() + count);
    m_consumed += count;
    m_remaining -= count;
    return true;
}

int64_t StorageFileInputStream::ByteCount() const { return int64_t(uint32_t(m_consumed)); }

// ---------------------------------------------------------------------------
// The parse

SceneFileResult ParseSceneFile(Storage::IStorageFile &file, ScenePack::Scene &scene) {
    scene.Clear();
    const int size = file.GetSize();
    if (size < 0 || size > SCENE_FILE_MAX_BYTES)
        return SCENE_FILE_UNREADABLE;

    bool parsed = false;
    bool readFailed = false;
    try {
        StorageFileInputStream stream(&file);
        {
            google::protobuf::io::CodedInputStream input(&stream);
            input.SetTotalBytesLimit(SCENE_FILE_MAX_BYTES);
            parsed = scene.ParseFromCodedStream(&input);
        }
        readFailed = stream.HasReadFailed();
    } catch (const std::bad_alloc &) {
        readFailed = true;
    }
    if (readFailed) {
        scene.Clear();
        return SCENE_FILE_UNREADABLE;
    }
    return parsed ? SCENE_FILE_PARSED : SCENE_FILE_DAMAGED;
}

int CountSceneItems(const ScenePack::Scene &scene) {
    return scene.textureimage_size() + scene.material_size() + scene.geomobject_size() + scene.camera_size() +
           scene.light_size();
}

SceneImageTable BuildSceneImageTable(const ScenePack::Scene &scene) {
    SceneImageTable images;
    for (const ScenePack::TextureImage &image : scene.textureimage())
        images[image.name()] = &image;
    return images;
}

std::string GetSceneTextureFolder(const std::string &fileName) {
    const size_t kept = fileName.size() >= 4 ? fileName.size() - 4 : fileName.size();
    return fileName.substr(0, kept) + ".textures";
}

// ---------------------------------------------------------------------------
// SceneEnvironment

namespace {
// Lists of names are read as 16-bit counts of entries.
const int MAX_LISTED_NAMES = 65535;
} // namespace

SceneEnvironment::SceneEnvironment(const ScenePack::Environment &record) {
    hasAmbient = record.has_ambient();
    if (hasAmbient) {
        ambient[0] = record.ambient().r();
        ambient[1] = record.ambient().g();
        ambient[2] = record.ambient().b();
    }
    const int count = std::min(record.ambientexcludedobject_size(), MAX_LISTED_NAMES);
    excludedObjects.assign(record.ambientexcludedobject().begin(), record.ambientexcludedobject().begin() + count);
}

bool SceneEnvironment::IsExcluded(const std::string &name) const {
    return hasAmbient && std::find(excludedObjects.begin(), excludedObjects.end(), name) != excludedObjects.end();
}

uint32_t SceneEnvironment::GetAmbientColor() const { return PackColor(ambient[0], ambient[1], ambient[2], ambient[3]); }

// ---------------------------------------------------------------------------
// Linking

SceneLinkPlan PlanSceneLinks(const std::vector<std::pair<std::string, std::string>> &nodes,
                             const std::function<bool(const std::string &)> &sceneHasObject) {
    SceneLinkPlan plan;
    plan.accepted.assign(nodes.size(), false);
    plan.parent.assign(nodes.size(), SceneLinkPlan::ROOT);

    std::map<std::string, int> acceptedByName;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const std::string &name = nodes[i].first;
        if (acceptedByName.count(name) || sceneHasObject(name))
            continue;
        plan.accepted[i] = true;
        acceptedByName[name] = int(i);
    }

    // Nodes are linked in order; a node not linked yet has no parent, as in the
    // tree while the loader links them.
    std::vector<bool> linked(nodes.size(), false);
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (!plan.accepted[i])
            continue;
        const std::string &parentName = nodes[i].second;
        int parent = SceneLinkPlan::ROOT;
        auto sibling = acceptedByName.find(parentName);
        if (parentName.empty())
            parent = SceneLinkPlan::ROOT;
        else if (sibling != acceptedByName.end())
            parent = sibling->second;
        else if (sceneHasObject(parentName))
            parent = SceneLinkPlan::SCENE_OBJECT;

        for (int ancestor = parent; ancestor >= 0; ancestor = linked[size_t(ancestor)] ? plan.parent[size_t(ancestor)]
                                                                                        : SceneLinkPlan::ROOT) {
            if (ancestor == int(i)) {
                parent = SceneLinkPlan::ROOT;
                plan.loops.push_back(i);
                break;
            }
        }
        plan.parent[i] = parent;
        linked[i] = true;
    }
    return plan;
}
