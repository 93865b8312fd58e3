// Object modifiers over time: the noise vector generator's modes, phase and
// fade; the noise transform modifiers on world matrices and what children
// inherit; modifiers found by name and occurrence; and the vertex modifiers on
// meshes of Wine's device against positions worked out from the rest positions.

#include "Engine/Camera.h"
#include "Engine/Geometry.h"
#include "Engine/ObjectModifiers.h"
#include "CameraTestSupport.h"
#include "MeshTestSupport.h"

#include <cmath>
#include <cstdlib>
#include <memory>

using namespace SceneFixtures;

namespace {

// Time and delta are set separately because the modifiers read different ones: the noise
// generators work from the time that has passed, the vertex noise adds up deltas. Seconds come in
// as a double so that a long loop of small steps does not gather float error before the
// conversion.
void SetClock(double seconds, float delta) {
    GetGlobalTimer()->SetTime(float(seconds));
    GetGlobalTimer()->SetDelta(delta);
}

// Scene records take the fixtures' MatrixValues, while object matrices are D3DXMATRIX, hence a
// second translation helper.
D3DXMATRIX Translation3(float x, float y, float z) {
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, x, y, z);
    return m;
}

class GeneratorTest : public ::testing::Test {
protected:
    // Generators count from the clock at which they are built, so each starts at 100 and a test's
    // later time minus 100 is the elapsed time: 101.5 means 1.5 seconds.
    void SetUp() override { SetClock(100, 0); }
};

} // namespace

// ---------------------------------------------------------------------------
// Noise vector generator

TEST_F(GeneratorTest, AmplitudeModeScalesRawNoise) {
    NoiseVectorGenerator generator;
    generator.SetFrequency(D3DXVECTOR3(1, 2, 3));
    generator.SetPosition(0.3f, 0.7f, 1.1f);
    // A zero amplitude switches its axis off, here y, which then gives 0 in this mode.
    generator.SetAmplitude(2, 0, 0.5f);
    generator.SetPhase(0.25f, 0.5f, 0.75f);
    EXPECT_TRUE(generator.IsAxisOn(0));
    EXPECT_FALSE(generator.IsAxisOn(1));
    EXPECT_TRUE(generator.IsAxisOn(2));
    SetClock(101.5, 0);
    const D3DXVECTOR3 v = *generator.Evaluate();
    // The sample position is multiplied by the frequency axis by axis: 0.3 * 1, 0.7 * 2 and 1.1 *
    // 3.
    const float px = 0.3f, py = 1.4f, pz = 3.3f;
    // Each axis puts its clock in a different argument of the noise, third for x and first for z,
    // so equal settings do not make the axes move alike. The clock is the elapsed time plus the
    // axis's phase, 1.5 + 0.25 for x.
    EXPECT_NEAR(ImprovedNoise(py, pz, 1.5f + 0.25f) * 2, v.x, 1e-5f);
    EXPECT_FLOAT_EQ(0.0f, v.y);
    EXPECT_NEAR(ImprovedNoise(1.5f + 0.75f, px, py) * 0.5f, v.z, 1e-5f);
    EXPECT_EQ(D3DXVECTOR3(2, 0, 0.5f), generator.GetAmplitude());
    // Axes are never switched off by a smaller amplitude.
    generator.SetAmplitude(0.0f);
    // With amplitude 0 the x axis stays on and merely gives 0. The y axis, off since the first
    // call, stays off.
    EXPECT_TRUE(generator.IsAxisOn(0));
    EXPECT_FALSE(generator.IsAxisOn(1));
    EXPECT_EQ(D3DXVECTOR3(0, 0, 0), *generator.Evaluate());
}

