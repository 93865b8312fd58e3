// The names a scene file gives: a name longer than the bound is refused where
// the file is read, with one line naming the scene file and the name's start,
// and the rest of the scene loads, binds and draws; names built to collide
// under the C++ runtime's hash cost the load's name tables what ordinary names
// cost; and every line a load writes about a part it refuses names the file.

#include "Engine/Camera.h"
#include "Engine/Material.h"
#include "Engine/SceneFile.h"
#include "Engine/TexMap.h"
#include "Engine/TuningControl.h"

#include "CostTestSupport.h"
#include "SceneContainerTestSupport.h"
#include "ThreadStack.h"
#include "tests/foundation/HashCollisions.h"

#include <algorithm>
#include <functional>
#include <sstream>

using namespace SceneFixtures;

namespace {

// Reads the texture from the source tree, so a record can embed a real image under whatever name a
// case gives it.
std::string TextureBytes(const std::string &name) { return ReadWholeFile(SourcePath("engine/data/Textures/" + name)); }

// A name of `length` bytes that starts with `start`.
std::string NameOf(const std::string &start, size_t length) {
    // `length` must be at least the size of `start`, because the subtraction is unsigned and would
    // wrap. NameOf("Part", 257) is "Part" followed by 253 'x'.
    return start + std::string(length - start.size(), 'x');
}

// How a refusal line shows a long name: its first 48 bytes and "...".
std::string ShownStart(const std::string &name) { return name.substr(0, 48) + "..."; }

// The whole line expected for a part left out because of its own name. Its newline is included, so
// a match also proves that nothing follows the text. The bound is written out as 256 here and in
// the cases below, so these texts have to change together with SCENE_MAX_NAME_BYTES.
std::string LongNameLine(const std::string &kind, const std::string &name, const std::string &file) {
    return "ERROR: " + kind + " \"" + ShownStart(name) + "\" of scene file " + file + " has a name of " +
           std::to_string(name.size()) + " bytes, more than 256; it is left out\n";
}

// Splits text at its newlines and drops them, so a caller that searches the log for a whole line
// adds "\n" back. A final newline gives no empty last entry: "a\nb\n" gives two lines, and empty
// text gives none.
std::vector<std::string> LinesOf(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

class SceneNameTest : public SceneDeviceTest {
protected:
    // Reads the pixel at (32, 32) of the last frame, so a frame has to be run first. The colour is
    // ARGB with 8 bits a channel: 0xFF800000 passes with red at 0x80, while white fails on green
    // and blue. A frame in which the quad is missing, unlit or covered by something of another
    // colour fails too.
    bool CentreIsRed() const {
        const D3DCOLOR centre = m_host.ReadPixel(32, 32);
        return ((centre >> 16) & 0xFF) > 0x40 && ((centre >> 8) & 0xFF) < 0x20 && (centre & 0xFF) < 0x20;
    }
};

// The viewer loads a scene and binds its tunables under "Scene.": each light
// name goes into the paths of its parameters, which the bump redirect's
// pattern then ran over, one call deep per character. The 32-bit build's main
// thread has 1 MB of stack.
TEST_F(SceneNameTest, ALightOfAnEightThousandByteNameIsLeftOutAndTheRestBindsOnAOneMegabyteStack) {
    ScenePack::Scene record = LitQuadWithCamera();
    // Starts with "Lamp", the name of the light that LitQuadWithCamera already holds, so the
    // look-ups below also show that the two names are kept apart.
    const std::string longName = NameOf("Lamp", 8000);
    AddLight(record, longName, ScenePack::Light::POINT, Translation(0, 0, 3));
    AddMaterial(record, "Bump_Rock_Wall", 1, 1, 1);
    WriteScene("LongLight.scn", record);

    // Declared before the scene, so that on an early return from a failed ASSERT the scene bound
    // to it is still destroyed first.
    TuningControl tuning;
    // Made by hand instead of through LoadScene, because the load itself has to run inside
    // RunOnSmallStack.
    std::unique_ptr<Scene> scene(new Scene());
    LogMark log;
    const bool ended = RunOnSmallStack(
        [&] {
            // Both steps run on the small stack: the load has to refuse the name, and the binding
            // then builds its parameter paths from the lights that are left.
            scene->Load("LongLight.scn");
            scene->BindTunables(&tuning, "Scene.");
        },
        size_t(1) << 20, 60000);
    // An ASSERT, because the checks below read a scene that has to be fully loaded and bound.
    ASSERT_TRUE(ended) << "the load and the binding ran the stack out";
    EXPECT_EQ(1, log.Count(LongNameLine("light", longName, "LongLight.scn"))) << log.Text();
    EXPECT_EQ(nullptr, scene->FindLight(longName));
    ASSERT_NE(nullptr, scene->FindLight("Lamp"));
    // One light is left, the fixture's own: the refused one leaves no nameless or shortened entry
    // behind.
    EXPECT_EQ(1u, scene->GetLights().size());
    EXPECT_TRUE(tuning.Exists("Scene.Lamp.Range"));
    // The branches directly below "Scene" carry the names that went into the paths, as "Lamp" does
    // in "Scene.Lamp.Range". A long name that got in by another way than the list of lights would
    // show here.
    for (const auto &branch : tuning.GetRoot().FindBranch("Scene")->GetBranches())
        EXPECT_LE(branch.first.size(), SCENE_MAX_NAME_BYTES);
    m_host.RunFrames(1, [&](int) { scene->Render(); });
    EXPECT_TRUE(CentreIsRed()) << std::hex << m_host.ReadPixel(32, 32);
    scene.reset();
}

// Each kind of name at the bound joins the scene; one byte more and the part
// is refused with its line, and the rest draws.
TEST_F(SceneNameTest, ANameOneBytePastTheBoundIsRefusedWithItsLineAndTheRestDraws) {
    const std::string file = "Names.scn";
    struct Case {
        const char *what;
        std::function<void(ScenePack::Scene &, const std::string &)> add;
        // True when the part is in the scene under its full name. It is left null where the scene
        // offers no way to tell, so callers test it before the call: calling an empty
        // std::function throws.
        std::function<bool(Scene &, const std::string &)> joined;
        std::function<std::string(const std::string &)> refusal;   // the lines of a name past the bound
    };
    const Case cases[] = {
        {"a geometry object",
         [](ScenePack::Scene &record, const std::string &name) {
             // Moved 50 units along y, away from the lit quad whose pixel is checked after the
             // load.
             AddQuadObject(record, name, "Red", Translation(0, 50, 0));
         },
         [](Scene &scene, const std::string &name) { return scene.FindGeomObject(name) != nullptr; },
         [&](const std::string &name) { return LongNameLine("object", name, file); }},
        {"a light",
         [](ScenePack::Scene &record, const std::string &name) {
             AddLight(record, name, ScenePack::Light::DIRECTIONAL, Identity());
         },
         [](Scene &scene, const std::string &name) { return scene.FindLight(name) != nullptr; },
         [&](const std::string &name) { return LongNameLine("light", name, file); }},
        {"a camera",
         [](ScenePack::Scene &record, const std::string &name) {
             AddPerspectiveCamera(record, name, Translation(0, 0, -5), 1.0f, 1.0f, 0.5f, 50.0f);
         },
         [](Scene &scene, const std::string &name) { return scene.FindCamera(name) != nullptr; },
         [&](const std::string &name) { return LongNameLine("camera", name, file); }},
        {"a material",
         [](ScenePack::Scene &record, const std::string &name) { AddMaterial(record, name, 0, 1, 0); },
         [](Scene &scene, const std::string &name) { return scene.FindMaterial(name) != nullptr; },
         [&](const std::string &name) { return LongNameLine("material", name, file); }},
        {"an embedded image and the map that names it",
         [](ScenePack::Scene &record, const std::string &name) {
             ScenePack::TextureImage *image = record.add_textureimage();
             image->set_name(name);
             image->set_data(TextureBytes("Diffuse.png"));
             ScenePack::TextureMap *map = AddMaterial(record, "Mapped", 1, 1, 1)->add_texturemap();
             // The trailing underscore comes from protobuf, which adds it to a field name that is
             // a C++ keyword.
             map->set_typename_("Diffuse");
             map->set_texcoordchannel(0);
             map->add_texture(name);
         },
         [](Scene &scene, const std::string &name) {
             return scene.GetTexture(name, MAP_TYPE_DIFFUSE) != nullptr && scene.FindMaterial("Mapped") != nullptr;
         },
         [&](const std::string &name) {
             // Two lines are due, since the one name is refused in two places: where the image
             // gives it and where the map asks for it. The material itself stays.
             return LongNameLine("texture image", name, file) + "ERROR: material \"Mapped\" of scene file " + file +
                    " names a texture \"" + ShownStart(name) + "\" of 257 bytes, more than 256; its map goes without "
                    "it\n";
         }},
        {"a map's type",
         [](ScenePack::Scene &record, const std::string &name) {
             ScenePack::TextureMap *map = AddMaterial(record, "Odd", 1, 1, 1)->add_texturemap();
             // At exactly 256 bytes the name passes the bound but is still no known kind of map,
             // so that load may log a line about it. This is why the test looks for the text "more
             // than 256" and not for an empty log.
             map->set_typename_(name);
             map->set_texcoordchannel(0);
         },
         // What the material does with a map is not seen from the scene.
         nullptr,
         [&](const std::string &) {
             return "ERROR: material \"Odd\" of scene file " + file +
                    " names a map whose type name has 257 bytes, more than 256; the map is left out\n";
         }},
        {"a parent",
         [](ScenePack::Scene &record, const std::string &name) {
             // The long name is used twice, as the node's own and as the parent of "Child", so
             // past the bound each use has its own line.
             AddNode(record, name, "", Identity());
             AddQuadObject(record, "Child", "Red", Translation(0, 50, 0), name);
         },
         [](Scene &scene, const std::string &name) {
             // This also runs for the refused name, so "Child" has to be in the scene in both
             // rounds. Past the bound it is there without a parent of that name.
             const Object *parent = scene.FindGeomObject("Child")->GetParent();
             return parent && parent->GetName() == name;
         },
         [&](const std::string &name) {
             return LongNameLine("object", name, file) + "ERROR: object \"Child\" of scene file " + file +
                    " names a parent of 257 bytes, more than 256; it hangs below the root\n";
         }},
    };
    for (const Case &c : cases) {
        // The two sides of the bound: 256 bytes are accepted and 257 refused.
        for (size_t length : {SCENE_MAX_NAME_BYTES, SCENE_MAX_NAME_BYTES + 1}) {
            SCOPED_TRACE(std::string(c.what) + " named by " + std::to_string(length) + " bytes");
            const std::string name = NameOf("Part", length);
            ScenePack::Scene record = LitQuadWithCamera();
            c.add(record, name);
            // Made before the load, so that it covers the lines the load writes.
            LogMark log;
            Scene &scene = LoadScene(record, file);
            if (length <= SCENE_MAX_NAME_BYTES) {
                EXPECT_EQ(0, log.Count("more than 256")) << log.Text();
                EXPECT_TRUE(!c.joined || c.joined(scene, name));
            } else {
                // Each expected line is looked for on its own, so their order in the log does not
                // matter.
                const std::vector<std::string> lines = LinesOf(c.refusal(name));
                for (const std::string &line : lines)
                    EXPECT_EQ(1, log.Count(line + "\n")) << log.Text();
                // Each expected line holds "more than 256" once, so an equal total shows that no
                // further part was refused. For "a parent" that is two lines and a total of 2.
                EXPECT_EQ(int(lines.size()), log.Count("more than 256")) << log.Text();
                EXPECT_FALSE(c.joined && c.joined(scene, name));
            }
            m_host.RunFrames(1, [&](int) { scene.Render(); });
            EXPECT_TRUE(CentreIsRed()) << std::hex << m_host.ReadPixel(32, 32);
        }
    }
}

// Names of the scene's objects, their parents and the objects lights and the
// environment leave out fill the load's hashed tables. Names that share one
// std::hash value made every lookup walk one chain: a load of 150,000 of them
// did not end in a minute. Each table costs N such names less than 10 N
// ordinary names of the same length.
TEST(SceneNameTables, NamesBuiltToCollideCostLessThanTenTimesAsManyOrdinaryNames) {
    // With one shared chain, entering 8,192 names would take about 8192 * 8191 / 2, or 33.5
    // million, comparisons, against 81,920 ordinary insertions. The gap is wide enough for a
    // timing test to show.
    const size_t count = 8192;
    const std::vector<std::string> colliding = HashCollisions::MakeStdHashCollisions(count);
    // Taken at the length of the colliding names, so that hashing and comparing one name costs
    // about the same in both sets.
    const std::vector<std::string> ordinary = HashCollisions::MakeOrdinaryNames(10 * count, colliding[0].size());
    const struct {
        const char *what;
        // Returns nothing because the ASSERT macros inside return from the function they are in. A
        // failure there ends that one run, not the test.
        std::function<void(const std::vector<std::string> &)> run;
    } tables[] = {
        {"the link plan",
         [](const std::vector<std::string> &names) {
             std::vector<std::pair<std::string, std::string>> nodes;
             // Pairs each name with the next and the last with the first: three names give (0, 1),
             // (1, 2), (2, 0). Every second name is thus found among the first ones, so look-ups
             // are timed as well as insertions.
             for (size_t i = 0; i < names.size(); ++i)
                 nodes.emplace_back(names[i], names[(i + 1) % names.size()]);
             const SceneLinkPlan plan = PlanSceneLinks(nodes, [](const std::string &) { return -1; });
             ASSERT_EQ(names.size(), plan.accepted.size());
         }},
        {"the lights' exclusions",
         [](const std::vector<std::string> &names) {
             // The same names serve as the one exclusion list and as the names to match, so every
             // name has to find its match.
             ASSERT_EQ(names.size(), MatchLightExclusions({&names}, names).size());
         }},
        {"the environment's exclusions",
         [](const std::vector<std::string> &names) {
             ScenePack::Environment record;
             SetColor(record.mutable_ambient(), 1, 1, 1);
             // Cuts the 81,920 ordinary names to 65,535 and leaves the 8,192 colliding ones whole.
             // For this table the comparison is therefore with just under eight times as many
             // names, a tighter bound than for the other two.
             const size_t listed = std::min<size_t>(names.size(), 65535);
             for (size_t i = 0; i < listed; ++i)
                 record.add_ambientexcludedobject(names[i]);
             const SceneEnvironment environment(record);
             size_t excluded = 0;
             // Looks up each listed name once after the table is built. The sum counts the hits,
             // so a name that was lost fails the check below.
             for (size_t i = 0; i < listed; ++i)
                 excluded += environment.IsExcluded(names[i]);
             ASSERT_EQ(listed, excluded);
         }},
    };
    for (const auto &table : tables) {
        // The shortest of three runs is compared, which keeps a pause of the machine in one run
        // from deciding the result.
        const double collidingSeconds = ShortestSeconds(3, [] {}, [&] { table.run(colliding); });
        const double ordinarySeconds = ShortestSeconds(3, [] {}, [&] { table.run(ordinary); });
        EXPECT_LT(collidingSeconds, ordinarySeconds)
            << table.what << ": " << count << " colliding names " << collidingSeconds << " s, " << 10 * count
            << " ordinary names " << ordinarySeconds << " s";
    }
}

// Every line a load writes about a part it refuses or cuts short ends by
// naming the scene file, after the text it always had.
TEST_F(SceneNameTest, EveryRefusalLineOfALoadNamesTheSceneFile) {
    const std::string file = "Lines.scn";
    // The ending shared by the expected lines. In two cases more text follows it, so it is joined
    // to each line by hand and not appended in the loop.
    const std::string named = " (scene file " + file + ")";
    struct Case {
        const char *what;
        std::function<void(ScenePack::Scene &)> add;
        std::string line;
    };
    const Case cases[] = {
        {"a name taken twice",
         [](ScenePack::Scene &record) { AddQuadObject(record, "Quad", "Red", Translation(0, 50, 0)); },
         "ERROR: object \"Quad\" already exists in the scene!" + named},
        {"parents in a loop",
         [](ScenePack::Scene &record) {
             AddNode(record, "Self", "Self", Identity());
         },
         "ERROR: object \"Self\" would be its own ancestor through \"Self\"" + named},
        {"a mesh record",
         [](ScenePack::Scene &record) {
             // 36 bytes make 3 vertices of 12 bytes, so the vertex data fits its count and the
             // fault lies in the indices: 2 of them at 2 bytes each need 4 bytes, and 3 are given.
             AddRawMesh(AddMeshFrame(AddNode(record, "Broken", "", Identity()), 0), "Red", 0x002, 3,
                        std::string(36, '\0'), 2, std::string(3, '\0'));
         },
         "ERROR: Object Broken, mesh 0 not built: 3 index bytes, 2 indices need 4" + named},
        {"a mesh of too many vertices",
         [](ScenePack::Scene &record) {
             // One vertex more than 65,535, with no vertex data at all: the line about the count
             // has to come from the count itself.
             AddRawMesh(AddMeshFrame(AddNode(record, "Huge", "", Identity()), 0), "Red", 0x002, 65536, "", 0, "");
         },
         "ERROR: Object Huge contain more than 65535 vertices" + named},
        {"a mesh frame without its mesh",
         [](ScenePack::Scene &record) {
             ScenePack::GeomObject *object = AddNode(record, "Animated", "", Translation(0, 50, 0));
             AddShapeMesh(AddMeshFrame(object, 0), "Red", QuadShape(1, 1));
             // A second frame without a mesh. The first frame has one, so the object can still be
             // built as a still one.
             AddMeshFrame(object, 1000);
         },
         "ERROR: Object Animated, mesh frame 1: it has no mesh 0" + named + "; the object is not vertex-animated"},
        {"a mesh frame of other vertices",
         [](ScenePack::Scene &record) {
             ScenePack::GeomObject *object = AddNode(record, "Warped", "", Translation(0, 50, 0));
             AddShapeMesh(AddMeshFrame(object, 0), "Red", QuadShape(1, 1));
             // A well-formed mesh of 3 vertices, 36 bytes and no indices, so what is refused is
             // the mismatch with the quad's 4 vertices.
             AddRawMesh(AddMeshFrame(object, 1000), "Red", 0x002, 3, std::string(36, '\0'), 0, "");
         },
         "ERROR: Object Warped, mesh frame 1: 3 vertices, the first frame's mesh has 4" + named +
             "; the object is not vertex-animated"},
        {"matrix frames",
         [](ScenePack::Scene &record) {
             ScenePack::GeomObject *object = AddNode(record, "Keyed", "", Identity());
             // A further frame at time 0 does not come after the one the node already has, and
             // equal times count as not increasing.
             AddMatrixFrame(object->mutable_object(), 0, Identity());
         },
         "Object \"Keyed\": matrix frame times do not increase; only the first frame is used" + named},
        {"a camera's projection",
         [](ScenePack::Scene &record) {
             // Built field by field, so that the projection matrix can hold 1 value where 16 are
             // needed.
             ScenePack::Camera *camera = record.add_camera();
             SetObject(camera->mutable_object(), "Flat", "", Identity());
             camera->mutable_projectionmatrix()->add_values(1);
         },
         "Camera \"Flat\": the projection matrix has 1 values instead of 16" + named},
        {"a map of no kind",
         [](ScenePack::Scene &record) {
             ScenePack::TextureMap *map = AddMaterial(record, "Odd", 1, 1, 1)->add_texturemap();
             map->set_typename_("Sparkle");
             map->set_texcoordchannel(0);
         },
         "ERROR: material Odd, unknown map id Sparkle" + named},
        {"a texture file that is not there",
         [](ScenePack::Scene &record) {
             ScenePack::TextureMap *map = AddMaterial(record, "Bare", 1, 1, 1)->add_texturemap();
             map->set_typename_("Diffuse");
             map->set_texcoordchannel(0);
             // No image of this name is added to the record, so the load has to look for a file.
             map->add_texture("Missing.png");
         },
         "FAILED to find and load texture: Missing.png" + named},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScenePack::Scene record = LitQuadWithCamera();
        c.add(record);
        LogMark log;
        Scene &scene = LoadScene(record, file);
        // The added newline makes the match run to the end of the line, so text after the expected
        // ending would fail.
        EXPECT_EQ(1, log.Count(c.line + "\n")) << log.Text();
        // Goes over all the lines of the load, not just the expected one, since a case may cause
        // others. It looks for the words without the parentheses, because some lines name the file
        // in mid-sentence, as LongNameLine's do.
        for (const std::string &line : LinesOf(log.Text()))
            EXPECT_NE(std::string::npos, line.find("scene file " + file)) << line;
        m_host.RunFrames(1, [&](int) { scene.Render(); });
        EXPECT_TRUE(CentreIsRed()) << std::hex << m_host.ReadPixel(32, 32);
    }
}
