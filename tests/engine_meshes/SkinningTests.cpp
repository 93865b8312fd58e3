// Skinning of meshes: the bone stream's records, the switch, the bone objects
// found by name with their offsets from the bind pose, the palette and its
// limits, and a bone that the scene lacks.

#include "Engine/EffectVariable.h"
#include "Engine/Technique.h"

#include "MeshTestSupport.h"

using namespace SceneFixtures;

namespace {

struct BoneRecord {
    float weight[3];
    uint8_t bone[4];
};

::testing::AssertionResult MatrixNear(const D3DXMATRIX &expected, const D3DXMATRIX &actual) {
    for (int i = 0; i < 16; ++i)
        if (std::fabs(expected[i] - actual[i]) > 1e-5f)
            return ::testing::AssertionFailure() << "element " << i << " is " << actual[i] << ", expected "
                                                 << expected[i];
    return ::testing::AssertionSuccess();
}

} // namespace

class SkinningTest : public MeshDeviceTest {};

TEST_F(SkinningTest, BoneStreamRecordsDropTheMissingBones) {
    ScenePack::Scene record;
    AddMaterial(record, "Skin", 1, 1, 1);
    AddNode(record, "A");
    AddNode(record, "B");
    AddNode(record, "C");
    const Shape triangle = [] {
        Shape shape = QuadShape(1, 1);
        shape.indices.resize(3);
        return shape;
    }();
    std::vector<SkinVertex> skin = {{{1, 0.3f, 0.2f}, {2, 255, 255, 255}},
                                    {{0.5f, 0.5f, 0}, {0, 1, 255, 255}},
                                    {{0.25f, 0.25f, 0.25f}, {0, 1, 2, 1}},
                                    {{1, 0, 0}, {255, 255, 255, 255}}};
    AddSkinnedMesh(AddMeshFrame(AddNode(record, "Skinned"), 0), "Skin", triangle, skin, {{"A", 0}, {"B", 1}, {"C", 2}});
    MeshScene &scene = Load(record);
    Mesh *mesh = scene.Find("Skinned")->GetMesh(0);
    ASSERT_EQ(mesh->GetVertexFormat(), 0x112u);
    EXPECT_FALSE(mesh->GetBoneBuffer()) << "made when skinning goes on";
    EXPECT_TRUE(mesh->GetVisibilityTest());
    mesh->SetSkinning(true);
    ASSERT_TRUE(mesh->GetBoneBuffer());
    EXPECT_FALSE(mesh->GetVisibilityTest()) << "a skinned mesh skips the frustum and occluder tests";
    EXPECT_EQ(mesh->GetBoneBuffer()->GetName(), "BoneInfo");
    EXPECT_EQ(mesh->GetBoneBuffer()->GetFormat(), 0x42u);
    ASSERT_EQ(mesh->GetBoneBuffer()->GetSize(), 4u * 16);
    const BoneRecord *records = reinterpret_cast<const BoneRecord *>(mesh->GetBoneBuffer()->GetData());
    const BoneRecord expected[4] = {{{1, 0, 0}, {2, 0, 0, 0}},
                                    {{0.5f, 0.5f, 0}, {0, 1, 0, 0}},
                                    {{0.25f, 0.25f, 0.25f}, {0, 1, 2, 1}},
                                    {{0, 0, 0}, {0, 0, 0, 0}}};
    for (int v = 0; v < 4; ++v) {
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(records[v].weight[k], expected[v].weight[k]) << v << " " << k;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(records[v].bone[k], expected[v].bone[k]) << v << " " << k;
    }
    // The mesh keeps the records as the file gave them.
    EXPECT_EQ(mesh->GetBoneWeights()[0].bone[1], NO_BONE);
    EXPECT_EQ(mesh->GetBoneWeights()[0].weight[1], 0.3f);

    const std::shared_ptr<CManagedVertexBuffer> buffer = mesh->GetBoneBuffer();
    mesh->SetSkinning(true);
    EXPECT_EQ(mesh->GetBoneBuffer(), buffer) << "made once";
    mesh->SetSkinning(false);
    EXPECT_FALSE(mesh->IsSkinningOn());
    EXPECT_FALSE(scene.Find("Skinned")->IsSkinning());
}

