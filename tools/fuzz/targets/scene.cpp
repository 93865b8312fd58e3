// A scene file as the loader reads it: its records counted against the file's
// bounds and parsed (ParseSceneFile over a file in memory, the required-field
// check included). Then what the nodes read of every record: the metadata of
// each object and material within its bounds, as one load keeps it; the
// keyframe track of each node, the projection of each camera, the colours of
// each light; the loader goes on with what a failed parse left, so the
// readers see that too. Checks: a file past a bound is refused before the
// parse and gives nothing; otherwise protobuf builds no more messages, strings
// and unknown fields than the count found; a file that parses serialises and
// parses back to the same bytes; accepted metadata stays within its bounds,
// by depth, values and bytes; every keyframe table stays within its bound and
// names only frames that exist.
#include "Engine/KeyframeTrack.h"
#include "Engine/SceneFile.h"
#include "Engine/SceneLoadScope.h"
#include "Engine/SceneMetadata.h"
#include "Engine/SceneRecords.h"
#include "foundation/Storage.h"

#include "MemoryStorageFile.h"

#include "Scene.pb.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/unknown_field_set.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Messages inside one another in Scene.proto, the scene included.
const size_t kSchemaLevels = 6;

void Fail(const char *what) {
    std::fprintf(stderr, "scene: %s\n", what);
    std::abort();
}

// Fields protobuf keeps unknown, those inside groups too.
size_t CountUnknown(const google::protobuf::UnknownFieldSet &root) {
    size_t count = 0;
    std::vector<const google::protobuf::UnknownFieldSet *> pending(1, &root);
    while (!pending.empty()) {
        const google::protobuf::UnknownFieldSet &fields = *pending.back();
        pending.pop_back();
        count += size_t(fields.field_count());
        for (int i = 0; i < fields.field_count(); ++i)
            if (fields.field(i).type() == google::protobuf::UnknownField::TYPE_GROUP)
                pending.push_back(&fields.field(i).group());
    }
    return count;
}

// The messages below the scene, the strings and the unknown fields that
// protobuf built: what the count must not undercount.
size_t CountBuilt(const google::protobuf::Message &scene) {
    using google::protobuf::FieldDescriptor;
    size_t count = 0;
    std::vector<const google::protobuf::Message *> pending(1, &scene);
    while (!pending.empty()) {
        const google::protobuf::Message &message = *pending.back();
        pending.pop_back();
        const google::protobuf::Reflection &reflection = *message.GetReflection();
        count += CountUnknown(reflection.GetUnknownFields(message));
        std::vector<const FieldDescriptor *> fields;
        reflection.ListFields(message, &fields);
        for (const FieldDescriptor *field : fields) {
            const int size = field->is_repeated() ? reflection.FieldSize(message, field) : 1;
            if (field->cpp_type() == FieldDescriptor::CPPTYPE_STRING) {
                count += size_t(size);
            } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
                count += size_t(size);
                for (int i = 0; i < size; ++i)
                    pending.push_back(field->is_repeated() ? &reflection.GetRepeatedMessage(message, field, i)
                                                           : &reflection.GetMessage(message, field));
            }
        }
    }
    return count;
}

// Depth (the outermost array or object at 1) and number of values of a JSON
// document, walked without recursion.
std::pair<int, size_t> Measure(const nlohmann::json &document) {
    int depth = 0;
    size_t values = 0;
    std::vector<std::pair<const nlohmann::json *, int>> pending(1, std::make_pair(&document, 0));
    while (!pending.empty()) {
        const nlohmann::json &value = *pending.back().first;
        const int above = pending.back().second;
        pending.pop_back();
        ++values;
        if (!value.is_structured())
            continue;
        depth = std::max(depth, above + 1);
        for (const nlohmann::json &inner : value)
            pending.push_back(std::make_pair(&inner, above + 1));
    }
    return std::make_pair(depth, values);
}

void CheckMetadata(const std::string &text, size_t &kept) {
    nlohmann::json parsed;
    std::string problem;
    SceneLoadScope &load = *SceneLoadScope::GetCurrent();
    const size_t refused = load.GetRefusedParts();
    const uint64_t charged = load.GetCharged(SCENE_COST_OBJECT);
    if (!ParseSceneMetadata(text, parsed, problem, SCENE_COST_OBJECT, "object \"fuzz\"")) {
        // A reason, or the account's refusal line.
        if ((problem.empty() && load.GetRefusedParts() != refused + 1) || !parsed.is_null())
            Fail("refused metadata without a reason, or with a document");
        if (load.GetCharged(SCENE_COST_OBJECT) != charged)
            Fail("refused metadata stays charged");
        return;
    }
    if (load.GetCharged(SCENE_COST_OBJECT) - charged != MeasureSceneMetadata(text))
        Fail("kept metadata is not charged what it was measured");
    if (text.size() > SCENE_METADATA_MAX_BYTES)
        Fail("metadata past its bytes was accepted");
    const std::pair<int, size_t> measured = Measure(parsed);
    if (measured.first > SCENE_METADATA_MAX_DEPTH)
        Fail("metadata nested past its bound was accepted");
    if (measured.second > SCENE_METADATA_MAX_VALUES)
        Fail("metadata of more values than its bound was accepted");
    if (MeasureSceneMetadata(text) < measured.second * sizeof(nlohmann::json))
        Fail("metadata is charged less than its values' slots");
    kept += measured.second;
    if (kept > SCENE_METADATA_MAX_LOAD_VALUES)
        Fail("one load kept more metadata values than its bound");
}

