// What a load spends in time rather than memory: each look-up of a texture
// file's name in the mounted storages and each read of an image's data is
// charged to the load's work account before it runs. A name is looked up once
// per load, a miss included; a map's list of names is cut at its bound; a part
// whose step the account has no room for is left out with one line naming it
// and the scene file, and the rest of the scene loads and draws. A load's time
// grows no faster than the work it was charged, however often a file repeats
// what it asks.

#include "Engine/ImageSize.h"
#include "Engine/Material.h"
#include "Engine/SceneFile.h"
#include "Engine/SceneLoadScope.h"
#include "Engine/TexMap.h"

#include "CostTestSupport.h"
#include "LargeImages.h"
#include "SceneContainerTestSupport.h"

#include "foundation/Storage.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace SceneFixtures;

namespace {

const uint64_t MOST = ~uint64_t(0);

// A storage mounted at the front of the main storage while it lives, which
// counts every name looked up in it and holds the files it is given.
class CountingStorage : public Storage::IStorage {
public:
    explicit CountingStorage(const std::map<std::string, std::string> &files = {}) : m_files(files) {
        Storage::GetMainStorage()->Mount(this, true);
    }
    ~CountingStorage() override { Storage::GetMainStorage()->Unmount(this); }
    CountingStorage(const CountingStorage &) = delete;
    CountingStorage &operator=(const CountingStorage &) = delete;

    Storage::IStorageFile *Open(const char *name) override {
        ++m_lookUps[name];
        auto found = m_files.find(name);
        return found == m_files.end() ? nullptr : new BytesFile(found->second);
    }
    void Close(Storage::IStorageFile *file) override { delete file; }
    bool Find(const char *, std::vector<std::string> *) override { return false; }

    int LookUps(const std::string &name) const {
        auto found = m_lookUps.find(name);
        return found == m_lookUps.end() ? 0 : found->second;
    }
    int LookUps() const {
        int total = 0;
        for (const auto &entry : m_lookUps)
            total += entry.second;
        return total;
    }
    void Reset() { m_lookUps.clear(); }

private:
    class BytesFile : public Storage::CMemoryFile {
    public:
        explicit BytesFile(const std::string &bytes) : m_bytes(bytes) {
            SetBytes(reinterpret_cast<const unsigned char *>(m_bytes.data()), int(m_bytes.size()));
        }

    private:
        std::string m_bytes;
    };

    std::map<std::string, std::string> m_files;
    std::map<std::string, int> m_lookUps;
};

std::string Numbered(const std::string &start, int number, const std::string &end = ".png") {
    return start + std::to_string(number) + end;
}

std::vector<std::string> Repeated(const std::string &name, int count) {
    return std::vector<std::string>(size_t(count), name);
}

// A PNG of one colour, `side` texels square: it decodes to side * side * 4 bytes.
std::string FlatPng(int side) {
    const std::vector<uint8_t> bytes = MakeFlatPng(side, side, 0x406080);
    return std::string(bytes.begin(), bytes.end());
}

// The work of reading such a PNG through once.
uint64_t DecodeWork(int side) {
    const std::string bytes = FlatPng(side);
    ImageSize image;
    if (!ReadImageSize(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), image))
        return 0;
    return image.GetDecodeWork(bytes.size());
}

const std::vector<std::string> MAP_KINDS = {"Diffuse", "Diffuse2", "Diffuse3", "Bump", "Light", "Alpha"};

} // namespace

