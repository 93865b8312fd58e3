// Lights from scene records and the scene light list's slot assignment. What
// reaches Wine's device is in LightDeviceTests.cpp.

#include "Engine/Light.h"
#include "Engine/RenderStateManager.h"
#include "SceneTestSupport.h"

#include <memory>
#include <vector>

using namespace SceneFixtures;

namespace {

const float kQuarterTurn = 1.5707964f;

std::unique_ptr<Light> MakeLight(const std::string &name, ScenePack::Light::Type type,
                                 const MatrixValues &local = Identity()) {
    // The scene and the record in it are gone once this returns, so these lights must not depend
    // on the record after construction.
    ScenePack::Scene scene;
    return std::unique_ptr<Light>(new Light(*AddLight(scene, name, type, local)));
}

// Lights under a root, enabled as given, in one list.
struct LightRig {
    // Light i sits at X = i, which lets a test recognise it by position. Lights are added without
    // renumbering, so device indices stay as they were until the test itself calls Renumber or
    // Update.
    explicit LightRig(const std::vector<bool> &enabled) : root("Root") {
        for (size_t i = 0; i < enabled.size(); ++i) {
            lights.push_back(MakeLight("Light" + std::to_string(i), ScenePack::Light::POINT,
                                       Translation(float(i), 0, 0)));
            if (enabled[i])
                lights.back()->Enable();
            root.AddChild(lights.back().get());
            list.Add(lights.back().get(), false);
        }
        // World matrices are needed before the list is updated, because device positions come from
        // them. This reaches only the lights enabled above.
        root.UpdateTree();
    }
    // Members are destroyed in reverse order: the list goes before the lights it points to, and
    // the lights go while their parent still exists.
    Object root;
    std::vector<std::unique_ptr<Light>> lights;
    SceneLightList list;
};

} // namespace

TEST(LightRecord, PointSpotAndDirectional) {
    ScenePack::Scene scene;
    BuildFixture("lights", scene);
    Light lamp(scene.light(0)), spot(scene.light(1)), sun(scene.light(2));

    EXPECT_EQ(OBJECT_TYPE_LIGHT, lamp.GetType());
    // A light built from a record starts disabled, with device index 0 and not -1, so an index of
    // 0 alone does not mean that the light holds a slot.
    EXPECT_FALSE(lamp.IsEnabled());
    EXPECT_EQ(0, lamp.GetDeviceIndex());
    const D3DLIGHT9 &point = lamp.GetDeviceLight();
    EXPECT_EQ(D3DLIGHT_POINT, point.Type);
    EXPECT_EQ(100.0f, point.Range);
    EXPECT_EQ(1.0f, point.Attenuation0);
    EXPECT_FLOAT_EQ(0.1f, point.Attenuation1);
    // The record's range fills both the device range and the shader range; from then on the two
    // are set separately.
    EXPECT_EQ(100.0f, lamp.GetShaderRange());
    EXPECT_EQ(0.0f, lamp.GetShaderAttenuationSmooth());
    EXPECT_EQ(0.0f, point.Theta);

    const D3DLIGHT9 &cone = spot.GetDeviceLight();
    EXPECT_EQ(D3DLIGHT_SPOT, cone.Type);
    EXPECT_EQ(1.0f, cone.Falloff);
    EXPECT_EQ(0.5f, cone.Theta);
    EXPECT_EQ(1.0f, cone.Phi);
    EXPECT_EQ(100.0f, cone.Range);
    EXPECT_EQ(0.5f, cone.Diffuse.g);
    EXPECT_EQ(0.25f, cone.Diffuse.b);

    const D3DLIGHT9 &parallel = sun.GetDeviceLight();
    EXPECT_EQ(D3DLIGHT_DIRECTIONAL, parallel.Type);
    // A directional light has no distance, so its ranges and its constant attenuation stay 0.
    EXPECT_EQ(0.0f, sun.GetShaderRange());
    EXPECT_EQ(0.0f, parallel.Range);
    EXPECT_EQ(0.0f, parallel.Attenuation0);
    EXPECT_FLOAT_EQ(0.2f, parallel.Ambient.b);
    EXPECT_EQ(1.0f, parallel.Specular.a);
}

TEST(LightRecord, ExcludedObjectsCompareExactly) {
    ScenePack::Scene scene;
    BuildFixture("lights", scene);
    // Added before the light is built, since the constructor reads the list. One name is a prefix
    // of the other, and the lookups below also vary case and trailing space, so only a comparison
    // of whole strings passes.
    scene.mutable_light(0)->add_excludedobject("Statue2");
    Light lamp(scene.light(0));
    EXPECT_EQ((std::vector<std::string>{"Statue", "Statue2"}), lamp.GetExcludedObjects());
    EXPECT_TRUE(lamp.IsExcluded("Statue"));
    EXPECT_FALSE(lamp.IsExcluded("statue"));
    EXPECT_FALSE(lamp.IsExcluded("Statue "));
    EXPECT_FALSE(lamp.IsExcluded("Ground"));
}

