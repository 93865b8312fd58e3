// Geometry objects on Wine's device: render-queue parts and their sort keys,
// drawing a part (render states, light culling, an index past the meshes),
// clones with their materials, picking and the mesh octree against a brute
// force search.

#include "Engine/Camera.h"
#include "Engine/DebugInfo.h"
#include "Engine/EffectBinding.h"
#include "Engine/Light.h"

#include "MeshTestSupport.h"

#include <cmath>
#include <random>

using namespace SceneFixtures;

namespace {

// Builds small scenes, loads them on a counting device and checks what geometry objects and their
// meshes answer or send to that device. A test usually fills a scene record or names a fixture,
// passes it to Load, looks its objects up by name and then calls them directly. Draw tests zero
// the call counters, run one frame and read the counters afterwards, so the order of those three
// steps matters. Group keys, the render state manager, the debug overlay and the current rendered
// object are shared beyond a single object, which is why tests reset them or detach local data
// from them. The ray tests compare a search over all triangles with the octree search on the same
// geometry.
ScenePack::Scene Objects(std::initializer_list<std::pair<std::string, MatrixValues>> objects,
                         const Shape &shape = QuadShape(2, 2)) {
    ScenePack::Scene scene;
    AddMaterial(scene, "Red", 1, 0, 0);
    // Each pair becomes one node with one mesh. All of them use the same shape and material, so
    // their vertex formats match and their parts can fall into one buffer group.
    for (const auto &object : objects)
        AddShapeMesh(AddMeshFrame(AddNode(scene, object.first, "", object.second), 0), "Red", shape);
    return scene;
}

int CountCalls(CountingDevice *device, DeviceMethod method) { return device->Calls(method); }

} // namespace

class GeomObjectTest : public MeshDeviceTest {
protected:
    // The device fixture is set up first, then the group numbering starts over. Groups are
    // numbered in the order their buffers are first seen, so without the reset the expected 100000
    // and 100001 would depend on which tests ran before.
    void SetUp() override {
        MeshDeviceTest::SetUp();
        GeomObjectPart::ResetGroups();
    }
};

// Parts are made on demand and then kept: a second request for an index returns the same pointer.
// Callers such as a render queue can therefore hold on to a part while its owner lives.
TEST_F(GeomObjectTest, PartsComeInRequestOrderAndStay) {
    MeshScene &scene = Load("meshes");
    GeomObject *pair = scene.Find("Pair");
    EXPECT_EQ(pair->GetPartCount(), 2u);
    RenderQueueObjectPart *first = pair->GetPart(0);
    RenderQueueObjectPart *second = pair->GetPart(1);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(pair->GetPart(0), first);
    EXPECT_EQ(static_cast<GeomObjectPart *>(second)->GetPartIndex(), 1u);
    EXPECT_EQ(static_cast<GeomObjectPart *>(second)->GetOwner(), pair);

    // Asking past the parts made so far makes the ones before it too.
    GeomObject *box = scene.Find("Box");
    GeomObjectPart *third = static_cast<GeomObjectPart *>(box->GetPart(2));
    EXPECT_EQ(third->GetPartIndex(), 2u);
    EXPECT_EQ(static_cast<GeomObjectPart *>(box->GetPart(0))->GetPartIndex(), 0u);
}

