// A scene file as the loader reads it: one ScenePack::Scene parsed from a coded
// stream with its total limit raised, the required-field check included. Then
// what the nodes read of every record: the keyframe track of each node, the
// projection of each camera, the colours of each light; the loader goes on
// with what a failed parse left, so the readers see that too. A file that
// parses serialises and parses back to the same bytes; every keyframe table
// stays within its bound and names only frames that exist.
#include "Engine/KeyframeTrack.h"
#include "Engine/SceneRecords.h"

#include "Scene.pb.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/stubs/logging.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const int kTotalBytesLimit = 671088640;

void Fail(const char *what) {
    std::fprintf(stderr, "scene: %s\n", what);
    std::abort();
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
    ScenePack::Scene scene;
    bool parsed;
    {
        google::protobuf::io::CodedInputStream input(data, int(size));
        input.SetTotalBytesLimit(kTotalBytesLimit);
        parsed = scene.ParseFromCodedStream(&input);
    }

    if (parsed) {
        std::string bytes, again;
        scene.SerializeToString(&bytes);
        ScenePack::Scene reparsed;
        if (!reparsed.ParseFromString(bytes))
            Fail("a parsed scene does not parse back");
        reparsed.SerializeToString(&again);
        if (again != bytes)
            Fail("a parsed scene does not serialise back to the same bytes");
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
