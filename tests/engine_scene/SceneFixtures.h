#pragma once
// Scene files for tests, built with the message classes that protoc generates
// from Scene.proto. Nothing in the product writes scene files; these helpers
// and the catalogue below are where our own scenes come from. A test builds
// the scene it needs in memory; the catalogue names the scenes that are also
// written as files (make_scene_fixtures), and later engine tests add theirs
// to it.

#include "Engine/SceneRecords.h"
#include "Engine/ScenePack.h"

#include <string>
#include <vector>

namespace SceneFixtures {

// Matrices (row vectors, translation in the fourth row)
MatrixValues Identity();
MatrixValues Translation(float x, float y, float z);
MatrixValues Scaling(float x, float y, float z);
MatrixValues RotationX(float radians);
MatrixValues RotationY(float radians);
MatrixValues RotationZ(float radians);
// a x b: a applies first.
MatrixValues Multiply(const MatrixValues &a, const MatrixValues &b);
// Left-handed Direct3D projections.
MatrixValues PerspectiveFovLH(float fieldOfView, float aspect, float nearPlane, float farPlane);
MatrixValues OrthoLH(float width, float height, float nearPlane, float farPlane);

// Records
// Sixteen single values, as exporters write them.
void SetMatrix(ScenePack::Matrix *record, const MatrixValues &values);
void SetColor(ScenePack::Color *record, float r, float g, float b, float a = 1.0f);
// Name, parent and one matrix frame at time 0.
void SetObject(ScenePack::ObjectProperties *record, const std::string &name,
               const std::string &parent = "", const MatrixValues &local = Identity());
void AddMatrixFrame(ScenePack::ObjectProperties *record, int32_t timeMs,
                    const MatrixValues &matrix);

// Scene members. Each returns the record it appended, for further fields.
ScenePack::GeomObject *AddNode(ScenePack::Scene &scene, const std::string &name,
                               const std::string &parent = "",
                               const MatrixValues &local = Identity());
ScenePack::Camera *AddPerspectiveCamera(ScenePack::Scene &scene, const std::string &name,
                                        const MatrixValues &local, float fieldOfView,
                                        float aspect, float nearPlane, float farPlane);
ScenePack::Camera *AddOrthographicCamera(ScenePack::Scene &scene, const std::string &name,
                                         const MatrixValues &local, float width, float height,
                                         float nearPlane, float farPlane);
// White diffuse and specular, black ambient; range and attenuation set for
// point and spot lights, cone angles for spot lights.
ScenePack::Light *AddLight(ScenePack::Scene &scene, const std::string &name,
                           ScenePack::Light::Type type, const MatrixValues &local);
ScenePack::Material *AddMaterial(ScenePack::Scene &scene, const std::string &name, float r,
                                 float g, float b);
// A map of the kind over the textures, asking for `side` x `side` texels (0:
// the file's own size).
ScenePack::TextureMap *AddMap(ScenePack::Material *material, const std::string &kind,
                              const std::vector<std::string> &textures, int side = 0);
// An image of the scene file's own.
ScenePack::TextureImage *AddImage(ScenePack::Scene &scene, const std::string &name, const std::string &bytes);

// Bytes and files
std::string Serialize(const ScenePack::Scene &scene);
bool WriteSceneFile(const std::string &path, const ScenePack::Scene &scene);
// Parses like the loader: a whole message, with the required-field check.
bool Parse(const std::string &bytes, ScenePack::Scene &scene);

// The catalogue of named scenes
struct Fixture {
    const char *name;          // file name without ".scene"
    const char *description;
    void (*build)(ScenePack::Scene &scene);
};
const std::vector<Fixture> &Catalogue();
// The catalogue's scene of that name; false when there is none.
bool BuildFixture(const std::string &name, ScenePack::Scene &scene);

} // namespace SceneFixtures