// An opaque part's group key is 100000 plus the number of its pooled buffer, and its distance is
// the camera distance plus a small term for the part index. The test first computes a key without
// a camera, then with one, then for a mesh in a different buffer.
TEST_F(GeomObjectTest, SortKeysGroupOpaquePartsByBufferAndOrderByDistance) {
    ScenePack::Scene record = Objects({{"Near", Translation(0, 0, 0)}, {"Far", Translation(0, 0, 20)}});
    AddPerspectiveCamera(record, "Eye", Translation(0, 0, -10), 1, 1, 1, 100);
    MeshScene &scene = Load(record);
    GeomObject *nearObject = scene.Find("Near"), *farObject = scene.Find("Far");

    // Without an applied camera the distance is the index term alone.
    GeomObjectPart *nearPart = static_cast<GeomObjectPart *>(nearObject->GetPart(0));
    // Before the first ComputeSortKey the key is just the base for opaque parts. It equals the
    // final key here because the first buffer gets number 0, so IsGroupKeyFixed is what tells the
    // two states apart.
    EXPECT_EQ(nearPart->groupKey, 100000);
    EXPECT_FALSE(nearPart->IsGroupKeyFixed());
    nearPart->ComputeSortKey();
    EXPECT_EQ(nearPart->sortDistance, 0.0f);
    EXPECT_TRUE(nearPart->IsGroupKeyFixed());
    EXPECT_EQ(nearPart->groupKey, 100000) << "the first pooled buffer seen";

    // This camera is built from the record and belongs to the test. With an identity parent its
    // eye stays at z = -10, and Apply makes it the one that later sort keys measure from.
    Camera camera(record.camera(0));
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    camera.UpdateWorldTransform(identity);
    camera.Apply();
    nearPart->ComputeSortKey();
    // Near stands at z = 0 and the eye at z = -10, so the distance is 10. The index term of part 0
    // adds nothing. Far at z = 20 gives 30 in the same way.
    EXPECT_FLOAT_EQ(nearPart->sortDistance, 10);
    GeomObjectPart *farPart = static_cast<GeomObjectPart *>(farObject->GetPart(0));
    // The distance is computed anew on each call, while the group key is settled by the first one.
    // This call must come before the buffer usage changes below, or Far would no longer be counted
    // in group 0.
    farPart->ComputeSortKey();
    EXPECT_FLOAT_EQ(farPart->sortDistance, 30);
    EXPECT_EQ(farPart->groupKey, nearPart->groupKey) << "same format, same pooled buffer";

    // Another pooled buffer (a dynamic one) is the next group.
    farObject->GetMesh(0)->SetBufferUsage(D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY);
    // The mesh is kept opaque so that the copy's key stays in the 100000 range and differs by its
    // buffer alone.
    farObject->GetMesh(0)->SetHasAlpha(false);
    // The copy is made after the usage change and takes it over. Its part has no fixed key yet, so
    // it is the one that shows the new group, 100000 + 1.
    GeomObject *dynamic = new GeomObject(*farObject, "Dynamic", false);
    scene.Get().AddObject(dynamic);
    GeomObjectPart *dynamicPart = static_cast<GeomObjectPart *>(dynamic->GetPart(0));
    dynamicPart->ComputeSortKey();
    EXPECT_EQ(dynamicPart->groupKey, 100001);
    EXPECT_EQ(farPart->groupKey, 100000) << "a group key is computed once";
}

// Transparent parts share the key 200000 whatever buffer they use, because blending needs an order
// by depth and not by buffer. Their distance is negated, so an ascending sort puts the farthest
// first.
TEST_F(GeomObjectTest, TransparentPartsSortFarFirstInTheirOwnGroup) {
    MeshScene &scene = Load("meshes");
    // The scene made the parts of its objects when it registered them; a copy
    // makes its own.
    std::unique_ptr<GeomObject> pair(new GeomObject(*scene.Find("Pair"), "PairCopy", false));
    // The copy constructor hangs the copy under a parent. It is taken out again so that the
    // unique_ptr is its only owner and no parent keeps a pointer to a deleted child.
    pair->GetParent()->RemoveChild(pair.get());
    // Both flags have to be set before the first GetPart. Parts made from opaque meshes would take
    // keys from 100000 and positive distances.
    pair->GetMesh(0)->SetHasAlpha(true);
    pair->GetMesh(1)->SetHasAlpha(true);
    GeomObjectPart *zero = static_cast<GeomObjectPart *>(pair->GetPart(0));
    GeomObjectPart *one = static_cast<GeomObjectPart *>(pair->GetPart(1));
    EXPECT_TRUE(zero->IsTransparent());
    zero->ComputeSortKey();
    one->ComputeSortKey();
    EXPECT_EQ(zero->groupKey, 200000);
    EXPECT_EQ(one->groupKey, 200000);
    EXPECT_FLOAT_EQ(zero->sortDistance, -0.0f);
    // No camera is applied, so only the index term is left: 1 * 0.0001, negated. Part 0 gives
    // negative zero, which compares equal to zero.
    EXPECT_FLOAT_EQ(one->sortDistance, -0.0001f);
    EXPECT_LT(one->sortDistance, zero->sortDistance) << "the higher index first";
    // Transparency is taken when the part is made.
    pair->GetMesh(0)->SetHasAlpha(false);
    EXPECT_TRUE(zero->IsTransparent());
}

