// The tangent builder on hand-made meshes: a quad, a cube, a mirrored seam, and
// what any mesh gets: the input first and unchanged, the map, the same
// triangles, orthonormal frames; the bound of frames one vertex takes, and
// the time of a fan that piles frames on one vertex.

#include "platform/meshmender/MeshMender.h"

#include "MeshFixtures.h"
#include "tests/engine_scene_container/CostTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace SceneFixtures;

namespace {

struct Vector {
    float x, y, z;
};

Vector Get(const float *v) { return Vector{v[0], v[1], v[2]}; }
float Dot(Vector a, Vector b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Length(Vector a) { return std::sqrt(Dot(a, a)); }

::testing::AssertionResult Near(Vector expected, const float *actual, float tolerance = 1e-5f) {
    // The tolerance applies to each component separately. A NaN fails too, since every comparison
    // with it is false.
    if (std::fabs(expected.x - actual[0]) <= tolerance && std::fabs(expected.y - actual[1]) <= tolerance &&
        std::fabs(expected.z - actual[2]) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "(" << actual[0] << ", " << actual[1] << ", " << actual[2]
                                         << "), expected (" << expected.x << ", " << expected.y << ", "
                                         << expected.z << ")";
}

// Only position, normal and texture coordinates are filled in; tangent, binormal and its sign are
// for MendTangents to write.
std::vector<MeshMenderVertex> ToMender(const Shape &shape) {
    std::vector<MeshMenderVertex> vertices(shape.vertices.size());
    for (size_t i = 0; i < shape.vertices.size(); ++i) {
        for (int k = 0; k < 3; ++k) {
            vertices[i].position[k] = shape.vertices[i].position[k];
            vertices[i].normal[k] = shape.vertices[i].normal[k];
        }
        vertices[i].s = shape.vertices[i].uv[0];
        vertices[i].t = shape.vertices[i].uv[1];
    }
    return vertices;
}

// The shapes hold 16-bit indices, while MendTangents takes 32-bit ones.
std::vector<uint32_t> Wide(const std::vector<uint16_t> &indices) {
    return std::vector<uint32_t>(indices.begin(), indices.end());
}

// What every mended mesh must show against its input.
void ExpectContract(const std::vector<MeshMenderVertex> &input, const std::vector<uint32_t> &inputIndices,
                    const std::vector<MeshMenderVertex> &output, const std::vector<uint32_t> &outputIndices,
                    const std::vector<uint32_t> &newToOld) {
    // These sizes are asserted first because the loops below index all the arrays by them.
    ASSERT_GE(output.size(), input.size());
    ASSERT_EQ(newToOld.size(), output.size());
    ASSERT_EQ(outputIndices.size(), inputIndices.size());
    for (size_t i = 0; i < output.size(); ++i) {
        SCOPED_TRACE(i);
        // Asserted before use: the entry indexes the input a few lines below.
        ASSERT_LT(newToOld[i], input.size());
        // Input vertices keep their places, and copies made by splits come after them, so indices
        // that were not renumbered stay valid.
        if (i < input.size()) {
            EXPECT_EQ(newToOld[i], i);
        }
        const MeshMenderVertex &source = input[newToOld[i]];
        // Compared exactly, without a tolerance: these values must be carried over, not normalised
        // or recomputed.
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(output[i].position[k], source.position[k]);
            EXPECT_EQ(output[i].normal[k], source.normal[k]);
        }
        EXPECT_EQ(output[i].s, source.s);
        EXPECT_EQ(output[i].t, source.t);

        Vector normal = Get(output[i].normal);
        if (!(Length(normal) > 1e-6f))
            normal = Vector{0, 0, 1};
        // Input normals need not have unit length, so the dot products below use a normalised
        // copy.
        const float normalLength = Length(normal);
        normal = Vector{normal.x / normalLength, normal.y / normalLength, normal.z / normalLength};
        const Vector tangent = Get(output[i].tangent), binormal = Get(output[i].binormal);
        EXPECT_NEAR(Length(tangent), 1.0f, 1e-4f);
        EXPECT_NEAR(Length(binormal), 1.0f, 1e-4f);
        EXPECT_NEAR(Dot(tangent, normal), 0.0f, 1e-4f);
        EXPECT_NEAR(Dot(binormal, normal), 0.0f, 1e-4f);
        EXPECT_NEAR(Dot(tangent, binormal), 0.0f, 1e-4f);
        // The sign tells on which side the binormal lies: it points along normal x tangent for 1
        // and against it for -1.
        EXPECT_TRUE(output[i].binormalW == 1.0f || output[i].binormalW == -1.0f) << output[i].binormalW;
    }
    // Each corner must lead back to the vertex it had before, in the same place of the list.
    // Triangles and their winding are thus unchanged, and a corner may only move to another copy
    // of its vertex.
    for (size_t k = 0; k < inputIndices.size(); ++k) {
        ASSERT_LT(outputIndices[k], output.size());
        EXPECT_EQ(newToOld[outputIndices[k]], inputIndices[k]) << "index " << k;
    }
}

struct Mended {
    std::vector<MeshMenderVertex> input, output;
    std::vector<uint32_t> inputIndices, outputIndices, newToOld;
    bool result;
};

Mended Mend(const Shape &shape) {
    Mended m;
    // MendTangents works in place, so the input is kept as a second copy to compare with.
    m.input = m.output = ToMender(shape);
    m.inputIndices = m.outputIndices = Wide(shape.indices);
    m.result = MendTangents(m.output, m.outputIndices, m.newToOld);
    return m;
}

} // namespace

TEST(MeshMender, QuadKeepsItsVerticesWithTangentAlongUAndMirroredHandedness) {
    const Mended m = Mend(QuadShape(2, 2));
    ASSERT_TRUE(m.result);
    ExpectContract(m.input, m.inputIndices, m.output, m.outputIndices, m.newToOld);
    ASSERT_EQ(m.output.size(), 4u);
    // Nothing was split, so no corner had to be renumbered.
    EXPECT_EQ(m.outputIndices, m.inputIndices);
    for (const MeshMenderVertex &vertex : m.output) {
        // u grows along +x; v grows downwards (-y), against normal x tangent = +y.
        EXPECT_TRUE(Near({1, 0, 0}, vertex.tangent));
        EXPECT_TRUE(Near({0, -1, 0}, vertex.binormal));
        EXPECT_EQ(vertex.binormalW, -1.0f);
    }
}

TEST(MeshMender, CubeFacesTakeTheirOwnTangents) {
    const Shape box = BoxShape(2);
    const Mended m = Mend(box);
    ASSERT_TRUE(m.result);
    ExpectContract(m.input, m.inputIndices, m.output, m.outputIndices, m.newToOld);
    ASSERT_EQ(m.output.size(), 24u) << "no face shares a vertex, so nothing splits";
    // Each face's first vertex is its (-right + up) corner with u = 0, and its
    // second is (right + up) with u = 1: the tangent points from one to the other.
    for (size_t face = 0; face < 6; ++face) {
        const ShapeVertex &a = box.vertices[4 * face], &b = box.vertices[4 * face + 1];
        // The box has edges of length 2, so half the difference of the two corners is the unit
        // vector along u.
        const Vector right{(b.position[0] - a.position[0]) / 2, (b.position[1] - a.position[1]) / 2,
                           (b.position[2] - a.position[2]) / 2};
        for (size_t i = 4 * face; i < 4 * face + 4; ++i)
            EXPECT_TRUE(Near(right, m.output[i].tangent)) << "face " << face;
    }
}

TEST(MeshMender, MirroredSeamSplitsTheSharedVertices) {
    const Mended m = Mend(MirroredSeamShape());
    ASSERT_TRUE(m.result);
    ExpectContract(m.input, m.inputIndices, m.output, m.outputIndices, m.newToOld);

    // Six input vertices and one copy each of 1 and 4, appended as 6 and 7.
    ASSERT_EQ(m.output.size(), 8u) << "vertices 1 and 4 split";
    EXPECT_EQ(m.newToOld[6], 1u);
    EXPECT_EQ(m.newToOld[7], 4u);
    // The left quad's triangles come first and keep vertices 1 and 4. The right quad's six indices
    // follow, with 6 in place of 1 and 7 in place of 4.
    const std::vector<uint32_t> expected = {0, 1, 4, 0, 4, 3, 6, 2, 5, 6, 5, 7};
    EXPECT_EQ(m.outputIndices, expected);
    for (uint32_t left : {0u, 1u, 3u, 4u}) {
        EXPECT_TRUE(Near({1, 0, 0}, m.output[left].tangent)) << left;
        EXPECT_EQ(m.output[left].binormalW, -1.0f) << left;
    }
    for (uint32_t right : {2u, 5u, 6u, 7u}) {
        EXPECT_TRUE(Near({-1, 0, 0}, m.output[right].tangent)) << right;
        // With the normal along +z and the tangent along -x, normal x tangent is -y, which is
        // already the binormal's direction, so the sign is 1 where the left quad has -1.
        EXPECT_EQ(m.output[right].binormalW, 1.0f) << right;
        EXPECT_TRUE(Near({0, -1, 0}, m.output[right].binormal)) << right;
    }
}

TEST(MeshMender, FramesAgreeingWithinAHalfSpaceShareTheVertex) {
    // A fan of four triangles around a centre vertex whose texture turns only
    // slightly from face to face: one frame, no split.
    Shape fan;
    fan.vertices.push_back(ShapeVertex{{0, 0, 0}, {0, 0, 1}, {0.5f, 0.5f}});
    // Four triangles need five rim vertices, at 0, 0.4, 0.8, 1.2 and 1.6 radians; the fan stays
    // open.
    for (int i = 0; i < 5; ++i) {
        const float angle = 0.4f * float(i);
        // At every vertex, the centre included, u is 0.5 + x / 2 and v is 0.5 - y / 2. So u grows
        // along +x in each triangle, which gives the centre the tangent (1, 0, 0) expected below.
        fan.vertices.push_back(ShapeVertex{{std::cos(angle), std::sin(angle), 0},
                                           {0, 0, 1},
                                           {0.5f + 0.5f * std::cos(angle), 0.5f - 0.5f * std::sin(angle)}});
    }
    for (uint16_t i = 1; i < 5; ++i)
        fan.indices.insert(fan.indices.end(), {0, uint16_t(i + 1), i});
    const Mended m = Mend(fan);
    ASSERT_TRUE(m.result);
    ExpectContract(m.input, m.inputIndices, m.output, m.outputIndices, m.newToOld);
    EXPECT_EQ(m.output.size(), fan.vertices.size());
    EXPECT_TRUE(Near({1, 0, 0}, m.output[0].tangent, 1e-4f));
}

TEST(MeshMender, ZeroNormalIsTakenAsUpForTheFrameOnly) {
    Shape quad = QuadShape(2, 2);
    // The quad's normals lie along z, so clearing z leaves this one vertex with a zero normal.
    quad.vertices[2].normal[2] = 0;
    const Mended m = Mend(quad);
    ASSERT_TRUE(m.result);
    ExpectContract(m.input, m.inputIndices, m.output, m.outputIndices, m.newToOld);
    EXPECT_EQ(m.output[2].normal[2], 0.0f);
    EXPECT_TRUE(Near({1, 0, 0}, m.output[2].tangent));
}

TEST(MeshMender, TiltedNormalsGetProjectedFrames) {
    Shape quad = QuadShape(2, 2);
    // With this value in both x and z, the normal has length 1 and leans 45 degrees towards +x.
    const float s = std::sqrt(0.5f);
    for (ShapeVertex &vertex : quad.vertices) {
        vertex.normal[0] = s;
        vertex.normal[2] = s;
    }
    const Mended m = Mend(quad);
    ASSERT_TRUE(m.result);
    ExpectContract(m.input, m.inputIndices, m.output, m.outputIndices, m.newToOld);
    // Taking the normal's part out of +x leaves (1, 0, 0) - s * (s, 0, s) = (0.5, 0, -0.5), which
    // normalises to (s, 0, -s).
    EXPECT_TRUE(Near({s, 0, -s}, m.output[0].tangent, 1e-5f));
}

TEST(MeshMender, DegenerateTextureCoordinatesStillGiveOrthonormalFrames) {
    Shape quad = QuadShape(2, 2);
    // With one texture point for all corners, u has no direction on the surface, and a tangent
    // computed from it alone would be zero or NaN. The contract still asks for unit vectors.
    for (ShapeVertex &vertex : quad.vertices)
        vertex.uv[0] = vertex.uv[1] = 0.25f;
    const Mended m = Mend(quad);
    ASSERT_TRUE(m.result);
    ExpectContract(m.input, m.inputIndices, m.output, m.outputIndices, m.newToOld);
    EXPECT_EQ(m.output.size(), 4u);
}

TEST(MeshMender, RandomMeshesKeepTheContract) {
    // The fixed seed repeats the same meshes from run to run, so a failing round can be
    // reproduced.
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> unit(-1, 1);
    for (int round = 0; round < 20; ++round) {
        Shape grid = GridShape(6, 5, 4, 4);
        for (ShapeVertex &vertex : grid.vertices) {
            vertex.position[2] = 0.3f * unit(random);
            vertex.normal[0] = 0.5f * unit(random);
            vertex.normal[1] = 0.5f * unit(random);
            // Unrelated texture coordinates at neighbouring vertices stretch, turn and mirror the
            // texture from triangle to triangle, so faces at one vertex can disagree about its
            // frame.
            vertex.uv[0] = unit(random);
            vertex.uv[1] = unit(random);
        }
        const Mended m = Mend(grid);
        ASSERT_TRUE(m.result);
        ExpectContract(m.input, m.inputIndices, m.output, m.outputIndices, m.newToOld);
        // A failed ASSERT inside ExpectContract only leaves that function, so the test has to stop
        // itself at the first bad round.
        if (HasFailure())
            return;
    }
}

TEST(MeshMender, IndicesAfterTheLastWholeTriangleStayAsTheyAre) {
    Shape quad = QuadShape(2, 2);
    // The quad has six indices; the seventh begins a triangle that is never completed. It must be
    // neither dropped nor read as part of a face.
    quad.indices.push_back(3);
    const Mended m = Mend(quad);
    ASSERT_TRUE(m.result);
    ASSERT_EQ(m.outputIndices.size(), 7u);
    EXPECT_EQ(m.outputIndices[6], 3u);
}

TEST(MeshMender, IndexOutsideTheVerticesIsRefusedWithNothingChanged) {
    Shape quad = QuadShape(2, 2);
    // The vertices are 0 to 3, so 4 is the first index out of range. It sits in the second
    // triangle, so a mender that checked as it went would already have worked on the first.
    quad.indices[4] = 4;
    std::vector<MeshMenderVertex> vertices = ToMender(quad);
    // The map starts with recognisable content to show that a refusal does not even clear it.
    std::vector<uint32_t> indices = Wide(quad.indices), map = {7, 7};
    EXPECT_FALSE(MendTangents(vertices, indices, map));
    EXPECT_EQ(vertices.size(), 4u);
    EXPECT_EQ(indices, Wide(quad.indices));
    EXPECT_EQ(map, (std::vector<uint32_t>{7, 7}));
}

TEST(MeshMender, EmptyMeshAndUnusedVertices) {
    std::vector<MeshMenderVertex> none;
    std::vector<uint32_t> noIndices, map;
    // An empty mesh counts as success, not as a refusal.
    EXPECT_TRUE(MendTangents(none, noIndices, map));
    EXPECT_TRUE(map.empty());

    Shape loose = QuadShape(2, 2);
    // Four vertices that no triangle uses must still come out with a complete orthonormal frame.
    loose.indices.clear();
    const Mended m = Mend(loose);
    ASSERT_TRUE(m.result);
    ExpectContract(m.input, m.inputIndices, m.output, m.outputIndices, m.newToOld);
    // Without a face to decide the handedness the sign is 1, whereas the same quad with its
    // triangles gets -1.
    EXPECT_EQ(m.output[0].binormalW, 1.0f);
}

namespace {

// How many frames the hub vertex (vertex 0) of a mended fan ended with.
size_t HubFrames(const std::vector<uint32_t> &newToOld) {
    // The original vertex and its copies all map back to 0, so this counts every frame, the first
    // included.
    size_t frames = 0;
    for (uint32_t old : newToOld)
        frames += old == 0;
    return frames;
}

} // namespace

TEST(MeshMender, AVertexTakesAtMostItsBoundOfFrames) {
    // Read from the default settings, so the rows below follow a change of the default. They do
    // rely on it being at least 3 and at most 300.
    const uint32_t bound = MendSettings().maxFramesPerVertex;
    EXPECT_GE(bound, 4u) << "seams give a vertex up to four frames";
    struct Row {
        int frames;
        uint32_t maxFrames;  // 0: the default settings
        size_t hubFrames;
    };
    const Row rows[] = {
        {3, 0, 3},
        {int(bound), 0, bound},
        {int(bound) + 1, 0, bound},
        {300, 0, bound},
        {300, 1000, 300},  // the fan's frames are all there when the bound allows them
        {300, 5, 5},
        {300, 1, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.frames << " frames, bound " << row.maxFrames);
        const Shape fan = PiledFramesShape(row.frames, 10);
        MendSettings settings;
        // A 0 leaves the default bound in place; it is never passed on as a bound of zero frames.
        if (row.maxFrames)
            settings.maxFramesPerVertex = row.maxFrames;
        // Filled in by hand because Mend has no way to pass settings.
        Mended m;
        m.input = m.output = ToMender(fan);
        m.inputIndices = m.outputIndices = Wide(fan.indices);
        ASSERT_TRUE(MendTangents(m.output, m.outputIndices, m.newToOld, settings));
        ExpectContract(m.input, m.inputIndices, m.output, m.outputIndices, m.newToOld);
        EXPECT_EQ(HubFrames(m.newToOld), row.hubFrames);
    }
}

TEST(MeshMender, AFaceBeyondTheBoundJoinsTheVertexsLastFrame) {
    // The seam's right quad points its tangent away from the left's; with
    // room for one frame a vertex, it joins the frames of vertices 1 and 4.
    MendSettings one;
    // The bound counts the original vertex's own frame, so 1 forbids copies altogether.
    one.maxFramesPerVertex = 1;
    const Shape seam = MirroredSeamShape();
    Mended m;
    m.input = m.output = ToMender(seam);
    m.inputIndices = m.outputIndices = Wide(seam.indices);
    ASSERT_TRUE(MendTangents(m.output, m.outputIndices, m.newToOld, one));
    ExpectContract(m.input, m.inputIndices, m.output, m.outputIndices, m.newToOld);
    // No copies were made, so the right quad's corners stay on vertices 1 and 4 and keep the left
    // quad's frames there. The contract holds all the same, as it does not check which way a
    // tangent points.
    EXPECT_EQ(m.output.size(), 6u);
    EXPECT_EQ(m.outputIndices, m.inputIndices);

    // With room for two, the frame made for the right quad takes its faces.
    MendSettings two;
    // Two allows the original and one copy. Both triangles of the right quad share that copy: 6
    // stands in each of them.
    two.maxFramesPerVertex = 2;
    Mended split;
    split.input = split.output = ToMender(seam);
    split.inputIndices = split.outputIndices = Wide(seam.indices);
    ASSERT_TRUE(MendTangents(split.output, split.outputIndices, split.newToOld, two));
    EXPECT_EQ(split.output.size(), 8u);
    EXPECT_EQ(split.outputIndices, (std::vector<uint32_t>{0, 1, 4, 0, 4, 3, 6, 2, 5, 6, 5, 7}));
}

// Building tangents compares each corner with the frames of its vertex: with
// ten times the frames and faces on one vertex it takes about ten times as
// long, not a hundred.
TEST(MeshMender, FramesPiledOnOneVertexCostLinearTime) {
    const int frames = 300;
    double seconds[2] = {0, 0};
    // Both fans are built before the measurement, so making them does not count in the times.
    std::vector<MeshMenderVertex> vertices[2];
    std::vector<uint32_t> indices[2];
    for (int size = 0; size < 2; ++size) {
        const int scale = size == 0 ? 1 : 10;
        const Shape fan = PiledFramesShape(frames * scale, 10 * frames * scale);
        vertices[size] = ToMender(fan);
        indices[size] = Wide(fan.indices);
    }
    MeasureGrowth(seconds, [&] {
        for (int size = 0; size < 2; ++size) {
            std::vector<MeshMenderVertex> mended;
            std::vector<uint32_t> renumbered, map;
            // No settings are passed, so the default bound applies: however many frames the fan
            // piles up, a corner is compared with a limited number of them. That keeps the work in
            // step with the faces.
            seconds[size] = ShortestSeconds(
                3,
                [&] {
                    // Mending changes its arguments, so each run starts from fresh copies;
                    // otherwise later runs would work on an already split mesh.
                    mended = vertices[size];
                    renumbered = indices[size];
                },
                [&] { ASSERT_TRUE(MendTangents(mended, renumbered, map)); });
        }
    });
    // The small fan's time is raised to a minimum first, so that a time too short to measure well
    // does not make the limit unreasonably tight.
    EXPECT_LT(seconds[1], TEN_TIMES_THE_ITEMS_AT_MOST * std::max(seconds[0], SHORTEST_COMPARED_SECONDS))
        << seconds[0] << " s for " << frames << " frames, " << seconds[1] << " s for ten times as many";
}