TEST_F(GeneratorTest, RangeModeMapsOntoMinimumToMaximum) {
    NoiseVectorGenerator generator;
    generator.SetFrequency(1.0f);
    generator.SetPosition(0.4f, 0.9f, 0.2f);
    // The bounds may come in either order and are sorted axis by axis: y is given as 5 and -1 and
    // read back as minimum -1, maximum 5. Both bounds of z are 0, which leaves that axis off.
    generator.SetRange(D3DXVECTOR3(3, 5, 0), D3DXVECTOR3(1, -1, 0));
    ASSERT_FALSE(generator.IsAxisOn(2));
    SetClock(100.75, 0);
    const D3DXVECTOR3 v = *generator.Evaluate();
    // Raw noise runs about 0, so it is first moved onto 0..1 and then stretched over the range. A
    // noise of 0 becomes 0.5, which gives 1 + 2 * 0.5 = 2 on x and -1 + 6 * 0.5 = 2 on y.
    const float nx = (ImprovedNoise(0.9f, 0.2f, 0.75f) + 1) * 0.5f;
    const float ny = (ImprovedNoise(0.4f, 0.75f, 0.2f) + 1) * 0.5f;
    EXPECT_FLOAT_EQ(1 + 2 * nx, v.x);
    EXPECT_FLOAT_EQ(-1 + 6 * ny, v.y);
    // An axis that is off still maps its 0 onto 0..1.
    EXPECT_FLOAT_EQ(0.5f, v.z);
    D3DXVECTOR3 minimum, maximum;
    generator.GetRange(&minimum, &maximum);
    EXPECT_EQ(D3DXVECTOR3(1, -1, 0), minimum);
    EXPECT_EQ(D3DXVECTOR3(3, 5, 0), maximum);
}

TEST_F(GeneratorTest, TheInitialPhaseIsTakenOnce) {
    NoiseVectorGenerator generator;
    generator.SetAmplitude(1.0f);
    generator.SetPhase(5.0f);
    const float first = generator.Evaluate()->x;
    EXPECT_FLOAT_EQ(ImprovedNoise(0, 0, 5.0f), first);
    // The phase was used up by the first Evaluate(). The clock has not moved since, so the same
    // value must come back whatever phase is set now.
    generator.SetPhase(100.0f);
    EXPECT_FLOAT_EQ(first, generator.Evaluate()->x);
}

TEST_F(GeneratorTest, SpeedsRunTheClocks) {
    NoiseVectorGenerator generator;
    generator.SetAmplitude(1.0f);
    // Each axis has its own speed. After 0.2 seconds their clocks stand at 0.4, 0.6 and 0.1, and
    // since the position is left at the origin the clock is the only argument that is not 0.
    generator.SetSpeed(2, 3, 0.5f);
    EXPECT_EQ(D3DXVECTOR3(2, 3, 0.5f), generator.GetSpeed());
    SetClock(100.2, 0);
    const D3DXVECTOR3 v = *generator.Evaluate();
    EXPECT_NEAR(ImprovedNoise(0, 0, 0.4f), v.x, 1e-5f);
    EXPECT_NEAR(ImprovedNoise(0, 0.6f, 0), v.y, 1e-5f);
    EXPECT_NEAR(ImprovedNoise(0.1f, 0, 0), v.z, 1e-5f);
}

TEST_F(GeneratorTest, FadeToMovesTheScaleLinearly) {
    NoiseVectorGenerator generator;
    // With equal bounds the noise has no width to act on, so the value read is the fade scale
    // itself.
    generator.SetRange(D3DXVECTOR3(1, 1, 1), D3DXVECTOR3(1, 1, 1));   // always 1
    EXPECT_EQ(D3DXVECTOR3(1, 1, 1), *generator.Evaluate());
    // The scale goes from 1 to 0 in 2 seconds: after 0.5 seconds it is 1 - 0.5 / 2 = 0.75, after 1
    // second 0.5. Past the end it stays at the target.
    generator.FadeTo(0, 2);
    EXPECT_TRUE(generator.IsFading());
    SetClock(100.5, 0);
    EXPECT_NEAR(0.75f, generator.Evaluate()->x, 1e-5f);
    SetClock(101, 0);
    EXPECT_NEAR(0.5f, generator.Evaluate()->x, 1e-5f);
    EXPECT_TRUE(generator.IsFading());
    SetClock(102, 0);
    EXPECT_FLOAT_EQ(0.0f, generator.Evaluate()->x);
    EXPECT_FALSE(generator.IsFading());
    SetClock(103, 0);
    EXPECT_FLOAT_EQ(0.0f, generator.Evaluate()->x);
    // A fade of no duration is over at once and leaves the new scale in place on all axes.
    generator.FadeTo(0.25f, 0);
    EXPECT_FALSE(generator.IsFading());
    EXPECT_FLOAT_EQ(0.25f, generator.Evaluate()->y);
}

// ---------------------------------------------------------------------------
// Noise transform modifiers