// A part remembers an index and not a mesh. After mesh 0 is removed the object has one mesh, so
// index 1 lies past the end and rendering the part has to do nothing.
TEST_F(GeomObjectTest, RenderPartAfterRemoveMeshDrawsNothing) {
    MeshScene &scene = Load("meshes");
    GeomObject *pair = scene.Find("Pair");
    RenderQueueObjectPart *second = pair->GetPart(1);
    pair->RemoveMesh(pair->GetMesh(0));
    ASSERT_EQ(pair->GetMeshCount(), 1u);
    // Counting starts after the load and the removal, so a draw call seen below could only come
    // from the part.
    m_host.Counting()->ResetCounts();
    ASSERT_TRUE(m_host.RunFrames(1, [&](int) { second->Render(); }));
    EXPECT_EQ(CountCalls(m_host.Counting(), DeviceMethod::DrawIndexedPrimitive), 0);
    // Removing null is accepted and leaves the mesh list as it was.
    pair->RemoveMesh(nullptr);
    EXPECT_EQ(pair->GetMeshCount(), 1u);
}

// An invisible object must skip its mesh and leave the current rendered object alone, yet still
// draw debug lines. The visible pair is rendered first, so that there is a known current object
// which the box could wrongly replace.
TEST_F(GeomObjectTest, InvisibleObjectDrawsOnlyItsDebugOverlay) {
    MeshScene &scene = Load("meshes");
    GeomObject *box = scene.Find("Box");
    GeomObject *pair = scene.Find("Pair");
    box->SetVisible(false, false);
    ASSERT_TRUE(m_host.RunFrames(1, [&](int) { pair->RenderPart(m_host.Device(), 0); }));
    ASSERT_EQ(GeomObject::GetCurrentRenderedObject(), pair);
    m_host.Counting()->ResetCounts();
    ASSERT_TRUE(m_host.RunFrames(1, [&](int) { box->RenderPart(m_host.Device(), 0); }));
    EXPECT_EQ(CountCalls(m_host.Counting(), DeviceMethod::DrawIndexedPrimitive), 0);
    EXPECT_EQ(GeomObject::GetCurrentRenderedObject(), pair) << "an invisible object is not the one drawn";
    // The box's debug axes go to the overlay; nothing is drawn of the mesh.
    box->SetDebugFlags(GeomObject::DEBUG_AXES);
    // The overlay is dropped before the frame, so the vertices counted below come from this one
    // RenderPart call.
    CDebugInfo::SetInstance(nullptr);
    ASSERT_TRUE(m_host.RunFrames(1, [&](int) { box->RenderPart(m_host.Device(), 0); }));
    // The counters were not reset since the first invisible draw, so this zero covers both frames.
    EXPECT_EQ(CountCalls(m_host.Counting(), DeviceMethod::DrawIndexedPrimitive), 0);
    // Each axis is one line with two end points, which makes 3 * 2 = 6 vertices.
    EXPECT_EQ(CDebugInfo::Instance()->GetLines().GetVertices().size(), 6u) << "three axes";
    // The instance is shared between tests, so the lines of this one are not left for the next.
    CDebugInfo::SetInstance(nullptr);
    // The current rendered object is forgotten with the object.
    scene.Reset();
    // The current object is a plain static pointer to the pair. Were it not cleared when the scene
    // destroys its objects, it would dangle.
    EXPECT_EQ(GeomObject::GetCurrentRenderedObject(), nullptr);
}

