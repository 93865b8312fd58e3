#pragma once
// Reading a scene file: the stream that protobuf parses from a file of the
// main storage, the parse itself with its limits, and what the loader takes
// from the parsed records before it builds nodes (the embedded images by name,
// the environment, the count of items, the folder of texture files). Pure
// logic without Direct3D, so the fuzz build takes it too.

#include "Engine/ScenePack.h"
#include "foundation/SeededHash.h"

#include <google/protobuf/arena.h>
#include <google/protobuf/io/zero_copy_stream.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Storage {
class IStorageFile;
}

// Files are read in blocks of at most this many bytes.
const int SCENE_FILE_BLOCK_BYTES = 10 * 1024 * 1024;

// What one scene file may make the engine hold. The shipped build is 32-bit,
// and a small file of tiny records costs far more than its bytes: 2 MB of
// empty records parse into a million messages of up to 116 bytes each, and
// build into a million geometry objects of 1.35 KB or materials of 6.7 KB
// each. Measured in the 64-bit test host, the largest files these bounds admit
// peak at 966 MB (262,100 empty objects, 16,383 materials, a million empty
// meshes and 88 MB of vertices). The demo scene grown by boulders to 96 MB
// loaded at 848 MB but drew at 1.10 GB in the scene viewer, so the byte bound
// is two thirds of that.
// A scene file of more bytes than this is refused before it is read.
const int SCENE_FILE_MAX_BYTES = 64 * 1024 * 1024;
// Records of every kind at every depth (messages, strings and byte strings,
// and fields the scene's schema does not know), counted before the parse.
const int SCENE_FILE_MAX_RECORDS = 1280 * 1024;
// Geometry objects, lights and cameras together; materials.
const int SCENE_FILE_MAX_OBJECTS = 256 * 1024;
const int SCENE_FILE_MAX_MATERIALS = 16 * 1024;

// A protobuf input stream over one open storage file (not owned). A read that
// returns fewer bytes than the file promised ends the stream and marks it
// failed, so the parse never sees bytes the file did not give.
class StorageFileInputStream : public google::protobuf::io::ZeroCopyInputStream {
public:
    explicit StorageFileInputStream(Storage::IStorageFile *file);
    ~StorageFileInputStream() override;

    bool Next(const void **data, int *size) override;
    void BackUp(int count) override;
    bool Skip(int count) override;
    int64_t ByteCount() const override;

    bool HasReadFailed() const { return m_readFailed; }

private:
    StorageFileInputStream(const StorageFileInputStream &) = delete;
    StorageFileInputStream &operator=(const StorageFileInputStream &) = delete;

    Storage::IStorageFile *m_file;
    std::unique_ptr<uint8_t[]> m_allocation;
    uint8_t *m_buffer;   // 32-byte aligned inside the allocation
    int m_bufferSize;
    int m_consumed;
    int m_remaining;
    bool m_readFailed;
};

enum SceneFileResult {
    SCENE_FILE_PARSED,      // the whole file, every required field present
    SCENE_FILE_DAMAGED,     // malformed or incomplete: `scene` holds what was parsed
    SCENE_FILE_UNREADABLE,  // a read came up short: `scene` is empty
    SCENE_FILE_TOO_LARGE,   // past a bound of the file's size or counts: `scene` is empty
};

// The records of a scene file as counted from its wire bytes, without
// building them. The count stops at the first bound passed and at the first
// bytes it cannot read as the scene's format; `bytes` is where it stopped.
struct SceneFileCounts {
    int records = 0;
    int objects = 0;
    int materials = 0;
    int64_t bytes = 0;
    bool complete = false;  // the whole input was read
};
SceneFileCounts CountSceneFileRecords(google::protobuf::io::ZeroCopyInputStream &input);

// Parses the whole file from its current position into `scene` (cleared
// first). The file's size and its counted records are checked against the
// bounds above first, and protobuf reads no further than the count did. On
// SCENE_FILE_TOO_LARGE `problem` (when given) says which bound it passed.
SceneFileResult ParseSceneFile(Storage::IStorageFile &file, ScenePack::Scene &scene, std::string *problem = nullptr);

// The records of one parse with the arena that holds them: protobuf makes a
// parse's messages in a few large blocks rather than a heap block each, and
// they all go at once with the arena (a scene of 100,000 objects parses into
// over a million messages and strings).
class ParsedSceneFile {
public:
    ParsedSceneFile();
    ScenePack::Scene &GetRecords() { return *m_records; }

private:
    ParsedSceneFile(const ParsedSceneFile &) = delete;
    ParsedSceneFile &operator=(const ParsedSceneFile &) = delete;

    google::protobuf::Arena m_arena;
    ScenePack::Scene *m_records;   // made on m_arena
};

// The number of images, materials, geometry objects, cameras and lights.
int CountSceneItems(const ScenePack::Scene &scene);

