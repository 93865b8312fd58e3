// The object picker on the demo scene "Night", loaded from its files through
// the scene loader and drawn once with its own camera: a click on an object
// picks it, repeated clicks step through what lies behind it along the ray in
// the order a brute-force ray test gives, and the information display
// describes what was picked.

#include "Engine/Camera.h"
#include "Engine/DebugInfo.h"
#include "Engine/EffectManager.h"
#include "Engine/GeomObject.h"
#include "Engine/Mesh.h"
#include "Engine/ObjectInformation.h"
#include "Engine/RenderStateManager.h"
#include "Engine/Scene.h"
#include "CameraTestSupport.h"
#include "EngineTestHost.h"
#include "MaterialTestSupport.h"
#include "foundation/Log.h"
#include "foundation/Storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

const int kWidth = 320;
const int kHeight = 240;

class NightPickerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_host.IsReady()) << m_host.Error();
        EffectManager::DestroyInstance();
        EffectManager::GetInstance(Storage::GetMainStorage())->SetMaterialSetName("Night");
        m_manager = CObjectInformationManager::GetInstance();
        m_manager->SetPickedObject(nullptr);
        m_scene.reset(new Scene());
        m_scene->Load("Night.scn");
        ASSERT_FALSE(m_scene->GetObjects().empty()) << "Night.scn did not load";
        ASSERT_NE(nullptr, m_scene->GetCurrentCamera());
        // One frame with the scene's camera: the transforms the picker reads
        // and the meshes' frustum marks are those of that frame.
        ASSERT_TRUE(m_host.RunFrames(1, [&](int) { m_scene->Render(); }));
        m_manager->SetCamera(m_scene->GetCurrentCamera());
    }
    void TearDown() override {
        if (m_manager)
            m_manager->SetPickedObject(nullptr);
        m_scene.reset();
        EffectManager::DestroyInstance();
    }

    GeomObject *Find(const std::string &name) const {
        return static_cast<GeomObject *>(m_scene->FindObject(name, OBJECT_TYPE_GEOMETRY));
    }
    std::string PickedName() const {
        GeomObject *picked = m_manager->GetPickedObject();
        return picked ? picked->GetName() : "nothing";
    }
    void Click(int x, int y) { m_manager->PickObjects(0, x, y); }

    // Where the centre of the object's world box lands on the back buffer.
    POINT ScreenPoint(const GeomObject &object) const {
        D3DXVECTOR3 low, high;
        object.GetWorldBoundsMin(&low, false);
        object.GetWorldBoundsMax(&high, false);
        const D3DXVECTOR3 centre = (low + high) * 0.5f;
        const D3DXVECTOR3 screen = Project(centre);
        return POINT{LONG(screen.x), LONG(screen.y)};
    }
    D3DXVECTOR3 Project(const D3DXVECTOR3 &point) const {
        RenderStateManager *states = RenderStateManager::Instance();
        const D3DVIEWPORT9 viewport = {0, 0, kWidth, kHeight, 0, 1};
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        D3DXVECTOR3 screen;
        D3DXVec3Project(&screen, &point, &viewport, states->GetTransform(D3DTS_PROJECTION),
                        states->GetTransform(D3DTS_VIEW), &identity);
        return screen;
    }

    // The scene's geometry objects that the ray from the camera through the
    // pixel meets in front of the camera, nearest first (equal distances in
    // the picker's registration order), each with its nearest hit.
    std::vector<std::string> BruteForceOrder(int x, int y) const {
        RenderStateManager *states = RenderStateManager::Instance();
        const D3DVIEWPORT9 viewport = {0, 0, kWidth, kHeight, 0, 1};
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        D3DXVECTOR3 nearPoint, farPoint;
        const D3DXVECTOR3 nearScreen(float(x), float(y), 0), farScreen(float(x), float(y), 1);
        D3DXVec3Unproject(&nearPoint, &nearScreen, &viewport, states->GetTransform(D3DTS_PROJECTION),
                          states->GetTransform(D3DTS_VIEW), &identity);
        D3DXVec3Unproject(&farPoint, &farScreen, &viewport, states->GetTransform(D3DTS_PROJECTION),
                          states->GetTransform(D3DTS_VIEW), &identity);
        const D3DXVECTOR3 eye = *m_scene->GetCurrentCamera()->GetPosition();
        const D3DXVECTOR3 direction = farPoint - nearPoint;

        const std::vector<CObjectInformation *> &registered = m_manager->GetInformation();
        std::vector<std::pair<std::pair<float, size_t>, std::string>> hits;
        for (const auto &entry : m_scene->GetObjects()) {
            if (entry.second->GetType() != OBJECT_TYPE_GEOMETRY)
                continue;
            GeomObject *object = static_cast<GeomObject *>(entry.second);
            D3DXVECTOR3 hit;
            if (!object->enabled || !object->IntersectWorldRay(&hit, &eye, &direction))
                continue;
            const D3DXVECTOR3 toHit = hit - eye;
            if (D3DXVec3Dot(&toHit, &direction) <= 0)
                continue;
            const size_t index = size_t(std::find(registered.begin(), registered.end(),
                                                  static_cast<CObjectInformation *>(object)) -
                                        registered.begin());
            hits.push_back({{D3DXVec3Length(&toHit), index}, object->GetName()});
        }
        std::sort(hits.begin(), hits.end());
        std::vector<std::string> names;
        for (const auto &hit : hits)
            names.push_back(hit.second);
        return names;
    }

    // The names picked by `count` clicks at one point.
    std::vector<std::string> ClickRound(const POINT &point, size_t count) {
        std::vector<std::string> picked;
        for (size_t i = 0; i < count; ++i) {
            Click(point.x, point.y);
            picked.push_back(PickedName());
        }
        return picked;
    }

    ScratchFolder m_folder;
    EngineTestHost m_host{kWidth, kHeight};
    MountedFolder m_night{SourcePath("engine/data/Scenes/Night")};
    MountedFolder m_effects{SourcePath("engine/data/Effects")};
    MountedFolder m_textures{SourcePath("engine/data/Textures")};
    CObjectInformationManager *m_manager = nullptr;
    std::unique_ptr<Scene> m_scene;
};

} // namespace

