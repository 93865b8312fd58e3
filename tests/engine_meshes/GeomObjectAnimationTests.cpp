// Vertex animation of geometry objects: mesh frames from the file record, the
// per-frame blend to hand-worked positions, timed events, the play rules and
// the accessors.

#include "MeshTestSupport.h"

#include "foundation/Timer.h"

#include <algorithm>

using namespace SceneFixtures;

namespace {

// Drives vertex animation by hand: a test sets the global timer, calls Update and reads vertex
// heights back from the mesh's buffer. The clock and event times are in seconds, while the start,
// end and offset given to PlayMeshAnimation are in milliseconds. Playback counts from the clock at
// the moment of the play call, so the clock is set first: played at 50 with offset 0, a clock of
// 50.5 means animation time 0.5. Scenes are loaded by fixture name or built as records where a
// test needs unusual frames.
void SetClock(float seconds) { GetGlobalTimer()->SetTime(seconds); }

// Reads the buffer that Update blends into, not the frame's source records, so it shows the result
// of the last update.
float VertexZ(const Mesh &mesh, uint32_t index) {
    return VertexPosition(mesh.GetVertexBuffer()->GetData(), mesh.GetVertexSize(), index).z;
}

} // namespace

class GeomObjectAnimationTest : public MeshDeviceTest {};

TEST_F(GeomObjectAnimationTest, FramesOfTheRecordBecomeKeysAndSoftwareMeshes) {
    MeshScene &scene = Load("vertex_animation");
    GeomObject *rising = scene.Find("Rising");
    ASSERT_EQ(rising->GetMeshCount(), 1u);
    ASSERT_EQ(rising->GetMeshFrameCount(), 3u);
    EXPECT_EQ(rising->GetMeshAnimation().GetKeyTimeCount(), 3u);
    EXPECT_FLOAT_EQ(rising->GetMeshFrame(2)->time, 2.0f);
    ASSERT_EQ(rising->GetMeshFrame(1)->meshes.size(), 1u);
    EXPECT_EQ(rising->GetMeshFrame(1)->meshes[0]->GetRecordCount(), 4u);
    EXPECT_FLOAT_EQ(rising->GetMeshFrame(1)->meshes[0]->GetRecords()[0].position[2], 1.0f);
    // An index past the last frame gives null.
    EXPECT_EQ(rising->GetMeshFrame(3), nullptr);
    EXPECT_EQ(rising->GetFirstFrameTime(), 0);
    EXPECT_EQ(rising->GetLastFrameTime(), 2000);

    // An object without mesh frames: playing it is ignored, and its times read as 0.
    MeshScene &single = Load("meshes");
    GeomObject *box = single.Find("Box");
    EXPECT_EQ(box->GetMeshFrameCount(), 0u);
    EXPECT_EQ(box->GetMeshAnimation().GetKeyTimeCount(), 0u);
    box->PlayMeshAnimation(0, 1000, 0, 1, -1, false);
    EXPECT_FALSE(box->IsMeshAnimationPlaying());
    EXPECT_EQ(box->GetCurrentKeyTime(), 0);
    EXPECT_EQ(box->GetFirstFrameTime(), 0);
}

