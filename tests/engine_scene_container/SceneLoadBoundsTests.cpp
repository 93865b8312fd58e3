// What one load of a hostile scene file may cost: metadata past its bounds is
// refused with one line naming the object (or material) and the scene file,
// and the rest of the scene draws; one load writes at most a thousand lines
// and then one that counts the rest; a file past the file's bounds is refused
// with one line.

#include "Engine/Camera.h"
#include "Engine/Material.h"
#include "Engine/SceneFile.h"
#include "Engine/SceneMetadata.h"
#include "foundation/LogLineBudget.h"

#include "SceneContainerTestSupport.h"

#include <nlohmann/json.hpp>
#include <windows.h>

using namespace SceneFixtures;

namespace {

std::string NestedArrays(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

} // namespace

class SceneLoadBoundsTest : public SceneDeviceTest {
protected:
    bool CentreIsRed() const {
        const D3DCOLOR centre = m_host.ReadPixel(32, 32);
        return ((centre >> 16) & 0xFF) > 0x40 && ((centre >> 8) & 0xFF) < 0x20 && (centre & 0xFF) < 0x20;
    }
};

TEST_F(SceneLoadBoundsTest, MetadataPastItsBoundsIsRefusedWithOneLineAndTheRestDraws) {
    ScenePack::Scene record = LitQuadWithCamera();
    record.mutable_material(0)->set_metadata(NestedArrays(65));
    // The array and its zeros: one value more than a document may hold.
    std::string zeros = "[0";
    for (size_t i = 1; i < SCENE_METADATA_MAX_VALUES; ++i)
        zeros += ",0";
    record.mutable_geomobject(0)->mutable_object()->set_metadata(zeros + "]");
    record.mutable_light(0)->mutable_object()->set_metadata(std::string(SCENE_METADATA_MAX_BYTES + 1, ' '));
    record.mutable_camera(0)->mutable_object()->set_metadata("{\"kept\": true}");
    LogMark log;
    Scene &scene = LoadScene(record, "Hostile.scn");
    EXPECT_EQ(1, log.Count("Error: material Red: metadata is not valid JSON: it is nested deeper than 64 levels "
                           "(scene file Hostile.scn)\n"))
        << log.Text();
    EXPECT_EQ(1, log.Count("FAILED to parse metadata of object \"Quad\": it holds more than 16384 values (scene file "
                           "Hostile.scn)\n"));
    EXPECT_EQ(1, log.Count("FAILED to parse metadata of object \"Lamp\": it has 262145 bytes, more than 262144 (scene "
                           "file Hostile.scn)\n"));
    EXPECT_EQ(3, log.Count("\n")) << log.Text();

    GeomObject *quad = FindGeometry(scene, "Quad");
    ASSERT_NE(quad, nullptr);
    EXPECT_TRUE(quad->GetMetadata().is_null());
    EXPECT_TRUE(quad->GetMesh(0)->GetMaterial()->GetMetadata().is_null());
    EXPECT_TRUE(scene.FindLight("Lamp")->GetMetadata().is_null());
    EXPECT_EQ(true, scene.FindCamera("Eye")->GetMetadata()["kept"]);
    m_host.RunFrames(1, [&](int) { scene.Render(); });
    EXPECT_TRUE(CentreIsRed()) << std::hex << m_host.ReadPixel(32, 32);
}

TEST_F(SceneLoadBoundsTest, OneLoadWritesAThousandLinesAndThenOneThatCountsTheRest) {
    // Every node's metadata is bad: one line each, past the budget.
    const int nodes = int(LOG_LINES_PER_FILE) + 500;
    ScenePack::Scene noisy = LitQuadWithCamera();
    for (int i = 0; i < nodes; ++i)
        AddNode(noisy, "Noise" + std::to_string(i))->mutable_object()->set_metadata("{");
    LogMark log;
    Scene &scene = LoadScene(noisy, "Noisy.scn");
    EXPECT_EQ(int(LOG_LINES_PER_FILE), log.Count("\n") - 1) << log.Text().substr(0, 2000);
    EXPECT_EQ(int(LOG_LINES_PER_FILE), log.Count("FAILED to parse metadata of object \"Noise"));
    EXPECT_EQ(1, log.Count(" - 500 more lines of messages about scene file Noisy.scn were left out\n"));
    // The nodes are all there, and the scene draws.
    EXPECT_NE(scene.FindObject("Noise" + std::to_string(nodes - 1), OBJECT_TYPE_PLAIN), nullptr);
    m_host.RunFrames(1, [&](int) { scene.Render(); });
    EXPECT_TRUE(CentreIsRed()) << std::hex << m_host.ReadPixel(32, 32);

    // The next load has a budget of its own.
    ScenePack::Scene few;
    for (int i = 0; i < 3; ++i)
        AddNode(few, "Few" + std::to_string(i))->mutable_object()->set_metadata("{");
    LogMark next;
    LoadScene(few, "Few.scn");
    EXPECT_EQ(3, next.Count("FAILED to parse metadata of object \"Few"));
    EXPECT_EQ(0, next.Count("left out"));
}

TEST_F(SceneLoadBoundsTest, AFilePastTheFileBoundsIsRefusedWithOneLine) {
    // Empty material records, two bytes each: one more than a file may hold.
    std::string bytes;
    for (int i = 0; i <= SCENE_FILE_MAX_MATERIALS; ++i)
        bytes += std::string("\x12\x00", 2);
    m_folder.Write("Many.scn", bytes);
    // A file past the byte bound, its bytes never written (a sparse file).
    const std::string large = m_folder.File("Large.scn");
    HANDLE file = CreateFileA(large.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    end.QuadPart = SCENE_FILE_MAX_BYTES + 1;
    ASSERT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file));
    CloseHandle(file);

    const struct {
        const char *file;
        const char *line;
    } cases[] = {
        {"Many.scn", "FAILED to parse scene file: Many.scn (it has more than 16384 materials)\n"},
        {"Large.scn", "FAILED to parse scene file: Large.scn (it has 67108865 bytes, more than 67108864)\n"},
    };
    for (const auto &c : cases) {
        LogMark log;
        Scene &scene = NewScene();
        scene.Load(c.file);
        EXPECT_EQ(1, log.Count(c.line)) << log.Text();
        EXPECT_EQ(1, log.Count("\n")) << log.Text();
        EXPECT_EQ(0u, scene.GetMaterialCount());
        EXPECT_TRUE(scene.GetObjects().empty());
    }
}