TEST_F(GeneratorTest, RotationWithoutNoiseLeavesTheWorld) {
    Object node("Node");
    node.SetWorldMatrix(Translation3(1, 2, 3));
    NoiseRotationModifier rotation;
    rotation.Apply(&node);
    // The comparison is exact on purpose. With no rotation the matrix must be left as it is, not
    // rebuilt with rounding.
    EXPECT_EQ(Translation3(1, 2, 3), *node.GetWorldMatrix());
    // Components below 1.1920929e-7 turn nothing either.
    rotation.GetGenerator().SetAmplitude(1e-8f, 1e-8f, 1e-8f);
    rotation.Apply(&node);
    EXPECT_EQ(Translation3(1, 2, 3), *node.GetWorldMatrix());
}

TEST_F(GeneratorTest, RotationTurnsAboutTheNodesOwnPlace) {
    Object node("Node");
    node.SetWorldMatrix(Translation3(0.3f, 0.6f, 0.9f));
    NoiseRotationModifier rotation;
    rotation.GetGenerator().SetFrequency(1.0f);
    rotation.GetGenerator().SetAmplitude(2.0f, 0.0f, 0.0f);
    SetClock(100.4, 0);
    rotation.Apply(&node);
    // The generator samples at the world position.
    const float angle = ImprovedNoise(0.6f, 0.9f, 0.4f) * 2;
    // With an angle near 0 an untouched matrix would pass the comparison below, so the noise is
    // first checked to be large enough.
    ASSERT_GT(std::fabs(angle), 1e-3f);
    D3DXMATRIX expected;
    D3DXMatrixRotationX(&expected, angle);
    // Row vectors are used, so the rotation on the left comes first and the translation last. That
    // keeps the node where it is; the other order would swing it about the world's origin.
    expected = expected * Translation3(0.3f, 0.6f, 0.9f);
    EXPECT_TRUE(MatricesNear(expected, *node.GetWorldMatrix()));
}

TEST_F(GeneratorTest, TranslationAndScale) {
    Object node("Node");
    D3DXMATRIX turned;
    D3DXMatrixRotationZ(&turned, 0.5f);
    // The start matrix has a rotation so that the order of multiplication shows. Without it, a
    // shift along world axes and one along the node's own axes would give the same result.
    const D3DXMATRIX start = turned * Translation3(4, 5, 6);
    node.SetWorldMatrix(start);

    NoiseTranslationModifier translation;
    // Equal bounds turn the noise into a fixed vector, so the result can be worked out exactly.
    translation.GetGenerator().SetRange(D3DXVECTOR3(2, 3, 4), D3DXVECTOR3(2, 3, 4));
    translation.Apply(&node);
    // The shift is multiplied on the right, so it follows the world's axes. The scale further down
    // goes on the left and follows the node's own axes, leaving its position alone.
    EXPECT_TRUE(MatricesNear(start * Translation3(2, 3, 4), *node.GetWorldMatrix()));

    // The translation has changed the world matrix, so it is put back before the next modifier.
    node.SetWorldMatrix(start);
    NoiseScaleModifier scale;
    scale.GetGenerator().SetRange(D3DXVECTOR3(2, 3, 4), D3DXVECTOR3(2, 3, 4));
    scale.Apply(&node);
    D3DXMATRIX scaling;
    D3DXMatrixScaling(&scaling, 2, 3, 4);
    EXPECT_TRUE(MatricesNear(scaling * start, *node.GetWorldMatrix()));
}

TEST_F(GeneratorTest, AStaticNodeBecomesDynamicAndChildrenInherit) {
    Object parent("Parent");
    Object child("Child");
    parent.AddChild(&child);
    child.SetLocalMatrix(Translation3(0, 0, 1));
    parent.SetStatic(true);
    child.SetStatic(true);
    NoiseTranslationModifier translation;
    // Only x has bounds that are not 0, so the shift is 5 on x and 0.5 on each of the other two.
    // The child adds its local 1 on z: 0.5 + 1 = 1.5.
    translation.GetGenerator().SetRange(D3DXVECTOR3(5, 0, 0), D3DXVECTOR3(5, 0, 0));
    parent.AddModifier(&translation);
    // The modifier is applied by the tree update, parent before child, so the child follows in the
    // same frame instead of one frame later.
    parent.UpdateTree();
    EXPECT_FALSE(parent.IsStatic());
    EXPECT_FALSE(child.IsStatic());
    // The child's world this frame is built on the moved parent. Outside
    // amplitude mode the axes that are off give 0.5.
    EXPECT_TRUE(MatricesNear(Translation3(5, 0.5f, 0.5f), *parent.GetWorldMatrix()));
    EXPECT_TRUE(MatricesNear(Translation3(5, 0.5f, 1.5f), *child.GetWorldMatrix()));
    // The modifier and the child are locals and are destroyed before the parent, so they are taken
    // off it first.
    parent.RemoveModifier(&translation);
    parent.RemoveChild(&child);
}