// The object's own settings are sent first and the extra states after them, in the order they were
// set. The trace is compared as a whole list, so a missing, repeated or reordered call fails the
// test.
TEST_F(GeomObjectTest, RenderStatesGoThroughTheManagerInOrder) {
    MeshScene &scene = Load("meshes");
    GeomObject *box = scene.Find("Box");
    box->SetAmbient(0x00102030);
    box->SetZWrite(0);
    box->SetFogEnable(true);
    box->SetDepthBias(0.5f);
    box->SetRenderState(D3DRS_TEXTUREFACTOR, 0x11223344);
    box->SetRenderState(D3DRS_POINTSIZE, 7);
    // Setting a state again replaces its value, so D3DRS_POINTSIZE is sent once, with 8.
    box->SetRenderState(D3DRS_POINTSIZE, 8);
    // This state was never set on the box. Removing it must neither fail nor add a call.
    box->RemoveRenderState(D3DRS_LASTPIXEL);
    RenderStateManager *manager = RenderStateManager::Instance();
    // A level is opened so that PopStates can undo what the box sends. Tracing starts after it and
    // stops before the pop, which leaves just the calls of ApplyRenderStates in the trace.
    manager->PushStates();
    m_host.Counting()->ClearTrace();
    m_host.Counting()->SetTracing(true);
    box->ApplyRenderStates(manager);
    m_host.Counting()->SetTracing(false);
    std::vector<std::pair<DWORD, DWORD>> sent;
    for (const CountingDevice::Call &call : m_host.Counting()->TracedCalls(DeviceMethod::SetRenderState))
        sent.emplace_back(call.args[0], call.args[1]);
    // Direct3D takes the depth bias as the bits of a float in a DWORD. 0.5f has the bit pattern
    // 0x3F000000, where a converted number would have been 0.
    const std::vector<std::pair<DWORD, DWORD>> expected = {
        {D3DRS_ZWRITEENABLE, 0},     {D3DRS_AMBIENT, 0x00102030},       {D3DRS_FOGENABLE, 1},
        {D3DRS_DEPTHBIAS, 0x3F000000}, {D3DRS_TEXTUREFACTOR, 0x11223344}, {D3DRS_POINTSIZE, 8}};
    EXPECT_EQ(sent, expected);
    manager->PopStates();
    EXPECT_EQ(manager->GetRenderState(D3DRS_AMBIENT), 0u) << "undone with the level";
}

// CullLights switches lights off and lists them in its argument; switching them on again is left
// to the caller. RenderPart does both halves around its draw, so the light state after a draw is
// the same as before.
TEST_F(GeomObjectTest, ExcludedLightIsSwitchedOffAroundTheDrawOnce) {
    ScenePack::Scene record;
    AddMaterial(record, "Red", 1, 0, 0);
    AddShapeMesh(AddMeshFrame(AddNode(record, "Statue"), 0), "Red", QuadShape(2, 2));
    AddLight(record, "Lamp", ScenePack::Light::POINT, Translation(100, 0, 0));
    MeshScene &scene = Load(record);
    GeomObject *statue = scene.Find("Statue");
    Light lamp(record.light(0));
    lamp.Enable();
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    lamp.UpdateWorldTransform(identity);
    lamp.SetShaderRange(1);   // far out of reach as well
    SceneLightList lights;
    lights.Add(&lamp, true);
    // Update passes the enabled lamp on to the render state manager at index 0, which is the index
    // the checks below use.
    lights.Update();
    statue->ExcludeLight(&lamp);
    ASSERT_TRUE(RenderStateManager::Instance()->IsLightEnabled(0));

    m_host.Counting()->ResetCounts();
    std::vector<Light *> off;
    statue->CullLights(off);
    ASSERT_EQ(off.size(), 1u) << "excluded and out of range, listed once";
    EXPECT_FALSE(RenderStateManager::Instance()->IsLightEnabled(0));
    // CullLights was called on its own here, so the test restores the light by hand. RenderPart
    // would otherwise start with a light that is already off.
    RenderStateManager::Instance()->LightEnable(0, TRUE);

    m_host.Counting()->ResetCounts();
    ASSERT_TRUE(m_host.RunFrames(1, [&](int) { statue->RenderPart(m_host.Device(), 0); }));
    EXPECT_EQ(CountCalls(m_host.Counting(), DeviceMethod::LightEnable), 2) << "off once, on once";
    EXPECT_TRUE(RenderStateManager::Instance()->IsLightEnabled(0));
    // The list is a local variable while the manager lives on, so the manager has to let go of it
    // before the test ends.
    RenderStateManager::Instance()->SetLightList(nullptr);
}