TEST_F(GeomObjectAnimationTest, UpdateBlendsTheMeshBetweenNeighbouringFrames) {
    SetClock(50);
    MeshScene &scene = Load("vertex_animation");
    GeomObject *rising = scene.Find("Rising");
    Mesh *mesh = rising->GetMesh(0);
    // Taken before playing, so that the check below shows the dynamic flag added and the other
    // usage bits kept.
    const DWORD usage = mesh->GetBufferUsage();
    rising->PlayMeshAnimation(0, 2000, 0, 1, -1, false);
    ASSERT_TRUE(rising->IsMeshAnimationPlaying());
    EXPECT_EQ(mesh->GetBufferUsage(), usage | D3DUSAGE_DYNAMIC) << "blended meshes go dynamic";

    // Heights 0, 1 and 3 at 0, 1 and 2 s.
    const struct {
        // Worked by hand: 51.5 is time 1.5, halfway from 1 to 3, so 2.0; 51.75 gives 1 + 0.75 * 2
        // = 2.5; 52.25 is time 2.25, which wraps past the end at 2 to 0.25. The key time is that
        // of the frame at or before the time, in whole seconds.
        float clock, z;
        int keyTime;
    } steps[] = {{50.5f, 0.5f, 0}, {51.0f, 1.0f, 1}, {51.5f, 2.0f, 1}, {51.75f, 2.5f, 1}, {52.25f, 0.25f, 0}};
    for (const auto &step : steps) {
        SetClock(step.clock);
        rising->Update();
        for (uint32_t v = 0; v < 4; ++v)
            EXPECT_NEAR(VertexZ(*mesh, v), step.z, 1e-4f) << "clock " << step.clock << " vertex " << v;
        EXPECT_EQ(rising->GetCurrentKeyTime(), step.keyTime) << step.clock;
    }
    // 0.25 s into a range of 2 s is 0.125.
    EXPECT_NEAR(rising->GetMeshAnimationProgress(), 0.125f, 1e-4f);

    // A static object does not animate until played again.
    rising->SetStatic(true);
    SetClock(51.5f);
    rising->Update();
    // The height is still that of the last step; an update that animated would have given 2.0 at
    // this clock.
    EXPECT_NEAR(VertexZ(*mesh, 0), 0.25f, 1e-4f);
    // The offset of 1500 starts at 1.5 s with no clock change, and playing clears the static mark.
    rising->PlayMeshAnimation(0, 2000, 1500, 1, -1, false);
    EXPECT_FALSE(rising->IsStatic());
    rising->Update();
    EXPECT_NEAR(VertexZ(*mesh, 0), 2.0f, 1e-4f);
    EXPECT_EQ(mesh->GetBufferUsage(), usage | D3DUSAGE_DYNAMIC);
}

TEST_F(GeomObjectAnimationTest, PlayOnceEndsAtTheLastFrameOrRewound) {
    SetClock(10);
    MeshScene &scene = Load("vertex_animation");
    GeomObject *rising = scene.Find("Rising");
    // The offset lies past the end at 2000 and the play count is 1, so the first update already
    // finishes the animation, on the last frame's height of 3.
    rising->PlayMeshAnimation(0, 2000, 2500, 1, 1, false);
    rising->Update();
    EXPECT_FALSE(rising->IsMeshAnimationPlaying());
    EXPECT_NEAR(VertexZ(*rising->GetMesh(0), 0), 3.0f, 1e-4f);
    EXPECT_EQ(rising->GetMeshAnimationProgress(), 0.0f) << "not playing";
    // The last argument asks for a rewind: the same run now ends on the first frame's height, 0.
    rising->PlayMeshAnimation(0, 2000, 2500, 1, 1, true);
    rising->Update();
    EXPECT_NEAR(VertexZ(*rising->GetMesh(0), 0), 0.0f, 1e-4f);
    rising->PlayMeshAnimation(1500, 1500, 0, 1, -1, false);
    EXPECT_FALSE(rising->IsMeshAnimationPlaying()) << "an empty range";
    // A range whose start lies after its end is refused like the empty one.
    rising->PlayMeshAnimation(1600, 1500, 0, 1, -1, false);
    EXPECT_FALSE(rising->IsMeshAnimationPlaying());
}

TEST_F(GeomObjectAnimationTest, AMeshEventWithoutACallbackIsPassedOver) {
    SetClock(100);
    MeshScene &scene = Load("vertex_animation");
    GeomObject *rising = scene.Find("Rising");
    int fired = 0;
    // Calling an empty std::function throws std::bad_function_call, so Update has to test it
    // before the call.
    rising->AddMeshAnimationEvent(0.5f, std::function<void(int, Object *, float)>(), 1);
    rising->AddMeshAnimationEvent(0.7f, [&](int, Object *, float) { ++fired; }, 2);
    rising->PlayMeshAnimation(0, 2000, 0, 1, -1, false);
    SetClock(100.5f);
    EXPECT_NO_THROW(rising->Update());
    SetClock(100.8f);
    EXPECT_NO_THROW(rising->Update());
    // The event after the empty one still fires, so the empty one does not end the pass over the
    // list.
    EXPECT_EQ(fired, 1);
}