void CheckTrack(const ScenePack::ObjectProperties &record) {
    const KeyframeTrack track = BuildKeyframeTrack(record);
    const size_t frames = track.matrices.size();
    if (track.times.size() != frames)
        Fail("frame times and matrices differ in number");
    const size_t recorded = size_t(record.matrixframe_size());
    if (frames > recorded || frames > KeyframeTrack::kMaxFrames || (recorded > 0 && frames == 0))
        Fail("frame count out of bounds");
    if (track.frameIndexTable.empty() || track.frameIndexTable.size() > KeyframeTrack::kMaxTicks)
        Fail("frame-index table size out of bounds");
    for (const FrameIndexTable::Run &run : track.frameIndexTable.GetRuns())
        if (run.frame < 0 || (frames > 0 && size_t(run.frame) >= frames) || (frames == 0 && run.frame != 0))
            Fail("frame-index table names a frame that does not exist");
    for (size_t i = 1; i < frames; ++i)
        if (!(track.times[i] >= track.times[i - 1]))
            Fail("frame times go back");
    const float positions[] = {-1.0f, 0.0f, 0.001f, 0.5f, 1.0f, 1e3f, 1e9f, INFINITY, NAN};
    for (float position : positions) {
        const size_t frame = LookUpFrame(track.frameIndexTable, track.tickLength, frames, position);
        if (frames > 0 ? frame >= frames : frame != 0)
            Fail("a lookup left the frames");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // Missing required fields are expected here; the library need not list them.
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > size_t(SCENE_FILE_MAX_BYTES))
        return 0;
    SceneFileCounts counts;
    {
        google::protobuf::io::ArrayInputStream stream(data, int(size));
        counts = CountSceneFileRecords(stream);
    }
    const bool pastABound = counts.records > SCENE_FILE_MAX_RECORDS || counts.objects > SCENE_FILE_MAX_OBJECTS ||
                            counts.materials > SCENE_FILE_MAX_MATERIALS;
    MemoryStorageFile file(data, size);
    ScenePack::Scene scene;
    std::string problem;
    const SceneFileResult result = ParseSceneFile(file, scene, &problem);
    if (pastABound != (result == SCENE_FILE_TOO_LARGE))
        Fail("a file is refused within its bounds, or read past one");
    if (result == SCENE_FILE_TOO_LARGE) {
        if (problem.empty() || scene.ByteSizeLong() != 0)
            Fail("a refused file gave records or no reason");
        return 0;
    }
    if (result == SCENE_FILE_UNREADABLE)
        Fail("a whole file in memory is unreadable");
    // Where a file ends inside a record, protobuf may read a tag across its
    // end and make an empty record of it, one on each level at most.
    const size_t acrossTheEnd = counts.complete ? 0 : kSchemaLevels;
    if (CountBuilt(scene) > size_t(counts.records) + acrossTheEnd)
        Fail("protobuf built more than the count found");

    if (result == SCENE_FILE_PARSED) {
        std::string bytes, again;
        scene.SerializeToString(&bytes);
        ScenePack::Scene reparsed;
        if (!reparsed.ParseFromString(bytes))
            Fail("a parsed scene does not parse back");
        reparsed.SerializeToString(&again);
        if (again != bytes)
            Fail("a parsed scene does not serialise back to the same bytes");
    }

    // The metadata as one load reads it, under the load's bound.
    {
        const SceneLoadScope load("fuzz.scn");
        size_t kept = 0;
        for (const ScenePack::Material &material : scene.material())
            if (material.has_metadata())
                CheckMetadata(material.metadata(), kept);
        for (const ScenePack::Light &light : scene.light())
            if (light.object().has_metadata())
                CheckMetadata(light.object().metadata(), kept);
        for (const ScenePack::GeomObject &object : scene.geomobject())
            if (object.object().has_metadata())
                CheckMetadata(object.object().metadata(), kept);
        for (const ScenePack::Camera &camera : scene.camera())
            if (camera.object().has_metadata())
                CheckMetadata(camera.object().metadata(), kept);
    }

    for (const ScenePack::GeomObject &object : scene.geomobject())
        CheckTrack(object.object());
    for (const ScenePack::Light &light : scene.light()) {
        CheckTrack(light.object());
        ReadColorValues(light.diffuse());
        ReadColorValues(light.specular());
        ReadColorValues(light.ambient());
    }
    for (const ScenePack::Camera &camera : scene.camera()) {
        CheckTrack(camera.object());
        MatrixValues projection;
        ReadMatrixValues(camera.projectionmatrix(), projection);
        ReadProjectionParameters(projection);
    }
    return 0;
}