// The longest name a scene file may give an image, material, map type,
// texture file, geometry object, light or camera, or name a parent, a mesh's
// material or an object to leave out with. Every table, pattern match and tunable path built
// from a scene's names stays short with it.
const size_t SCENE_MAX_NAME_BYTES = 256;

// What the loader does first with parsed records: every record a name longer
// than SCENE_MAX_NAME_BYTES names is taken out. An image, material, geometry
// object, light or camera of such a name is left out; so is a map of such a
// type name, and such a texture file name from its map's list; a node whose
// parent name is that long hangs below the root, and a mesh that names such a
// material draws as one that names none. Each of these gives one line
// (no line end) naming the part, the scene file `fileName` and the name's
// start. Exclusion lists (a light's, the environment's) drop such entries
// without a line, as they drop names of no object: none can name one. The
// records kept keep their order; the work grows with the records.
std::vector<std::string> LeaveOutLongSceneNames(ScenePack::Scene &scene, const std::string &fileName);

// The most texture files one map may list (its frames, which it shows in turn).
// Each name costs the load a look-up, so a map of a million names of a few
// bytes each would cost minutes; an animation has tens or hundreds of frames.
const int SCENE_MAP_MAX_TEXTURES = 1024;
// Cuts every map's list of texture files to its first SCENE_MAP_MAX_TEXTURES,
// with one line (no line end) for each map cut, naming its material, the scene
// file `fileName` and how many it listed. The work grows with the names cut.
std::vector<std::string> CutLongTextureLists(ScenePack::Scene &scene, const std::string &fileName);

// Embedded images by name; a later image of one name replaces an earlier one.
typedef std::map<std::string, const ScenePack::TextureImage *> SceneImageTable;
SceneImageTable BuildSceneImageTable(const ScenePack::Scene &scene);

// The folder of texture files that belongs to a scene file: its name without
// the last four characters (the whole name when it is shorter), ".textures"
// appended.
std::string GetSceneTextureFolder(const std::string &fileName);

// The environment record as the loader uses it: an ambient colour (alpha 1)
// and the objects it does not reach, which count only with a colour.
struct SceneEnvironment {
    bool hasAmbient = false;
    float ambient[4] = {0, 0, 0, 1};
    SeededStringSet excludedObjects;

    // Without `withExclusions` (or without a colour) the list is not taken.
    explicit SceneEnvironment(const ScenePack::Environment &record, bool withExclusions = true);
    // True only with an ambient colour and the name in the list.
    bool IsExcluded(const std::string &name) const;
    // A8R8G8B8, each channel 255 at or above 1, 0 at or below 0, otherwise
    // value x 255 + 0.5 truncated.
    uint32_t GetAmbientColor() const;
};

// The deepest level of the scene's tree that a loaded node may take; the
// root's children are at level 1. Every walk of the tree stays this short.
const int SCENE_MAX_TREE_DEPTH = 256;

// How the nodes of one load join the scene, worked out from their names alone.
// `nodes` holds (name, parent name) in the order the nodes are registered
// (their names in ascending order). `sceneObjectLevel` gives the level of the
// scene's object of a name, or -1 when the scene holds none of it; it is asked
// at most once per name. The first node of a name that the scene does not hold yet is
// accepted; later ones are refused. An accepted node hangs below the accepted
// node of this load named by its parent name, else below the scene's object of
// that name, else below the root (also for an empty parent name); a parent
// whose own parents lead back to the node is replaced by the root. A node that
// would then lie deeper than SCENE_MAX_TREE_DEPTH is refused, and every node
// below it with it. The work grows with the number of nodes and the length of
// their names, however the parents chain them.
struct SceneLinkPlan {
    static constexpr int ROOT = -1;
    static constexpr int SCENE_OBJECT = -2;   // the scene's object of the parent name

    // The first node of a branch refused for its depth, and how many nodes
    // below it are refused with it.
    struct DeepBranch {
        size_t node;
        size_t below;
    };

    std::vector<bool> accepted;
    std::vector<bool> deep;               // refused for its depth (else for its name)
    std::vector<int> parent;              // a node's index, ROOT or SCENE_OBJECT
    std::vector<size_t> loops;            // nodes put below the root to keep the tree a tree
    std::vector<DeepBranch> tooDeep;      // in node order
};
SceneLinkPlan PlanSceneLinks(const std::vector<std::pair<std::string, std::string>> &nodes,
                             const std::function<int(const std::string &)> &sceneObjectLevel);

// Which geometry objects of one load each light of the load excludes:
// `excluded[l]` is light l's list of names, `geometry` the names of the load's
// geometry objects that join the scene. Gives (light, geometry object) index
// pairs, each pair once, by light and then in the order of the light's list.
// The work grows with the names, not with lights times objects.
std::vector<std::pair<size_t, size_t>> MatchLightExclusions(
    const std::vector<const std::vector<std::string> *> &excluded, const std::vector<std::string> &geometry);
