// Geometry objects drawn through their materials on Wine's device and read back:
// an object with two meshes and two materials, a skinned strip bent by two
// bones, and a normal-mapped quad lit from a known side.

#include "Engine/Light.h"

#include "BenchClock.h"
#include "tests/engine_scene_container/CostTestSupport.h"
#include "MeshTestSupport.h"

using namespace SceneFixtures;

namespace {

const D3DCOLOR NAVY = 0xFF000080;

// Stream 0 of the effects below: the meshes' position, normal and texture set.
#define MESH_STREAM \
    "<Stream><Register Number=\"0\" Type=\"FLOAT3\" Semantics=\"Position\"/>" \
    "<Register Number=\"1\" Type=\"FLOAT3\" Semantics=\"Normal\"/>" \
    "<Register Number=\"2\" Type=\"FLOAT2\" Semantics=\"TexCoord\"/></Stream>"

// A skinned position: the weighted sum of the first two bones' palette rows
// (three rows of four per bone from c10), then the view and projection.
const char *const SKIN_EFFECT = R"xml(<Effect>
<Name>MeshSkin</Name>
<Technique><Name>Skinned</Name><Pass>
  <RenderState State="LIGHTING" Value="FALSE"/>
  <RenderState State="CULLMODE" Value="NONE"/>
  <VertexShaderConstant Register="0" Type="Matrix" Value="Variable:ViewProjectionMatrix"/>
  <VertexShaderConstant Register="8" Type="Float4" Value="(3, 1, 0, 0)"/>
  <VertexShaderConstant Register="10" Type="Float4Array" ArraySize="6" Value="Variable:BoneMatrices"/>
  <VertexShader>
    <Declaration>
      )xml" MESH_STREAM R"xml(
      <Stream>
        <Register Number="3" Type="FLOAT3" Semantics="BlendWeight"/>
        <Register Number="4" Type="UBYTE4" Semantics="BlendIndices"/>
      </Stream>
    </Declaration>
    <Code><![CDATA[vs_2_0
dcl_position v0
dcl_blendweight v3
dcl_blendindices v4
mul r0, v4, c8.x
mova a0, r0
dp4 r1.x, v0, c10[a0.x]
dp4 r1.y, v0, c11[a0.x]
dp4 r1.z, v0, c12[a0.x]
mul r2.xyz, r1.xyz, v3.x
dp4 r1.x, v0, c10[a0.y]
dp4 r1.y, v0, c11[a0.y]
dp4 r1.z, v0, c12[a0.y]
mad r2.xyz, r1.xyz, v3.y, r2.xyz
mov r2.w, c8.y
m4x4 oPos, r2, c0
mov oD0, c8.yyyy
]]></Code>
  </VertexShader>
  <PixelShader><Code><![CDATA[ps_2_0
dcl v0
mov oC0, v0
]]></Code></PixelShader>
</Pass></Technique>
</Effect>
)xml";

// The normal map's direction in the surface's tangent frame, lit by a fixed
// light direction brought into that frame: grey N . L.
std::string TangentEffect(const char *name, const char *lightDirection) {
    return std::string(R"xml(<Effect>
<Name>)xml") + name + R"xml(</Name>
<Condition><Texture>Bump</Texture></Condition>
<Technique><Name>Tangents</Name><Pass>
  <Stage>
    <Texture Value="Variable:Bump"/>
    <SamplerState State="MINFILTER" Value="POINT"/>
    <SamplerState State="MAGFILTER" Value="POINT"/>
  </Stage>
  <RenderState State="LIGHTING" Value="FALSE"/>
  <RenderState State="CULLMODE" Value="NONE"/>
  <VertexShaderConstant Register="0" Type="Matrix" Value="Variable:WorldViewProjectionMatrix"/>
  <VertexShaderConstant Register="8" Type="Float4" Value=")xml" + lightDirection + R"xml("/>
  <VertexShaderConstant Register="9" Type="Float4" Value="(1, 1, 1, 1)"/>
  <VertexShader>
    <Declaration>
      )xml" + std::string(MESH_STREAM) + R"xml(
      <Stream>
        <Register Number="3" Type="FLOAT4" Semantics="Tangent"/>
        <Register Number="4" Type="FLOAT4" Semantics="Binormal"/>
      </Stream>
    </Declaration>
    <Code><![CDATA[vs_1_1
dcl_position v0
dcl_normal v1
dcl_texcoord v2
dcl_tangent v3
dcl_binormal v4
m4x4 oPos, v0, c0
dp3 r0.x, c8, v3
dp3 r0.y, c8, v4
dp3 r0.z, c8, v1
mov oT0, v2
mov oT1.xyz, r0
mov oT1.w, c9.w
]]></Code>
  </VertexShader>
  <PixelShader><Code><![CDATA[ps_2_0
def c1, 2, 2, 2, 2
def c2, -1, -1, -1, -1
dcl t0.xy
dcl t1.xyz
dcl_2d s0
texld r0, t0, s0
mad r0, r0, c1, c2
dp3 r1, r0, t1
mov oC0, r1
]]></Code></PixelShader>
</Pass></Technique>
</Effect>
)xml";
}