TEST_F(GeomObjectAnimationTest, EventsFireWhenTheTimePassesThem) {
    SetClock(100);
    MeshScene &scene = Load("vertex_animation");
    GeomObject *rising = scene.Find("Rising");
    std::vector<std::pair<int, float>> fired;
    // Checks that the event passes the animated object and keeps each value with its time, in
    // firing order.
    auto record = [&](int value, Object *object, float time) {
        EXPECT_EQ(object, rising);
        fired.emplace_back(value, time);
    };
    rising->AddMeshAnimationEvent(0.5f, record, 1);
    rising->AddMeshAnimationEvent(1.8f, record, 2);
    rising->AddMeshAnimationEvent(3.0f, record, 3);   // outside the played range
    rising->PlayMeshAnimation(0, 2000, 0, 1, -1, false);

    SetClock(100.4f);
    rising->Update();
    EXPECT_TRUE(fired.empty());
    SetClock(100.5f);
    rising->Update();
    ASSERT_EQ(fired.size(), 1u) << "reaching the event's time exactly";
    EXPECT_EQ(fired[0].first, 1);
    SetClock(101.9f);
    rising->Update();
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[1].first, 2);
    // The loop wraps from 1.9 to 0.6: the tail after 1.9 and the head up to 0.6.
    SetClock(102.6f);
    rising->Update();
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(fired[2].first, 1);
    // The callback gets the animation time of the update, 0.6, not the event's own time of 0.5.
    EXPECT_NEAR(fired[2].second, 0.6f, 1e-4f);

    // Standing still on an event's time fires it on every update (the first
    // update also goes back from 0.6 to 0.5, a wrap that fires the 1.8 event).
    rising->PlayMeshAnimation(0, 2000, 500, 0, -1, false);
    // Cleared after the play call, so only what the three updates fire is counted.
    fired.clear();
    rising->Update();
    rising->Update();
    rising->Update();
    EXPECT_EQ(std::count_if(fired.begin(), fired.end(), [](const std::pair<int, float> &e) { return e.first == 1; }),
              3);
    // Speed 0 holds the time at 0.5, so just the first update wraps past 1.8.
    EXPECT_EQ(std::count_if(fired.begin(), fired.end(), [](const std::pair<int, float> &e) { return e.first == 2; }),
              1);
}

TEST_F(GeomObjectAnimationTest, KeyTimesAndFrameTimesAreTruncated) {
    ScenePack::Scene record;
    AddMaterial(record, "Plain", 1, 1, 1);
    ScenePack::GeomObject *object = AddNode(record, "Keys");
    for (int32_t time : {400, 1700, 2900})
        AddShapeMesh(AddMeshFrame(object, time), "Plain", QuadShape(1, 1));
    SetClock(200);
    MeshScene &scene = Load(record);
    GeomObject *keys = scene.Find("Keys");
    EXPECT_EQ(keys->GetFirstFrameTime(), 400);
    EXPECT_EQ(keys->GetLastFrameTime(), 2900);
    // Offset 2000 is time 2.0, between the frames at 1.7 and 2.9, so the key is 1.7. No update is
    // needed before it is read.
    keys->PlayMeshAnimation(0, 3000, 2000, 1, -1, false);
    EXPECT_EQ(keys->GetCurrentKeyTime(), 1) << "1.7 s truncated";
}

