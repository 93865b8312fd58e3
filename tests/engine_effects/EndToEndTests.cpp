// The engine's own effect files, found through the main storage, evaluated,
// built and drawn on Wine's device: the colour read back is the one the chosen
// technique's shaders give.

#include <gtest/gtest.h>

#include "EngineTestHost.h"
#include "Engine/EffectManager.h"
#include "Engine/RenderStateManager.h"
#include "foundation/Storage.h"

namespace {

struct MeshVertex {
    float x, y, z;
    float nx, ny, nz;
    float u, v;
};

// A quad over the whole viewport, in clip space.
const MeshVertex QUAD[] = {
    {-1, -1, 0.5f, 0, 0, 1, 0, 1},
    {-1, 1, 0.5f, 0, 0, 1, 0, 0},
    {1, -1, 0.5f, 0, 0, 1, 1, 1},
    {1, 1, 0.5f, 0, 0, 1, 1, 0},
};

class EffectFilesTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_host.IsReady()) << m_host.Error();
        m_effects.SetBasePath(VELORAN_EFFECTS_DIR);
        Storage::GetMainStorage()->Mount(&m_effects, false);
        EffectManager::DestroyInstance();
        m_manager = EffectManager::GetInstance(Storage::GetMainStorage());
    }
    void TearDown() override {
        EffectManager::DestroyInstance();
        Storage::GetMainStorage()->Unmount(&m_effects);
    }

    // Evaluates the material's copy of a meta effect with its values and builds it.
    void Build(Effect &effect, const LuaVariableMap &variables) {
        SetCurrentMetaEffectName(effect.GetFileName());
        const LuaNameSet missing = effect.GetMetaText().Update(variables);
        EXPECT_TRUE(missing.empty()) << *missing.begin();
        effect.Build();
    }

    // Draws the quad with every pass of the technique; the colour at the centre.
    D3DCOLOR Draw(Technique &technique) {
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        technique.SetMatrix("WorldViewProjectionMatrix", identity);
        RenderStateManager *manager = RenderStateManager::Instance();
        m_host.RunFrames(1, [&](int) {
            manager->PushStates();
            for (int i = 0; i < technique.GetPassCount(); ++i) {
                technique.ApplyPass(i);
                manager->GetDevice()->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, QUAD, sizeof(MeshVertex));
            }
            manager->PopStates();
        });
        return m_host.ReadPixel(32, 32);
    }

    EngineTestHost m_host;
    Storage::CDiskStorage m_effects;
    EffectManager *m_manager = nullptr;
};

} // namespace

TEST_F(EffectFilesTest, LuaChunkChoosesTheTechniqueThatDraws) {
    const std::shared_ptr<Effect> basic = m_manager->FindEffect({}, "Basic.*");
    ASSERT_TRUE(basic);
    EXPECT_TRUE(basic->IsMeta());
    EXPECT_EQ("Basic", basic->GetName());

    const struct {
        int32_t dimmed;
        const char *technique;
        D3DCOLOR color;
    } cases[] = {
        {0, "Bright", D3DCOLOR_XRGB(0, 204, 102)},
        {1, "Dim", D3DCOLOR_XRGB(0, 102, 51)},
    };
    for (const auto &c : cases) {
        Effect material = *basic;
        int32_t dimmed = c.dimmed;
        Build(material, {{"Dimmed", &dimmed}});
        Technique &technique = material.FindValidTechnique();
        EXPECT_EQ(c.technique, technique.GetName());
        ASSERT_EQ(1, technique.GetPassCount());
        technique.SetVector("MaterialDiffuse", D3DXVECTOR4(0, 0.8f, 0.4f, 1));
        const D3DCOLOR pixel = Draw(technique);
        EXPECT_TRUE(PixelNear(pixel, c.color)) << std::hex << pixel << " for " << c.technique;
    }
    // The manager's template stays as loaded.
    EXPECT_FALSE(basic->IsBuilt());
    EXPECT_EQ(0, basic->GetTechniqueCount());
}

TEST_F(EffectFilesTest, DiffuseMapEffectSamplesItsTexture) {
    EXPECT_FALSE(m_manager->FindEffect({"Diffuse"}, "Basic"));
    const std::shared_ptr<Effect> diffuse = m_manager->FindEffect({"Diffuse"}, "Basic.*");
    ASSERT_TRUE(diffuse);
    Effect material = *diffuse;
    Build(material, {});
    Technique &technique = material.FindValidTechnique();
    EXPECT_EQ("Diffuse", technique.GetName());

    Microsoft::WRL::ComPtr<IDirect3DTexture9> texture;
    ASSERT_EQ(S_OK, m_host.RealDevice()->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                                        texture.GetAddressOf(), nullptr));
    D3DLOCKED_RECT locked;
    ASSERT_EQ(S_OK, texture->LockRect(0, &locked, nullptr, 0));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            reinterpret_cast<DWORD *>(static_cast<char *>(locked.pBits) + y * locked.Pitch)[x] = 0xFFFF8000;
    texture->UnlockRect(0);
    technique.SetTexture("Diffuse", texture.Get());
    technique.SetVector("MaterialDiffuse", D3DXVECTOR4(1, 0.5f, 1, 1));
    const D3DCOLOR pixel = Draw(technique);
    EXPECT_TRUE(PixelNear(pixel, D3DCOLOR_XRGB(255, 64, 0))) << std::hex << pixel;
}