TEST(SceneLoadScope, WorkIsChargedAgainstEachKindsAllowanceOfEveryLoadOpen) {
    enum Op { CHARGE_OUTER, CHARGE_INNER, CHARGE_CURRENT };
    struct Step {
        Op op;
        SceneWork kind;
        uint64_t units;
        bool admitted;
        uint64_t outer;
        uint64_t inner;
    };
    const struct {
        const char *what;
        uint64_t outerLookUps;
        uint64_t innerLookUps;   // 0: no inner load
        std::vector<Step> steps;
    } cases[] = {
        {"the allowance is taken to its last unit and no further", 10, 0,
         {{CHARGE_OUTER, SCENE_WORK_LOOKUP, 6, true, 6, 0},
          {CHARGE_OUTER, SCENE_WORK_LOOKUP, 4, true, 10, 0},
          {CHARGE_OUTER, SCENE_WORK_LOOKUP, 1, false, 10, 0},
          {CHARGE_CURRENT, SCENE_WORK_LOOKUP, 1, false, 10, 0}}},
        {"a kind at its allowance leaves the other its own", 10, 0,
         {{CHARGE_OUTER, SCENE_WORK_LOOKUP, 10, true, 10, 0},
          {CHARGE_OUTER, SCENE_WORK_DECODE, 1000, true, 1000, 0},
          {CHARGE_OUTER, SCENE_WORK_LOOKUP, 1, false, 10, 0}}},
        {"work counts against every load open, and the outer's allowance can refuse it", 10, 100,
         {{CHARGE_INNER, SCENE_WORK_LOOKUP, 8, true, 8, 8},
          {CHARGE_INNER, SCENE_WORK_LOOKUP, 3, false, 8, 8},
          {CHARGE_CURRENT, SCENE_WORK_LOOKUP, 2, true, 10, 10},
          {CHARGE_OUTER, SCENE_WORK_LOOKUP, 1, false, 10, 10}}},
        {"the inner's allowance refuses what the outer would take", 100, 10,
         {{CHARGE_CURRENT, SCENE_WORK_LOOKUP, 11, false, 0, 0},
          {CHARGE_CURRENT, SCENE_WORK_LOOKUP, 10, true, 10, 10},
          {CHARGE_OUTER, SCENE_WORK_LOOKUP, 11, true, 21, 10}}},
        {"sums that would wrap are refused", MOST, 0,
         {{CHARGE_OUTER, SCENE_WORK_LOOKUP, 5, true, 5, 0},
          {CHARGE_OUTER, SCENE_WORK_LOOKUP, MOST, false, 5, 0},
          {CHARGE_OUTER, SCENE_WORK_LOOKUP, MOST - 5, true, MOST, 0},
          {CHARGE_OUTER, SCENE_WORK_LOOKUP, 1, false, MOST, 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SceneLoadScope outer("Outer.scn");
        outer.SetWorkAllowance(SCENE_WORK_LOOKUP, c.outerLookUps);
        std::unique_ptr<SceneLoadScope> inner(c.innerLookUps ? new SceneLoadScope("Inner.scn") : nullptr);
        if (inner)
            inner->SetWorkAllowance(SCENE_WORK_LOOKUP, c.innerLookUps);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step &step = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            const auto describe = [i] { return "part " + std::to_string(i); };
            bool admitted = false;
            if (step.op == CHARGE_OUTER)
                admitted = outer.ChargeWorkDescribed(step.kind, step.units, describe);
            else if (step.op == CHARGE_INNER)
                admitted = inner->ChargeWorkDescribed(step.kind, step.units, describe);
            else
                admitted = SceneLoadScope::ChargeCurrentWorkDescribed(step.kind, step.units, describe);
            EXPECT_EQ(admitted, step.admitted);
            EXPECT_EQ(outer.GetWorkCharged(step.kind), step.outer);
            if (inner) {
                EXPECT_EQ(inner->GetWorkCharged(step.kind), step.inner);
            }
        }
    }
    // Without a load, work is the host's own.
    EXPECT_TRUE(SceneLoadScope::ChargeCurrentWorkDescribed(SCENE_WORK_DECODE, MOST, [] { return "the host's"; }));
}

TEST(SceneLoadScope, WorkPastItsAllowanceHasOneLineNamingThePartTheSceneFileAndTheAllowance) {
    const struct {
        SceneWork kind;
        const char *line;
    } cases[] = {
        {SCENE_WORK_LOOKUP, "ERROR: texture Lost.png of scene file Inner.scn is left out: its 7 look-ups would take "
                            "the load's storage look-ups past their 10 look-ups\n"},
        {SCENE_WORK_DECODE, "ERROR: texture Lost.png of scene file Inner.scn is left out: its 7 bytes would take the "
                            "load's decoded images past their 10 bytes\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(DescribeSceneWork(c.kind));
        SceneLoadScope outer("Outer.scn");
        outer.SetWorkAllowance(c.kind, 10);
        SceneLoadScope inner("Inner.scn");
        ASSERT_TRUE(inner.ChargeWorkDescribed(c.kind, 4, [] { return "texture Found.png"; }));
        LogMark log;
        EXPECT_FALSE(inner.ChargeWorkDescribed(c.kind, 7, [] { return "texture Lost.png"; }));
        EXPECT_EQ(1, log.Count(c.line)) << log.Text();
        EXPECT_EQ(1, log.Count("\n"));
        EXPECT_EQ(inner.GetRefusedParts(), 1u);
    }
    // The default allowances.
    SceneLoadScope load("Default.scn");
    for (int kind = 0; kind < SCENE_WORK_KINDS; ++kind) {
        EXPECT_EQ(load.GetWorkAllowance(SceneWork(kind)), SceneWorkAllowance(SceneWork(kind)));
        EXPECT_GT(SceneWorkAllowance(SceneWork(kind)), 0u);
    }
}

TEST(SceneTextureLists, AMapKeepsTheFirstNamesOfItsListUpToTheBoundWithOneLine) {
    const int BOUND = SCENE_MAP_MAX_TEXTURES;
    for (int listed : {0, 1, BOUND, BOUND + 1, 3 * BOUND}) {
        SCOPED_TRACE(listed);
        ScenePack::Scene record;
        std::vector<std::string> names;
        for (int i = 0; i < listed; ++i)
            names.push_back(Numbered("T", i));
        ScenePack::Material *material = AddMaterial(record, "Reel", 1, 1, 1);
        AddMap(material, "Light", {"Kept.png"});
        AddMap(material, "Diffuse", names);
        const std::vector<std::string> lines = CutLongTextureLists(record, "Reel.scn");
        const int kept = std::min(listed, BOUND);
        ASSERT_EQ(record.material(0).texturemap(1).texture_size(), kept);
        for (int i = 0; i < kept; ++i)
            EXPECT_EQ(record.material(0).texturemap(1).texture(i), names[size_t(i)]);
        EXPECT_EQ(record.material(0).texturemap(0).texture_size(), 1);
        if (listed <= BOUND) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "ERROR: material \"Reel\" of scene file Reel.scn lists " + std::to_string(listed) +
                                " textures in its map \"Diffuse\"; those past the first " + std::to_string(BOUND) +
                                " are left out");
    }
}

class SceneLoadWorkTest : public SceneDeviceTest {
protected:
    bool CentreIsRed() const {
        const D3DCOLOR centre = m_host.ReadPixel(32, 32);
        return ((centre >> 16) & 0xFF) > 0x40 && ((centre >> 8) & 0xFF) < 0x20 && (centre & 0xFF) < 0x20;
    }
    void ExpectTheQuadDraws(Scene &scene) {
        m_host.RunFrames(1, [&](int) { scene.Render(); });
        EXPECT_TRUE(CentreIsRed()) << std::hex << m_host.ReadPixel(32, 32);
    }
    // The work of a kind loading the record charges, measured under a load
    // of the default allowances around it.
    uint64_t Charged(const ScenePack::Scene &record, SceneWork kind, const std::string &name = "Work.scn") {
        SceneLoadScope measure("Measure.scn");
        LoadScene(record, name);
        m_scenes.clear();
        return measure.GetWorkCharged(kind);
    }
};

// Each name a load looks up in the storages, found or not, once: however many
// maps, of one kind or many, list it, and however often one map does.
TEST_F(SceneLoadWorkTest, ATextureNameIsLookedUpOncePerLoadAMissIncluded) {
    const std::string file = "Work.scn";
    const std::string named = " (scene file " + file + ")";
    const struct {
        const char *what;
        std::function<void(ScenePack::Scene &)> add;
        const char *name;
        int lookUps;
        std::string line;   // written once
    } cases[] = {
        {"a missing name listed 1,000 times by one map",
         [](ScenePack::Scene &record) { AddMap(AddMaterial(record, "Reel", 1, 1, 1), "Diffuse", Repeated("Lost.png", 1000)); },
         "Lost.png", 1, "FAILED to find and load texture: Lost.png" + named},
        {"a missing name in maps of every kind of 100 materials",
         [](ScenePack::Scene &record) {
             for (int i = 0; i < 100; ++i) {
                 ScenePack::Material *material = AddMaterial(record, Numbered("M", i, ""), 1, 1, 1);
                 for (const std::string &kind : MAP_KINDS)
                     AddMap(material, kind, {"Lost.png"});
             }
         },
         "Lost.png", 1, "FAILED to find and load texture: Lost.png" + named},
        {"a file that makes no texture, listed 1,000 times by maps of one kind",
         [](ScenePack::Scene &record) {
             for (int i = 0; i < 10; ++i)
                 AddMap(AddMaterial(record, Numbered("M", i, ""), 1, 1, 1), "Diffuse", Repeated("Garbage.png", 100));
         },
         "Garbage.png", 1, "Error loading texture Garbage.png: "},
        {"a file that makes no texture, listed by maps of two kinds",
         [](ScenePack::Scene &record) {
             for (int i = 0; i < 10; ++i) {
                 ScenePack::Material *material = AddMaterial(record, Numbered("M", i, ""), 1, 1, 1);
                 AddMap(material, "Diffuse", Repeated("Garbage.png", 10));
                 AddMap(material, "Light", Repeated("Garbage.png", 10));
             }
         },
         "Garbage.png", 2, "Error loading texture Garbage.png: "},
        {"a file that makes a texture, listed 1,000 times by maps of one kind",
         [](ScenePack::Scene &record) {
             for (int i = 0; i < 10; ++i)
                 AddMap(AddMaterial(record, Numbered("M", i, ""), 1, 1, 1), "Diffuse", Repeated("Flat.png", 100));
         },
         "Flat.png", 1, ""},
    };
    CountingStorage storage({{"Garbage.png", std::string(300, 'x')}, {"Flat.png", FlatPng(8)}});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScenePack::Scene record = LitQuadWithCamera();
        c.add(record);
        storage.Reset();
        LogMark log;
        Scene &scene = LoadScene(record, file);
        EXPECT_EQ(storage.LookUps(c.name), c.lookUps);
        if (!c.line.empty()) {
            EXPECT_EQ(log.Count(c.line), c.lookUps) << log.Text();
        }
        ExpectTheQuadDraws(scene);
        m_scenes.clear();
    }
}

// An image the scene file carries whose data makes no texture is decoded once
// per load and kind of map, like a file of the storages: however many maps
// list it, the load pays for one read of its data.
TEST_F(SceneLoadWorkTest, ACarriedImageThatMakesNoTextureIsDecodedOncePerLoadAndKind) {
    // A TGA header of 1 x 1 texels of 32 bits, and none of its texels.
    const std::string broken("\0\0\2\0\0\0\0\0\0\0\0\0\1\0\1\0\x20\x08", 18);
    ImageSize header;
    ASSERT_TRUE(ReadImageSize(reinterpret_cast<const unsigned char *>(broken.data()), broken.size(), header));
    const uint64_t work = header.GetDecodeWork(broken.size());
    const struct {
        const char *what;
        std::function<void(ScenePack::Scene &)> add;
        int decodes;
    } cases[] = {
        {"listed 1,000 times by maps of one kind",
         [](ScenePack::Scene &record) {
             for (int i = 0; i < 10; ++i)
                 AddMap(AddMaterial(record, Numbered("M", i, ""), 1, 1, 1), "Diffuse", Repeated("Broken.tga", 100));
         },
         1},
        {"listed by maps of two kinds",
         [](ScenePack::Scene &record) {
             for (int i = 0; i < 10; ++i) {
                 ScenePack::Material *material = AddMaterial(record, Numbered("M", i, ""), 1, 1, 1);
                 AddMap(material, "Diffuse", Repeated("Broken.tga", 10));
                 AddMap(material, "Light", Repeated("Broken.tga", 10));
             }
         },
         2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ScenePack::Scene record = LitQuadWithCamera();
        AddImage(record, "Broken.tga", broken);
        c.add(record);
        Scene *loaded = nullptr;
        {
            SceneLoadScope measure("Measure.scn");
            LogMark log;
            loaded = &LoadScene(record, "Work.scn");
            EXPECT_EQ(measure.GetWorkCharged(SCENE_WORK_DECODE), uint64_t(c.decodes) * work);
            EXPECT_EQ(log.Count("Error loading texture Broken.tga: "), c.decodes) << log.Text();
        }
        ExpectTheQuadDraws(*loaded);
        m_scenes.clear();
    }
}

// Each load learns on its own: a name missing in one load is looked up again
// by the next, which may have a folder of textures that holds it.
TEST_F(SceneLoadWorkTest, ANameMissingInOneLoadIsLookedUpAgainByTheNext) {
    CountingStorage storage;
    ScenePack::Scene record = LitQuadWithCamera();
    AddMap(AddMaterial(record, "Reel", 1, 1, 1), "Diffuse", Repeated("Lost.png", 10));
    LoadScene(record, "First.scn");
    LoadScene(record, "Second.scn");
    EXPECT_EQ(storage.LookUps("Lost.png"), 2);
}

// A load may search the storages so many times; the maps whose look-ups pass
// that are left out, each with one line, and the rest draws.
TEST_F(SceneLoadWorkTest, LookUpsPastTheLoadsAllowanceLeaveTheirMapsOutWithOneLineEach) {
    CountingStorage storage({{"Flat.png", FlatPng(8)}});
    const uint64_t storages = MountedStorageCount();
    ScenePack::Scene record = LitQuadWithCamera();
    for (int i = 0; i < 5; ++i)
        AddMap(AddMaterial(record, Numbered("M", i, ""), 1, 1, 1), "Diffuse", {Numbered("Lost", i)});
    // Named by every material after its missing name and found by the first:
    // the others share its texture without a look-up, so none is left out.
    for (int i = 0; i < 5; ++i)
        AddMap(record.mutable_material(i + 1), "Light", {"Flat.png"});
    EXPECT_EQ(Charged(record, SCENE_WORK_LOOKUP), 6 * storages);

    Scene *loaded = nullptr;
    {
        SceneLoadScope tight("Tight.scn");
        tight.SetWorkAllowance(SCENE_WORK_LOOKUP, 3 * storages);
        storage.Reset();
        LogMark log;
        loaded = &LoadScene(record, "Work.scn");
        EXPECT_EQ(tight.GetWorkCharged(SCENE_WORK_LOOKUP), 3 * storages);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(storage.LookUps(Numbered("Lost", i)), i < 2 ? 1 : 0) << i;
        EXPECT_EQ(storage.LookUps("Flat.png"), 1);
        EXPECT_EQ(storage.LookUps(), 4) << "and the scene file's";
        for (int i = 2; i < 5; ++i) {
            EXPECT_EQ(1, log.Count("ERROR: texture " + Numbered("Lost", i) +
                                   " of scene file Work.scn is left out: its " + std::to_string(storages) +
                                   " look-ups would take the load's storage look-ups past their " +
                                   std::to_string(3 * storages) + " look-ups\n"))
                << log.Text();
        }
        EXPECT_EQ(2, log.Count("FAILED to find and load texture: ")) << log.Text();
        EXPECT_EQ(5, log.Count("\n")) << log.Text();
    }
    for (int i = 0; i < 5; ++i) {
        const Material *material = loaded->FindMaterial(Numbered("M", i, ""));
        ASSERT_NE(material, nullptr);
    }
    ExpectTheQuadDraws(*loaded);
}

// An image is charged what it decodes to before D3DX reads it, however small a
// texture is asked of it; past the allowance its map is left out with one line.
TEST_F(SceneLoadWorkTest, AnImageIsChargedWhatItDecodesToAndPastTheAllowanceItsMapIsLeftOut) {
    const int SIDE = 256;
    ScenePack::Scene record = LitQuadWithCamera();
    for (int i = 0; i < 4; ++i) {
        AddImage(record, Numbered("Big", i), FlatPng(SIDE));
        AddMap(AddMaterial(record, Numbered("M", i, ""), 1, 1, 1), "Diffuse", {Numbered("Big", i)}, 8);
    }
    EXPECT_EQ(Charged(record, SCENE_WORK_DECODE), 4 * DecodeWork(SIDE));

    Scene *loaded = nullptr;
    {
        SceneLoadScope tight("Tight.scn");
        const uint64_t allowance = 5 * DecodeWork(SIDE) / 2;
        tight.SetWorkAllowance(SCENE_WORK_DECODE, allowance);
        LogMark log;
        loaded = &LoadScene(record, "Work.scn");
        EXPECT_EQ(tight.GetWorkCharged(SCENE_WORK_DECODE), 2 * DecodeWork(SIDE));
        for (int i = 2; i < 4; ++i)
            EXPECT_EQ(1, log.Count("ERROR: image " + Numbered("Big", i) + " of scene file Work.scn is left out: its " +
                                   std::to_string(DecodeWork(SIDE)) +
                                   " bytes would take the load's decoded images past their " +
                                   std::to_string(allowance) + " bytes\n"))
                << log.Text();
        EXPECT_EQ(2, log.Count("\n")) << log.Text();
        EXPECT_EQ(tight.GetCharged(SCENE_COST_TEXTURE), 2 * 8 * 8 * 4u) << "a refused image's texture is refunded";
    }
    EXPECT_NE(loaded->FindMaterial("M1"), nullptr);
    ExpectTheQuadDraws(*loaded);
}

// Every road that reads an image's data charges it: the frames of a map, the
// faces of an environment map (each checked, then decoded into its face; the
// first also made a frame of its own), and a cube of one DDS file of the
// storage, which is also read whole.
TEST_F(SceneLoadWorkTest, EveryReadOfAnImagesDataIsCharged) {
    const int SIDE = 64;
    const struct {
        const char *what;
        const char *kind;
        int images;
        uint64_t reads;
    } cases[] = {
        {"three frames of a map", "Diffuse", 3, 3},
        {"six faces of an environment map", "Environment", 6, 13},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ClearCubeTextureCache();
        ScenePack::Scene record = LitQuadWithCamera();
        std::vector<std::string> names;
        for (int i = 0; i < c.images; ++i) {
            names.push_back(Numbered("Face", i));
            AddImage(record, names.back(), FlatPng(SIDE));
        }
        AddMap(AddMaterial(record, "Reel", 1, 1, 1), c.kind, names, SIDE);
        EXPECT_EQ(Charged(record, SCENE_WORK_DECODE), c.reads * DecodeWork(SIDE));
    }
    ScenePack::Scene record = LitQuadWithCamera();
    AddMap(AddMaterial(record, "Sky", 1, 1, 1), "Environment", {"Sky_cube.dds"});
    ImageSize cube;
    const std::string bytes = ReadWholeFile(SourcePath("engine/data/Textures/Sky_cube.dds"));
    ASSERT_TRUE(ReadImageSize(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size(), cube));
    ClearCubeTextureCache();
    // Its file read whole from the storage, then decoded.
    EXPECT_EQ(Charged(record, SCENE_WORK_DECODE), bytes.size() + cube.GetDecodeWork(bytes.size()));
    ClearCubeTextureCache();
}

// What a load's time grows with is charged: a file that asks ten times as
// much of something loads in at most GROWTH times as long as the work charged
// for it grows (plus one, for work that stays the same). The loads run under
// small allowances, so the larger files pass them: what a file repeats beyond
// them costs no more look-ups or decodes.
TEST_F(SceneLoadWorkTest, ALoadsTimeGrowsNoFasterThanTheWorkChargedForIt) {
    const double GROWTH = 5;
    const int SIDE = 512;
    struct Case {
        const char *what;
        SceneWork kind;
        std::function<void(ScenePack::Scene &, int)> add;
        int count;
    };
    const Case cases[] = {
        {"one missing name, listed n times by one map", SCENE_WORK_LOOKUP,
         [](ScenePack::Scene &record, int n) {
             AddMap(AddMaterial(record, "Reel", 1, 1, 1), "Diffuse", Repeated("Lost.png", n));
         },
         100},
        {"n missing names in one map, past the allowance", SCENE_WORK_LOOKUP,
         [](ScenePack::Scene &record, int n) {
             std::vector<std::string> names;
             for (int i = 0; i < n; ++i)
                 names.push_back(Numbered("Lost", i));
             AddMap(AddMaterial(record, "Reel", 1, 1, 1), "Diffuse", names);
         },
         200},
        {"n images of their own in one map, asked as 1 x 1, past the allowance", SCENE_WORK_DECODE,
         [SIDE](ScenePack::Scene &record, int n) {
             const std::string image = FlatPng(SIDE);
             std::vector<std::string> names;
             for (int i = 0; i < n; ++i) {
                 names.push_back(Numbered("Big", i));
                 AddImage(record, names.back(), image);
             }
             AddMap(AddMaterial(record, "Reel", 1, 1, 1), "Diffuse", names, 1);
         },
         8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScenePack::Scene records[2] = {LitQuadWithCamera(), LitQuadWithCamera()};
        c.add(records[0], c.count);
        c.add(records[1], 10 * c.count);
        const std::string files[2] = {"Small.scn", "Large.scn"};
        for (int i = 0; i < 2; ++i)
            WriteScene(files[i], records[i]);
        double seconds[2] = {0, 0};
        uint64_t work[2] = {0, 0};
        double bound = 0;
        // Measured again while the larger passes its bound, three times at most
        // (see MeasureGrowth): a cost the charge does not see passes it on every
        // attempt.
        for (int attempt = 0; attempt < 3; ++attempt) {
            for (int i = 0; i < 2; ++i) {
                seconds[i] = ShortestSeconds(
                    3, [&] { m_scenes.clear(); },
                    [&] {
                        SceneLoadScope allowances("Allowances.scn");
                        allowances.SetWorkAllowance(SCENE_WORK_LOOKUP, 50 * MountedStorageCount());
                        allowances.SetWorkAllowance(SCENE_WORK_DECODE, 4 * DecodeWork(SIDE));
                        Scene &scene = NewScene();
                        scene.Load(files[i]);
                        work[i] = allowances.GetWorkCharged(c.kind);
                    });
            }
            m_scenes.clear();
            const double workGrowth = double(work[1] + 1) / double(work[0] + 1);
            bound = GROWTH * workGrowth * std::max(seconds[0], SHORTEST_COMPARED_SECONDS);
            if (seconds[1] < bound)
                break;
        }
        std::printf("%s: %.4f s charged %llu, ten times %.4f s charged %llu\n", c.what, seconds[0],
                    (unsigned long long)work[0], seconds[1], (unsigned long long)work[1]);
        EXPECT_LT(seconds[1], bound) << seconds[0] << " s charged " << work[0] << ", " << seconds[1] << " s charged "
                                     << work[1];
    }
}

// A decode costs its call besides its bytes: a load of many images of one
// texel takes, for each unit of decode work charged, at most UNIT_TIMES as
// long as a load of large images (a call of D3DX takes milliseconds, whatever
// the image's size).
TEST_F(SceneLoadWorkTest, ADecodesTimeIsWithinAConstantOfItsChargeWhateverTheImagesSize) {
    const double UNIT_TIMES = 10;
    const std::string tga("\0\0\2\0\0\0\0\0\0\0\0\0\1\0\1\0\x20\x08\x20\x40\x80\xff", 22);
    const auto images = [](const std::string &image, int count) {
        ScenePack::Scene record = LitQuadWithCamera();
        std::vector<std::string> names;
        for (int i = 0; i < count; ++i) {
            names.push_back(Numbered("Image", i));
            AddImage(record, names.back(), image);
        }
        AddMap(AddMaterial(record, "Reel", 1, 1, 1), "Diffuse", names);
        return record;
    };
    const ScenePack::Scene large = images(FlatPng(512), 2);
    const struct {
        const char *what;
        ScenePack::Scene record;
    } cases[] = {
        {"200 TGAs of one texel", images(tga, 200)},
        {"200 PNGs of one texel", images(FlatPng(1), 200)},
    };
    WriteScene("Large.scn", large);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WriteScene("Small.scn", c.record);
        const std::string files[2] = {"Large.scn", "Small.scn"};
        double perUnit[2] = {0, 0};
        // Measured again while the small images pass the bound, three times at
        // most: a cost the charge does not see passes it on every attempt.
        for (int attempt = 0; attempt < 3; ++attempt) {
            for (int i = 0; i < 2; ++i) {
                uint64_t work = 0;
                const double seconds = ShortestSeconds(
                    3, [&] { m_scenes.clear(); },
                    [&] {
                        SceneLoadScope measure("Measure.scn");
                        NewScene().Load(files[i]);
                        work = measure.GetWorkCharged(SCENE_WORK_DECODE);
                    });
                ASSERT_GT(work, 0u);
                perUnit[i] = seconds / double(work);
            }
            m_scenes.clear();
            if (perUnit[1] < UNIT_TIMES * perUnit[0])
                break;
        }
        std::printf("%s: %.2f ns a unit, large images %.2f ns\n", c.what, perUnit[1] * 1e9, perUnit[0] * 1e9);
        EXPECT_LT(perUnit[1], UNIT_TIMES * perUnit[0]);
    }
}