TEST_F(GeneratorTest, ModifiersAreFoundByNameAndOccurrence) {
    Object node("Node");
    NoiseTranslationModifier first, second;
    NoiseRotationModifier rotation;
    MaxNoiseModifier noise;
    RandomSwayModifier sway;
    NoiseScaleModifier scale;
    // The two translations have a rotation between them, so the occurrence has to be counted among
    // modifiers of the same name and not by place in the list.
    for (ObjectModifier *modifier : std::vector<ObjectModifier *>{&first, &rotation, &second, &noise, &sway, &scale})
        node.AddModifier(modifier);
    // Occurrences count downwards from 0: 0 is the first, -1 the second, and -2 would be a third.
    // So -2 finds nothing with two in the list, and neither does a positive number.
    EXPECT_EQ(&first, node.FindModifier("NoiseTranslation", 0));
    EXPECT_EQ(&second, node.FindModifier("NoiseTranslation", -1));
    EXPECT_EQ(nullptr, node.FindModifier("NoiseTranslation", -2));
    EXPECT_EQ(nullptr, node.FindModifier("NoiseTranslation", 1));
    EXPECT_EQ(&rotation, node.FindModifier("NoiseRotation", 0));
    EXPECT_EQ(&noise, node.FindModifier("MaxNoise", 0));
    EXPECT_EQ(&sway, node.FindModifier("RandomSway", 0));
    EXPECT_EQ(&scale, node.FindModifier("NoiseScale", 0));
    EXPECT_EQ(nullptr, node.FindModifier("Undefined", 0));
    // The node outlives the modifiers, which are declared after it, so its pointers to them are
    // removed first.
    for (ObjectModifier *modifier : std::vector<ObjectModifier *>{&first, &rotation, &second, &noise, &sway, &scale})
        node.RemoveModifier(modifier);
}

TEST_F(GeneratorTest, VertexModifiersLeaveOtherNodesAlone) {
    Object plain("Plain");
    Camera camera("Camera");
    MaxNoiseModifier noise;
    noise.SetStrength(D3DXVECTOR3(1, 1, 1));
    RandomSwayModifier sway;
    sway.SetParameters(1, 1, 1, 0.001f, 0.002f);
    // Time has moved and the delta is not 0, so it is the lack of meshes that stops the modifiers,
    // not an idle clock. Neither of them then keeps any captured state.
    SetClock(101, 0.1f);
    for (Object *node : std::vector<Object *>{&plain, &camera}) {
        noise.Apply(node);
        sway.Apply(node);
    }
    EXPECT_FALSE(noise.IsPrepared());
    EXPECT_EQ(0u, sway.GetMeshCount());
}

TEST(NoiseDisplace, PointMovedPerAxis) {
    const NoiseDisplaceParameters parameters = {2.0f, 0.5f, {1, 2, 3}};
    const D3DXVECTOR3 p(1.2f, -0.6f, 2.2f);
    const D3DXVECTOR3 moved = NoiseDisplacePoint(p, parameters, 0.3f);
    // Each axis reads the noise at the other two coordinates. The point is halved, (1.2, -0.6,
    // 2.2) to (0.6, -0.3, 1.1), and the time 0.3 becomes 0.6. Here time is the third argument on
    // every axis, unlike in the vector generator.
    EXPECT_FLOAT_EQ(1.2f + ImprovedNoise(-0.3f, 1.1f, 0.6f) * 1, moved.x);
    EXPECT_FLOAT_EQ(-0.6f + ImprovedNoise(0.6f, 1.1f, 0.6f) * 2, moved.y);
    EXPECT_FLOAT_EQ(2.2f + ImprovedNoise(0.6f, -0.3f, 0.6f) * 3, moved.z);
    EXPECT_EQ(-1.0f, Sign(-0.001f));
    // Zero counts as positive, so Sign() gives -1 or 1 here and not 0.
    EXPECT_EQ(1.0f, Sign(0.0f));
    EXPECT_EQ(1.0f, Sign(3.0f));
}

