#include "Engine/SceneFile.h"

#include "Engine/PackedColor.h"
#include "foundation/Storage.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// ---------------------------------------------------------------------------
// StorageFileInputStream

StorageFileInputStream::StorageFileInputStream(Storage::IStorageFile *file)
    : m_file(file), m_buffer(nullptr), m_bufferSize(0), m_consumed(0), m_remaining(std::max(0, file->GetSize())),
      m_readFailed(false) {
    // A block of the file at most; a small file needs no more.
    m_bufferSize = std::max(1, std::min(SCENE_FILE_BLOCK_BYTES, m_remaining));
    // Not cleared: Next hands on only what a read filled.
    m_allocation.reset(new uint8_t[size_t(m_bufferSize) + 31]);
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
// Counting records

namespace {

// The messages of Scene.proto, as the count walks them.
enum RecordKind {
    KIND_SCENE,
    KIND_ENVIRONMENT,
    KIND_MATERIAL,
    KIND_TEXTURE_MAP,
    KIND_TEXTURE_IMAGE,
    KIND_GEOM_OBJECT,
    KIND_MATRIX,
    KIND_OBJECT_PROPERTIES,
    KIND_MATRIX_FRAME,
    KIND_MESH_FRAME,
    KIND_MESH,
    KIND_BONE,
    KIND_LIGHT,
    KIND_CAMERA,
    KIND_COLOR,
    KIND_UNKNOWN_GROUP,   // a group of fields the schema does not have
    KIND_COUNT
};

// What a field of a message holds, as far as the parse's memory goes: a
// message of another kind; text or bytes (a string of its own); a value kept
// inside the message (a number, or packed numbers, which take no more than
// their bytes); or anything else, which protobuf keeps as an unknown field.
enum FieldShape { FIELD_UNKNOWN, FIELD_MESSAGE, FIELD_STRING, FIELD_VALUE };

struct FieldInfo {
    FieldShape shape;
    RecordKind kind;         // of a message
    int wireType;            // the one that makes it known
};

const int MAX_FIELD_NUMBER = 13;

// The schema of Scene.proto by message kind and field number.
class RecordSchema {
public:
    RecordSchema() {
        for (auto &fields : m_fields)
            for (FieldInfo &field : fields)
                field = FieldInfo{FIELD_UNKNOWN, KIND_SCENE, -1};
        using WFL = google::protobuf::internal::WireFormatLite;
        const int LENGTH = WFL::WIRETYPE_LENGTH_DELIMITED, VARINT = WFL::WIRETYPE_VARINT,
                  FIXED32 = WFL::WIRETYPE_FIXED32;
        const struct {
            RecordKind owner;
            int number;
            FieldShape shape;
            RecordKind kind;
            int wireType;
        } fields[] = {
            {KIND_SCENE, 1, FIELD_MESSAGE, KIND_TEXTURE_IMAGE, LENGTH},
            {KIND_SCENE, 2, FIELD_MESSAGE, KIND_MATERIAL, LENGTH},
            {KIND_SCENE, 3, FIELD_MESSAGE, KIND_GEOM_OBJECT, LENGTH},
            {KIND_SCENE, 4, FIELD_MESSAGE, KIND_LIGHT, LENGTH},
            {KIND_SCENE, 5, FIELD_MESSAGE, KIND_CAMERA, LENGTH},
            {KIND_SCENE, 6, FIELD_MESSAGE, KIND_ENVIRONMENT, LENGTH},
            {KIND_SCENE, 7, FIELD_STRING, KIND_SCENE, LENGTH},
            {KIND_ENVIRONMENT, 1, FIELD_MESSAGE, KIND_COLOR, LENGTH},
            {KIND_ENVIRONMENT, 2, FIELD_STRING, KIND_SCENE, LENGTH},
            {KIND_MATERIAL, 1, FIELD_STRING, KIND_SCENE, LENGTH},
            {KIND_MATERIAL, 2, FIELD_MESSAGE, KIND_COLOR, LENGTH},
            {KIND_MATERIAL, 3, FIELD_MESSAGE, KIND_COLOR, LENGTH},
            {KIND_MATERIAL, 4, FIELD_MESSAGE, KIND_COLOR, LENGTH},
            {KIND_MATERIAL, 5, FIELD_MESSAGE, KIND_COLOR, LENGTH},
            {KIND_MATERIAL, 6, FIELD_VALUE, KIND_SCENE, FIXED32},
            {KIND_MATERIAL, 7, FIELD_VALUE, KIND_SCENE, VARINT},
            {KIND_MATERIAL, 8, FIELD_VALUE, KIND_SCENE, VARINT},
            {KIND_MATERIAL, 9, FIELD_MESSAGE, KIND_TEXTURE_MAP, LENGTH},
            {KIND_MATERIAL, 10, FIELD_STRING, KIND_SCENE, LENGTH},
            {KIND_TEXTURE_MAP, 1, FIELD_STRING, KIND_SCENE, LENGTH},
            {KIND_TEXTURE_MAP, 2, FIELD_VALUE, KIND_SCENE, VARINT},
            {KIND_TEXTURE_MAP, 3, FIELD_VALUE, KIND_SCENE, VARINT},
            {KIND_TEXTURE_MAP, 4, FIELD_VALUE, KIND_SCENE, VARINT},
            {KIND_TEXTURE_MAP, 5, FIELD_VALUE, KIND_SCENE, VARINT},
            {KIND_TEXTURE_MAP, 6, FIELD_STRING, KIND_SCENE, LENGTH},
            {KIND_TEXTURE_MAP, 7, FIELD_STRING, KIND_SCENE, LENGTH},
            {KIND_TEXTURE_IMAGE, 1, FIELD_STRING, KIND_SCENE, LENGTH},
            {KIND_TEXTURE_IMAGE, 2, FIELD_STRING, KIND_SCENE, LENGTH},
            {KIND_GEOM_OBJECT, 1, FIELD_MESSAGE, KIND_OBJECT_PROPERTIES, LENGTH},
            {KIND_GEOM_OBJECT, 3, FIELD_MESSAGE, KIND_MESH_FRAME, LENGTH},
            // Repeated floats, one at a time or packed.
            {KIND_MATRIX, 1, FIELD_VALUE, KIND_SCENE, FIXED32},
            {KIND_OBJECT_PROPERTIES, 1, FIELD_STRING, KIND_SCENE, LENGTH},
            {KIND_OBJECT_PROPERTIES, 2, FIELD_STRING, KIND_SCENE, LENGTH},
            {KIND_OBJECT_PROPERTIES, 3, FIELD_VALUE, KIND_SCENE, VARINT},
            {KIND_OBJECT_PROPERTIES, 4, FIELD_VALUE, KIND_SCENE, VARINT},
            {KIND_OBJECT_PROPERTIES, 5, FIELD_MESSAGE, KIND_MATRIX_FRAME, LENGTH},
            {KIND_OBJECT_PROPERTIES, 6, FIELD_STRING, KIND_SCENE, LENGTH},
            {KIND_MATRIX_FRAME, 1, FIELD_VALUE, KIND_SCENE, VARINT},
            {KIND_MATRIX_FRAME, 2, FIELD_MESSAGE, KIND_MATRIX, LENGTH},
            {KIND_MESH_FRAME, 1, FIELD_VALUE, KIND_SCENE, VARINT},
            {KIND_MESH_FRAME, 2, FIELD_MESSAGE, KIND_MESH, LENGTH},
            {KIND_MESH, 1, FIELD_STRING, KIND_SCENE, LENGTH},
            {KIND_MESH, 2, FIELD_VALUE, KIND_SCENE, VARINT},
            {KIND_MESH, 3, FIELD_VALUE, KIND_SCENE, VARINT},
            {KIND_MESH, 4, FIELD_STRING, KIND_SCENE, LENGTH},
            {KIND_MESH, 5, FIELD_VALUE, KIND_SCENE, VARINT},
            {KIND_MESH, 6, FIELD_STRING, KIND_SCENE, LENGTH},
            {KIND_MESH, 7, FIELD_MESSAGE, KIND_BONE, LENGTH},
            {KIND_MESH, 8, FIELD_STRING, KIND_SCENE, LENGTH},
            {KIND_BONE, 1, FIELD_STRING, KIND_SCENE, LENGTH},
            {KIND_BONE, 2, FIELD_VALUE, KIND_SCENE, VARINT},
            {KIND_LIGHT, 1, FIELD_MESSAGE, KIND_OBJECT_PROPERTIES, LENGTH},
            // An enumeration: a number it does not name is kept as an unknown field.
            {KIND_LIGHT, 2, FIELD_UNKNOWN, KIND_SCENE, VARINT},
            {KIND_LIGHT, 3, FIELD_MESSAGE, KIND_COLOR, LENGTH},
            {KIND_LIGHT, 4, FIELD_MESSAGE, KIND_COLOR, LENGTH},
            {KIND_LIGHT, 5, FIELD_MESSAGE, KIND_COLOR, LENGTH},
            {KIND_LIGHT, 6, FIELD_VALUE, KIND_SCENE, FIXED32},
            {KIND_LIGHT, 7, FIELD_VALUE, KIND_SCENE, FIXED32},
            {KIND_LIGHT, 8, FIELD_VALUE, KIND_SCENE, FIXED32},
            {KIND_LIGHT, 9, FIELD_VALUE, KIND_SCENE, FIXED32},
            {KIND_LIGHT, 10, FIELD_VALUE, KIND_SCENE, FIXED32},
            {KIND_LIGHT, 11, FIELD_VALUE, KIND_SCENE, FIXED32},
            {KIND_LIGHT, 12, FIELD_VALUE, KIND_SCENE, FIXED32},
            {KIND_LIGHT, 13, FIELD_STRING, KIND_SCENE, LENGTH},
            {KIND_CAMERA, 1, FIELD_MESSAGE, KIND_OBJECT_PROPERTIES, LENGTH},
            {KIND_CAMERA, 2, FIELD_MESSAGE, KIND_MATRIX, LENGTH},
            {KIND_COLOR, 1, FIELD_VALUE, KIND_SCENE, FIXED32},
            {KIND_COLOR, 2, FIELD_VALUE, KIND_SCENE, FIXED32},
            {KIND_COLOR, 3, FIELD_VALUE, KIND_SCENE, FIXED32},
            {KIND_COLOR, 4, FIELD_VALUE, KIND_SCENE, FIXED32},
        };
        for (const auto &field : fields)
            m_fields[field.owner][field.number] = FieldInfo{field.shape, field.kind, field.wireType};
    }

    // A field protobuf takes in place: its shape; else FIELD_UNKNOWN.
    FieldShape ShapeOf(RecordKind owner, uint32_t number, int wireType, RecordKind *kind) const {
        if (number > uint32_t(MAX_FIELD_NUMBER))
            return FIELD_UNKNOWN;
        const FieldInfo &field = m_fields[owner][number];
        *kind = field.kind;
        if (field.wireType == wireType)
            return field.shape;
        // Only a repeated number may come packed: the matrix's values.
        using WFL = google::protobuf::internal::WireFormatLite;
        if (owner == KIND_MATRIX && number == 1 && wireType == WFL::WIRETYPE_LENGTH_DELIMITED)
            return FIELD_VALUE;
        return FIELD_UNKNOWN;
    }

private:
    FieldInfo m_fields[KIND_COUNT][MAX_FIELD_NUMBER + 1];
};

// Reads the bytes it skips rather than seeking past them: the storage
// stream refuses a skip to its very end, which a count must take like a read.
class ReadingStream : public google::protobuf::io::ZeroCopyInputStream {
public:
    explicit ReadingStream(google::protobuf::io::ZeroCopyInputStream &input) : m_input(input) {}
    bool Next(const void **data, int *size) override { return m_input.Next(data, size); }
    void BackUp(int count) override { m_input.BackUp(count); }
    bool Skip(int count) override {
        while (count > 0) {
            const void *data;
            int size;
            if (!m_input.Next(&data, &size))
                return false;
            if (size > count) {
                m_input.BackUp(size - count);
                return true;
            }
            count -= size;
        }
        return true;
    }
    int64_t ByteCount() const override { return m_input.ByteCount(); }

private:
    google::protobuf::io::ZeroCopyInputStream &m_input;
};

bool SkipValue(google::protobuf::io::CodedInputStream &input, uint32_t tag) {
    using WFL = google::protobuf::internal::WireFormatLite;
    switch (WFL::GetTagWireType(tag)) {
    case WFL::WIRETYPE_VARINT: {
        uint64_t value;
        return input.ReadVarint64(&value);
    }
    case WFL::WIRETYPE_FIXED32:
        return input.Skip(4);
    case WFL::WIRETYPE_FIXED64:
        return input.Skip(8);
    case WFL::WIRETYPE_LENGTH_DELIMITED: {
        uint32_t length;
        return input.ReadVarint32(&length) && length <= uint32_t(INT32_MAX) && input.Skip(int(length));
    }
    default:
        return false;
    }
}

bool PassesABound(const SceneFileCounts &counts) {
    return counts.records > SCENE_FILE_MAX_RECORDS || counts.objects > SCENE_FILE_MAX_OBJECTS ||
           counts.materials > SCENE_FILE_MAX_MATERIALS;
}

} // namespace

SceneFileCounts CountSceneFileRecords(google::protobuf::io::ZeroCopyInputStream &stream) {
    static const RecordSchema schema;
    using WFL = google::protobuf::internal::WireFormatLite;
    SceneFileCounts counts;
    ReadingStream reading(stream);
    google::protobuf::io::CodedInputStream input(&reading);
    input.SetTotalBytesLimit(SCENE_FILE_MAX_BYTES);
    // The messages and unknown groups the count is inside, the scene's own
    // fields below them. Protobuf refuses more than 100 levels of them.
    struct Level {
        RecordKind kind;
        google::protobuf::io::CodedInputStream::Limit limit;   // of a message
        uint32_t group;                                         // a group's field number, else 0
    };
    const size_t maxLevels = 100;
    std::vector<Level> open;
    for (;;) {
        const uint32_t tag = input.ReadTag();
        const uint32_t number = WFL::GetTagFieldNumber(tag);
        const int wireType = int(WFL::GetTagWireType(tag));
        if (tag == 0 || wireType == WFL::WIRETYPE_END_GROUP) {
            // The scene ends at the end of the file, and where protobuf ends
            // it, at a zero byte or a group's end. Protobuf may read a tag cut
            // short by the end of the file across that end: the parse is held
            // to the bytes counted then.
            if (open.empty()) {
                counts.complete = tag != 0 || input.ConsumedEntireMessage();
                break;
            }
            // A message ends at its length, a group at its own end; anything
            // else stops the count where protobuf's parse fails.
            const Level &level = open.back();
            if (level.group != 0 ? tag == 0 || number != level.group
                                 : tag != 0 || !input.ConsumedEntireMessage() || input.BytesUntilLimit() != 0)
                break;
            if (level.group == 0)
                input.PopLimit(level.limit);
            open.pop_back();
            continue;
        }
        const RecordKind owner = open.empty() ? KIND_SCENE : open.back().kind;
        RecordKind kind = KIND_SCENE;
        const FieldShape shape = schema.ShapeOf(owner, number, wireType, &kind);
        if (shape != FIELD_VALUE)
            ++counts.records;
        if (shape == FIELD_MESSAGE && owner == KIND_SCENE) {
            counts.objects += kind == KIND_GEOM_OBJECT || kind == KIND_LIGHT || kind == KIND_CAMERA;
            counts.materials += kind == KIND_MATERIAL;
        }
        if (PassesABound(counts))
            break;
        if (shape == FIELD_MESSAGE || wireType == WFL::WIRETYPE_START_GROUP) {
            if (open.size() >= maxLevels)
                break;
            if (wireType == WFL::WIRETYPE_START_GROUP) {
                // Every field inside an unknown group is kept, so each counts.
                open.push_back(Level{KIND_UNKNOWN_GROUP, 0, number});
                continue;
            }
            // A record longer than what is left of the one around it is
            // where protobuf's parse fails, after reading on past that end.
            uint32_t length;
            if (!input.ReadVarint32(&length) || length > uint32_t(INT32_MAX) ||
                (input.BytesUntilLimit() >= 0 && int(length) > input.BytesUntilLimit()))
                break;
            open.push_back(Level{kind, input.PushLimit(int(length)), 0});
        } else if (!SkipValue(input, tag)) {
            break;
        }
    }
    counts.bytes = input.CurrentPosition();
    return counts;
}

// ---------------------------------------------------------------------------
// The parse

SceneFileResult ParseSceneFile(Storage::IStorageFile &file, ScenePack::Scene &scene, std::string *problem) {
    scene.Clear();
    const int size = file.GetSize();
    if (size < 0)
        return SCENE_FILE_UNREADABLE;
    if (size > SCENE_FILE_MAX_BYTES) {
        if (problem)
            *problem = "it has " + std::to_string(size) + " bytes, more than " + std::to_string(SCENE_FILE_MAX_BYTES);
        return SCENE_FILE_TOO_LARGE;
    }

    const int start = file.Tell();
    bool parsed = false;
    bool readFailed = false;
    try {
        SceneFileCounts counts;
        {
            StorageFileInputStream stream(&file);
            counts = CountSceneFileRecords(stream);
            readFailed = stream.HasReadFailed();
        }
        if (readFailed)
            return SCENE_FILE_UNREADABLE;
        if (PassesABound(counts)) {
            if (problem) {
                const bool objects = counts.objects > SCENE_FILE_MAX_OBJECTS;
                const bool materials = counts.materials > SCENE_FILE_MAX_MATERIALS;
                *problem = objects ? "it has more than " + std::to_string(SCENE_FILE_MAX_OBJECTS) + " objects"
                           : materials
                               ? "it has more than " + std::to_string(SCENE_FILE_MAX_MATERIALS) + " materials"
                               : "it holds more than " + std::to_string(SCENE_FILE_MAX_RECORDS) + " records";
            }
            return SCENE_FILE_TOO_LARGE;
        }
        file.Seek(start);
        StorageFileInputStream stream(&file);
        {
            google::protobuf::io::CodedInputStream input(&stream);
            // No further than the count went: what it could not read is where
            // the parse fails too, and the bytes behind it are not counted.
            input.SetTotalBytesLimit(counts.complete ? SCENE_FILE_MAX_BYTES : int(counts.bytes));
            // The check of required fields comes after: protobuf's own check
            // writes the path of every missing field into one message, which
            // for a file of a million empty records is a text of megabytes.
            parsed = scene.ParsePartialFromCodedStream(&input) && scene.IsInitialized();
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

ParsedSceneFile::ParsedSceneFile()
    : m_records(google::protobuf::Arena::CreateMessage<ScenePack::Scene>(&m_arena)) {}

int CountSceneItems(const ScenePack::Scene &scene) {
    return scene.textureimage_size() + scene.material_size() + scene.geomobject_size() + scene.camera_size() +
           scene.light_size();
}

// ---------------------------------------------------------------------------
// Names

namespace {

// The first bytes of a name for a log line, control characters shown as "?".
std::string NameStart(const std::string &name) {
    const size_t shown = 48;
    std::string start = name.substr(0, shown);
    for (char &c : start)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return name.size() > shown ? start + "..." : start;
}

bool IsLongName(const std::string &name) { return name.size() > SCENE_MAX_NAME_BYTES; }

// "300 bytes, more than 256"
std::string PastTheBound(const std::string &name) {
    return std::to_string(name.size()) + " bytes, more than " + std::to_string(SCENE_MAX_NAME_BYTES);
}

// Keeps the elements `refused` does not take, in their order.
template <class Element, class Refused>
void KeepElements(google::protobuf::RepeatedPtrField<Element> &elements, Refused refused) {
    int kept = 0;
    for (int i = 0; i < elements.size(); ++i) {
        if (refused(elements.Get(i)))
            continue;
        if (kept != i)
            elements.SwapElements(kept, i);
        ++kept;
    }
    elements.DeleteSubrange(kept, elements.size() - kept);
}

class LongNameRefusals {
public:
    explicit LongNameRefusals(const std::string &fileName) : m_fileName(fileName) {}

    // A part of a long name, left out.
    bool RefuseNamed(const char *kind, const std::string &name) {
        if (!IsLongName(name))
            return false;
        Add(std::string(kind) + " \"" + NameStart(name) + "\" of scene file " + m_fileName + " has a name of " +
            PastTheBound(name) + "; it is left out");
        return true;
    }
    // A node of a long parent name: it hangs below the root.
    void ClearLongParent(const char *kind, ScenePack::ObjectProperties &object) {
        if (!IsLongName(object.parentname()))
            return;
        Add(std::string(kind) + " \"" + NameStart(object.name()) + "\" of scene file " + m_fileName +
            " names a parent of " + PastTheBound(object.parentname()) + "; it hangs below the root");
        object.clear_parentname();
    }
    void ScreenMaps(ScenePack::Material &material) {
        KeepElements(*material.mutable_texturemap(), [&](const ScenePack::TextureMap &map) {
            if (!IsLongName(map.typename_()))
                return false;
            AddOfMaterial(material, "a map whose type name has " + PastTheBound(map.typename_()) +
                                        "; the map is left out");
            return true;
        });
        for (ScenePack::TextureMap &map : *material.mutable_texturemap()) {
            KeepElements(*map.mutable_texture(), [&](const std::string &texture) {
                if (!IsLongName(texture))
                    return false;
                AddOfMaterial(material, "a texture \"" + NameStart(texture) + "\" of " + PastTheBound(texture) +
                                            "; its map goes without it");
                return true;
            });
        }
    }
    // Meshes that name a material by a long name draw as meshes that name
    // none: no material of that name can be in the scene. Only the first
    // frame's meshes are built; the later frames' names go without a line.
    void ScreenMeshMaterials(ScenePack::GeomObject &object) {
        for (int f = 0; f < object.meshframe_size(); ++f) {
            ScenePack::MeshFrame &frame = *object.mutable_meshframe(f);
            for (int m = 0; m < frame.mesh_size(); ++m) {
                ScenePack::Mesh &mesh = *frame.mutable_mesh(m);
                if (!IsLongName(mesh.materialname()))
                    continue;
                if (f == 0)
                    Add("mesh " + std::to_string(m) + " of object \"" + NameStart(object.object().name()) +
                        "\" of scene file " + m_fileName + " names a material \"" + NameStart(mesh.materialname()) +
                        "\" of " + PastTheBound(mesh.materialname()) + "; it draws with the default material");
                mesh.clear_materialname();
            }
        }
    }
    std::vector<std::string> TakeLines() { return std::move(m_lines); }

private:
    void AddOfMaterial(const ScenePack::Material &material, const std::string &what) {
        Add("material \"" + NameStart(material.name()) + "\" of scene file " + m_fileName + " names " + what);
    }
    void Add(const std::string &text) { m_lines.push_back("ERROR: " + text); }

    const std::string &m_fileName;
    std::vector<std::string> m_lines;
};

void DropLongNames(google::protobuf::RepeatedPtrField<std::string> &names) { KeepElements(names, IsLongName); }

// Geometry objects, lights and cameras: their own name, their parent's.
template <class Node>
void ScreenNodes(google::protobuf::RepeatedPtrField<Node> &nodes, const char *kind, LongNameRefusals &refusals) {
    KeepElements(nodes, [&](const Node &node) { return refusals.RefuseNamed(kind, node.object().name()); });
    for (Node &node : nodes)
        refusals.ClearLongParent(kind, *node.mutable_object());
}

bool AnyLongName(const google::protobuf::RepeatedPtrField<std::string> &names) {
    return std::any_of(names.begin(), names.end(), IsLongName);
}

bool HasLongNode(const ScenePack::ObjectProperties &object) {
    return IsLongName(object.name()) || IsLongName(object.parentname());
}

// Whether any name the screening below looks at is long: a file without one,
// as every scene made to be drawn, is only read.
bool HasLongSceneName(const ScenePack::Scene &scene) {
    for (const ScenePack::TextureImage &image : scene.textureimage())
        if (IsLongName(image.name()))
            return true;
    for (const ScenePack::Material &material : scene.material()) {
        if (IsLongName(material.name()))
            return true;
        for (const ScenePack::TextureMap &map : material.texturemap())
            if (IsLongName(map.typename_()) || AnyLongName(map.texture()))
                return true;
    }
    for (const ScenePack::Light &light : scene.light())
        if (HasLongNode(light.object()) || AnyLongName(light.excludedobject()))
            return true;
    for (const ScenePack::GeomObject &object : scene.geomobject()) {
        if (HasLongNode(object.object()))
            return true;
        for (const ScenePack::MeshFrame &frame : object.meshframe())
            for (const ScenePack::Mesh &mesh : frame.mesh())
                if (IsLongName(mesh.materialname()))
                    return true;
    }
    for (const ScenePack::Camera &camera : scene.camera())
        if (HasLongNode(camera.object()))
            return true;
    return scene.has_environment() && AnyLongName(scene.environment().ambientexcludedobject());
}

} // namespace

std::vector<std::string> LeaveOutLongSceneNames(ScenePack::Scene &scene, const std::string &fileName) {
    if (!HasLongSceneName(scene))
        return std::vector<std::string>();
    LongNameRefusals refusals(fileName);
    KeepElements(*scene.mutable_textureimage(), [&](const ScenePack::TextureImage &image) {
        return refusals.RefuseNamed("texture image", image.name());
    });
    KeepElements(*scene.mutable_material(), [&](const ScenePack::Material &material) {
        return refusals.RefuseNamed("material", material.name());
    });
    for (ScenePack::Material &material : *scene.mutable_material())
        refusals.ScreenMaps(material);
    ScreenNodes(*scene.mutable_light(), "light", refusals);
    ScreenNodes(*scene.mutable_geomobject(), "object", refusals);
    ScreenNodes(*scene.mutable_camera(), "camera", refusals);
    for (ScenePack::GeomObject &object : *scene.mutable_geomobject())
        refusals.ScreenMeshMaterials(object);
    for (ScenePack::Light &light : *scene.mutable_light())
        DropLongNames(*light.mutable_excludedobject());
    if (scene.has_environment())
        DropLongNames(*scene.mutable_environment()->mutable_ambientexcludedobject());
    return refusals.TakeLines();
}

std::vector<std::string> CutLongTextureLists(ScenePack::Scene &scene, const std::string &fileName) {
    std::vector<std::string> lines;
    for (ScenePack::Material &material : *scene.mutable_material()) {
        for (ScenePack::TextureMap &map : *material.mutable_texturemap()) {
            const int listed = map.texture_size();
            if (listed <= SCENE_MAP_MAX_TEXTURES)
                continue;
            map.mutable_texture()->DeleteSubrange(SCENE_MAP_MAX_TEXTURES, listed - SCENE_MAP_MAX_TEXTURES);
            lines.push_back("ERROR: material \"" + NameStart(material.name()) + "\" of scene file " + fileName +
                            " lists " + std::to_string(listed) + " textures in its map \"" +
                            NameStart(map.typename_()) + "\"; those past the first " +
                            std::to_string(SCENE_MAP_MAX_TEXTURES) + " are left out");
        }
    }
    return lines;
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

SceneEnvironment::SceneEnvironment(const ScenePack::Environment &record, bool withExclusions) {
    hasAmbient = record.has_ambient();
    if (hasAmbient) {
        ambient[0] = record.ambient().r();
        ambient[1] = record.ambient().g();
        ambient[2] = record.ambient().b();
    }
    if (!hasAmbient || !withExclusions)
        return;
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
    SeededStringViewMap<int> acceptedByName;
    SeededStringViewMap<int> levelInScene;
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
    SeededStringMap<size_t> geometryByName;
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