TEST(LightRecord, PositionAndDirectionFollowTheNode) {
    Object root("Root");
    // Local Z turned to world -Y: the light shines along +Y.
    std::unique_ptr<Light> light =
        MakeLight("Turned", ScenePack::Light::SPOT,
                  Multiply(RotationX(kQuarterTurn), Translation(1, 2, 3)));
    root.AddChild(light.get());
    root.UpdateTree();
    // Disabled lights are not updated.
    EXPECT_TRUE(MatricesNear(Identity(), *light->GetWorldMatrix()));
    // The node's local matrix has both a turn and a translation, so an identity world matrix and a
    // direction without Y show that the update passed it by.
    EXPECT_EQ(0.0f, light->GetDirection().y);

    light->Enable();
    root.UpdateTree();
    // The direction is the world Z axis negated. It is compared with a tolerance because the
    // cosine of a float quarter turn is not exactly 0; the position is a plain translation and
    // compares exactly.
    const D3DVECTOR direction = light->GetDirection();
    EXPECT_NEAR(0.0f, direction.x, 1e-6f);
    EXPECT_NEAR(1.0f, direction.y, 1e-6f);
    EXPECT_NEAR(0.0f, direction.z, 1e-6f);
    const D3DVECTOR &position = light->GetDeviceLight().Position;
    EXPECT_EQ(1.0f, position.x);
    EXPECT_EQ(2.0f, position.y);
    EXPECT_EQ(3.0f, position.z);
}

TEST(LightRecord, SettersTouchOnlyTheirValues) {
    std::unique_ptr<Light> light = MakeLight("Lamp", ScenePack::Light::POINT);
    light->SetRange(7);
    EXPECT_EQ(7.0f, light->GetDeviceLight().Range);
    // The shader range keeps the record's 100 when the device range changes, and the reverse holds
    // below.
    EXPECT_EQ(100.0f, light->GetShaderRange());
    light->SetShaderRange(3);
    EXPECT_EQ(7.0f, light->GetDeviceLight().Range);
    EXPECT_EQ(3.0f, light->GetShaderRange());
    light->SetAttenuation(0.5f, 0.25f, 0.125f);
    EXPECT_EQ(0.125f, light->GetDeviceLight().Attenuation2);
    light->SetDiffuse(0.1f, 0.2f, 0.3f);
    // The three-component setter leaves alpha at 1, while the setter that takes a D3DCOLORVALUE
    // replaces alpha as well.
    EXPECT_EQ(1.0f, light->GetDeviceLight().Diffuse.a);
    EXPECT_EQ(0.2f, light->GetDeviceLight().Diffuse.g);
    light->SetSpecular(D3DCOLORVALUE{0.5f, 0.5f, 0.5f, 0.5f});
    EXPECT_EQ(0.5f, light->GetDeviceLight().Specular.a);
    light->SetShaderAttenuationSmooth(0.75f);
    EXPECT_EQ(0.75f, light->GetShaderAttenuationSmooth());
}

// Enabled lights are numbered in list order without gaps, and disabled ones get -1, so the third
// light becomes 1.
TEST(SceneLightList, RenumberSkipsDisabledLights) {
    LightRig rig({true, false, true});
    rig.list.Renumber();
    EXPECT_EQ(0, rig.lights[0]->GetDeviceIndex());
    EXPECT_EQ(-1, rig.lights[1]->GetDeviceIndex());
    EXPECT_EQ(1, rig.lights[2]->GetDeviceIndex());
    // Renumber has no limit of eight.
    LightRig many(std::vector<bool>(10, true));
    many.list.Renumber();
    EXPECT_EQ(9, many.lights[9]->GetDeviceIndex());
}

TEST(SceneLightList, AddRenumbersWhenAsked) {
    SceneLightList list;
    std::unique_ptr<Light> a = MakeLight("A", ScenePack::Light::POINT);
    std::unique_ptr<Light> b = MakeLight("B", ScenePack::Light::POINT);
    a->Disable();
    b->Enable();
    list.Add(a.get(), false);
    // Without a request to renumber, even a disabled light keeps the 0 it was built with. The next
    // Add asks for it, and the whole list is numbered again, not just the new light.
    EXPECT_EQ(0, a->GetDeviceIndex());
    list.Add(b.get(), true);
    EXPECT_EQ(-1, a->GetDeviceIndex());
    EXPECT_EQ(0, b->GetDeviceIndex());
    EXPECT_EQ((std::vector<Light *>{a.get(), b.get()}), list.GetLights());
}