// The lamp is about 100 units from the object, and its range is set to 10, 150 and 1 in turn.
// Range matters only if the mesh's material is drawn light by light and the object has range
// culling switched on.
TEST_F(GeomObjectTest, LightOutOfRangeIsCulledOnlyForPerLightMaterials) {
    ScenePack::Scene record;
    AddMaterial(record, "Red", 1, 0, 0);
    AddShapeMesh(AddMeshFrame(AddNode(record, "Far"), 0), "Red", QuadShape(2, 2));
    AddLight(record, "Lamp", ScenePack::Light::POINT, Translation(100, 0, 0));
    MeshScene &scene = Load(record);
    GeomObject *object = scene.Find("Far");
    Light lamp(record.light(0));
    lamp.Enable();
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    lamp.UpdateWorldTransform(identity);
    lamp.SetShaderRange(10);
    SceneLightList lights;
    lights.Add(&lamp, true);
    lights.Update();
    std::vector<Light *> off;
    object->CullLights(off);
    EXPECT_TRUE(off.empty()) << "the Basic effect is no per-light technique";
    // A mesh without a material counts as drawn light by light, so the same lamp with the same
    // range of 10 is now culled.
    object->GetMesh(0)->SetMaterial(nullptr);
    object->CullLights(off);
    ASSERT_EQ(off.size(), 1u);
    EXPECT_FALSE(RenderStateManager::Instance()->IsLightEnabled(0));
    // The lamp is switched on again by hand, since CullLights leaves that to its caller.
    RenderStateManager::Instance()->LightEnable(0, TRUE);
    lamp.SetShaderRange(150);
    // The list still holds the lamp from the last call. Clearing it makes the empty result below
    // speak for the range of 150 alone.
    off.clear();
    object->CullLights(off);
    EXPECT_TRUE(off.empty()) << "in range";
    // With range culling off, even a range of 1 against a distance of about 100 keeps the lamp on.
    object->SetLightRangeCulling(false);
    lamp.SetShaderRange(1);
    object->CullLights(off);
    EXPECT_TRUE(off.empty());
    RenderStateManager::Instance()->SetLightList(nullptr);
}

// Two clones are made with opposite choices. The first shares vertices, copies the material under
// a suffixed name, takes the children along and joins the scene; the second has its own vertices,
// keeps the original material and stays outside the scene.
TEST_F(GeomObjectTest, CloneTakesMaterialsWithTheSuffix) {
    ScenePack::Scene record;
    AddMaterial(record, "Metal", 0.5f, 0.5f, 0.5f);
    AddShapeMesh(AddMeshFrame(AddNode(record, "Box"), 0), "Metal", BoxShape(1));
    AddShapeMesh(AddMeshFrame(AddNode(record, "Lid", "Box", Translation(0, 0, 1)), 0), "Metal", QuadShape(1, 1));
    AddNode(record, "Hinge", "Box");
    MeshScene &scene = Load(record);
    GeomObject *box = scene.Find("Box");
    Object *hinge = scene.Get().FindObject("Hinge", OBJECT_TYPE_PLAIN);
    ASSERT_NE(hinge, nullptr);
    GeomObject *clone = box->Clone("_b", &scene.Get(), nullptr, true, false, true, true);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetName(), "Box_b");
    EXPECT_EQ(scene.Get().FindObject("Box_b", OBJECT_TYPE_GEOMETRY), clone);
    // Metal_b does not exist in the record; cloning the box creates it. The lid uses the same
    // source material and must end up with this one too, not with a second copy.
    Material *metalB = scene.Get().FindMaterial("Metal_b");
    ASSERT_NE(metalB, nullptr);
    EXPECT_EQ(clone->GetMesh(0)->GetMaterial(), metalB);
    EXPECT_EQ(box->GetMesh(0)->GetMaterial(), scene.Get().FindMaterial("Metal"));
    EXPECT_EQ(&clone->GetMesh(0)->GetVertexData(), &box->GetMesh(0)->GetVertexData()) << "shared vertices";
    // The vertices are shared but the mesh object is not: it belongs to the clone, while the box
    // keeps its own mesh and material.
    EXPECT_EQ(clone->GetMesh(0)->GetOwner(), clone);
    // Geometry children are cloned under the clone and find Metal_b in the table.
    GeomObject *lid = scene.Find("Lid_b");
    ASSERT_NE(lid, nullptr);
    EXPECT_EQ(lid->GetParent(), clone);
    EXPECT_EQ(lid->GetMesh(0)->GetMaterial(), metalB);
    // Hinge and Lid were both geometry records; the test made Hinge a plain
    // geometry object without meshes, which is cloned as well.
    EXPECT_NE(scene.Find("Hinge_b"), nullptr);
    // The two children are the clones of Lid and Hinge.
    EXPECT_EQ(clone->GetChildCount(), 2u);

    GeomObject *own = box->Clone("_c", &scene.Get(), nullptr, false, true, false, false);
    EXPECT_NE(&own->GetMesh(0)->GetVertexData(), &box->GetMesh(0)->GetVertexData());
    EXPECT_EQ(own->GetMesh(0)->GetMaterial(), scene.Get().FindMaterial("Metal"));
    EXPECT_EQ(own->GetPartCount(), 1u);
    EXPECT_EQ(scene.Get().FindObject("Box_c", OBJECT_TYPE_PLAIN), nullptr) << "not attached, not added";
    // The scene never took this clone, so the test has to delete it.
    delete own;
}

