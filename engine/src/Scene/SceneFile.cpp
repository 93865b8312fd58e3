#include "Engine/SceneFile.h"

#include "Engine/PackedColor.h"
#include "foundation/Storage.h"

#include <google/protobuf/io/coded_stream.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <string_view>
#include <unordered_map>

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
    excludedObjects.insert(record.ambientexcludedobject().begin(), record.ambientexcludedobject().begin() + count);
}

bool SceneEnvironment::IsExcluded(const std::string &name) const {
    return hasAmbient && excludedObjects.count(name) != 0;
}

uint32_t SceneEnvironment::GetAmbientColor() const { return PackColor(ambient[0], ambient[1], ambient[2], ambient[3]); }

// ---------------------------------------------------------------------------
// Linking

namespace {

// The nodes linked so far as a forest of partial trees, each named by its top:
// the first node up its parent chain that is not linked yet, or NO_TOP when
// the chain ends at the root or at one of the scene's objects. Chains are
// shortened as they are followed, so linking every node costs about as much
// as the nodes.
class LinkedTops {
public:
    static constexpr int NO_TOP = -1;

    explicit LinkedTops(size_t count) : m_up(count) {
        for (size_t i = 0; i < count; ++i)
            m_up[i] = int(i);
    }
    int Find(int node) {
        int top = node;
        while (top != NO_TOP && m_up[size_t(top)] != top)
            top = m_up[size_t(top)];
        while (node != NO_TOP && m_up[size_t(node)] != node) {
            const int next = m_up[size_t(node)];
            m_up[size_t(node)] = top;
            node = next;
        }
        return top;
    }
    // Links a node that is its own top below `parent` (a node, or none).
    void Link(int node, int parent) { m_up[size_t(node)] = parent >= 0 ? Find(parent) : NO_TOP; }

private:
    std::vector<int> m_up;
};

} // namespace

SceneLinkPlan PlanSceneLinks(const std::vector<std::pair<std::string, std::string>> &nodes,
                             const std::function<int(const std::string &)> &sceneObjectLevel) {
    SceneLinkPlan plan;
    plan.accepted.assign(nodes.size(), false);
    plan.deep.assign(nodes.size(), false);
    plan.parent.assign(nodes.size(), SceneLinkPlan::ROOT);

    // Names are looked up where the nodes hold them. The scene is asked once
    // per name: about each node's name that no node before took, and about
    // each parent name that no node of the load has.
    std::unordered_map<std::string_view, int> acceptedByName;
    std::unordered_map<std::string_view, int> levelInScene;
    acceptedByName.reserve(nodes.size());
    const auto sceneLevel = [&](const std::string &name) {
        auto known = levelInScene.find(name);
        if (known == levelInScene.end())
            known = levelInScene.emplace(name, sceneObjectLevel(name)).first;
        return known->second;
    };
    for (size_t i = 0; i < nodes.size(); ++i) {
        const std::string &name = nodes[i].first;
        if (acceptedByName.count(name) || levelInScene.count(name))
            continue;
        const int level = sceneObjectLevel(name);
        if (level >= 0) {
            levelInScene.emplace(name, level);
            continue;
        }
        plan.accepted[i] = true;
        acceptedByName.emplace(name, int(i));
    }

    // Nodes are linked in order; a node not linked yet has no parent, as in the
    // tree while the loader links them. A parent whose partial tree has the
    // node at its top lies below the node.
    LinkedTops tops(nodes.size());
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
        else if (sceneLevel(parentName) >= 0)
            parent = SceneLinkPlan::SCENE_OBJECT;

        if (parent >= 0 && tops.Find(parent) == int(i)) {
            parent = SceneLinkPlan::ROOT;
            plan.loops.push_back(i);
        }
        plan.parent[i] = parent;
        tops.Link(int(i), parent);
    }

    // Levels, each found once: up the chain to a node whose level is known (or
    // the top), then down again. A node deeper than the bound belongs to the
    // branch of its first such ancestor.
    const int firstRefused = SCENE_MAX_TREE_DEPTH + 1;
    std::vector<int> level(nodes.size(), 0);
    std::vector<size_t> branch(nodes.size(), 0);
    std::vector<size_t> chain;
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (!plan.accepted[i] || level[i] != 0)
            continue;
        chain.clear();
        int at = int(i);
        while (at >= 0 && level[size_t(at)] == 0) {
            chain.push_back(size_t(at));
            at = plan.parent[size_t(at)];
        }
        int above = 0;
        if (at >= 0)
            above = level[size_t(at)];
        else if (at == SceneLinkPlan::SCENE_OBJECT)
            above = std::min(sceneLevel(nodes[chain.back()].second), firstRefused);
        for (auto node = chain.rbegin(); node != chain.rend(); ++node) {
            const int parent = plan.parent[*node];
            // Levels further down all count as one below the first refused one.
            level[*node] = std::min(above + 1, firstRefused + 1);
            branch[*node] = parent >= 0 && level[size_t(parent)] >= firstRefused ? branch[size_t(parent)] : *node;
            above = level[*node];
        }
    }
    std::vector<size_t> below(nodes.size(), 0);
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (!plan.accepted[i] || level[i] < firstRefused)
            continue;
        plan.accepted[i] = false;
        plan.deep[i] = true;
        if (branch[i] != i)
            ++below[branch[i]];
    }
    for (size_t i = 0; i < nodes.size(); ++i)
        if (level[i] >= firstRefused && branch[i] == i)
            plan.tooDeep.push_back(SceneLinkPlan::DeepBranch{i, below[i]});
    return plan;
}

std::vector<std::pair<size_t, size_t>> MatchLightExclusions(
    const std::vector<const std::vector<std::string> *> &excluded, const std::vector<std::string> &geometry) {
    std::unordered_map<std::string, size_t> geometryByName;
    for (size_t g = 0; g < geometry.size(); ++g)
        geometryByName.emplace(geometry[g], g);
    std::vector<std::pair<size_t, size_t>> pairs;
    // The last light each object was matched with: a name twice in one list
    // matches once.
    std::vector<size_t> matchedLast(geometry.size(), SIZE_MAX);
    for (size_t l = 0; l < excluded.size(); ++l) {
        if (!excluded[l])
            continue;
        for (const std::string &name : *excluded[l]) {
            auto found = geometryByName.find(name);
            if (found == geometryByName.end() || matchedLast[found->second] == l)
                continue;
            matchedLast[found->second] = l;
            pairs.emplace_back(l, found->second);
        }
    }
    return pairs;
}