TEST(SceneLightList, AddsInABatchAreRenumberedOnceAtItsEnd) {
    SceneLightList list;
    std::unique_ptr<Light> a = MakeLight("A", ScenePack::Light::POINT);
    std::unique_ptr<Light> b = MakeLight("B", ScenePack::Light::POINT);
    std::unique_ptr<Light> c = MakeLight("C", ScenePack::Light::POINT);
    a->Disable();
    b->Enable();
    c->Enable();
    // Numbering three lights cannot produce 7, so a 7 that is still there shows that no
    // renumbering has happened yet.
    b->SetDeviceIndex(7);
    c->SetDeviceIndex(7);
    list.Add(a.get(), false);
    {
        SceneLightList::AddBatch outer(list);
        list.Add(b.get(), true);
        {
            // Batches nest: the end of the inner one leaves the request pending, and the numbers
            // are given when the outermost one ends.
            SceneLightList::AddBatch inner(list);
            list.Add(c.get(), true);
        }
        // Not yet: the outer batch still lives.
        EXPECT_EQ(0, a->GetDeviceIndex());
        EXPECT_EQ(7, b->GetDeviceIndex());
        EXPECT_EQ(7, c->GetDeviceIndex());
    }
    EXPECT_EQ(-1, a->GetDeviceIndex());
    EXPECT_EQ(0, b->GetDeviceIndex());
    EXPECT_EQ(1, c->GetDeviceIndex());
    EXPECT_EQ((std::vector<Light *>{a.get(), b.get(), c.get()}), list.GetLights());

    // A batch in which nothing asked for numbers renumbers nothing.
    b->SetDeviceIndex(5);
    {
        SceneLightList::AddBatch unasked(list);
        // Removing and adding back moves the first light to the end. A renumbering would now give
        // `b` index 0, so the 5 shows that none took place.
        list.Remove(a.get());
        list.Add(a.get(), false);
    }
    EXPECT_EQ(5, b->GetDeviceIndex());
}

TEST(SceneLightList, UpdateFillsAtMostEightSlotsInListOrder) {
    // Ten of the eleven lights are enabled, two more than there are slots. The indices 42 and -1
    // mark those last two, which Renumber would have numbered 8 and 9.
    LightRig rig({true, false, true, true, true, true, true, true, true, true, true});
    rig.lights[9]->SetDeviceIndex(42);
    rig.lights[10]->SetDeviceIndex(-1);
    rig.list.Update();
    ASSERT_EQ(8, rig.list.GetActiveLightCount());
    // Maps each slot to its light: light 1 is disabled, so from slot 1 on the light's number is
    // one higher than the slot.
    const int expected[] = {0, 2, 3, 4, 5, 6, 7, 8};
    for (int slot = 0; slot < 8; ++slot) {
        EXPECT_EQ(rig.lights[size_t(expected[slot])].get(), rig.list.GetActiveLight(slot));
        EXPECT_EQ(slot, rig.list.GetActiveLight(slot)->GetDeviceIndex());
    }
    // Slots outside the active range give a null pointer, on either side.
    EXPECT_EQ(nullptr, rig.list.GetActiveLight(8));
    EXPECT_EQ(nullptr, rig.list.GetActiveLight(-1));
    // Lights beyond the eighth keep the index they had.
    EXPECT_EQ(42, rig.lights[9]->GetDeviceIndex());
    EXPECT_EQ(-1, rig.lights[10]->GetDeviceIndex());
    // Update also makes this list the one that the render state manager holds.
    EXPECT_EQ(&rig.list, RenderStateManager::Instance()->GetLightList());
    // Each active light's device position is its world position.
    EXPECT_EQ(3.0f, rig.lights[3]->GetDeviceLight().Position.x);
}

TEST(SceneLightList, NoEnabledLightLeavesNoActiveLight) {
    LightRig rig({false, false});
    rig.list.Update();
    EXPECT_EQ(0, rig.list.GetActiveLightCount());
    // With a count of 0 even slot 0 has to read as null.
    EXPECT_EQ(nullptr, rig.list.GetActiveLight(0));
}

TEST(SceneLightList, DeviceSlotOnlyForIndicesZeroToSeven) {
    // Switching a light without a slot must not reach the manager at all.
    for (int32_t index : {-1, 8, 9, 1000, -2147483647 - 1}) {
        SCOPED_TRACE(index);
        std::unique_ptr<Light> light = MakeLight("Lamp", ScenePack::Light::POINT);
        // The light is enabled, so its index alone decides whether it has a slot.
        light->Enable();
        light->SetDeviceIndex(index);
        EXPECT_FALSE(light->HasDeviceSlot());
        // The watch starts after the setup, so it sees only what the two switching calls log.
        LogWatch log;
        light->SetDeviceLightEnable(true);
        light->SetDeviceLightEnable(false);
        EXPECT_EQ(0, log.Count("refused"));
    }
    std::unique_ptr<Light> light = MakeLight("Lamp", ScenePack::Light::POINT);
    // The accepted end of the range: all eight indices from 0 to 7 count as slots, next to the -1
    // and 8 refused above.
    for (int32_t index = 0; index < 8; ++index) {
        light->SetDeviceIndex(index);
        EXPECT_TRUE(light->HasDeviceSlot());
    }
}