// The pick is made twice, first over all triangles and then through the octrees, and has to give
// the same distance.
TEST_F(GeomObjectTest, PickingFindsTheObjectUnderAPixel) {
    ScenePack::Scene record = Objects({{"Target", Translation(0, 0, 0)}}, BoxShape(2));
    MeshScene &scene = Load(record);
    GeomObject *target = scene.Find("Target");
    // Eye at z = -10 looking along +z.
    D3DXMATRIX view, projection;
    const D3DXVECTOR3 eye(0, 0, -10), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.0f, 1.0f, 100.0f);
    // IntersectRay is given only a pixel, so the view and projection it needs come from the render
    // state manager. Both must be set before the first pick.
    RenderStateManager::Instance()->SetTransform(D3DTS_VIEW, &view);
    RenderStateManager::Instance()->SetTransform(D3DTS_PROJECTION, &projection);
    float distance = 0;
    ASSERT_TRUE(target->IntersectRay(32, 32, &distance));
    // The ray through the middle runs along +z and meets the box's front face at z = -1. From the
    // eye at z = -10 that is 9 units.
    EXPECT_NEAR(distance, 9, 1e-3f);
    // This pixel is close to a corner of the view. At the front face the view reaches about 9 *
    // tan(0.5) = 4.9 units to each side, far beyond the box's 1.
    EXPECT_FALSE(target->IntersectRay(1, 1, &distance));
    target->BuildMeshOctrees();
    ASSERT_TRUE(target->IntersectRay(32, 32, &distance));
    EXPECT_NEAR(distance, 9, 1e-3f);
}