// Clicks at the centre of an object on the screen: the nearest object there
// first, then each one farther along the ray and round again, as a ray test
// of every object finds them. The shed stands behind a hill and its occluder.
TEST_F(NightPickerTest, ClicksStepThroughWhatLiesBehind) {
    const struct Case {
        const char *target;
        std::vector<std::string> hits;
    } cases[] = {
        {"Signpost", {"Signpost", "Lake", "Ground"}},
        {"Shed", {"Hill02", "HillOccluder", "Shed", "StarField"}},
        {"Cabin", {"Cabin", "Hill03", "Hill02", "HillOccluder", "StarField"}},
        {"Rock01", {"Rock01", "Ground"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        GeomObject *target = Find(c.target);
        ASSERT_NE(nullptr, target);
        const POINT point = ScreenPoint(*target);
        ASSERT_TRUE(point.x >= 0 && point.x < kWidth && point.y >= 0 && point.y < kHeight)
            << point.x << ", " << point.y;
        const std::vector<std::string> expected = BruteForceOrder(point.x, point.y);
        EXPECT_EQ(c.hits, expected);

        // Twice round, then once more onto the first.
        std::vector<std::string> twice = expected;
        twice.insert(twice.end(), expected.begin(), expected.end());
        twice.push_back(expected.front());
        EXPECT_EQ(twice, ClickRound(point, twice.size()));
        // Only the picked object carries the debug flags.
        GeomObject *picked = m_manager->GetPickedObject();
        ASSERT_NE(nullptr, picked);
        for (const std::string &name : expected)
            EXPECT_EQ(Find(name) == picked ? GeomObject::DEBUG_ALL : 0u,
                      Find(name)->GetDebugFlags() & GeomObject::DEBUG_ALL)
                << name;
        m_manager->SetPickedObject(nullptr);
    }
}

// A click elsewhere starts again from the nearest object there.
TEST_F(NightPickerTest, AClickElsewherePicksTheNearestThere) {
    const POINT signpost = ScreenPoint(*Find("Signpost"));
    const POINT cabin = ScreenPoint(*Find("Cabin"));
    Click(signpost.x, signpost.y);
    Click(signpost.x, signpost.y);
    ASSERT_EQ("Lake", PickedName());
    Click(cabin.x, cabin.y);
    EXPECT_EQ("Cabin", PickedName());
    EXPECT_EQ(0u, Find("Lake")->GetDebugFlags() & GeomObject::DEBUG_ALL);
    Click(signpost.x, signpost.y);
    EXPECT_EQ("Signpost", PickedName());
}

// The information display of objects picked in the demo scene.
TEST_F(NightPickerTest, TheInformationDescribesThePickedObject) {
    const POINT signpost = ScreenPoint(*Find("Signpost"));
    Click(signpost.x, signpost.y);
    GeomObject *picked = m_manager->GetPickedObject();
    ASSERT_NE(nullptr, picked);
    CDebugInfo::Instance()->Clear();
    m_manager->DrawInformation();
    const std::vector<std::string> lines = CDebugInfo::Instance()->GetPrintfLines();
    ASSERT_EQ(11u, lines.size());
    const D3DXVECTOR3 position = *static_cast<CObjectInformation *>(picked)->GetPosition();
    const D3DXVECTOR3 offset = position - *m_scene->GetCurrentCamera()->GetPosition();
    EXPECT_EQ("Object: Signpost", lines[0]);
    EXPECT_EQ(FormatString("Position: %f, %f, %f", position.x, position.y, position.z), lines[1]);
    EXPECT_EQ(FormatString("Distance from camera: %f", D3DXVec3Length(&offset)), lines[3]);
    EXPECT_EQ("Parent: SceneRoot", lines[4]);
    EXPECT_EQ("Visible: true", lines[5]);
    const Mesh &mesh = *picked->GetMesh(0);
    EXPECT_EQ(FormatString("Mesh 0: [faces: %u   vertices: %u   material: Signpost   maps: ", mesh.GetTriangleCount(),
                           unsigned(mesh.GetVertexCount())),
              lines[6].substr(0, lines[6].find("maps: ") + 6));
    EXPECT_EQ(0u, lines[8].find("   format: S: POSITION NORMAL ")) << lines[8];
    EXPECT_EQ(0u, lines[9].find("   material props: (D 0.90 0.80 0.60 ")) << lines[9];

    // The banner carries bone weights; with skinning on, its format line
    // names the bone stream.
    GeomObject *bannerObject = Find("Banner");
    ASSERT_NE(nullptr, bannerObject);
    bannerObject->SetSkinning(true);
    m_manager->SetPickedObject(bannerObject);
    CDebugInfo::Instance()->Clear();
    m_manager->DrawInformation();
    const std::vector<std::string> banner = CDebugInfo::Instance()->GetPrintfLines();
    ASSERT_GE(banner.size(), 9u);
    EXPECT_EQ("Object: Banner", banner[0]);
    EXPECT_NE(std::string::npos, banner[8].find(" S: TEXCOORD0(3) BLENDINDICES ")) << banner[8];
}

// The second action switches the picked object's drawing off and on: the
// pixel under the signpost shows what lies behind it, then the signpost again.
TEST_F(NightPickerTest, ToggleHidesAndShowsThePickedObject) {
    const POINT point = ScreenPoint(*Find("Signpost"));
    const auto drawn = [&]() {
        EXPECT_TRUE(m_host.RunFrames(1, [&](int) { m_scene->Render(); }));
        return m_host.ReadPixel(point.x, point.y);
    };
    const D3DCOLOR shown = drawn();
    Click(point.x, point.y);
    ASSERT_EQ("Signpost", PickedName());
    m_manager->PickObjects(1, point.x, point.y);
    EXPECT_FALSE(Find("Signpost")->IsVisible());
    const D3DCOLOR hidden = drawn();
    EXPECT_FALSE(PixelNear(shown, hidden)) << std::hex << shown << " " << hidden;
    m_manager->PickObjects(1, point.x, point.y);
    EXPECT_TRUE(Find("Signpost")->IsVisible());
    EXPECT_TRUE(PixelNear(shown, drawn())) << std::hex << shown;
}