// ---------------------------------------------------------------------------
// Vertex modifiers

namespace {

// Three points in a row make one triangle. One or two left over stay as vertices without a
// triangle. Indices are 16 bits wide, which limits a shape to 65536 points.
Shape PointsShape(const std::vector<D3DXVECTOR3> &points) {
    Shape shape;
    for (const D3DXVECTOR3 &p : points)
        shape.vertices.push_back(ShapeVertex{{p.x, p.y, p.z}, {0, 0, 1}, {0, 0}});
    for (size_t i = 0; i + 2 < points.size(); i += 3) {
        shape.indices.push_back(uint16_t(i));
        shape.indices.push_back(uint16_t(i + 1));
        shape.indices.push_back(uint16_t(i + 2));
    }
    return shape;
}

class VertexModifierTest : public MeshDeviceTest {
protected:
    void SetUp() override {
        MeshDeviceTest::SetUp();
        // The weight test picks vertices by the order in which they were listed, so meshes are
        // loaded without optimising.
        Mesh::SetOptimizeOnLoad(false);
        SetClock(50, 0);
    }
    void TearDown() override {
        // The camera is a static pointer shared by the noise modifiers, and the fade test points
        // it at a local. It is cleared so that no later test reads a camera that is gone.
        MaxNoiseModifier::SetCurrentCamera(nullptr);
        MeshDeviceTest::TearDown();
    }

    // Puts a single mesh into a single node. The placement goes into the node and not into the
    // vertices, so positions read back stay in the node's own space.
    GeomObject &Build(const std::string &name, const Shape &shape, const MatrixValues &place = Identity()) {
        ScenePack::Scene record;
        AddMaterial(record, "Plain", 1, 1, 1);
        AddShapeMesh(AddMeshFrame(AddNode(record, name, "", place), 0), "Plain", shape);
        return *Load(record).Find(name);
    }
    // Reads the vertex buffer as it stands now and returns a copy. Rest positions therefore have
    // to be taken before the first Apply(), which overwrites the same buffer.
    static std::vector<D3DXVECTOR3> Positions(GeomObject &object, unsigned mesh = 0) {
        const Mesh &m = *object.GetMesh(mesh);
        std::vector<D3DXVECTOR3> positions;
        for (uint32_t v = 0; v < m.GetFullVertexCount(); ++v)
            positions.push_back(VertexPosition(m.GetVertexBuffer()->GetData(), m.GetVertexSize(), v));
        return positions;
    }
};

} // namespace

TEST_F(VertexModifierTest, NoiseMovesOnlyTheAxesWithStrength) {
    GeomObject &object = Build("Grid", GridShape(3, 3, 6, 6));
    const std::vector<D3DXVECTOR3> rest = Positions(object);
    MaxNoiseModifier noise;
    noise.SetParameters(1.0f, 2.0f, 0.3f, D3DXVECTOR3(0, 0, 1), false);
    SetClock(51, 0.25f);
    noise.Apply(&object);
    // The phase grows by delta times speed, 0.25 * 2 = 0.5. The starting phase 0.3 is kept apart
    // from it and added when sampling, so the noise is read at 0.8.
    EXPECT_FLOAT_EQ(0.5f, noise.GetPhase());
    // The buffer is rewritten while the modifier runs, so it must have become a dynamic one.
    EXPECT_NE(0u, object.GetMesh(0)->GetBufferUsage() & D3DUSAGE_DYNAMIC);
    const std::vector<D3DXVECTOR3> moved = Positions(object);
    ASSERT_EQ(rest.size(), moved.size());
    int changed = 0;
    for (size_t v = 0; v < rest.size(); ++v) {
        EXPECT_EQ(rest[v].x, moved[v].x);
        EXPECT_EQ(rest[v].y, moved[v].y);
        EXPECT_FLOAT_EQ(rest[v].z + ImprovedNoise(rest[v].x, rest[v].y, 0.3f + 0.5f), moved[v].z) << v;
        changed += moved[v].z != rest[v].z;
    }
    // Noise may be 0 at some points, so it is enough that several vertices moved. Without this
    // check a modifier that did nothing would fail only by way of the formula above.
    EXPECT_GT(changed, 4);
    // A second application in the same frame does nothing.
    noise.Apply(&object);
    EXPECT_FLOAT_EQ(0.5f, noise.GetPhase());
    EXPECT_EQ(moved, Positions(object));
}