TEST_F(GeomObjectTest, MeshRayTestsWithAndWithoutOctreeAgreeOverRandomRays) {
    // A bumpy grid, turned, scaled evenly and moved by its object's matrix.
    Shape grid = GridShape(12, 10, 6, 5);
    // The fixed seed repeats the same bumps and rays, so a reported ray number can be looked up
    // again.
    std::mt19937 random(99);
    std::uniform_real_distribution<float> unit(-1, 1);
    for (ShapeVertex &vertex : grid.vertices)
        vertex.position[2] = 0.5f * unit(random);
    const MatrixValues place = Multiply(Multiply(RotationX(0.7f), Scaling(2, 2, 2)), Translation(3, -2, 5));
    MeshScene &scene = Load(Objects({{"Terrain", place}}, grid));
    GeomObject *terrain = scene.Find("Terrain");
    Mesh *mesh = terrain->GetMesh(0);
    const D3DXMATRIX world = *terrain->GetWorldMatrix();

    // The same geometry is loaded a second time, because the octree is kept in the mesh. The first
    // mesh stays without one and serves as the reference.
    MeshScene &copy = Load(Objects({{"Terrain", place}}, grid));
    Mesh *withOctree = copy.Find("Terrain")->GetMesh(0);
    withOctree->BuildOctree();
    ASSERT_FALSE(withOctree->GetOctree().IsEmpty());

    int hits = 0;
    for (int ray = 0; ray < 400; ++ray) {
        // Rays start 8 units above the grid, from an area wider than the grid, and aim at points
        // of its z = 0 plane. Slanted rays near the rim can pass the bumpy edge, so misses occur
        // as well.
        D3DXVECTOR3 local(6.5f * unit(random), 6.5f * unit(random), 8);
        D3DXVECTOR3 target(3 * unit(random), 2.5f * unit(random), 0);
        D3DXVECTOR3 origin, aim;
        D3DXVec3TransformCoord(&origin, &local, &world);
        D3DXVec3TransformCoord(&aim, &target, &world);
        // The direction is left unnormalised, so the searches must cope with one of any length.
        const D3DXVECTOR3 direction = aim - origin;
        D3DXVECTOR3 nearest, found;
        uint32_t triangle = UINT32_MAX;
        const bool brute = mesh->IntersectRay(&nearest, &triangle, origin, direction, world);
        const bool octree = withOctree->IntersectRay(&found, nullptr, origin, direction, world);
        ASSERT_EQ(brute, octree) << "ray " << ray;
        // The one-record form answers the same, with and without the octree.
        D3DXVECTOR3 recordNearest(-1, -1, -1), recordFound(-1, -1, -1);
        uint32_t recordTriangle = UINT32_MAX;
        ASSERT_EQ(brute, mesh->IntersectRay(MeshRayQuery{&recordNearest, &recordTriangle, origin, direction, world}))
            << "ray " << ray;
        ASSERT_EQ(octree, withOctree->IntersectRay(MeshRayQuery{&recordFound, nullptr, origin, direction, world}))
            << "ray " << ray;
        // The output points are compared only after a hit. Exact equality is right here, since
        // both forms run the same search on the same mesh with the same numbers.
        if (brute) {
            EXPECT_EQ(recordNearest, nearest) << "ray " << ray;
            EXPECT_EQ(recordTriangle, triangle) << "ray " << ray;
            EXPECT_EQ(recordFound, found) << "ray " << ray;
        }
        if (!brute)
            continue;
        ++hits;
        EXPECT_LT(triangle, mesh->GetTriangleCount());
        // The octree's hit lies on the mesh and no nearer than the nearest one.
        const D3DXVECTOR3 toNearest = nearest - origin, toFound = found - origin;
        // The octree search may return a hit behind the nearest one, so the two points are not
        // compared for equality. The small allowance covers rounding.
        EXPECT_GE(D3DXVec3Length(&toFound), D3DXVec3Length(&toNearest) - 1e-3f) << "ray " << ray;
        D3DXVECTOR3 check;
        // The found point is aimed at again on the mesh without an octree, which has to report a
        // hit in that direction.
        EXPECT_TRUE(mesh->IntersectRay(&check, nullptr, origin, found - origin, world));
    }
    // If nearly all rays missed, the two searches would agree without testing much. At least 301
    // of the 400 must hit.
    EXPECT_GT(hits, 300);
}

