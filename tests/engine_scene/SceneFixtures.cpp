#include "SceneFixtures.h"

#include "MeshFixtures.h"

#include <google/protobuf/io/coded_stream.h>

#include <cmath>
#include <cstdio>

namespace SceneFixtures {

// ---------------------------------------------------------------------------
// Matrices

MatrixValues Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

MatrixValues Translation(float x, float y, float z) {
    MatrixValues m = Identity();
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

MatrixValues Scaling(float x, float y, float z) {
    MatrixValues m = Identity();
    m[0] = x;
    m[5] = y;
    m[10] = z;
    return m;
}

MatrixValues RotationX(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return {1, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, 0, 1};
}

MatrixValues RotationY(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1};
}

MatrixValues RotationZ(float a) {
    const float c = std::cos(a), s = std::sin(a);
    return {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

MatrixValues Multiply(const MatrixValues &a, const MatrixValues &b) {
    MatrixValues out{};
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a[size_t(row * 4 + k)] * b[size_t(k * 4 + column)];
            out[size_t(row * 4 + column)] = sum;
        }
    return out;
}

MatrixValues PerspectiveFovLH(float fieldOfView, float aspect, float nearPlane, float farPlane) {
    const float yScale = 1.0f / std::tan(fieldOfView / 2.0f);
    const float xScale = yScale / aspect;
    const float q = farPlane / (farPlane - nearPlane);
    return {xScale, 0, 0, 0, 0, yScale, 0, 0, 0, 0, q, 1, 0, 0, -nearPlane * q, 0};
}

MatrixValues OrthoLH(float width, float height, float nearPlane, float farPlane) {
    const float q = 1.0f / (farPlane - nearPlane);
    return {2.0f / width, 0, 0, 0, 0, 2.0f / height, 0, 0, 0, 0, q, 0, 0, 0, -nearPlane * q, 1};
}

// ---------------------------------------------------------------------------
// Records

void SetMatrix(ScenePack::Matrix *record, const MatrixValues &values) {
    record->clear_values();
    for (float value : values)
        record->add_values(value);
}

void SetColor(ScenePack::Color *record, float r, float g, float b, float a) {
    record->set_r(r);
    record->set_g(g);
    record->set_b(b);
    record->set_a(a);
}

void SetObject(ScenePack::ObjectProperties *record, const std::string &name,
               const std::string &parent, const MatrixValues &local) {
    record->set_name(name);
    if (!parent.empty())
        record->set_parentname(parent);
    record->clear_matrixframe();
    AddMatrixFrame(record, 0, local);
}

void AddMatrixFrame(ScenePack::ObjectProperties *record, int32_t timeMs,
                    const MatrixValues &matrix) {
    ScenePack::MatrixFrame *frame = record->add_matrixframe();
    frame->set_time(timeMs);
    SetMatrix(frame->mutable_matrix(), matrix);
}

ScenePack::GeomObject *AddNode(ScenePack::Scene &scene, const std::string &name,
                               const std::string &parent, const MatrixValues &local) {
    ScenePack::GeomObject *object = scene.add_geomobject();
    SetObject(object->mutable_object(), name, parent, local);
    return object;
}

ScenePack::Camera *AddPerspectiveCamera(ScenePack::Scene &scene, const std::string &name,
                                        const MatrixValues &local, float fieldOfView,
                                        float aspect, float nearPlane, float farPlane) {
    ScenePack::Camera *camera = scene.add_camera();
    SetObject(camera->mutable_object(), name, "", local);
    SetMatrix(camera->mutable_projectionmatrix(),
              PerspectiveFovLH(fieldOfView, aspect, nearPlane, farPlane));
    return camera;
}

ScenePack::Camera *AddOrthographicCamera(ScenePack::Scene &scene, const std::string &name,
                                         const MatrixValues &local, float width, float height,
                                         float nearPlane, float farPlane) {
    ScenePack::Camera *camera = scene.add_camera();
    SetObject(camera->mutable_object(), name, "", local);
    SetMatrix(camera->mutable_projectionmatrix(), OrthoLH(width, height, nearPlane, farPlane));
    return camera;
}

ScenePack::Light *AddLight(ScenePack::Scene &scene, const std::string &name,
                           ScenePack::Light::Type type, const MatrixValues &local) {
    ScenePack::Light *light = scene.add_light();
    SetObject(light->mutable_object(), name, "", local);
    light->set_type(type);
    SetColor(light->mutable_diffuse(), 1, 1, 1);
    SetColor(light->mutable_specular(), 1, 1, 1);
    SetColor(light->mutable_ambient(), 0, 0, 0);
    if (type != ScenePack::Light::DIRECTIONAL) {
        light->set_range(100);
        light->set_attenconst(1);
        light->set_attenlinear(0);
        light->set_attenquad(0);
    }
    if (type == ScenePack::Light::SPOT) {
        light->set_falloff(1);
        light->set_theta(0.5f);
        light->set_phi(1.0f);
    }
    return light;
}

ScenePack::Material *AddMaterial(ScenePack::Scene &scene, const std::string &name, float r,
                                 float g, float b) {
    ScenePack::Material *material = scene.add_material();
    material->set_name(name);
    SetColor(material->mutable_diffuse(), r, g, b);
    SetColor(material->mutable_ambient(), r, g, b);
    SetColor(material->mutable_specular(), 0, 0, 0);
    SetColor(material->mutable_emissive(), 0, 0, 0);
    material->set_power(0);
    material->set_twosided(false);
    return material;
}

ScenePack::TextureMap *AddMap(ScenePack::Material *material, const std::string &kind,
                              const std::vector<std::string> &textures, int side) {
    ScenePack::TextureMap *map = material->add_texturemap();
    map->set_typename_(kind);
    map->set_texcoordchannel(0);
    if (side) {
        map->set_width(side);
        map->set_height(side);
    }
    for (const std::string &texture : textures)
        map->add_texture(texture);
    return map;
}

ScenePack::TextureImage *AddImage(ScenePack::Scene &scene, const std::string &name, const std::string &bytes) {
    ScenePack::TextureImage *image = scene.add_textureimage();
    image->set_name(name);
    image->set_data(bytes);
    return image;
}

// ---------------------------------------------------------------------------
// Bytes and files

std::string Serialize(const ScenePack::Scene &scene) {
    std::string bytes;
    scene.SerializePartialToString(&bytes);
    return bytes;
}

bool WriteSceneFile(const std::string &path, const ScenePack::Scene &scene) {
    const std::string bytes = Serialize(scene);
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

bool Parse(const std::string &bytes, ScenePack::Scene &scene) {
    google::protobuf::io::CodedInputStream input(
        reinterpret_cast<const uint8_t *>(bytes.data()), int(bytes.size()));
    return scene.ParseFromCodedStream(&input);
}

// ---------------------------------------------------------------------------
// The catalogue

namespace {

const float kQuarterTurn = 1.5707964f;

// A node tree with local frames, metadata and the name prefixes that the
// nodes and the scene treat specially.
void BuildNodeTree(ScenePack::Scene &scene) {
    AddNode(scene, "Base", "", Translation(10, 0, 0))
        ->mutable_object()
        ->set_metadata(R"({"kind": "base", "tags": [1, 2], "weight": 2.5})");
    AddNode(scene, "Arm", "Base", Multiply(RotationZ(kQuarterTurn), Translation(0, 5, 0)));
    AddNode(scene, "Hand", "Arm", Translation(1, 0, 0));
    AddNode(scene, "Orphan", "Nobody", Translation(0, 0, 3));
    AddNode(scene, "bb3Sign", "", Translation(0, 20, 0));
    AddNode(scene, "bb_Tree", "", Translation(5, 20, 0));
    AddNode(scene, "bb2_Cloud", "", Translation(-5, 20, 10));
    AddNode(scene, "BB_NotABillboard", "", Translation(0, 30, 0));
    AddNode(scene, "BadMetadata")->mutable_object()->set_metadata("{\"unclosed\": [1, 2");
    scene.set_metadata("node tree of the scene fixtures");
}

// Matrix-frame animations: 33 ms steps (a true 1/30 s tick), an uneven
// step, and a rotation.
void BuildAnimatedNodes(ScenePack::Scene &scene) {
    ScenePack::ObjectProperties *walker = AddNode(scene, "Walker")->mutable_object();
    walker->set_animtimestart(0);
    walker->set_animtimeend(133);
    AddMatrixFrame(walker, 33, Translation(1, 0, 0));
    AddMatrixFrame(walker, 66, Translation(2, 0, 0));
    AddMatrixFrame(walker, 133, Translation(4, 0, 0));

    ScenePack::ObjectProperties *spinner = AddNode(scene, "Spinner")->mutable_object();
    spinner->set_animtimeend(400);
    for (int i = 1; i <= 4; ++i)
        AddMatrixFrame(spinner, i * 100, RotationZ(kQuarterTurn * float(i)));

    ScenePack::ObjectProperties *child = AddNode(scene, "Rider", "Walker")->mutable_object();
    child->set_animtimeend(1000);
    AddMatrixFrame(child, 1000, Translation(0, 0, 10));
}

void BuildCameras(ScenePack::Scene &scene) {
    // Eye at (0, -10, 2) looking along +Y: the camera's local -Z turned to +Y.
    const MatrixValues look = Multiply(RotationX(kQuarterTurn), Translation(0, -10, 2));
    AddPerspectiveCamera(scene, "MainCamera", look, 1.0f, 1.5f, 1.0f, 1000.0f);
    AddOrthographicCamera(scene, "TopCamera", Translation(0, 0, 50), 20.0f, 15.0f, 1.0f, 100.0f);
    ScenePack::Camera *moving =
        AddPerspectiveCamera(scene, "MovingCamera", Translation(0, 0, 10), 0.8f, 4.0f / 3.0f,
                             0.5f, 500.0f);
    moving->mutable_object()->set_animtimeend(2000);
    AddMatrixFrame(moving->mutable_object(), 1000, Translation(10, 0, 10));
    AddMatrixFrame(moving->mutable_object(), 2000, Translation(10, 10, 10));
}

// One light of each type, with an excluded object, over two nodes.
void BuildLights(ScenePack::Scene &scene) {
    AddNode(scene, "Ground");
    AddNode(scene, "Statue", "", Translation(0, 0, 1));
    ScenePack::Light *lamp = AddLight(scene, "Lamp", ScenePack::Light::POINT, Translation(0, 0, 5));
    lamp->add_excludedobject("Statue");
    lamp->set_attenlinear(0.1f);
    ScenePack::Light *spot =
        AddLight(scene, "Spot", ScenePack::Light::SPOT, Translation(3, 0, 10));
    SetColor(spot->mutable_diffuse(), 1, 0.5f, 0.25f);
    ScenePack::Light *sun = AddLight(scene, "Sun", ScenePack::Light::DIRECTIONAL,
                                     RotationX(kQuarterTurn / 2));
    SetColor(sun->mutable_ambient(), 0.1f, 0.1f, 0.2f);
    SetColor(scene.mutable_environment()->mutable_ambient(), 0.2f, 0.2f, 0.25f);
    scene.mutable_environment()->add_ambientexcludedobject("Statue");
}

const std::vector<Fixture> kCatalogue = {
    {"node_tree", "nodes with frames, parents, metadata and billboard prefixes", BuildNodeTree},
    {"animated_nodes", "matrix-frame animations at 33 ms and uneven steps", BuildAnimatedNodes},
    {"cameras", "perspective, orthographic and animated cameras", BuildCameras},
    {"lights", "a point, a spot and a directional light with an excluded object", BuildLights},
    {"meshes", "a box, a two-mesh object with two materials and a mesh of an unknown material", BuildMeshes},
    {"skinned_mesh", "a strip skinned to two bones, the second a child of the first", BuildSkinnedMesh},
    {"vertex_animation", "a quad with three mesh frames rising along z", BuildVertexAnimation},
};

} // namespace

const std::vector<Fixture> &Catalogue() { return kCatalogue; }

bool BuildFixture(const std::string &name, ScenePack::Scene &scene) {
    for (const Fixture &fixture : kCatalogue) {
        if (name == fixture.name) {
            scene.Clear();
            fixture.build(scene);
            return true;
        }
    }
    return false;
}

} // namespace SceneFixtures