// An uncompressed 24-bit TGA of one colour, rows from the top.
std::string SolidTga(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
    std::string file(18, '\0');
    file[2] = 2;
    file[12] = char(width & 0xFF);
    file[13] = char(width >> 8);
    file[14] = char(height & 0xFF);
    file[15] = char(height >> 8);
    file[16] = 24;
    file[17] = 0x20;
    for (int i = 0; i < width * height; ++i) {
        file += char(b);
        file += char(g);
        file += char(r);
    }
    return file;
}

ScenePack::Material *WithMap(ScenePack::Material *material, const char *kind, const char *texture) {
    ScenePack::TextureMap *map = material->add_texturemap();
    map->set_typename_(kind);
    map->set_addressmodes(0);
    map->set_texcoordchannel(0);
    map->add_texture(texture);
    return material;
}

} // namespace

class MeshDrawTest : public MeshDeviceTest {
protected:
    void SetUp() override {
        MeshDeviceTest::SetUp();
        m_extra.Write("MeshSkin.xml", SKIN_EFFECT);
        m_extra.Write("MeshTangentsRight.xml", TangentEffect("MeshTangentsRight", "(0.7071068, 0, 0.7071068, 0)"));
        m_extra.Write("MeshTangentsLeft.xml", TangentEffect("MeshTangentsLeft", "(-0.7071068, 0, 0.7071068, 0)"));
        // Tilted towards +u: (0.6, 0, 0.8) in the texture's frame.
        m_extra.Write("TiltedNormal.tga", SolidTga(4, 4, 204, 128, 230));
        m_extraMount.reset(new MountedFolder(m_extra.Path()));

        // Looking along +z from the origin at an 8 x 8 unit window.
        D3DXMATRIX identity, projection;
        D3DXMatrixIdentity(&identity);
        D3DXMatrixOrthoLH(&projection, 8, 8, 0.1f, 10);
        RenderStateManager &states = *RenderStateManager::Instance();
        states.SetTransform(D3DTS_WORLD, &identity);
        states.SetTransform(D3DTS_VIEW, &identity);
        states.SetTransform(D3DTS_PROJECTION, &projection);
    }
    void TearDown() override {
        MeshDeviceTest::TearDown();
        m_extraMount.reset();
    }

    void Draw(const std::function<void()> &draw) { ASSERT_TRUE(m_host.RunFrames(1, [&](int) { draw(); }, NAVY)); }

    ::testing::AssertionResult Pixel(int x, int y, D3DCOLOR expected, int tolerance = 3) {
        const D3DCOLOR pixel = m_host.ReadPixel(x, y) & 0xFFFFFF;
        if (PixelNear(pixel, expected & 0xFFFFFF, tolerance))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << std::hex << pixel
                                             << ", expected " << (expected & 0xFFFFFF);
    }

    TempFolder m_extra{"meshdraw"};
    std::unique_ptr<MountedFolder> m_extraMount;
};