// Two degenerate meshes are tried: one whose triangle has no size, and one with vertices but no
// triangles. Building an octree must work for both, and must not change the answer of the ray
// test.
TEST_F(GeomObjectTest, ZeroExtentMeshGivesAUsableOctree) {
    // One triangle with its three corners at the origin: no extent, and a
    // triangle no line can hit.
    Shape point;
    point.vertices.assign(3, ShapeVertex{{0, 0, 0}, {0, 0, 1}, {0, 0}});
    point.indices = {0, 1, 2};
    MeshScene &scene = Load(Objects({{"Dot", Translation(0, 0, 0)}}, point));
    Mesh *mesh = scene.Find("Dot")->GetMesh(0);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    D3DXVECTOR3 hit;
    // A line straight through the corners misses it.
    EXPECT_FALSE(mesh->IntersectRay(&hit, nullptr, D3DXVECTOR3(0, 0, 5), D3DXVECTOR3(0, 0, -1), identity));
    mesh->BuildOctree();
    // The extent of the mesh is 0, so an edge taken straight from it would be 0 too. The octree
    // has to choose a positive, finite one.
    EXPECT_GT(mesh->GetOctree().GetEdge(), 0.0f);
    EXPECT_TRUE(std::isfinite(mesh->GetOctree().GetEdge()));
    // The octree's cube holds the triangle, so the search below goes through it.
    ASSERT_EQ(mesh->GetOctree().GetTriangles().size(), 1u);
    EXPECT_FALSE(mesh->IntersectRay(&hit, nullptr, D3DXVECTOR3(0, 0, 5), D3DXVECTOR3(0, 0, -1), identity));

    // Vertices without triangles: the octree is a leaf of the mesh's size
    // without triangles, and neither search finds anything where the vertices
    // would make a triangle.
    Shape loose;
    // These corners surround the point x = 0, y = 0, where the rays below cross the plane. A
    // search that made a triangle from unindexed vertices would report a hit.
    const ShapeVertex corners[3] = {{{-1, -1, 0}, {0, 0, 1}, {0, 0}}, {{1, -1, 0}, {0, 0, 1}, {0, 0}},
                                    {{0, 1, 0}, {0, 0, 1}, {0, 0}}};
    loose.vertices.assign(corners, corners + 3);
    MeshScene &empty = Load(Objects({{"None", Translation(0, 0, 0)}}, loose));
    Mesh *nothing = empty.Find("None")->GetMesh(0);
    ASSERT_EQ(nothing->GetFullVertexCount(), 3u);
    ASSERT_EQ(nothing->GetTriangleCount(), 0u);
    EXPECT_FALSE(nothing->IntersectRay(&hit, nullptr, D3DXVECTOR3(0, 0, 5), D3DXVECTOR3(0, 0, -1), identity));
    nothing->BuildOctree();
    EXPECT_TRUE(nothing->GetOctree().GetTriangles().empty());
    EXPECT_TRUE(nothing->GetOctree().GetChildren().empty());
    // The corners span 2 units in x, 2 in y and none in z; the cube's edge is the largest of
    // these.
    EXPECT_EQ(nothing->GetOctree().GetEdge(), 2.0f);
    EXPECT_FALSE(nothing->IntersectRay(&hit, nullptr, D3DXVECTOR3(0, 0, 5), D3DXVECTOR3(0, 0, -1), identity));
}

// Both triangles have the same corners, the second in reverse order, so the ray meets them at the
// same distance of 5. A later triangle replaces the result only if it is nearer, which leaves
// number 0.
TEST_F(GeomObjectTest, WithoutAnOctreeEqualDistancesGiveTheLowerTriangle) {
    Shape twice;
    const ShapeVertex corners[3] = {{{-1, -1, 0}, {0, 0, 1}, {0, 0}}, {{1, -1, 0}, {0, 0, 1}, {0, 0}},
                                    {{0, 1, 0}, {0, 0, 1}, {0, 0}}};
    twice.vertices.assign(corners, corners + 3);
    twice.indices = {0, 1, 2, 2, 1, 0};
    // Load must keep the triangles in the order written above, as the test checks a triangle
    // number. The switch is static and has to be set before the load.
    Mesh::SetOptimizeOnLoad(false);
    MeshScene &scene = Load(Objects({{"Twice", Translation(0, 0, 0)}}, twice));
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // The mesh has triangles 0 and 1, so a 9 left in place would show that the number was not
    // written. The hit point is not wanted, and null is passed for it.
    uint32_t triangle = 9;
    ASSERT_TRUE(scene.Find("Twice")->GetMesh(0)->IntersectRay(nullptr, &triangle, D3DXVECTOR3(0, 0, 5),
                                                              D3DXVECTOR3(0, 0, -1), identity));
    EXPECT_EQ(triangle, 0u);
}
