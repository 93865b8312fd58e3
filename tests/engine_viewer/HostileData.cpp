#include "HostileData.h"

#include "HostileFiles.h"
#include "NightScene.h"
#include "SceneFixtures.h"
#include "ViewerRun.h"

#include "Engine/SceneFile.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>

namespace HostileData {

namespace {

using namespace SceneFixtures;

// ---------------------------------------------------------------------------
// Effects

// Night.BasicStars's name and condition, so its material picks the file.
const char STARS_HEADER[] = "<Effect>\n<Name>Night.BasicStars</Name>\n<Condition><Texture>Alpha</Texture></Condition>\n";
const char STARS_FILE[] = "NightStars.xml";

bool WriteStars(const Placement &placement, const std::vector<std::string> &chunks) {
    return WriteFile(placement.folder + "\\" + STARS_FILE, StarsMetaEffect(chunks));
}

// The same chunk `count` times.
std::vector<std::string> Chunks(const std::string &chunk, size_t count) { return std::vector<std::string>(count, chunk); }

// Kept by the chunk's globals: tables enough for a full collection to take a while.
const char KEEP_TABLES[] = "kept = {} for i = 1, 300000 do kept[i] = {} end";

bool RepeatedEmptyString(Placement &placement) {
    return WriteStars(placement, {"while true do local s = string.rep('', 2^31 - 1) end"});
}

bool CollectionLoop(Placement &placement) {
    return WriteStars(placement, {std::string(KEEP_TABLES) + " while true do collectgarbage() end"});
}

bool LexedComment(Placement &placement) {
    return WriteStars(placement,
                      {"local text = '--' .. string.rep('x', 4 * 1024 * 1024) while true do loadstring(text) end"});
}

bool SortLoop(Placement &placement) {
    return WriteStars(placement,
                      {"local t = {} for i = 1, 200000 do t[i] = 200000 - i end while true do table.sort(t) end"});
}

// Lua 5.1 compares strings for order with strcoll, byte by byte.
bool ComparisonLoop(Placement &placement) {
    return WriteStars(placement, {"local a = string.rep('x', 4 * 1024 * 1024) local b = a:sub(2) .. 'y' "
                                  "while true do local c = a < b end"});
}

bool FailingChunks(Placement &placement) {
    std::vector<std::string> chunks = Chunks("error('no')", 40000);
    chunks.insert(chunks.begin(), KEEP_TABLES);
    return WriteStars(placement, chunks);
}

bool VariableNames(Placement &placement) {
    std::vector<std::string> chunks;
    for (int first = 1; first < 3000000; first += 300000)
        chunks.push_back("for i = " + std::to_string(first) + ", " + std::to_string(first + 299999) +
                         " do local v = Variable['a' .. i] end");
    return WriteStars(placement, chunks);
}

bool PrintedElements(Placement &placement) {
    return WriteStars(placement, {"local piece = string.rep('<a/>', 262144) for i = 1, 30 do print(piece) end"});
}

bool SiblingElements(Placement &placement) {
    FileWriter file(placement.folder + "\\" + STARS_FILE);
    file.Write(STARS_HEADER);
    const std::string block = Repeated("<a/>", 65536);
    for (int i = 0; i < 128; ++i)
        file.Write(block);
    file.Write("\n</Effect>\n");
    return file.Close();
}

// A UTF-8 text (it opens with the byte order mark) where the zero after a
// three-byte lead byte stops TinyXML's position stamp: its parser steps over
// the lead byte's three bytes, its stamp stops at the zero and stays at the
// start of the long text before it, so every later element walks that text
// again.
bool ZeroAfterLeadByte(Placement &placement) {
    std::string text = std::string("\xEF\xBB\xBF") + STARS_HEADER + "<t>" + std::string(500000, 'x');
    text += std::string("\xEF\0y", 3) + "</t>\n" + Repeated("<a/>", 125000) + "\n</Effect>\n";
    return WriteFile(placement.folder + "\\" + STARS_FILE, text);
}

bool LogFlood(Placement &placement) {
    return WriteStars(placement, Chunks("for i = 1, 7000 do PrintToLog('') end", 300));
}

bool RefusedCalls(Placement &placement) {
    return WriteStars(placement, {"for i = 1, 1000000 do pcall(os.getenv) end"});
}

bool DateSpecifiers(Placement &placement) {
    return WriteStars(placement, {"local s = os.date('%Q')", "local s = os.date('%E')", "local s = os.date('%#')"});
}

// ---------------------------------------------------------------------------
// The parameter file: the scene's own lines, then lines of one parameter
// each that carry 510 values more than it takes (values of a vector are
// written apart by semicolons).

bool ExtraValues(Placement &placement) {
    std::string text;
    if (!ReadFile(SourcePath("engine/data/Scenes/Night/Night.tuning"), text))
        return false;
    const std::string values = " 1" + Repeated(";1", 510);
    for (int i = 0; i < 4000; ++i)
        text += "Hostile.Values.P" + std::to_string(i) + values + "\n";
    placement.tuning = placement.folder + "\\Night.tuning";
    return WriteFile(placement.tuning, text);
}

// ---------------------------------------------------------------------------
// Images

// A font whose header gives a 32 x 32 texture and one glyph in it, and whose
// image is 8192 x 8192; the scene's other font beside it.
bool HugeFontImage(Placement &placement) {
    const std::string png = placement.folder + "\\page.png";
    std::string image;
    if (!WriteBlackPng(png, 8192, 8192, 4) || !ReadFile(png, image))
        return false;
    std::string font = "fnt00\0\0\0";
    font.resize(8);
    for (uint32_t value : {16u, 32u, 32u, uint32_t(image.size()), 1u, 0u})
        PutLittleEndian32(font, value);
    for (uint32_t value : {uint32_t('A'), 0u, 0u, 0u, 0u, 8u, 8u, 8u})
        PutLittleEndian32(font, value);
    placement.fonts = placement.folder + "\\Fonts";
    placement.options = "--overlay";
    return CreateDirectoryA(placement.fonts.c_str(), nullptr) &&
           WriteFile(placement.fonts + "\\NewFont.fnt", font + image) &&
           CopyFileA(SourcePath("engine/data/Fonts/SmallFont.fnt").c_str(), (placement.fonts + "\\SmallFont.fnt").c_str(),
                     FALSE);
}

// The scene's folder of texture files with the cabin's wood a PNG of
// 16384 x 16384 texels (the scene asks for 64 x 64).
bool HugeTextureFile(Placement &placement) {
    const std::string folder = placement.folder + "\\Night.textures";
    if (!CreateDirectoryA(folder.c_str(), nullptr))
        return false;
    for (const auto &file : NightScene::NightTextureFiles())
        if (file.first != "Wood.tga" && !WriteFile(folder + "\\" + file.first, file.second))
            return false;
    return WriteBlackPng(folder + "\\Wood.tga", 16384, 16384, 3);
}

// ---------------------------------------------------------------------------
// Scene files: the Night scene with more records.

// Plain nodes named `prefix` and a number, with nothing but their names.
void AddNamedNodes(ScenePack::Scene &scene, const std::string &prefix, int count) {
    for (int i = 0; i < count; ++i)
        scene.add_geomobject()->mutable_object()->set_name(prefix + std::to_string(i));
}

// A point light of range 5 beyond the far right corner of the ground: it
// reaches the ground, not the signpost.
ScenePack::Light *AddCornerLight(ScenePack::Scene &scene, const std::string &name) {
    ScenePack::Light *light = AddLight(scene, name, ScenePack::Light::POINT, Translation(62, 62, 1));
    light->set_range(5);
    return light;
}

bool ParentChain(Placement &placement) {
    ScenePack::Scene scene = Night();
    for (int i = 0; i < 100000; ++i) {
        ScenePack::ObjectProperties *object = scene.add_geomobject()->mutable_object();
        object->set_name("Link" + std::to_string(i));
        if (i > 0)
            object->set_parentname("Link" + std::to_string(i - 1));
    }
    return WriteScene(placement, scene);
}

// The cabin and its material, whose metadata the picker describes, hold
// arrays nested 500,000 deep; the cabin is picked.
bool NestedMetadata(Placement &placement) {
    ScenePack::Scene scene = Night();
    ScenePack::ObjectProperties *cabin = FindObject(scene, "Cabin");
    if (!cabin)
        return false;
    const std::string nested = std::string(500000, '[') + std::string(500000, ']');
    cabin->set_metadata(nested);
    for (ScenePack::Material &material : *scene.mutable_material())
        if (material.name() == "Wood")
            material.set_metadata(nested);
    placement.options = "--pick 1:Cabin";
    return WriteScene(placement, scene);
}

bool SmallObjects(Placement &placement) {
    ScenePack::Scene scene = Night();
    AddNamedNodes(scene, "Pebble", 250000);
    return WriteScene(placement, scene);
}

bool LongExclusionLists(Placement &placement) {
    ScenePack::Scene scene = Night();
    AddNamedNodes(scene, "Item", 60000);
    for (const char *name : {"Hoarder", "Miser"}) {
        ScenePack::Light *light = AddCornerLight(scene, name);
        for (int i = 0; i < 65535; ++i)
            light->add_excludedobject("Item" + std::to_string(i));
    }
    return WriteScene(placement, scene);
}

// The device has eight light slots, taken by the scene's first lights: these
// come after the scene's own in the file and by name.
bool LightsExcludingTheGround(Placement &placement) {
    ScenePack::Scene scene = Night();
    for (int i = 0; i < 20000; ++i)
        AddCornerLight(scene, "Wisp" + std::to_string(i))->add_excludedobject("Ground");
    return WriteScene(placement, scene);
}

bool LongKeyframeSpan(Placement &placement) {
    ScenePack::Scene scene = Night();
    for (int i = 0; i < 2000; ++i) {
        ScenePack::ObjectProperties *object = AddNode(scene, "Swing" + std::to_string(i))->mutable_object();
        AddMatrixFrame(object, 1, Translation(0, 0, 1));
        AddMatrixFrame(object, 1048000, Identity());
        object->set_animtimeend(1048000);
    }
    return WriteScene(placement, scene);
}

// A JSON array of `count` empty objects.
std::string EmptyObjects(size_t count) {
    std::string text = "[" + Repeated("{},", count);
    text.back() = ']';
    return text;
}

bool EmptyJsonObjects(Placement &placement) {
    ScenePack::Scene scene = Night();
    ScenePack::ObjectProperties *cabin = FindObject(scene, "Cabin");
    if (!cabin)
        return false;
    cabin->set_metadata(EmptyObjects(12000000));
    return WriteScene(placement, scene);
}

// The same 12 million empty objects in pieces of 10 KB, one an object.
bool EmptyJsonObjectsSpread(Placement &placement) {
    ScenePack::Scene scene = Night();
    const std::string metadata = EmptyObjects(3333);
    for (int i = 0; i < 3600; ++i)
        AddNode(scene, "Note" + std::to_string(i))->mutable_object()->set_metadata(metadata);
    return WriteScene(placement, scene);
}

// ---------------------------------------------------------------------------
// The largest scene files the engine takes: at its bounds of bytes, records,
// objects and materials.

// A geometry object with a mesh frame of `emptyMeshes` meshes with nothing in
// them and one mesh of `vertexBytes` bytes of vertices (and no vertex).
std::string MeshCarrier(int emptyMeshes, size_t vertexBytes) {
    std::string frame("\x08\x00", 2);   // time 0
    frame.reserve(frame.size() + size_t(emptyMeshes) * 2 + vertexBytes + 16);
    for (int i = 0; i < emptyMeshes; ++i)
        frame += Field(2, "");
    frame += Field(2, std::string("\x18\x00", 2) + Field(4, std::string(vertexBytes, '\0')));   // no vertex
    return Field(3, Field(1, Field(1, "Carrier")) + Field(3, frame));
}

// The demo scene, then every bound taken by what costs the engine most for
// its records: geometry objects with only a name up to the objects' bound,
// materials with only a name up to the materials', empty meshes up to the
// records' and the bytes of one mesh's vertices up to the bytes'.
bool LargestSceneOfEveryKind(Placement &placement) {
    std::string bytes = Serialize(Night());
    const SceneFileCounts night = CountRecords(bytes);
    for (int i = 0; i < SCENE_FILE_MAX_OBJECTS - night.objects - 1; ++i)
        bytes += Field(3, Field(1, Field(1, NumberedName('o', i))));
    for (int i = 0; i < SCENE_FILE_MAX_MATERIALS - night.materials; ++i)
        bytes += Field(2, Field(1, NumberedName('m', i)));
    const int meshRecords = CountRecords(MeshCarrier(1, 0)).records - CountRecords(MeshCarrier(0, 0)).records;
    const int emptyMeshes =
        (SCENE_FILE_MAX_RECORDS - CountRecords(bytes).records - CountRecords(MeshCarrier(0, 0)).records) / meshRecords;
    // The length fields grow by a few bytes with the vertices.
    const size_t vertexBytes = size_t(SCENE_FILE_MAX_BYTES) - bytes.size() - MeshCarrier(emptyMeshes, 0).size() - 16;
    bytes += MeshCarrier(emptyMeshes, vertexBytes);
    return WithinSceneFileBounds(bytes) && WriteFile(placement.folder + "\\" + NightScene::SCENE_FILE, bytes);
}

// The demo scene grown by boulders (each a box of its own) to the most bytes
// the engine takes.
bool LargestSceneOfBoulders(Placement &placement) {
    const size_t base = Serialize(Night()).size();
    ScenePack::Scene sample;
    NightScene::BuildNightScene(sample, 100);
    const size_t perBoulder = (Serialize(sample).size() - base) / 100 + 1;
    for (int boulders = int((size_t(SCENE_FILE_MAX_BYTES) - base) / perBoulder); boulders > 0;
         boulders -= boulders / 100 + 1) {
        ScenePack::Scene scene;
        NightScene::BuildNightScene(scene, boulders);
        const std::string bytes = Serialize(scene);
        if (WithinSceneFileBounds(bytes))
            return WriteFile(placement.folder + "\\" + NightScene::SCENE_FILE, bytes);
    }
    return false;
}

// A scene whose embedded image, the moon's, is a PNG of 16384 x 16384 texels.
bool HugeEmbeddedImage(Placement &placement) {
    const std::string png = placement.folder + "\\moon.png";
    std::string image;
    if (!WriteBlackPng(png, 16384, 16384, 3) || !ReadFile(png, image))
        return false;
    ScenePack::Scene scene = Night();
    for (ScenePack::TextureImage &embedded : *scene.mutable_textureimage())
        if (embedded.name() == "Moon.tga")
            embedded.set_data(image);
    return WriteScene(placement, scene);
}

// ---------------------------------------------------------------------------
// The table

const std::vector<Case> kCases = {
    // Work inside one library call, repeated.
    {"EffectRepeatsTheEmptyString", "string.rep('', 2^31 - 1) in a loop", RepeatedEmptyString, nullptr, nullptr},
    {"EffectCollectsGarbageInALoop", "collectgarbage() over 300,000 live tables in a loop", CollectionLoop, nullptr,
     nullptr},
    {"EffectLexesALongComment", "loadstring of a 4 MB comment in a loop", LexedComment, nullptr, nullptr},
    {"EffectSortsInALoop", "table.sort of 200,000 numbers in a loop", SortLoop, nullptr, nullptr},
    {"EffectComparesLongStringsInALoop", "two 4 MB strings compared for order in a loop", ComparisonLoop, nullptr,
     nullptr},
    // The cost of a failed chunk.
    {"EffectFailsManyChunks", "300,000 kept tables, then 40,000 failing one-line chunks", FailingChunks, nullptr,
     nullptr},
    // Memory kept outside the Lua state.
    {"EffectReadsMillionsOfVariableNames", "Variable['a' .. i] for 3 million names", VariableNames, nullptr,
     nullptr},
    {"EffectPrintsMillionsOfElements", "print of 30 MB of <a/>", PrintedElements, nullptr, nullptr},
    {"EffectFileOfMillionsOfSiblings", "a 32 MB effect file of 8.4 million sibling elements", SiblingElements,
     nullptr, nullptr},
    {"EffectTextStopsThePositionStamp", "a zero after a UTF-8 lead byte, then 125,000 elements", ZeroAfterLeadByte,
     nullptr, nullptr},
    // The log.
    {"EffectFloodsTheLog", "PrintToLog of 7,000 empty strings, 300 times", LogFlood, nullptr, nullptr},
    {"EffectCallsARefusedFunction", "pcall(os.getenv) a million times", RefusedCalls, nullptr, nullptr},
    {"ParameterLinesCarryExtraValues", "4 MB of parameter lines of 510 extra values each", ExtraValues, nullptr,
     nullptr},
    // The C runtime.
    {"EffectAsksForUnknownDateSpecifiers", "os.date('%Q'), os.date('%E'), os.date('%#')", DateSpecifiers, nullptr,
     "invalid conversion specifier '%Q'"},
    // Decompression.
    {"FontImageLargerThanItsHeader", "a 32 x 32 font carrying an 8192 x 8192 PNG", HugeFontImage, nullptr, nullptr},
    {"TextureFileOfHugeSize", "a texture file of a 16384 x 16384 PNG", HugeTextureFile, nullptr, nullptr},
    {"SceneImageOfHugeSize", "an image embedded in the scene, a 16384 x 16384 PNG", HugeEmbeddedImage, nullptr,
     nullptr},
    // The scene's shape.
    {"SceneParentChain", "a parent chain 100,000 objects deep", ParentChain, nullptr, nullptr, LOAD_LIMIT_SECONDS},
    {"SceneNestedMetadataPicked", "metadata nested 500,000 levels, its object picked", NestedMetadata,
     "picked Cabin", nullptr},
    {"SceneOfManySmallObjects", "250,000 small objects", SmallObjects, nullptr, nullptr, LOAD_LIMIT_SECONDS},
    {"SceneLongExclusionLists", "60,000 objects and two lights excluding 65,535 names each", LongExclusionLists,
     nullptr, nullptr, LOAD_LIMIT_SECONDS},
    {"SceneLightsExcludingTheGround", "20,000 point lights each excluding the ground", LightsExcludingTheGround,
     nullptr, nullptr},
    {"SceneLongKeyframeSpan", "2,000 objects with keyframes at 0, 1 and 1,048,000 ms", LongKeyframeSpan, nullptr,
     nullptr},
    {"SceneMetadataOfEmptyObjects", "36 MB of metadata holding 12 million empty JSON objects", EmptyJsonObjects,
     nullptr, nullptr},
    {"SceneMetadataOfEmptyObjectsSpread", "12 million empty JSON objects in 3,600 objects' metadata",
     EmptyJsonObjectsSpread, nullptr, nullptr},
    // The largest scene file the engine takes.
    {"LargestSceneOfEveryKind", "the largest scene file: objects, materials, meshes and bytes to their bounds",
     LargestSceneOfEveryKind, nullptr, nullptr},
    {"LargestSceneOfBoulders", "the largest scene file: the demo scene grown by boulders", LargestSceneOfBoulders,
     nullptr, nullptr},
};

} // namespace

const std::vector<Case> &Cases() {
    static const std::vector<Case> cases = [] {
        std::vector<Case> all = kCases;
        const std::vector<Case> costs = SceneCostCases();
        all.insert(all.end(), costs.begin(), costs.end());
        return all;
    }();
    return cases;
}

void PrintTo(const Case &hostile, std::ostream *stream) { *stream << hostile.name; }

std::string StarsMetaEffect(const std::vector<std::string> &chunks) {
    std::string text = STARS_HEADER;
    for (const std::string &chunk : chunks)
        text += "<lua>" + chunk + "</lua>\n";
    return text + "</Effect>\n";
}

bool WriteBlackPng(const std::string &path, int width, int height, int channels) {
    const std::string png = BlackPng(width, height, channels);
    return !png.empty() && WriteFile(path, png);
}

} // namespace HostileData