TEST_F(MeshDrawTest, ObjectWithTwoMeshesAndTwoMaterials) {
    ScenePack::Scene record;
    AddMaterial(record, "Green", 0, 1, 0);
    AddMaterial(record, "Blue", 0, 0, 1);
    ScenePack::MeshFrame *frame = AddMeshFrame(AddNode(record, "Pair", "", Translation(0, 0, 1)), 0);
    AddShapeMesh(frame, "Green", Moved(QuadShape(2, 2), -1.5f, 0, 0));
    AddShapeMesh(frame, "Blue", Moved(QuadShape(2, 2), 1.5f, 0, 0));
    MeshScene &scene = Load(record);
    GeomObject *pair = scene.Find("Pair");
    ASSERT_EQ(pair->GetPartCount(), 2u);
    Mesh::ResetDrawCallCount();
    Mesh::ResetDrawnTriangleCount();
    Draw([&] {
        pair->GetPart(0)->Render();
        pair->GetPart(1)->Render();
    });
    // Each quad covers 16 x 16 pixels around x = 20 and x = 44.
    EXPECT_TRUE(Pixel(20, 32, 0x00FF00));
    EXPECT_TRUE(Pixel(13, 25, 0x00FF00));
    EXPECT_TRUE(Pixel(44, 32, 0x0000FF));
    EXPECT_TRUE(Pixel(50, 38, 0x0000FF));
    EXPECT_TRUE(Pixel(32, 32, NAVY)) << "the gap between them";
    EXPECT_TRUE(Pixel(20, 5, NAVY));
    EXPECT_EQ(Mesh::GetDrawCallCount(), 2u);
    EXPECT_EQ(Mesh::GetDrawnTriangleCount(), 4u);
    EXPECT_EQ(GeomObject::GetCurrentRenderedObject(), pair);

    // An invisible object draws nothing.
    pair->SetVisible(false, false);
    Draw([&] {
        pair->GetPart(0)->Render();
        pair->GetPart(1)->Render();
    });
    EXPECT_TRUE(Pixel(20, 32, NAVY));
    EXPECT_TRUE(Pixel(44, 32, NAVY));
}

TEST_F(MeshDrawTest, SkinnedStripBentByTwoBones) {
    ScenePack::Scene record;
    BuildSkinnedMesh(record);
    // The strip's object lifts it to z = 1 in front of the view.
    SetMatrix(record.mutable_geomobject(2)->mutable_object()->mutable_matrixframe(0)->mutable_matrix(),
              Translation(0, 0, 1));
    ASSERT_EQ(record.geomobject(2).object().name(), "Strip");
    MeshScene &scene = Load(record);
    GeomObject *strip = scene.Find("Strip");
    GeomObject *root = scene.Find("Root");
    GeomObject *tip = scene.Find("Tip");
    ASSERT_TRUE(strip && root && tip);
    scene.Get().FindMaterial("Skin")->SetEffectPattern("MeshSkin");
    strip->SetSkinning(true);
    ASSERT_TRUE(strip->IsSkinning());

    Draw([&] { strip->RenderPart(m_host.Device(), 0); });
    Mesh *mesh = strip->GetMesh(0);
    ASSERT_TRUE(mesh->AreBonesResolved());
    ASSERT_EQ(mesh->GetBonePalette().size(), 6u);
    // At the bind pose the strip lies along x from 0 to 4 at y = 0.
    EXPECT_TRUE(Pixel(36, 32, 0xFFFFFF));
    EXPECT_TRUE(Pixel(60, 32, 0xFFFFFF));
    EXPECT_TRUE(Pixel(48, 20, NAVY));

    // Tip turns a quarter about z at its joint: its end goes up to (2, 2).
    tip->SetLocalMatrix(D3DXMATRIX(Multiply(RotationZ(1.5707964f), Translation(2, 0, 0)).data()));
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    root->UpdateWorldTransform(identity);
    root->UpdateTree();
    Draw([&] { strip->RenderPart(m_host.Device(), 0); });
    EXPECT_TRUE(Pixel(36, 32, 0xFFFFFF)) << "Root's half stays";
    EXPECT_TRUE(Pixel(60, 32, NAVY)) << "the tip's half left its place";
    EXPECT_TRUE(Pixel(48, 20, 0xFFFFFF)) << "and stands upright above the joint";
    EXPECT_TRUE(Pixel(48, 18, 0xFFFFFF));
}