TEST_F(SkinningTest, BonesResolveToOffsetsFromTheBindPose) {
    ScenePack::Scene record;
    BuildSkinnedMesh(record);
    SetMatrix(record.mutable_geomobject(2)->mutable_object()->mutable_matrixframe(0)->mutable_matrix(),
              Multiply(RotationZ(0.3f), Translation(0, 0, 1)));
    MeshScene &scene = Load(record);
    GeomObject *strip = scene.Find("Strip");
    Mesh *mesh = strip->GetMesh(0);
    ASSERT_EQ(mesh->GetBoneCount(), 2u);
    EXPECT_EQ(mesh->GetBone(1).name, "Tip");
    EXPECT_EQ(mesh->GetBoneIndex(1), 1);
    mesh->ResolveBones();
    ASSERT_TRUE(mesh->AreBonesResolved());
    ASSERT_EQ(mesh->GetBoneObjects().size(), 2u);
    EXPECT_EQ(mesh->GetBoneObjects()[0], scene.Find("Root"));
    EXPECT_EQ(mesh->GetBoneObjects()[1], scene.Find("Tip"));

    const D3DXMATRIX owner = GetBindPoseMatrix(strip);
    EXPECT_TRUE(MatrixNear(D3DXMATRIX(Multiply(RotationZ(0.3f), Translation(0, 0, 1)).data()), owner));
    const D3DXMATRIX tipPose = GetBindPoseMatrix(scene.Find("Tip"));
    EXPECT_TRUE(MatrixNear(D3DXMATRIX(Translation(2, 0, 0).data()), tipPose));
    D3DXMATRIX inverse, expected;
    D3DXMatrixInverse(&inverse, nullptr, &tipPose);
    D3DXMatrixMultiply(&expected, &owner, &inverse);
    EXPECT_TRUE(MatrixNear(expected, mesh->GetBoneOffsets()[1]));

    // Renaming or suffixing a bone needs the objects found again.
    mesh->RenameBone("Tip", "Tip");
    EXPECT_FALSE(mesh->AreBonesResolved());
    mesh->AppendBoneNameSuffix("_x");
    EXPECT_EQ(mesh->GetBone(0).name, "Root_x");
    LogSince log;
    mesh->ResolveBones();
    EXPECT_EQ(mesh->GetBoneObjects()[0], nullptr);
    EXPECT_EQ(log.CountLines("ERROR: Object Strip: bone Root_x not found; its vertices stay in the bind pose"), 1)
        << log.Text();
    mesh->RenameBone("Root_x", "Root");
    mesh->ResolveBones();
    EXPECT_EQ(mesh->GetBoneObjects()[0], scene.Find("Root"));
}

TEST_F(SkinningTest, PaletteAtTheBindPoseIsTheOwnersPose) {
    ScenePack::Scene record;
    BuildSkinnedMesh(record);
    SetMatrix(record.mutable_geomobject(0)->mutable_object()->mutable_matrixframe(0)->mutable_matrix(),
              Translation(1, 2, 3));
    SetMatrix(record.mutable_geomobject(2)->mutable_object()->mutable_matrixframe(0)->mutable_matrix(),
              Multiply(RotationX(0.5f), Translation(0, -1, 4)));
    MeshScene &scene = Load(record);
    GeomObject *strip = scene.Find("Strip");
    Mesh *mesh = strip->GetMesh(0);
    strip->SetSkinning(true);
    Technique *technique = mesh->GetMaterial()->GetTechnique();
    ASSERT_NE(technique, nullptr);
    technique->GetVariable("BoneMatrices")->SetArrayCapacity(16);

    EXPECT_EQ(mesh->BindBones(m_host.Device(), 1), 2u);
    const D3DXMATRIX owner = GetBindPoseMatrix(strip);
    ASSERT_EQ(mesh->GetBonePalette().size(), 6u);
    for (size_t bone = 0; bone < 2; ++bone)
        for (int column = 0; column < 3; ++column) {
            const D3DXVECTOR4 &row = mesh->GetBonePalette()[3 * bone + size_t(column)];
            EXPECT_NEAR(row.x, owner(0, column), 1e-5f);
            EXPECT_NEAR(row.y, owner(1, column), 1e-5f);
            EXPECT_NEAR(row.z, owner(2, column), 1e-5f);
            EXPECT_NEAR(row.w, owner(3, column), 1e-5f);
        }
    const EffectVariablePtr &variable = technique->GetVariable("BoneMatrices");
    EXPECT_EQ(variable->GetType(), TVVectorArray);
    EXPECT_EQ(variable->GetVectorArrayCount(), 6u);
    EXPECT_EQ(variable->GetVectorArray(), reinterpret_cast<const float *>(mesh->GetBonePalette().data()));
}