TEST_F(GeomObjectAnimationTest, FramesThatDoNotMatchTheMeshesLeaveTheObjectUnanimated) {
    ScenePack::Scene record;
    AddMaterial(record, "Plain", 1, 1, 1);
    ScenePack::GeomObject *fewer = AddNode(record, "FewerVertices");
    AddShapeMesh(AddMeshFrame(fewer, 0), "Plain", QuadShape(1, 1));
    AddShapeMesh(AddMeshFrame(fewer, 1000), "Plain", QuadShape(1, 1));
    // Count and bytes are cut together, 96 bytes being 3 vertices of 32, so the mesh agrees with
    // itself and differs only from the first frame's 4 vertices.
    ScenePack::Mesh *shortMesh = AddShapeMesh(AddMeshFrame(fewer, 2000), "Plain", QuadShape(1, 1));
    shortMesh->set_numvertices(3);
    shortMesh->mutable_vertices()->resize(96);
    // The first frame has two meshes and the second only one, so mesh 1 has nothing to blend to.
    ScenePack::GeomObject *missing = AddNode(record, "MissingMesh");
    ScenePack::MeshFrame *first = AddMeshFrame(missing, 0);
    AddShapeMesh(first, "Plain", QuadShape(1, 1));
    AddShapeMesh(first, "Plain", QuadShape(1, 1));
    AddShapeMesh(AddMeshFrame(missing, 1000), "Plain", QuadShape(1, 1));

    // Started before the load, since the messages are written while the scene is built.
    LogSince log;
    MeshScene &scene = Load(record);
    GeomObject *objects[] = {scene.Find("FewerVertices"), scene.Find("MissingMesh")};
    for (GeomObject *object : objects) {
        ASSERT_NE(object, nullptr);
        EXPECT_GE(object->GetMeshCount(), 1u) << object->GetName();
        // One bad frame drops all of them, even the matching ones, while the meshes of the first
        // frame stay and can be drawn.
        EXPECT_EQ(object->GetMeshFrameCount(), 0u) << object->GetName();
        EXPECT_EQ(object->GetMeshAnimation().GetKeyTimeCount(), 0u);
        object->PlayMeshAnimation(0, 1000, 0, 1, -1, false);
        EXPECT_FALSE(object->IsMeshAnimationPlaying());
    }
    EXPECT_EQ(log.CountLines("ERROR: Object FewerVertices, mesh frame 2: 3 vertices, the first frame's mesh has 4"), 1)
        << log.Text();
    EXPECT_EQ(log.CountLines("ERROR: Object MissingMesh, mesh frame 1: it has no mesh 1"), 1) << log.Text();
}

TEST_F(GeomObjectAnimationTest, FramesFollowTheMeshesThatWereBuilt) {
    // Mesh 0 of the first frame is refused; mesh 1 is built as mesh 0 and its
    // frames come from mesh 1 of each later frame.
    ScenePack::Scene record;
    AddMaterial(record, "Plain", 1, 1, 1);
    ScenePack::GeomObject *object = AddNode(record, "Skipping");
    for (int f = 0; f < 2; ++f) {
        ScenePack::MeshFrame *frame = AddMeshFrame(object, f * 1000);
        // The refused mesh comes first in each frame, so the index in the record and the index
        // among built meshes differ by one.
        AddRawMesh(frame, "Plain", 0x112, -1, "", 0, "");
        AddShapeMesh(frame, "Plain", Moved(QuadShape(1, 1), 0, 0, float(4 * f)));
    }
    SetClock(300);
    MeshScene &scene = Load(record);
    GeomObject *skipping = scene.Find("Skipping");
    ASSERT_EQ(skipping->GetMeshCount(), 1u);
    ASSERT_EQ(skipping->GetMeshFrameCount(), 2u);
    skipping->PlayMeshAnimation(0, 1000, 500, 1, -1, false);
    skipping->Update();
    // The quad lies at height 0 in the first frame and 4 in the second; halfway, at 0.5 s, it is
    // at 2. Reaching that needs mesh 1 of the later frame, not mesh 0.
    EXPECT_NEAR(VertexZ(*skipping->GetMesh(0), 0), 2.0f, 1e-4f);
}
