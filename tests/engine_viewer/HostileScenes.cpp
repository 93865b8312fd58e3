// Scene files whose records cost the engine far more than their bytes: names
// long enough to run a walk over their characters out of stack, or built to
// collide in the runtime's string hash; images that ask for more texels than
// they hold; meshes that each get a material, a buffer pool or a static-tree
// entry of their own; lights by the hundred thousand; objects crowding one
// click of the picker. Each is the demo scene with more records, with real
// meshes and textures, at the smallest size that shows its kind; then the
// largest scene of each kind that the engine's bounds admit, read from its
// headers, so a bound that moves moves the files with it.

#include "HostileData.h"

#include "CollidingNames.h"
#include "HostileFiles.h"
#include "MeshFixtures.h"
#include "NightScene.h"
#include "SceneFixtures.h"

#include "Engine/MeshRecord.h"
#include "Engine/SceneFile.h"
#include "Engine/SceneLoadScope.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>

namespace HostileData {

namespace {

using namespace SceneFixtures;

const float PI = 3.14159265f;

// A step of getting a loaded scene ready that grows with the scene takes well
// under a second for these scenes on a loaded machine (0.3 s for the tree of
// 40,000 static objects); one that grows with its square takes several (5 s
// for the tree of a node's 80,000 static children).
const double STEP_LIMIT_SECONDS = 2;

// ---------------------------------------------------------------------------
// Where the hostile geometry stands

// A spot on the ground right of the cabin: in view all through the camera's
// pan, far from the signpost and small on the screen.
const float SPOT[3] = {24, 34, 0.5f};

MatrixValues AtSpot(float dx = 0, float dy = 0, float dz = 0) {
    return Translation(SPOT[0] + dx, SPOT[1] + dy, SPOT[2] + dz);
}

// Quads of the xy plane stood up to face the camera (-y).
MatrixValues StoodAt(const MatrixValues &place) { return Multiply(RotationX(PI / 2), place); }

// A right triangle of the quad's top left, top right and bottom left corners.
Shape TriangleShape(float size) {
    const Shape quad = QuadShape(size, size);
    Shape shape;
    for (const ShapeVertex &vertex : quad.vertices)
        if (vertex.position[0] < 0 || vertex.position[1] > 0)
            shape.vertices.push_back(vertex);
    shape.indices = {0, 1, 2};
    return shape;
}

// A triangle with its three corners at one point.
Shape PointShape() {
    Shape shape = TriangleShape(1);
    for (ShapeVertex &vertex : shape.vertices)
        vertex.position[0] = vertex.position[1] = vertex.position[2] = 0;
    return shape;
}

// The shape moved to place `index` of rows of 200 places `step` apart, in the
// object's xy plane.
Shape Spread(const Shape &shape, int index, float step) {
    return Moved(shape, float(index % 200) * step, float(index / 200) * step, 0);
}

// A stood quad at the spot in the material.
ScenePack::GeomObject *AddSpotQuad(ScenePack::Scene &scene, const std::string &name, const std::string &material,
                                   float dx = 0) {
    ScenePack::GeomObject *object = AddNode(scene, name, "", StoodAt(AtSpot(dx)));
    AddShapeMesh(AddMeshFrame(object, 0), material, QuadShape(0.5f, 0.5f));
    return object;
}

// A light that adds nothing to the picture: black, and beyond the far right
// corner of the ground.
ScenePack::Light *AddBlackLight(ScenePack::Scene &scene, const std::string &name,
                                ScenePack::Light::Type type = ScenePack::Light::POINT) {
    ScenePack::Light *light = AddLight(scene, name, type, Translation(62, 62, 1));
    SetColor(light->mutable_diffuse(), 0, 0, 0);
    SetColor(light->mutable_specular(), 0, 0, 0);
    if (type != ScenePack::Light::DIRECTIONAL)
        light->set_range(5);
    return light;
}

// ---------------------------------------------------------------------------
// Names of 8,000 characters: 4,000 loaded, 8,000 ran the stack of the
// viewer's thread out in a regular expression over every tunable's name.

const size_t LONG_NAME = 8000;

enum class NamePlace {
    POINT_LIGHT,
    SPOT_LIGHT,
    DIRECTIONAL_LIGHT,
    MATERIAL,
    TEXTURE,
    CAMERA,
    OBJECT,
    PARENT,
    LIGHT_EXCLUSION,
    ENVIRONMENT_EXCLUSION,
    BONE,
    MESH_MATERIAL,
};

template <NamePlace place> bool LongNameIn(Placement &placement) {
    ScenePack::Scene scene = Night();
    const std::string name(LONG_NAME, 'Z');
    switch (place) {
    case NamePlace::POINT_LIGHT:
        AddBlackLight(scene, name);
        break;
    case NamePlace::SPOT_LIGHT:
        AddBlackLight(scene, name, ScenePack::Light::SPOT);
        break;
    case NamePlace::DIRECTIONAL_LIGHT:
        AddBlackLight(scene, name, ScenePack::Light::DIRECTIONAL);
        break;
    case NamePlace::MATERIAL:
        AddMaterial(scene, name, 0.5f, 0.5f, 0.5f);
        AddSpotQuad(scene, "Hostile", name);
        break;
    case NamePlace::TEXTURE:
        AddImage(scene, name, BlackPng(8, 8, 3));
        AddMap(AddMaterial(scene, "Hostile", 1, 1, 1), "Diffuse", {name}, 8);
        AddSpotQuad(scene, "Hostile", "Hostile");
        break;
    case NamePlace::CAMERA:
        AddPerspectiveCamera(scene, name, Translation(0, -30, 5), 0.9f, 4.0f / 3.0f, 0.5f, 400.0f);
        break;
    case NamePlace::OBJECT:
        AddSpotQuad(scene, name, "Rock");
        break;
    case NamePlace::PARENT:
        AddSpotQuad(scene, "Hostile", "Rock")->mutable_object()->set_parentname(name);
        break;
    case NamePlace::LIGHT_EXCLUSION:
        AddBlackLight(scene, "Hostile")->add_excludedobject(name);
        break;
    case NamePlace::ENVIRONMENT_EXCLUSION:
        scene.mutable_environment()->add_ambientexcludedobject(name);
        break;
    case NamePlace::BONE: {
        const Shape quad = QuadShape(0.5f, 0.5f);
        const std::vector<SkinVertex> skin(quad.vertices.size(), SkinVertex{{1, 0, 0}, {0, 255, 255, 255}});
        AddSkinnedMesh(AddMeshFrame(AddNode(scene, "Hostile", "", StoodAt(AtSpot())), 0), "Cloth", quad, skin,
                       {{name, 0}});
        break;
    }
    case NamePlace::MESH_MATERIAL:
        AddSpotQuad(scene, "Hostile", name);
        break;
    }
    return WriteScene(placement, scene);
}

// One long name given to many records: every refusal line that quotes the
// name whole writes it again.
bool LongNameRepeated(Placement &placement) {
    ScenePack::Scene scene = Night();
    const std::string name(LONG_NAME, 'Z');
    for (int i = 0; i < 1000; ++i)
        AddSpotQuad(scene, name, "Rock");
    return WriteScene(placement, scene);
}

bool LongMissingTextureNames(Placement &placement) {
    ScenePack::Scene scene = Night();
    for (int i = 0; i < 1000; ++i) {
        const std::string material = "Hostile" + std::to_string(i);
        AddMap(AddMaterial(scene, material, 1, 1, 1), "Diffuse", {std::string(LONG_NAME, 'Z') + std::to_string(i)}, 64);
        AddSpotQuad(scene, material, material, float(i % 10) * 0.1f);
    }
    return WriteScene(placement, scene);
}

// ---------------------------------------------------------------------------
// Images that ask for far more texels than they hold: a PNG of one black
// pixel (67 bytes) whose map asks for 4096 x 4096 is made that size, a cube
// map of six such faces (384 MiB) from one.

const int ASKED_SIDE = 4096;

// `materials` materials, each with a map of the kind over images of its own,
// each map `frames` images, and a quad at the spot.
void AddAskingMaterials(ScenePack::Scene &scene, const std::string &kind, int materials, int frames,
                        const std::string &image, int side) {
    for (int i = 0; i < materials; ++i) {
        const std::string material = NumberedName('A', i);
        std::vector<std::string> textures;
        for (int frame = 0; frame < frames; ++frame) {
            textures.push_back(material + "_" + std::to_string(frame) + ".png");
            AddImage(scene, textures.back(), image);
        }
        AddMap(AddMaterial(scene, material, 1, 1, 1), kind, textures, side);
        AddSpotQuad(scene, material, material, float(i % 10) * 0.1f);
    }
}

// Environment maps: one image becomes the six faces, six images are the
// faces, and with seven the first is a picture of its own.
template <int frames> bool EnvironmentMapsAskingHugeCubes(Placement &placement) {
    ScenePack::Scene scene = Night();
    AddAskingMaterials(scene, "Environment", 8, frames, BlackPng(1, 1, 3), ASKED_SIDE);
    return WriteScene(placement, scene);
}

// 16 maps of 64 MiB each are a GiB, half the 32-bit build's address space.
const char *const MAP_KINDS[] = {"Diffuse", "Diffuse2", "Diffuse3", "Bump",
                                 "Light",   "Alpha",    "DiffuseAlpha", "EnvAlpha"};

template <int kind> bool MapsAskingHugeSizes(Placement &placement) {
    ScenePack::Scene scene = Night();
    AddAskingMaterials(scene, MAP_KINDS[kind], 16, 1, BlackPng(1, 1, 3), ASKED_SIDE);
    return WriteScene(placement, scene);
}

// Images that are as large as they say: a black PNG of 4096 x 4096 is 50 KB.
const int HUGE_IMAGES = 32;

bool MaterialsOfOwnHugeImages(Placement &placement) {
    ScenePack::Scene scene = Night();
    AddAskingMaterials(scene, "Diffuse", HUGE_IMAGES, 1, BlackPng(ASKED_SIDE, ASKED_SIDE, 3), 0);
    return WriteScene(placement, scene);
}

bool FramesOfOwnHugeImages(Placement &placement) {
    ScenePack::Scene scene = Night();
    AddAskingMaterials(scene, "Diffuse", 1, HUGE_IMAGES, BlackPng(ASKED_SIDE, ASKED_SIDE, 3), 0);
    return WriteScene(placement, scene);
}

// The same images as files of the scene's folder of textures.
bool TextureFilesOfHugeSize(Placement &placement) {
    const std::string folder = placement.folder + "\\Night.textures";
    if (!CreateDirectoryA(folder.c_str(), nullptr))
        return false;
    for (const auto &file : NightScene::NightTextureFiles())
        if (!WriteFile(folder + "\\" + file.first, file.second))
            return false;
    ScenePack::Scene scene = Night();
    const std::string image = BlackPng(ASKED_SIDE, ASKED_SIDE, 3);
    for (int i = 0; i < HUGE_IMAGES; ++i) {
        const std::string material = NumberedName('F', i);
        if (!WriteFile(folder + "\\" + material + ".png", image))
            return false;
        AddMap(AddMaterial(scene, material, 1, 1, 1), "Diffuse", {material + ".png"}, 0);
        AddSpotQuad(scene, material, material, float(i % 10) * 0.1f);
    }
    return WriteScene(placement, scene);
}

// ---------------------------------------------------------------------------
// Meshes: each mesh that names no material of the scene gets one of its own.

const int IMPLICIT_MESHES = 80000;

template <bool named> bool MeshesWithoutMaterials(Placement &placement) {
    ScenePack::Scene scene = Night();
    ScenePack::MeshFrame *frame = AddMeshFrame(AddNode(scene, "Heap", "", StoodAt(AtSpot())), 0);
    const Shape triangle = TriangleShape(0.01f);
    for (int i = 0; i < IMPLICIT_MESHES; ++i) {
        ScenePack::Mesh *mesh = AddShapeMesh(frame, "Nowhere", Spread(triangle, i, 0.012f));
        if (!named)
            mesh->clear_materialname();
    }
    return WriteScene(placement, scene);
}

// Quads of the rock's material, which is drawn once for each light: each
// part of an object culled the lights over all the object's parts. The
// meshes' share of a load's budget admits about 25,000 quads.
template <int objects, int quads> bool QuadsOfAPerLightMaterial(Placement &placement) {
    ScenePack::Scene scene = Night();
    const Shape quad = QuadShape(0.01f, 0.01f);
    for (int o = 0; o < objects; ++o) {
        ScenePack::MeshFrame *frame =
            AddMeshFrame(AddNode(scene, NumberedName('Q', o), "", StoodAt(AtSpot(float(o % 8) * 0.5f))), 0);
        for (int i = 0; i < quads; ++i)
            AddShapeMesh(frame, "Rock", Spread(quad, i, 0.012f));
    }
    return WriteScene(placement, scene);
}

// One object of many quads that many lights leave out: each part walked the
// object's whole list of excluding lights. The lights' share of a load's
// budget admits about 2,800 lights.
template <int quads, int lights> bool QuadsExcludedByManyLights(Placement &placement) {
    ScenePack::Scene scene = Night();
    ScenePack::MeshFrame *frame = AddMeshFrame(AddNode(scene, "Heap", "", StoodAt(AtSpot())), 0);
    const Shape quad = QuadShape(0.01f, 0.01f);
    for (int i = 0; i < quads; ++i)
        AddShapeMesh(frame, "Rock", Spread(quad, i, 0.012f));
    for (int i = 0; i < lights; ++i)
        AddBlackLight(scene, NumberedName('W', i))->add_excludedobject("Heap");
    return WriteScene(placement, scene);
}

// Meshes in formats of their own: the bits 16 to 31 give each of eight
// texture sets one of four sizes, so a triangle of position, normal and eight
// sets has 65,536 formats, and each format its own pool of buffers.
const int FORMAT_MESHES = 40000;

uint32_t NumberedFormat(int number) {
    return Fvf::XYZ | Fvf::NORMAL | (8u << Fvf::TEXCOUNT_SHIFT) | (uint32_t(number) << 16);
}

ScenePack::Mesh *AddFormatTriangle(ScenePack::MeshFrame *frame, const std::string &material, int number) {
    const uint32_t format = NumberedFormat(number);
    FvfLayout layout;
    GetFvfLayout(format, layout);
    const Shape triangle = Spread(TriangleShape(0.01f), number, 0.012f);
    std::string vertices;
    for (const ShapeVertex &vertex : triangle.vertices) {
        std::string bytes(layout.vertexSize, '\0');
        std::memcpy(&bytes[0], vertex.position, sizeof vertex.position);
        std::memcpy(&bytes[size_t(layout.normalOffset)], vertex.normal, sizeof vertex.normal);
        vertices += bytes;
    }
    return AddRawMesh(frame, material, format, 3, vertices, 3, IndexBytes(triangle.indices));
}

template <int count> bool MeshesInManyVertexFormats(Placement &placement) {
    ScenePack::Scene scene = Night();
    ScenePack::MeshFrame *frame = AddMeshFrame(AddNode(scene, "Heap", "", StoodAt(AtSpot())), 0);
    for (int i = 0; i < count; ++i)
        AddFormatTriangle(frame, "Cloth", i);
    return WriteScene(placement, scene);
}

// ---------------------------------------------------------------------------
// The static-object tree

// Children of a node that is not static themselves static: each left the
// tree again by a search of every entry and node.
const int STATIC_CHILDREN = 80000;

bool NodeOfManyStaticChildren(Placement &placement) {
    ScenePack::Scene scene = Night();
    AddNode(scene, "Heap", "", StoodAt(AtSpot()));
    const Shape triangle = TriangleShape(0.01f);
    for (int i = 0; i < STATIC_CHILDREN; ++i) {
        const MatrixValues place = Translation(float(i % 200) * 0.012f, float(i / 200) * 0.012f, 0);
        AddShapeMesh(AddMeshFrame(AddNode(scene, NumberedName('T', i), "Heap", place), 0), "Rock", triangle);
    }
    return WriteScene(placement, scene);
}

// Objects at one point, the only static ones (the demo scene's hang below a
// node that is not, which makes them move with it): the tree's box is that
// point, every cell's box is too, and cells took their borders in on both
// sides, so each object was held by every cell, 8^6 of them at the deepest
// tree a host may build.
template <int kind> bool StaticObjectsAtOnePoint(Placement &placement) {
    ScenePack::Scene scene = Night();
    for (ScenePack::GeomObject &object : *scene.mutable_geomobject())
        if (object.object().parentname().empty())
            object.mutable_object()->set_parentname("World");
    AddNode(scene, "World");
    const Shape point = PointShape();
    for (int i = 0; i < 40000; ++i)
        AddShapeMesh(AddMeshFrame(AddNode(scene, NumberedName('T', i), "", AtSpot()), 0), "Rock", point);
    placement.options = kind == 1 ? "--octree 1,6" : "--octree 2,9";
    return WriteScene(placement, scene);
}

// Bones of skinned meshes, each a geometry object the tree must leave out.
bool ManyBones(Placement &placement) {
    const int bones = 160000, perMesh = 250;
    ScenePack::Scene scene = Night();
    for (int i = 0; i < bones; ++i)
        scene.add_geomobject()->mutable_object()->set_name(NumberedName('B', i));
    ScenePack::MeshFrame *frame = AddMeshFrame(AddNode(scene, "Skin", "", StoodAt(AtSpot())), 0);
    const Shape triangle = TriangleShape(0.3f);
    const std::vector<SkinVertex> skin(3, SkinVertex{{1, 0, 0}, {0, 255, 255, 255}});
    for (int first = 0; first < bones; first += perMesh) {
        std::vector<std::pair<std::string, int32_t>> table;
        for (int b = 0; b < perMesh && first + b < bones; ++b)
            table.push_back(std::make_pair(NumberedName('B', first + b), int32_t(b)));
        AddSkinnedMesh(frame, "Cloth", triangle, skin, table);
    }
    return WriteScene(placement, scene);
}

// ---------------------------------------------------------------------------
// Lights: each light costs about 13 KB in the engine and its bindings.

template <ScenePack::Light::Type type> bool ManyLights(Placement &placement) {
    ScenePack::Scene scene = Night();
    // Named after the scene's own lights, which keep the device's slots.
    for (int i = 0; i < 100000; ++i)
        AddBlackLight(scene, NumberedName('W', i), type);
    return WriteScene(placement, scene);
}

// ---------------------------------------------------------------------------
// Names that collide in the runtime's string hash (CollidingNames.h): the
// loader keyed the load's nodes by name, the environment its list, the tuning
// control's tree each branch's children by name ("Scene" holds a branch for
// each light, "Scene.Materials" one for each material).

enum class HashedName { OBJECT, EXCLUSION, LIGHT, MATERIAL };

template <HashedName place, int count> bool CollidingNamesIn(Placement &placement) {
    // Lights are named after the scene's own, which keep the device's slots.
    const std::vector<std::string> names = CollidingNames::Make(count, place == HashedName::LIGHT ? "WispWisp" : "");
    if (!CollidingNames::HashAlike(names))
        return false;
    ScenePack::Scene scene = Night();
    for (const std::string &name : names) {
        switch (place) {
        case HashedName::OBJECT:
            scene.add_geomobject()->mutable_object()->set_name(name);
            break;
        case HashedName::EXCLUSION:
            scene.mutable_environment()->add_ambientexcludedobject(name);
            break;
        case HashedName::LIGHT:
            AddBlackLight(scene, name);
            break;
        case HashedName::MATERIAL:
            AddMaterial(scene, name, 0.5f, 0.5f, 0.5f);
            break;
        }
    }
    if (place == HashedName::MATERIAL)
        AddSpotQuad(scene, "Hostile", names.back());
    return WriteScene(placement, scene);
}

// ---------------------------------------------------------------------------
// The picker: objects in a line from the camera, the farthest first, each a
// quad as large as its distance makes a few pixels: a click on the line hits
// them all, each nearer than those before, and each hit went to the front of
// the sorted hits.

// The objects' share of a load's budget admits about 23,000 such objects; a
// click over 23,000 took 0.3 s when it grew with the square of the hits, so
// the viewer clicks there ten times.
const int PICKED_OBJECTS = 20000;
const int CROWD_CLICKS = 10;

template <int count> bool PickOverManyObjects(Placement &placement) {
    ScenePack::Scene scene = Night();
    const float direction[3] = {0.3f, 1.0f, 0.0f};
    const float length = std::sqrt(direction[0] * direction[0] + direction[1] * direction[1]);
    for (int i = 0; i < count; ++i) {
        const float distance = 380.0f - float(i) * (360.0f / count);
        const MatrixValues place = Translation(NightScene::CAMERA_POSITION[0] + direction[0] / length * distance,
                                               NightScene::CAMERA_POSITION[1] + direction[1] / length * distance,
                                               NightScene::CAMERA_POSITION[2]);
        AddShapeMesh(AddMeshFrame(AddNode(scene, NumberedName('P', i), "", StoodAt(place)), 0), "Cloth",
                     QuadShape(distance * 0.01f, distance * 0.01f));
    }
    // The test's own click, and the rest.
    for (int click = 1; click < CROWD_CLICKS; ++click)
        placement.options += " --pick-crowd 3";
    return WriteScene(placement, scene);
}

// ---------------------------------------------------------------------------
// The largest scene of each kind: the demo scene (with what `base` adds) and
// as many items as the file's bounds of bytes, records, objects and materials
// admit, each item appended by `add`. The items' sizes are measured on a
// hundred of them; names of fixed width keep every item the same size.

typedef std::function<void(ScenePack::Scene &scene, int item)> ItemWriter;

int Room(int64_t bound, int64_t used, int64_t perItem) {
    return perItem > 0 ? int(std::max<int64_t>(0, bound - used) / perItem) : INT32_MAX;
}

bool WriteLargestScene(const Placement &placement, const ItemWriter &add,
                       const std::function<void(ScenePack::Scene &scene)> &base = nullptr, int most = INT32_MAX) {
    ScenePack::Scene start = Night();
    if (base)
        base(start);
    const std::string startBytes = Serialize(start);
    const SceneFileCounts before = CountRecords(startBytes);
    ScenePack::Scene sample = start;
    const int SAMPLE = 100;
    for (int i = 0; i < SAMPLE; ++i)
        add(sample, i);
    const std::string sampleBytes = Serialize(sample);
    const SceneFileCounts after = CountRecords(sampleBytes);
    const auto perItem = [&](int64_t a, int64_t b) { return (b - a + SAMPLE - 1) / SAMPLE; };
    const int64_t startSize = int64_t(startBytes.size()), sampleSize = int64_t(sampleBytes.size());
    int items = std::min({most, Room(SCENE_FILE_MAX_BYTES, startSize, perItem(startSize, sampleSize)),
                          Room(SCENE_FILE_MAX_RECORDS, before.records, perItem(before.records, after.records)),
                          Room(SCENE_FILE_MAX_OBJECTS, before.objects, perItem(before.objects, after.objects)),
                          Room(SCENE_FILE_MAX_MATERIALS, before.materials,
                               perItem(before.materials, after.materials))});
    for (; items > 0; items -= items / 100 + 1) {
        ScenePack::Scene scene = start;
        for (int i = 0; i < items; ++i)
            add(scene, i);
        const std::string bytes = Serialize(scene);
        if (WithinSceneFileBounds(bytes))
            return WriteFile(placement.folder + "\\" + NightScene::SCENE_FILE, bytes);
    }
    return false;
}

// Textures summed to the budget of one load: materials of their own images of
// 1024 x 1024, made as 4 bytes a texel, one level.
bool LargestSceneOfTextures(Placement &placement) {
    const int side = 1024;
    const uint64_t perTexture = uint64_t(side) * side * 4;
    const std::string image = BlackPng(side, side, 3);
    return WriteLargestScene(
        placement,
        [&image](ScenePack::Scene &scene, int i) {
            const std::string material = NumberedName('X', i);
            AddImage(scene, material + ".png", image);
            AddMap(AddMaterial(scene, material, 1, 1, 1), "Diffuse", {material + ".png"}, 0);
            AddSpotQuad(scene, material, material, float(i % 10) * 0.1f);
        },
        nullptr, int((SCENE_LOAD_BUDGET_BYTES + perTexture - 1) / perTexture));
}

// A material for every one the file may hold, each asking for 4096 x 4096 of
// its own 1 x 1 image: a terabyte of texels.
bool LargestSceneOfAskedTextures(Placement &placement) {
    const std::string image = BlackPng(1, 1, 3);
    return WriteLargestScene(placement, [&image](ScenePack::Scene &scene, int i) {
        const std::string material = NumberedName('X', i);
        AddImage(scene, material + ".png", image);
        AddMap(AddMaterial(scene, material, 1, 1, 1), "Diffuse", {material + ".png"}, ASKED_SIDE);
        AddSpotQuad(scene, material, material, float(i % 10) * 0.1f);
    });
}

// Lights of the three kinds.
bool LargestSceneOfLights(Placement &placement) {
    return WriteLargestScene(placement, [](ScenePack::Scene &scene, int i) {
        AddBlackLight(scene, NumberedName('W', i), ScenePack::Light::Type(i % 3));
    });
}

// The same in a light list of the host's, which the scene took its lights out
// of one by one, each by a search of the whole list.
bool LargestSceneOfLightsInAHostList(Placement &placement) {
    placement.options = "--light-list";
    return LargestSceneOfLights(placement);
}

// The mesh frame that item `i` of meshes a thousand to an object goes into:
// a new object's for every thousandth.
ScenePack::MeshFrame *FrameOfItem(ScenePack::Scene &scene, char first, int i) {
    if (i % 1000 == 0) {
        const MatrixValues place = StoodAt(AtSpot(float(i / 1000 % 8) * 0.5f));
        return AddMeshFrame(AddNode(scene, NumberedName(first, i / 1000), "", place), 0);
    }
    return scene.mutable_geomobject(scene.geomobject_size() - 1)->mutable_meshframe(0);
}

// Triangles of position alone, naming no material, a thousand to an object.
bool LargestSceneOfImplicitMaterials(Placement &placement) {
    const Shape triangle = TriangleShape(0.01f);
    return WriteLargestScene(placement, [&triangle](ScenePack::Scene &scene, int i) {
        ScenePack::MeshFrame *frame = FrameOfItem(scene, 'M', i);
        const Shape placed = Spread(triangle, i % 1000, 0.012f);
        std::string vertices;
        for (const ShapeVertex &vertex : placed.vertices)
            vertices.append(reinterpret_cast<const char *>(vertex.position), sizeof vertex.position);
        AddRawMesh(frame, "", Fvf::XYZ, 3, vertices, 3, IndexBytes(placed.indices))->clear_materialname();
    });
}

// Static objects of one triangle each, in the deepest octree a host may build.
bool LargestSceneOfStaticObjects(Placement &placement) {
    const Shape triangle = TriangleShape(0.01f);
    placement.options = "--octree 1,6";
    return WriteLargestScene(placement, [&triangle](ScenePack::Scene &scene, int i) {
        const MatrixValues place = StoodAt(AtSpot(float(i % 500) * 0.012f, 0, float(i / 500) * 0.012f));
        AddShapeMesh(AddMeshFrame(AddNode(scene, NumberedName('T', i), "", place), 0), "Rock", triangle);
    });
}

// A triangle in each of the 65,536 formats, a thousand to an object.
bool LargestSceneOfVertexFormats(Placement &placement) {
    return WriteLargestScene(
        placement,
        [](ScenePack::Scene &scene, int i) { AddFormatTriangle(FrameOfItem(scene, 'V', i), "Cloth", i); },
        nullptr, 1 << 16);
}

// The longest names a scene may hold: materials, lights and objects.
const size_t NAME_BYTES = 256;

std::string LongNumberedName(char first, int number) {
    const std::string name = NumberedName(first, number);
    return std::string(NAME_BYTES - name.size(), first) + name;
}

bool LargestSceneOfLongNames(Placement &placement) {
    const int lights = 1000;
    const int materials = SCENE_FILE_MAX_MATERIALS - Night().material_size();
    return WriteLargestScene(
        placement,
        [materials](ScenePack::Scene &scene, int i) {
            AddSpotQuad(scene, LongNumberedName('O', i), LongNumberedName('A', i % materials), float(i % 10) * 0.1f);
        },
        [materials](ScenePack::Scene &scene) {
            for (int i = 0; i < materials; ++i)
                AddMaterial(scene, LongNumberedName('A', i), 0.5f, 0.5f, 0.5f);
            for (int i = 0; i < lights; ++i)
                AddBlackLight(scene, LongNumberedName('W', i), ScenePack::Light::Type(i % 3));
        });
}

// Object names alike to the runtime's string hash, as many as objects may be.
bool LargestSceneOfCollidingNames(Placement &placement) {
    const std::vector<std::string> names = CollidingNames::Make(size_t(SCENE_FILE_MAX_OBJECTS));
    if (!CollidingNames::HashAlike(names))
        return false;
    return WriteLargestScene(placement, [&names](ScenePack::Scene &scene, int i) {
        scene.add_geomobject()->mutable_object()->set_name(names[size_t(i)]);
    });
}

// ---------------------------------------------------------------------------
// Every share of a load's budget filled at once, each a little past it: the
// shares must fit together in the viewer's memory, not one at a time. In the
// order the load charges them: textures asking for their largest sizes, then
// materials with metadata; lights, some excluding objects, then the
// environment's list of names; static triangles (objects, their meshes and,
// built after the load, the deepest quadtree), meshes of the most
// vertices, triangles in formats of their own (buffer pools), nodes; then
// cameras.
bool EverySceneShareFilled(Placement &placement) {
    ScenePack::Scene scene = Night();
    const std::string image = BlackPng(1, 1, 3);
    for (int i = 0; i < 35; ++i) {
        const std::string material = NumberedName('X', i);
        AddImage(scene, material + ".png", image);
        AddMap(AddMaterial(scene, material, 1, 1, 1), "Diffuse", {material + ".png"}, i < 3 ? ASKED_SIDE : 1024);
        AddSpotQuad(scene, material, material, float(i % 10) * 0.1f);
    }
    std::string elements = "{}";
    for (int i = 1; i < 200; ++i)
        elements += ",{}";
    for (int i = 0; i < 1750; ++i)
        AddMaterial(scene, NumberedName('P', i), 0.5f, 0.5f, 0.5f)->set_metadata("[" + elements + "]");

    const int triangles = 22000;
    for (int i = 0; i < 2400; ++i) {
        ScenePack::Light *light = AddBlackLight(scene, NumberedName('W', i), ScenePack::Light::Type(i % 3));
        for (int k = 0; i < 200 && k < 100; ++k)
            light->add_excludedobject(NumberedName('T', (i * 100 + k) % triangles));
    }
    ScenePack::Environment *environment = scene.mutable_environment();
    for (int i = 0; i < 65535; ++i)
        environment->add_ambientexcludedobject(std::string(48, 'E') + NumberedName('E', i));

    const Shape triangle = TriangleShape(0.01f);
    // A metre apart on the ground, so that the quadtree gives most of them
    // cells of their own down to its last levels.
    for (int i = 0; i < triangles; ++i) {
        const MatrixValues place = StoodAt(AtSpot(float(i % 149) - 74, float(i / 149), 0));
        AddShapeMesh(AddMeshFrame(AddNode(scene, NumberedName('T', i), "", place), 0), "Rock", triangle);
    }
    const Shape slab = GridShape(254, 256, 0.5f, 0.5f);
    for (int i = 0; i < 5; ++i)
        AddShapeMesh(AddMeshFrame(AddNode(scene, NumberedName('S', i), "", StoodAt(AtSpot(float(i)))), 0), "Rock",
                     slab);
    // Last of the meshes: once the buffers' share is spent, no mesh after is
    // made; and the objects' share is spent after them, by nodes alone.
    for (int i = 0; i < 40; ++i)
        AddFormatTriangle(FrameOfItem(scene, 'V', i), "Cloth", i);
    for (int i = 0; i < 1500; ++i)
        AddNode(scene, NumberedName('N', i));

    for (int i = 0; i < 8400; ++i)
        AddPerspectiveCamera(scene, NumberedName('C', i), Translation(0, -30, 5), 0.9f, 4.0f / 3.0f, 0.5f, 400.0f);
    placement.options = "--octree 2,9";
    return WithinSceneFileBounds(Serialize(scene)) && WriteScene(placement, scene);
}

// ---------------------------------------------------------------------------
// Tangent frames piled on one vertex

// The star field's effect asking for a tangent stream: the stars' alpha map as
// before, from a vertex shader whose declaration reads tangents and binormals.
const char PILED_STARS_EFFECT[] = R"xml(<Effect>
<Name>Night.BasicStars</Name>
<Condition><Texture>Alpha</Texture></Condition>
<Technique><Name>Stars</Name><Pass>
  <RenderState State="LIGHTING" Value="FALSE"/>
  <RenderState State="CULLMODE" Value="NONE"/>
  <RenderState State="ZWRITEENABLE" Value="FALSE"/>
  <RenderState State="ALPHABLENDENABLE" Value="TRUE"/>
  <RenderState State="SRCBLEND" Value="ONE"/>
  <RenderState State="DESTBLEND" Value="ONE"/>
  <Stage>
    <Texture Value="Variable:Alpha"/>
    <TextureStageState State="COLOROP" Value="SELECTARG1"/>
    <TextureStageState State="COLORARG1" Value="TEXTURE"/>
    <SamplerState State="MINFILTER" Value="POINT"/>
    <SamplerState State="MAGFILTER" Value="POINT"/>
  </Stage>
  <VertexShaderConstant Register="0" Type="Matrix" Value="Variable:WorldViewProjectionMatrix"/>
  <VertexShader>
    <Declaration>
      <Stream>
        <Register Number="0" Type="FLOAT3" Semantics="Position"/>
        <Register Number="1" Type="FLOAT3" Semantics="Normal"/>
        <Register Number="2" Type="FLOAT2" Semantics="TexCoord"/>
      </Stream>
      <Stream>
        <Register Number="3" Type="FLOAT4" Semantics="Tangent"/>
        <Register Number="4" Type="FLOAT4" Semantics="Binormal"/>
      </Stream>
    </Declaration>
    <Code><![CDATA[vs_1_1
dcl_position v0
dcl_texcoord v2
dcl_tangent v3
dcl_binormal v4
m4x4 oPos, v0, c0
mov oT0, v2
]]></Code>
  </VertexShader>
</Pass></Technique>
</Effect>
)xml";

// One mesh of the star field's material whose faces pile tangent frames on
// one vertex and then walk past them all, in the order the file gives them
// (more than 65,535 triangles: the optimiser leaves their order alone). A
// tangent builder comparing each corner with every frame of its vertex took
// 51 s over the first frame of 32,000 frames and 900,000 walking faces.
template <int frames, int walks> bool PiledTangentFrames(Placement &placement) {
    ScenePack::Scene scene = Night();
    const MatrixValues place = Multiply(Scaling(1e-5f, 1e-5f, 1e-5f), StoodAt(AtSpot()));
    AddShapeMesh(AddMeshFrame(AddNode(scene, "Piled", "", place), 0), "Stars", PiledFramesShape(frames, walks));
    return WriteFile(placement.folder + "\\NightStars.xml", PILED_STARS_EFFECT) && WriteScene(placement, scene);
}

// ---------------------------------------------------------------------------
// Shaders by the thousand in one pass

// The star field's effect with one pass of 20,000 assembled vertex shaders (a
// file of 1 MB): each was assembled and made on the device when the scene's
// tunables were bound, 10.8 s and 89 MB in the viewer.
bool StarsEffectOfManyShaders(Placement &placement) {
    std::string effect = "<Effect>\n<Name>Night.BasicStars</Name>\n<Condition><Texture>Alpha</Texture></Condition>\n"
                         "<Technique><Name>T</Name><Pass><VertexShader><Declaration><Stream>"
                         "<Register Number=\"0\" Type=\"FLOAT3\" Semantics=\"Position\"/></Stream></Declaration>";
    for (int i = 0; i < 20000; ++i)
        effect += "<Code>vs_1_1\ndcl_position v0\nmov oPos, v0\n</Code>";
    effect += "</VertexShader></Pass></Technique>\n</Effect>\n";
    return WriteFile(placement.folder + "\\NightStars.xml", effect) && WriteScene(placement, Night());
}

// ---------------------------------------------------------------------------
// HLSL text whose compile costs the square of its declarations

const char STARS_EFFECT_HEAD[] = "<Effect>\n<Name>Night.BasicStars</Name>\n<Condition><Texture>Alpha</Texture>"
                                 "</Condition>\n";
const char POSITION_DECLARATION[] = "<Declaration><Stream><Register Number=\"0\" Type=\"FLOAT3\" "
                                    "Semantics=\"Position\"/></Stream></Declaration>";

// The star field's effect as a chunk of 700 bytes printing one pass of 8,000
// vertex constants and 64 one-line HLSL shaders, each naming one of them:
// every compile was handed all 8,000 declarations, about 1.1 s each under
// Wine, 69 s in all when the scene's tunables were bound.
bool StarsEffectOfManyDeclarations(Placement &placement) {
    std::string effect = STARS_EFFECT_HEAD;
    effect += "<lua>local c = {}\nfor i = 1, 8000 do c[i] = '<VertexShaderConstant Register=\"' .. i % 200 .. "
              "'\" Type=\"Float4\" Value=\"Variable:C' .. i .. '\"/>' end\n"
              "local code = '<Code Type=\"hlsl\" Profile=\"vs_3_0\">float4 main(float4 p : POSITION) : POSITION "
              "{ return p * C7; }</Code>'\n"
              "print('<Technique><Name>T</Name><Pass>' .. table.concat(c) .. '<VertexShader>";
    for (const char *at = POSITION_DECLARATION; *at; ++at) {
        if (*at == '"')
            effect += '\\';
        effect += *at;
    }
    effect += "' .. string.rep(code, 64) .. '</VertexShader></Pass></Technique>')</lua>\n</Effect>\n";
    return WriteFile(placement.folder + "\\NightStars.xml", effect) && WriteScene(placement, Night());
}

// The star field's effect with four passes of 64 HLSL shaders, each source
// declaring 3,350 globals of short names in 16 KB: about 0.07 s a compile
// under Wine, 256 of them took 14 s; the document compiles four.
bool StarsEffectOfLongHlslShaders(Placement &placement) {
    std::string names = "float _a";
    for (int i = 1; i < 3350; ++i) {
        names += ",_";
        for (int rest = i; rest; rest /= 26)
            names += char('a' + rest % 26);
    }
    const std::string code = "<Code Type=\"hlsl\" Profile=\"vs_3_0\">" + names +
                             ";\nfloat4 main(float4 p : POSITION) : POSITION { return p; }</Code>";
    std::string pass = "<Pass><VertexShader>" + std::string(POSITION_DECLARATION);
    for (int i = 0; i < 64; ++i)
        pass += code;
    pass += "</VertexShader></Pass>";
    std::string effect = STARS_EFFECT_HEAD + std::string("<Technique><Name>T</Name>");
    for (int i = 0; i < 4; ++i)
        effect += pass;
    effect += "</Technique>\n</Effect>\n";
    return WriteFile(placement.folder + "\\NightStars.xml", effect) && WriteScene(placement, Night());
}

// The star field's effect with one pass of eight HLSL shaders of 90 bytes,
// each indexing an array of 65,536 constants by a value it reads: Wine's
// compiler took 41 s over each, in the engine's own process. Now each compile
// runs in the compile host within its budget of processor time, and the
// document's account leaves the shaders past two such compiles out.
const double COMPILE_STEP_LIMIT_SECONDS = 30;

bool StarsEffectOfHugeArrayIndexes(Placement &placement) {
    const std::string code = "<Code Type=\"hlsl\" Profile=\"vs_3_0\">float4 A[65536];\nfloat4 main(float4 p : "
                             "POSITION) : POSITION { return A[(int)p.x]; }</Code>";
    std::string effect = STARS_EFFECT_HEAD + std::string("<Technique><Name>T</Name><Pass><VertexShader>") +
                         POSITION_DECLARATION;
    for (int i = 0; i < 8; ++i)
        effect += code;
    effect += "</VertexShader></Pass></Technique>\n</Effect>\n";
    return WriteFile(placement.folder + "\\NightStars.xml", effect) && WriteScene(placement, Night());
}

// ---------------------------------------------------------------------------
// Effect files no material chooses

// Three effect files of 400 MiB beside the scene's effects, a header and then
// zero bytes (sparse, so they take no disk): the effects' listing read every
// file whole and kept it, 1.2 GB for files no material chooses.
bool UnusedHugeEffectFiles(Placement &placement) {
    for (int i = 0; i < 3; ++i) {
        const std::string path = placement.folder + "\\Unused" + std::to_string(i) + ".xml";
        if (!WriteFile(path, "<Effect>\n<Name>Unused." + std::to_string(i) +
                                 "</Name>\n<Condition><Texture>Alpha</Texture></Condition>\n<!--"))
            return false;
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                  nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        LARGE_INTEGER size;
        size.QuadPart = LONGLONG(400) << 20;
        const bool sized = SetFilePointerEx(file, size, nullptr, FILE_BEGIN) && SetEndOfFile(file);
        CloseHandle(file);
        if (!sized)
            return false;
    }
    return WriteScene(placement, Night());
}

// ---------------------------------------------------------------------------
// Steps that cost time rather than memory: a texture file's name looked up in
// every mounted storage (about 290 us a name), an image decoded whole however
// small a texture is asked of it. A load looks each name up once, a map lists
// at most its bound of names, and the load's work has an allowance of each.

// One map listing one missing texture 1,040,000 times (3 MB): 298 s once.
bool MissingTextureListedByOneMap(Placement &placement) {
    ScenePack::Scene scene = Night();
    AddMap(AddMaterial(scene, "Reel", 1, 1, 1), "Diffuse", std::vector<std::string>(1040000, "L"), 64);
    AddSpotQuad(scene, "Reel", "Reel");
    return WriteScene(placement, scene);
}

// 1,000 maps each listing one missing texture 1,000 times.
bool MissingTextureListedByManyMaps(Placement &placement) {
    ScenePack::Scene scene = Night();
    const std::vector<std::string> names(1000, "L");
    for (int i = 0; i < 1000; ++i) {
        const std::string material = NumberedName('R', i);
        AddMap(AddMaterial(scene, material, 1, 1, 1), "Diffuse", names, 64);
        AddSpotQuad(scene, material, material, float(i % 10) * 0.1f);
    }
    return WriteScene(placement, scene);
}

// 1,000 maps each listing 1,000 missing textures of names of their own.
bool ManyMissingTextureNames(Placement &placement) {
    ScenePack::Scene scene = Night();
    for (int i = 0; i < 1000; ++i) {
        std::vector<std::string> names;
        for (int t = 0; t < 1000; ++t)
            names.push_back(std::to_string(i * 1000 + t));
        const std::string material = NumberedName('R', i);
        AddMap(AddMaterial(scene, material, 1, 1, 1), "Diffuse", names, 64);
        AddSpotQuad(scene, material, material, float(i % 10) * 0.1f);
    }
    return WriteScene(placement, scene);
}

// 200 images of their own of 4096 x 4096 (50 KB each), each asked as 1 x 1:
// a texture of 4 bytes, a decode of 64 MiB.
bool ImagesDecodedForTinyTextures(Placement &placement) {
    ScenePack::Scene scene = Night();
    AddAskingMaterials(scene, "Diffuse", 200, 1, BlackPng(ASKED_SIDE, ASKED_SIDE, 3), 1);
    return WriteScene(placement, scene);
}

// A TGA of 1 x 1 texels of 32 bits: its header, and its texel when `whole`.
std::string TgaOfOneTexel(bool whole) {
    const std::string header("\0\0\2\0\0\0\0\0\0\0\0\0\1\0\1\0\x20\x08", 18);
    return whole ? header + std::string("\x20\x40\x80\xff", 4) : header;
}

// An image the scene file carries whose data does not decode, listed 1,000
// times by each of 100 maps: every name a decode, 358 s once.
bool BrokenImageListedByManyMaps(Placement &placement) {
    ScenePack::Scene scene = Night();
    AddImage(scene, "B", TgaOfOneTexel(false));
    const std::vector<std::string> names(1000, "B");
    for (int i = 0; i < 100; ++i) {
        const std::string material = NumberedName('R', i);
        AddMap(AddMaterial(scene, material, 1, 1, 1), "Diffuse", names, 1);
        AddSpotQuad(scene, material, material, float(i % 10) * 0.1f);
    }
    return WriteScene(placement, scene);
}

// 20,000 images of one texel the scene file carries, each named once by one of
// 20 maps: every image a call of D3DX of some milliseconds, charged its 26
// bytes once (84 s for 20,000). The load stops at its decode allowance, which
// is several seconds of decodes alone (8 to 10 s on a busy machine, 23.6 s
// beside two suites), so the case has the bound of any load.
bool ManyImagesOfOneTexel(Placement &placement) {
    ScenePack::Scene scene = Night();
    const std::string image = TgaOfOneTexel(true);
    for (int i = 0; i < 20; ++i) {
        std::vector<std::string> names;
        for (int t = 0; t < 1000; ++t) {
            names.push_back(std::to_string(i * 1000 + t));
            AddImage(scene, names.back(), image);
        }
        const std::string material = NumberedName('R', i);
        AddMap(AddMaterial(scene, material, 1, 1, 1), "Diffuse", names, 1);
        AddSpotQuad(scene, material, material, float(i % 10) * 0.1f);
    }
    return WriteScene(placement, scene);
}

} // namespace