TEST_F(VertexModifierTest, NoiseOverFramesWithDrift) {
    GeomObject &object = Build("Grid", GridShape(2, 2, 4, 4));
    const std::vector<D3DXVECTOR3> rest = Positions(object);
    MaxNoiseModifier noise;
    noise.SetParameters(0.5f, 1.0f, 0.0f, D3DXVECTOR3(1, 2, 3), false);
    // The drift is added once per application and is not multiplied by the delta: three frames of
    // 0.25 along (1, 0, -1) give (0.75, 0, -0.75), whatever the frame time.
    noise.SetDrift(D3DXVECTOR3(1, 0, -1), 0.25f);
    object.AddModifier(&noise);
    for (int frame = 1; frame <= 3; ++frame) {
        SetClock(50 + frame * 0.1, 0.1f);
        object.UpdateTree();
    }
    object.RemoveModifier(&noise);
    const D3DXVECTOR3 offset(0.75f, 0, -0.75f);
    EXPECT_TRUE(VectorsNear(offset, noise.GetOffset(), 1e-6f));
    const float w = noise.GetPhase();
    EXPECT_NEAR(0.3f, w, 1e-5f);
    const std::vector<D3DXVECTOR3> moved = Positions(object);
    for (size_t v = 0; v < rest.size(); ++v) {
        // The drift is added after scaling, so it moves the sample point in noise space. The
        // displacement is added to the rest position, so three frames do not pile up on one
        // another.
        const D3DXVECTOR3 q = rest[v] * 0.5f + offset;
        const D3DXVECTOR3 expected(rest[v].x + ImprovedNoise(q.y, q.z, w) * 1,
                                   rest[v].y + ImprovedNoise(q.x, q.z, w) * 2,
                                   rest[v].z + ImprovedNoise(q.x, q.y, w) * 3);
        EXPECT_TRUE(VectorsNear(expected, moved[v], 1e-5f)) << v;
    }
}

TEST_F(VertexModifierTest, DistanceFadeHalvesAndStops) {
    GeomObject &object = Build("Grid", GridShape(2, 2, 4, 4));
    const std::vector<D3DXVECTOR3> rest = Positions(object);
    MaxNoiseModifier noise;
    noise.SetParameters(1.0f, 1.0f, 0.0f, D3DXVECTOR3(0, 0, 1), false);
    // The strength falls from full at distance 0 to nothing at 100, measured from the current
    // camera. With the fade on and no camera set there is no distance to use, so the mesh is left
    // alone.
    noise.SetDistanceFade(true, 0, 100);

    // No camera: nothing moves.
    SetClock(51, 0.5f);
    noise.Apply(&object);
    EXPECT_EQ(rest, Positions(object));

    Camera camera("Viewer");
    // The distance is the root of 30 * 30 + 40 * 40, which is 50, so half of the strength is left.
    camera.SetWorldMatrix(Translation3(30, 40, 0));   // 50 away
    MaxNoiseModifier::SetCurrentCamera(&camera);
    SetClock(52, 0.5f);
    noise.Apply(&object);
    // The phase is read back and not worked out, so the check does not depend on whether the frame
    // without a camera advanced it.
    const float w = noise.GetPhase();
    const std::vector<D3DXVECTOR3> half = Positions(object);
    for (size_t v = 0; v < rest.size(); ++v)
        EXPECT_NEAR(rest[v].z + ImprovedNoise(rest[v].x, rest[v].y, w) * 0.5f, half[v].z, 1e-6f) << v;

    // 100 or more away: the vertices keep their positions.
    camera.SetWorldMatrix(Translation3(0, 100, 0));
    SetClock(53, 0.5f);
    noise.Apply(&object);
    // Out of range the mesh is compared with the last moved positions and not with the rest ones:
    // it freezes in its last shape and does not spring back.
    EXPECT_EQ(half, Positions(object));
    camera.SetWorldMatrix(Translation3(0, 0, 0));
    SetClock(54, 0.5f);
    noise.Apply(&object);
    // At distance 0 the full strength returns, again measured from the rest positions and not from
    // the frozen shape.
    const std::vector<D3DXVECTOR3> full = Positions(object);
    for (size_t v = 0; v < rest.size(); ++v)
        EXPECT_NEAR(rest[v].z + ImprovedNoise(rest[v].x, rest[v].y, noise.GetPhase()), full[v].z, 1e-6f) << v;
}

