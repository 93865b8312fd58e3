#pragma once
// The demo scene "Night": a small moonlit landscape (hills, a lake, pines, a
// cabin, stars and the moon) that uses every part of the engine: materials of
// each map kind with the scene's own effects (Night.*), lights of the three
// kinds that leave out some objects, a camera on keyframes, a skinned banner
// and a vertex-animated mist, static objects with an occluder in a hill and a
// shed behind it, billboards, and the environment's ambient colour.
//
// BuildNightScene makes the scene file's records; NightTextureFiles the
// images of its ".textures" folder (two more images are embedded in the file,
// the lake's reflection comes from the engine's "Sky_cube.dds"). The
// generator make_night_scene writes both into engine/data/Scenes/Night/,
// beside the hand-written effects and parameter file.

#include "Engine/ScenePack.h"
#include "Engine/SceneRecords.h"

#include <string>
#include <utility>
#include <vector>

namespace NightScene {

// What a test may check against the picture.
const char SCENE_FILE[] = "Night.scn";
const char MATERIAL_SET[] = "Night";
const char CAMERA[] = "Camera01";
const char SIGNPOST[] = "Signpost";
const char OCCLUDER[] = "HillOccluder";
const char OCCLUDED[] = "Shed";
const char MOONLIGHT[] = "Moonlight";
// The moon: a free billboard, a disc with darker seas on a 10 x 10 quad that
// stands in its node's xz plane.
const char MOON[] = "bb2_Moon";

// The signpost: a board in the plane y = -10 facing the camera (-y), lit by
// the moonlight alone (the other lights leave it out) and the environment.
const float SIGNPOST_CENTRE[3] = {-4.0f, -10.0f, 2.0f};
const float SIGNPOST_DIFFUSE[3] = {0.9f, 0.8f, 0.6f};
const float SIGNPOST_AMBIENT[3] = {0.4f, 0.4f, 0.4f};
// The moonlight's colour (also its tunable default) and the direction its
// rays travel, unit length.
const float MOONLIGHT_COLOR[3] = {0.55f, 0.6f, 0.8f};
const float MOONLIGHT_DIRECTION[3] = {0.3f, 0.8f, -0.52f};
const float AMBIENT[3] = {0.15f, 0.17f, 0.25f};
// The camera's first keyframe: where it stands, its vertical field of view and
// aspect; it looks along +y, tilted down by CAMERA_TILT radians.
const float CAMERA_POSITION[3] = {0.0f, -30.0f, 5.0f};
const float CAMERA_TILT = 0.08f;
const float CAMERA_FIELD_OF_VIEW = 0.9f;
const float CAMERA_ASPECT = 4.0f / 3.0f;
// The camera's keyframes repeat after this long.
const int CAMERA_LOOP_MS = 12000;

// `extraObjects` more static boulders spread over the ground, for the
// benchmark's larger scene.
void BuildNightScene(ScenePack::Scene &scene, int extraObjects = 0);

// (file name, bytes) of the images of the ".textures" folder.
std::vector<std::pair<std::string, std::string>> NightTextureFiles();

// An uncompressed 32-bit TGA of the pixels (rows top down, 0xAARRGGBB).
std::string MakeTga(int width, int height, const std::vector<uint32_t> &pixels);

} // namespace NightScene