std::vector<Case> SceneCostCases() {
    return {
        // Names.
        {"SceneLongNameOfAPointLight", "a point light named by 8,000 characters", LongNameIn<NamePlace::POINT_LIGHT>,
         nullptr, nullptr},
        {"SceneLongNameOfASpotLight", "a spot light named by 8,000 characters", LongNameIn<NamePlace::SPOT_LIGHT>,
         nullptr, nullptr},
        {"SceneLongNameOfADirectionalLight", "a directional light named by 8,000 characters",
         LongNameIn<NamePlace::DIRECTIONAL_LIGHT>, nullptr, nullptr},
        {"SceneLongNameOfAMaterial", "a material named by 8,000 characters", LongNameIn<NamePlace::MATERIAL>,
         nullptr, nullptr},
        {"SceneLongNameOfATexture", "an embedded image and its map's texture named by 8,000 characters",
         LongNameIn<NamePlace::TEXTURE>, nullptr, nullptr},
        {"SceneLongNameOfACamera", "a camera named by 8,000 characters", LongNameIn<NamePlace::CAMERA>, nullptr,
         nullptr},
        {"SceneLongNameOfAnObject", "a geometry object named by 8,000 characters", LongNameIn<NamePlace::OBJECT>,
         nullptr, nullptr},
        {"SceneLongParentName", "an object whose parent is named by 8,000 characters", LongNameIn<NamePlace::PARENT>,
         nullptr, nullptr},
        {"SceneLongNameExcludedByALight", "a light excluding a name of 8,000 characters",
         LongNameIn<NamePlace::LIGHT_EXCLUSION>, nullptr, nullptr},
        {"SceneLongNameExcludedByTheEnvironment", "the environment excluding a name of 8,000 characters",
         LongNameIn<NamePlace::ENVIRONMENT_EXCLUSION>, nullptr, nullptr},
        {"SceneLongNameOfABone", "a skinned mesh's bone named by 8,000 characters", LongNameIn<NamePlace::BONE>,
         nullptr, nullptr},
        {"SceneLongNameOfAMeshMaterial", "a mesh naming a material of 8,000 characters",
         LongNameIn<NamePlace::MESH_MATERIAL>, nullptr, nullptr},
        {"SceneLongNameRepeated", "1,000 objects sharing one name of 8,000 characters", LongNameRepeated, nullptr,
         nullptr},
        {"SceneLongMissingTextureNames", "1,000 maps naming missing textures of 8,000 characters",
         LongMissingTextureNames, nullptr, nullptr},
        // Images asking for more than they hold.
        {"SceneEnvironmentMapsAskingHugeCubes", "8 environment maps of a 1 x 1 PNG asking for 4096 x 4096",
         EnvironmentMapsAskingHugeCubes<1>, nullptr, nullptr},
        {"SceneEnvironmentFacesAskingHugeCubes", "8 environment maps of six 1 x 1 faces asking for 4096 x 4096",
         EnvironmentMapsAskingHugeCubes<6>, nullptr, nullptr},
        {"SceneEnvironmentFramesAskingHugeCubes", "8 environment maps of seven 1 x 1 frames asking for 4096 x 4096",
         EnvironmentMapsAskingHugeCubes<7>, nullptr, nullptr},
        {"SceneDiffuseMapsAskingHugeSizes", "16 diffuse maps of a 1 x 1 PNG asking for 4096 x 4096",
         MapsAskingHugeSizes<0>, nullptr, nullptr},
        {"SceneDiffuse2MapsAskingHugeSizes", "16 second diffuse maps of a 1 x 1 PNG asking for 4096 x 4096",
         MapsAskingHugeSizes<1>, nullptr, nullptr},
        {"SceneDiffuse3MapsAskingHugeSizes", "16 third diffuse maps of a 1 x 1 PNG asking for 4096 x 4096",
         MapsAskingHugeSizes<2>, nullptr, nullptr},
        {"SceneBumpMapsAskingHugeSizes", "16 bump maps of a 1 x 1 PNG asking for 4096 x 4096", MapsAskingHugeSizes<3>,
         nullptr, nullptr},
        {"SceneLightMapsAskingHugeSizes", "16 light maps of a 1 x 1 PNG asking for 4096 x 4096",
         MapsAskingHugeSizes<4>, nullptr, nullptr},
        {"SceneAlphaMapsAskingHugeSizes", "16 alpha maps of a 1 x 1 PNG asking for 4096 x 4096",
         MapsAskingHugeSizes<5>, nullptr, nullptr},
        {"SceneDiffuseAlphaMapsAskingHugeSizes", "16 diffuse-alpha maps of a 1 x 1 PNG asking for 4096 x 4096",
         MapsAskingHugeSizes<6>, nullptr, nullptr},
        {"SceneEnvironmentAlphaMapsAskingHugeSizes", "16 environment alpha maps of a 1 x 1 PNG asking for 4096 x 4096",
         MapsAskingHugeSizes<7>, nullptr, nullptr},
        {"SceneMaterialsOfOwnHugeImages", "32 materials, each with its own PNG of 4096 x 4096",
         MaterialsOfOwnHugeImages, nullptr, nullptr},
        {"SceneFramesOfOwnHugeImages", "a map of 32 frames, each its own PNG of 4096 x 4096", FramesOfOwnHugeImages,
         nullptr, nullptr},
        {"SceneTextureFilesOfHugeSize", "32 materials, each with its own texture file, a PNG of 4096 x 4096",
         TextureFilesOfHugeSize, nullptr, nullptr},
        // Meshes.
        {"SceneMeshesNamingNoMaterial", "one object of 80,000 triangle meshes naming no material",
         MeshesWithoutMaterials<false>, nullptr, nullptr, LOAD_LIMIT_SECONDS},
        {"SceneMeshesNamingAMissingMaterial", "one object of 80,000 triangle meshes naming a missing material",
         MeshesWithoutMaterials<true>, nullptr, nullptr, LOAD_LIMIT_SECONDS},
        {"SceneObjectOfManyPerLightQuads", "one object of 24,000 quads of a per-light material",
         QuadsOfAPerLightMaterial<1, 24000>, nullptr, nullptr, 0, 0, Growth::FRAME, QuadsOfAPerLightMaterial<1, 2400>},
        {"SceneObjectsOfManyPerLightQuads", "3 objects of 8,000 quads of a per-light material",
         QuadsOfAPerLightMaterial<3, 8000>, nullptr, nullptr, 0, 0, Growth::FRAME, QuadsOfAPerLightMaterial<3, 800>},
        {"SceneQuadsExcludedByManyLights", "one object of 20,000 quads that 2,000 lights exclude",
         QuadsExcludedByManyLights<20000, 2000>, nullptr, nullptr, 0, 0, Growth::FRAME,
         QuadsExcludedByManyLights<2000, 200>},
        {"SceneMeshesInManyVertexFormats", "one object of 40,000 triangles, each in a vertex format of its own",
         MeshesInManyVertexFormats<FORMAT_MESHES>, nullptr, nullptr, LOAD_LIMIT_SECONDS, 0, Growth::FRAME,
         MeshesInManyVertexFormats<FORMAT_MESHES / 10>},
        {"ScenePiledTangentFrames", "a mesh piling 32,000 tangent frames on one vertex, walked by 900,000 faces",
         PiledTangentFrames<32000, 900000>, nullptr, nullptr, LOAD_LIMIT_SECONDS},
        {"SceneStarsEffectOfManyShaders", "the stars' effect with one pass of 20,000 vertex shaders",
         StarsEffectOfManyShaders, nullptr, nullptr, LOAD_LIMIT_SECONDS, STEP_LIMIT_SECONDS},
        {"SceneStarsEffectOfManyDeclarations",
         "the stars' effect printing one pass of 8,000 vertex constants and 64 HLSL shaders naming one",
         StarsEffectOfManyDeclarations, nullptr, nullptr, LOAD_LIMIT_SECONDS, STEP_LIMIT_SECONDS},
        {"SceneStarsEffectOfLongHlslShaders", "the stars' effect of 256 HLSL shaders each declaring 3,350 globals",
         StarsEffectOfLongHlslShaders, nullptr, "and the HLSL shaders past it are left out: the effect compiled",
         LOAD_LIMIT_SECONDS, STEP_LIMIT_SECONDS},
        {"SceneStarsEffectOfHugeArrayIndexes",
         "the stars' effect of eight HLSL shaders indexing an array of 65,536 constants",
         StarsEffectOfHugeArrayIndexes, nullptr, "and the HLSL shaders past it are left out: the effect compiled for",
         LOAD_LIMIT_SECONDS, COMPILE_STEP_LIMIT_SECONDS},
        {"SceneUnusedHugeEffectFiles", "three effect files of 400 MiB that no material chooses",
         UnusedHugeEffectFiles, nullptr, "is larger than", LOAD_LIMIT_SECONDS, STEP_LIMIT_SECONDS},
        // The static-object tree.
        {"SceneNodeOfManyStaticChildren", "one node of 80,000 child triangles, static",
         NodeOfManyStaticChildren, nullptr, nullptr, LOAD_LIMIT_SECONDS, STEP_LIMIT_SECONDS},
        {"SceneStaticObjectsAtOnePoint",
         "40,000 triangles at one point, the only static objects, in an octree of depth 6",
         StaticObjectsAtOnePoint<1>, nullptr, nullptr, LOAD_LIMIT_SECONDS, STEP_LIMIT_SECONDS},
        {"SceneStaticObjectsAtOnePointInAQuadtree",
         "40,000 triangles at one point, the only static objects, in a quadtree of depth 9",
         StaticObjectsAtOnePoint<2>, nullptr, nullptr, LOAD_LIMIT_SECONDS, STEP_LIMIT_SECONDS},
        {"SceneManyBones", "160,000 bones of skinned meshes", ManyBones, nullptr, nullptr, LOAD_LIMIT_SECONDS,
         STEP_LIMIT_SECONDS},
        // Lights.
        {"SceneOfManyPointLights", "100,000 point lights", ManyLights<ScenePack::Light::POINT>, nullptr, nullptr},
        {"SceneOfManySpotLights", "100,000 spot lights", ManyLights<ScenePack::Light::SPOT>, nullptr, nullptr},
        {"SceneOfManyDirectionalLights", "100,000 directional lights", ManyLights<ScenePack::Light::DIRECTIONAL>,
         nullptr, nullptr},
        // Names that collide in the runtime's hash.
        {"SceneCollidingObjectNames", "150,000 object names alike to the runtime's string hash",
         CollidingNamesIn<HashedName::OBJECT, 150000>, nullptr, nullptr, LOAD_LIMIT_SECONDS},
        {"SceneCollidingExclusions", "the environment excluding 150,000 names alike to the runtime's string hash",
         CollidingNamesIn<HashedName::EXCLUSION, 150000>, nullptr, nullptr, LOAD_LIMIT_SECONDS},
        {"SceneCollidingLightNames", "20,000 light names alike to the runtime's string hash",
         CollidingNamesIn<HashedName::LIGHT, 20000>, nullptr, nullptr, LOAD_LIMIT_SECONDS,
         STEP_LIMIT_SECONDS},
        {"SceneCollidingMaterialNames", "16,000 material names alike to the runtime's string hash",
         CollidingNamesIn<HashedName::MATERIAL, 16000>, nullptr, nullptr, LOAD_LIMIT_SECONDS,
         STEP_LIMIT_SECONDS},
        // The picker.
        {"ScenePickOverManyObjects", "ten clicks over 20,000 objects in a line, the farthest first",
         PickOverManyObjects<PICKED_OBJECTS>, nullptr, nullptr, 0, 0, Growth::CLICKS,
         PickOverManyObjects<PICKED_OBJECTS / 10>},
        // The largest scene file of each kind.
        {"LargestSceneOfTextures", "the largest scene file: its own images summed to a load's budget",
         LargestSceneOfTextures, nullptr, nullptr},
        {"LargestSceneOfAskedTextures", "the largest scene file: every material asking 4096 x 4096 of a 1 x 1 image",
         LargestSceneOfAskedTextures, nullptr, nullptr},
        {"LargestSceneOfLights", "the largest scene file: lights of every kind", LargestSceneOfLights, nullptr,
         nullptr},
        {"LargestSceneOfLightsInAHostList", "the largest scene file: lights of every kind, in a host's light list",
         LargestSceneOfLightsInAHostList, nullptr, nullptr, LOAD_LIMIT_SECONDS},
        {"LargestSceneOfImplicitMaterials", "the largest scene file: triangles naming no material",
         LargestSceneOfImplicitMaterials, nullptr, nullptr},
        {"LargestSceneOfStaticObjects", "the largest scene file: static triangles in an octree of depth 6",
         LargestSceneOfStaticObjects, nullptr, nullptr},
        {"LargestSceneOfVertexFormats", "the largest scene file: a triangle in each of 65,536 vertex formats",
         LargestSceneOfVertexFormats, nullptr, nullptr},
        {"LargestSceneOfLongNames", "the largest scene file: materials, lights and objects of 256-byte names",
         LargestSceneOfLongNames, nullptr, nullptr},
        {"LargestSceneOfCollidingNames", "the largest scene file: object names alike to the runtime's string hash",
         LargestSceneOfCollidingNames, nullptr, nullptr},
        // Every share of a load's budget at once.
        {"SceneOfEveryShareFilled", "every share of a load's budget filled at once, and past it",
         EverySceneShareFilled, nullptr, nullptr},
        // Look-ups and decodes.
        {"SceneMissingTextureListedByOneMap", "one map listing a missing texture 1,040,000 times",
         MissingTextureListedByOneMap, nullptr, "textures in its map", LOAD_LIMIT_SECONDS},
        {"SceneMissingTextureListedByManyMaps", "1,000 maps each listing one missing texture 1,000 times",
         MissingTextureListedByManyMaps, nullptr, "FAILED to find and load texture: L", LOAD_LIMIT_SECONDS},
        {"SceneManyMissingTextureNames", "1,000 maps each listing 1,000 missing textures of their own",
         ManyMissingTextureNames, nullptr, nullptr, LOAD_LIMIT_SECONDS},
        {"SceneImagesDecodedForTinyTextures", "200 images of their own of 4096 x 4096, each asked as 1 x 1",
         ImagesDecodedForTinyTextures, nullptr, "would take the load's decoded images past their",
         LOAD_LIMIT_SECONDS},
        {"SceneBrokenImageListedByManyMaps", "100 maps each listing a carried image that does not decode 1,000 times",
         BrokenImageListedByManyMaps, nullptr, "Error loading texture B: ", LOAD_LIMIT_SECONDS},
        {"SceneManyImagesOfOneTexel", "20,000 carried images of 1 x 1 texels, each named once",
         ManyImagesOfOneTexel, nullptr, "would take the load's decoded images past their"},
    };
}

} // namespace HostileData