TEST_F(VertexModifierTest, WeightsGrowWithTheSquareOfTheDistance) {
    // Distances 2, 1 and 0 from the node's origin.
    GeomObject &object = Build("Fan", PointsShape({{2, 0, 0}, {0, 1, 0}, {0, 0, 0}}));
    MaxNoiseModifier noise;
    noise.SetParameters(1.0f, 1.0f, 0.0f, D3DXVECTOR3(0, 0, 1), true);
    SetClock(51, 0.5f);
    noise.Apply(&object);
    const std::vector<D3DXVECTOR3> moved = Positions(object);
    ASSERT_EQ(3u, moved.size());
    // The weight is the square of the distance divided by the largest one: (2 / 2)² = 1, (1 / 2)²
    // = 0.25, and 0 for the vertex at the origin, which stays in place.
    EXPECT_FLOAT_EQ(ImprovedNoise(2, 0, 0.5f) * 1.0f, moved[0].z);
    EXPECT_FLOAT_EQ(ImprovedNoise(0, 1, 0.5f) * 0.25f, moved[1].z);
    EXPECT_FLOAT_EQ(0.0f, moved[2].z);

    // Weighting again works from the positions first captured, not the moved ones.
    noise.SetWeighted(false);
    SetClock(52, 0.5f);
    noise.Apply(&object);
    const std::vector<D3DXVECTOR3> unweighted = Positions(object);
    EXPECT_FLOAT_EQ(ImprovedNoise(2, 0, 1.0f), unweighted[0].z);
    EXPECT_FLOAT_EQ(ImprovedNoise(0, 1, 1.0f), unweighted[1].z);
    EXPECT_FLOAT_EQ(ImprovedNoise(0, 0, 1.0f), unweighted[2].z);
}