TEST_F(SkinningTest, PaletteBeyondTheVariablesCapacityIsCut) {
    MeshScene &scene = Load("skinned_mesh");
    GeomObject *strip = scene.Find("Strip");
    Mesh *mesh = strip->GetMesh(0);
    strip->SetSkinning(true);
    Technique *technique = mesh->GetMaterial()->GetTechnique();
    ASSERT_NE(technique, nullptr);
    technique->GetVariable("BoneMatrices")->SetArrayCapacity(4);
    LogSince log;
    mesh->BindBones(m_host.Device(), 1);
    EXPECT_EQ(technique->GetVariable("BoneMatrices")->GetVectorArrayCount(), 4u);
    EXPECT_EQ(log.CountLines("Error: constant float4 vector array too big (6 > 4)"), 1) << log.Text();
}

TEST_F(SkinningTest, AnotherMaterialLooksTheVariableUpInItsTechnique) {
    ScenePack::Scene record;
    BuildSkinnedMesh(record);
    AddMaterial(record, "Other", 0.5f, 0.5f, 0.5f);
    MeshScene &scene = Load(record);
    Mesh *mesh = scene.Find("Strip")->GetMesh(0);
    mesh->SetSkinning(true);
    mesh->BindBones(m_host.Device(), 1);
    Material *other = scene.Get().FindMaterial("Other");
    mesh->SetMaterial(other);
    mesh->BindBones(m_host.Device(), 1);
    ASSERT_NE(other->GetTechnique(), nullptr);
    const EffectVariablePtr &variable = other->GetTechnique()->GetVariable("BoneMatrices");
    EXPECT_EQ(variable->GetVectorArray(), reinterpret_cast<const float *>(mesh->GetBonePalette().data()));

    // The variable lets go of the palette when the mesh goes.
    scene.Find("Strip")->RemoveMesh(mesh);
    EXPECT_EQ(variable->GetVectorArray(), nullptr);
}

TEST_F(SkinningTest, MissingBoneObjectKeepsItsVerticesInTheBindPose) {
    ScenePack::Scene record;
    BuildSkinnedMesh(record);
    record.mutable_geomobject(2)->mutable_meshframe(0)->mutable_mesh(0)->mutable_bone(1)->set_name("Gone");
    LogSince log;
    MeshScene &scene = Load(record);
    GeomObject *strip = scene.Find("Strip");
    Mesh *mesh = strip->GetMesh(0);
    strip->SetSkinning(true);
    mesh->GetMaterial()->GetTechnique()->GetVariable("BoneMatrices")->SetArrayCapacity(16);
    mesh->BindBones(m_host.Device(), 1);
    EXPECT_EQ(log.CountLines("ERROR: Object Strip: bone Gone not found"), 1) << log.Text();
    const D3DXMATRIX owner = GetBindPoseMatrix(strip);
    const D3DXVECTOR4 &row = mesh->GetBonePalette()[3];
    EXPECT_NEAR(row.x, owner._11, 1e-6f);
    EXPECT_NEAR(row.w, owner._41, 1e-6f);
    // Drawing it is safe too.
    ASSERT_TRUE(m_host.RunFrames(1, [&](int) { strip->RenderPart(m_host.Device(), 0); }));
}