TEST_F(MeshDrawTest, NormalMappedQuadIsBrighterOnTheSideOfItsLight) {
    ScenePack::Scene record;
    WithMap(AddMaterial(record, "Tilted", 1, 1, 1), "Bump", "TiltedNormal.tga");
    AddShapeMesh(AddMeshFrame(AddNode(record, "Panel", "", Translation(0, 0, 1)), 0), "Tilted", QuadShape(6, 6));
    // The same panel with its texture mirrored: u runs along -x.
    Shape mirrored = QuadShape(6, 6);
    for (ShapeVertex &vertex : mirrored.vertices)
        vertex.uv[0] = 1 - vertex.uv[0];
    AddShapeMesh(AddMeshFrame(AddNode(record, "Mirrored", "", Translation(0, 0, 1)), 0), "Tilted", mirrored);
    MeshScene &scene = Load(record);
    Material *material = scene.Get().FindMaterial("Tilted");
    GeomObject *panel = scene.Find("Panel");
    GeomObject *mirror = scene.Find("Mirrored");

    auto brightness = [&](GeomObject *object, const char *effect) {
        material->SetEffectPattern(effect);
        Draw([&] { object->RenderPart(m_host.Device(), 0); });
        return PixelRed(m_host.ReadPixel(32, 32));
    };
    const int right = brightness(panel, "MeshTangentsRight");
    ASSERT_TRUE(panel->GetMesh(0)->GetTangentBuffer()) << "the pass asked for tangents";
    EXPECT_EQ(panel->GetMesh(0)->GetTangentBuffer()->GetFormat(), Mesh::TANGENT_FORMAT);
    const int left = brightness(panel, "MeshTangentsLeft");
    // N . L with the normal tilted towards +u = +x: 0.99 from the right, 0.14 from the left.
    EXPECT_NEAR(right, 252, 8);
    EXPECT_NEAR(left, 36, 8);
    EXPECT_GT(right, left + 150);

    const int mirroredRight = brightness(mirror, "MeshTangentsRight");
    const int mirroredLeft = brightness(mirror, "MeshTangentsLeft");
    EXPECT_GT(mirroredLeft, mirroredRight + 150) << "with u along -x the left light is the bright one";
}

// Bump-mapped meshes get their tangents at their first draw, each a new member
// of the pooled tangent buffer that already holds the others': an upload
// starts where something changed, not at the pool's first member, so the
// first draws of ten times the meshes take about ten times as long.
TEST_F(MeshDrawTest, TheFirstDrawsOfTenTimesTheBumpMappedMeshesTakeAboutTenTimesAsLong) {
    double seconds[2] = {0, 0};
    MeasureGrowth(seconds, [&] {
        for (int size = 0; size < 2; ++size) {
            const int n = size == 0 ? 1000 : 10000;
            ScenePack::Scene record;
            WithMap(AddMaterial(record, "Tilted", 1, 1, 1), "Bump", "TiltedNormal.tga");
            ScenePack::MeshFrame *tiles = AddMeshFrame(AddNode(record, "Tiles", "", Translation(0, 0, 1)), 0);
            for (int i = 0; i < n; ++i)
                AddShapeMesh(tiles, "Tilted",
                             Moved(QuadShape(0.05f, 0.05f), -3 + 0.06f * float(i % 100),
                                   -3 + 0.06f * float(i / 100 % 100), 0));
            seconds[size] = 1e9;
            for (int round = 0; round < 2; ++round) {
                m_scenes.clear();
                MeshScene &scene = Load(record);
                scene.Get().FindMaterial("Tilted")->SetEffectPattern("MeshTangentsRight");
                GeomObject *object = scene.Find("Tiles");
                ASSERT_EQ(object->GetMeshCount(), unsigned(n));
                const double start = WallSeconds();
                Draw([&] {
                    for (unsigned m = 0; m < unsigned(n); ++m)
                        object->RenderPart(m_host.Device(), m);
                });
                seconds[size] = std::min(seconds[size], WallSeconds() - start);
                for (unsigned m : {0u, unsigned(n / 2), unsigned(n - 1)}) {
                    const std::shared_ptr<CManagedVertexBuffer> &tangents = object->GetMesh(m)->GetTangentBuffer();
                    ASSERT_TRUE(tangents) << m;
                    EXPECT_TRUE(tangents->IsValid()) << m;
                }
            }
        }
    });
    EXPECT_LT(seconds[1], TEN_TIMES_THE_ITEMS_AT_MOST * std::max(seconds[0], SHORTEST_COMPARED_SECONDS))
        << seconds[0] * 1e3 << " ms for the first draws of 1,000 meshes, " << seconds[1] * 1e3 << " ms of 10,000";
}