// With all vertices at the origin the largest distance is 0, and dividing by it would give values
// that are not numbers. Both modifiers have to handle this case, and they do so differently: the
// noise uses weight 1, the sway a normalised distance of 0.
TEST_F(VertexModifierTest, AllVerticesAtTheOriginStayFinite) {
    GeomObject &noisy = Build("Point", PointsShape({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
    GeomObject &swaying = Build("Other", PointsShape({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}));
    MaxNoiseModifier noise;
    noise.SetParameters(1.0f, 1.0f, 0.0f, D3DXVECTOR3(1, 1, 1), true);
    RandomSwayModifier sway;
    sway.SetParameters(1, 1, 1, 0.001f, 0.002f);
    // Several frames are run so that a bad value that only builds up over time would show too.
    for (int frame = 1; frame <= 5; ++frame) {
        SetClock(50 + frame, 0.5f);
        noise.Apply(&noisy);
        sway.Apply(&swaying);
        for (GeomObject *object : {&noisy, &swaying})
            for (const D3DXVECTOR3 &p : Positions(*object))
                ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << "frame " << frame;
    }
    // Weight 1 for every vertex: each moves by the whole noise.
    for (const D3DXVECTOR3 &p : Positions(noisy))
        EXPECT_FLOAT_EQ(ImprovedNoise(0, 0, noise.GetPhase()), p.x);
    for (const RandomSwayModifier::RestRecord &record : sway.GetRest(0))
        EXPECT_EQ(0.0f, record.normalisedDistance);
}

TEST_F(VertexModifierTest, AnotherNodeIsCapturedAfresh) {
    GeomObject &small = Build("Small", PointsShape({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
    GeomObject &large = Build("Large", GridShape(4, 4, 8, 8));
    const std::vector<D3DXVECTOR3> rest = Positions(large);
    MaxNoiseModifier noise;
    noise.SetParameters(1.0f, 1.0f, 0.0f, D3DXVECTOR3(0, 0, 1), false);
    SetClock(51, 0.5f);
    noise.Apply(&small);
    SetClock(52, 0.5f);
    // The second mesh has another vertex count and other rest positions, so those captured from
    // the first cannot serve. The phase belongs to the modifier and carries on across nodes: 0.5 +
    // 0.5 = 1.
    noise.Apply(&large);
    const std::vector<D3DXVECTOR3> moved = Positions(large);
    for (size_t v = 0; v < rest.size(); ++v)
        EXPECT_FLOAT_EQ(rest[v].z + ImprovedNoise(rest[v].x, rest[v].y, 1.0f), moved[v].z) << v;
}

TEST_F(VertexModifierTest, SwayOnOneAxisBetweenAlternatingTargets) {
    // Vertices from the node's origin out to 4 along x.
    GeomObject &object = Build("Stalk", GridShape(4, 1, 4, 1), Translation(2, 0, 0));
    const std::vector<D3DXVECTOR3> rest = Positions(object);
    // A fixed seed makes values drawn from rand() the same in each run, so a failure can be
    // repeated.
    std::srand(7);
    RandomSwayModifier sway;
    // Only y has a strength, so x and z must stay exactly at rest through the whole run.
    sway.SetParameters(0, 2, 0, 0.001f, 0.002f);
    double now = 60;
    SetClock(now, 0);
    // The first application captures the rest positions. The records read below exist only after
    // it.
    sway.Apply(&object);
    ASSERT_EQ(1u, sway.GetMeshCount());
    const std::vector<RandomSwayModifier::RestRecord> &records = sway.GetRest(0);
    std::vector<float> lastTarget(rest.size(), 0.0f);
    std::vector<int> newTargets(rest.size(), 0);
    for (int frame = 0; frame < 1500; ++frame) {
        now += 0.016;
        SetClock(now, 0.016f);
        sway.Apply(&object);
        const std::vector<D3DXVECTOR3> moved = Positions(object);
        const std::vector<RandomSwayModifier::SwayState> &states = sway.GetStates(0);
        for (size_t v = 0; v < rest.size(); ++v) {
            ASSERT_EQ(rest[v].x, moved[v].x);
            ASSERT_EQ(rest[v].z, moved[v].z);
            const float n = records[v].normalisedDistance;
            // A vertex may pass its target by one frame's movement before it turns. Speeds are per
            // millisecond, so the most is 0.002 * 16 * n, and the small constant covers rounding.
            // For n = 0.5 the limit is 1 + 0.016 + 0.0001.
            const float step = 0.002f * 16 * n + 1e-4f;
            ASSERT_LE(std::fabs(moved[v].y - rest[v].y), 2 * n + step) << "vertex " << v << " frame " << frame;
            const float target = states[v].target[1];
            // Both the reach and the speed shrink with the normalised distance: a vertex halfway
            // out has targets within 1 and speeds between 0.0005 and 0.001.
            ASSERT_LE(std::fabs(target), 2 * n + 1e-6f);
            ASSERT_GE(states[v].speed[1], 0.001f * n - 1e-7f);
            ASSERT_LE(states[v].speed[1], 0.002f * n + 1e-7f);
            // A new target is recognised by its changed value. A vertex with normalised distance 0
            // keeps target 0 and does not come in here.
            if (target != lastTarget[v]) {
                // Each new target lies on the other side of the rest position
                // from the one before (the first, after 0, below it).
                if (lastTarget[v] < 0)
                    ASSERT_GE(target, 0.0f) << "vertex " << v << " frame " << frame << " after " << lastTarget[v];
                else
                    ASSERT_LE(target, 0.0f) << "vertex " << v << " frame " << frame << " after " << lastTarget[v];
                lastTarget[v] = target;
                ++newTargets[v];
            }
        }
    }
    for (size_t v = 0; v < rest.size(); ++v) {
        // The longest way, from 2n to -2n at the lowest speed 0.001n, takes 4000 milliseconds,
        // whatever n is. The run lasts 1500 * 16 = 24000, so four targets leave a good margin.
        if (records[v].normalisedDistance > 0.5f) {
            EXPECT_GE(newTargets[v], 4) << "vertex " << v;
        }
    }
    // The farthest vertex sets the scale, so the largest normalised distance must be exactly 1.
    float largest = 0;
    for (const RandomSwayModifier::RestRecord &record : records)
        largest = std::max(largest, record.normalisedDistance);
    EXPECT_FLOAT_EQ(1.0f, largest);
}
