/*
 * Assembles a whole demo landscape in code: shapes, generated images, materials, animation, lights
 * and a camera. A pixel function gives the colour of one pixel, Texture runs it over the image and
 * MakeTga packs the result as a file. BuildNightScene stores two of these images in the scene
 * itself, while NightTextureFiles returns the others under the names the materials use. Noise
 * comes from a hash with fixed seeds, so repeated runs give the same scene. Parents, bones,
 * materials and light exclusions are linked by name, so a rename has to reach every such string.
 */
#include "NightScene.h"

#include "MeshFixtures.h"
#include "SceneFixtures.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace NightScene {

using namespace SceneFixtures;

namespace {

const float PI = 3.14159265f;
// Edge in pixels of the generated images. AddMap records the same number as map width and height,
// and GroundLightPixel has its own 64.0f that must change with it.
const int TEXTURE_SIZE = 64;

// ---------------------------------------------------------------------------
// Shapes

// A shape of the xy plane stood up into the xz plane, facing -y (the camera).
Shape Stood(Shape shape) {
    for (ShapeVertex &vertex : shape.vertices) {
        // Both are read first because the next line overwrites y. The quarter turn about x takes
        // (1, 2, 0) to (1, 0, 2) and a +z normal to -y; as a rotation it keeps the triangles'
        // winding.
        const float y = vertex.position[1], z = vertex.position[2];
        vertex.position[1] = -z;
        vertex.position[2] = y;
        const float ny = vertex.normal[1], nz = vertex.normal[2];
        vertex.normal[1] = -nz;
        vertex.normal[2] = ny;
    }
    return shape;
}

// The texture repeated `u` times across and `v` times down.
Shape Tiled(Shape shape, float u, float v) {
    for (ShapeVertex &vertex : shape.vertices) {
        vertex.uv[0] *= u;
        vertex.uv[1] *= v;
    }
    return shape;
}

MatrixValues At(float x, float y, float z) { return Translation(x, y, z); }

// A unit vector's frame: rows x, y and z, with z along `axis`, at `position`.
MatrixValues FrameAlong(const float axis[3], float x, float y, float z) {
    // The helper direction is z, or x once the axis comes within about 26 degrees of the vertical.
    // With z for a vertical axis the cross product below would be zero and the division by its
    // length would fail. `axis` must have unit length, since it goes into the matrix unscaled.
    const float up[3] = {std::fabs(axis[2]) > 0.9f ? 1.0f : 0.0f, 0.0f, std::fabs(axis[2]) > 0.9f ? 0.0f : 1.0f};
    float ax[3] = {up[1] * axis[2] - up[2] * axis[1], up[2] * axis[0] - up[0] * axis[2],
                   up[0] * axis[1] - up[1] * axis[0]};
    const float length = std::sqrt(ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2]);
    for (float &c : ax)
        c /= length;
    // The axis crossed with the first row completes a right-handed frame. For the axis (0, 0, 1)
    // the helper is x, the first row (0, -1, 0) and the second (1, 0, 0).
    const float ay[3] = {axis[1] * ax[2] - axis[2] * ax[1], axis[2] * ax[0] - axis[0] * ax[2],
                         axis[0] * ax[1] - axis[1] * ax[0]};
    return MatrixValues{ax[0], ax[1], ax[2], 0, ay[0], ay[1], ay[2], 0, axis[0], axis[1], axis[2], 0, x, y, z, 1};
}

// A light that shines along `direction`: its node's z axis points back.
MatrixValues Shining(const float direction[3], float x, float y, float z) {
    const float back[3] = {-direction[0], -direction[1], -direction[2]};
    return FrameAlong(back, x, y, z);
}

// The tilt comes before the pan, so the pan turns about the world's upright axis and the horizon
// stays level. The translation comes last, which keeps the camera in its place while it turns.
MatrixValues CameraAt(float pan) {
    return Multiply(Multiply(RotationX(PI / 2 - CAMERA_TILT), RotationZ(pan)),
                    Translation(CAMERA_POSITION[0], CAMERA_POSITION[1], CAMERA_POSITION[2]));
}

// ---------------------------------------------------------------------------
// Records

ScenePack::TextureMap *AddMap(ScenePack::Material *material, const std::string &kind,
                              const std::string &texture, int addressModes = 0) {
    ScenePack::TextureMap *map = material->add_texturemap();
    map->set_typename_(kind);
    map->set_texcoordchannel(0);
    // Zero leaves the field unset; the moon's diffuse map is the one caller that passes a value.
    if (addressModes)
        map->set_addressmodes(addressModes);
    map->set_width(TEXTURE_SIZE);
    map->set_height(TEXTURE_SIZE);
    map->add_texture(texture);
    return map;
}

ScenePack::GeomObject *AddShapeObject(ScenePack::Scene &scene, const std::string &name, const std::string &material,
                                      const Shape &shape, const MatrixValues &local,
                                      const std::string &parent = "") {
    ScenePack::GeomObject *object = AddNode(scene, name, parent, local);
    AddShapeMesh(AddMeshFrame(object, 0), material, shape);
    return object;
}

// Deterministic noise for textures and placement.
uint32_t Hash(uint32_t x) {
    // Shifts with xor and multiplications by odd constants can each be undone, so different inputs
    // give different results. Zero stays zero.
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}
// Takes the low 16 bits to a value from 0 to 1, both ends included. The coordinates become
// unsigned before the multiplication, so an overflow wraps instead of being undefined. Different
// seeds give unrelated patterns for the same pixel.
float Noise(int x, int y, uint32_t seed) { return float(Hash(uint32_t(x) * 73856093U ^ uint32_t(y) * 19349663U ^ seed) & 0xFFFF) / 65535.0f; }

// Smooth noise over cells of `cell` pixels.
float Smooth(int x, int y, int cell, uint32_t seed) {
    // Blends the noise of the four surrounding cell corners. With cells of 8, x = 12 lies in cell
    // 1 at fx = 0.5, halfway between corners 1 and 2. Coordinates must not be negative: division
    // and remainder round towards zero and would break the blend.
    const int cx = x / cell, cy = y / cell;
    const float fx = float(x % cell) / float(cell), fy = float(y % cell) / float(cell);
    const float a = Noise(cx, cy, seed), b = Noise(cx + 1, cy, seed);
    const float c = Noise(cx, cy + 1, seed), d = Noise(cx + 1, cy + 1, seed);
    const float top = a + (b - a) * fx, bottom = c + (d - c) * fx;
    return top + (bottom - top) * fy;
}

uint32_t Argb(float a, float r, float g, float b) {
    // Clamps to 0..1 before scaling, so a channel cannot spill into its neighbour. Adding 0.5
    // rounds to the nearest step: 0.5 becomes 128 and 1 becomes 255.
    const auto byte = [](float v) { return uint32_t(std::max(0.0f, std::min(1.0f, v)) * 255.0f + 0.5f); };
    return byte(a) << 24 | byte(r) << 16 | byte(g) << 8 | byte(b);
}

typedef uint32_t (*PixelFunction)(int x, int y);

std::string Texture(PixelFunction pixel) {
    // Rows are stored from the top, the order MakeTga announces in its header.
    std::vector<uint32_t> pixels(size_t(TEXTURE_SIZE) * TEXTURE_SIZE);
    for (int y = 0; y < TEXTURE_SIZE; ++y)
        for (int x = 0; x < TEXTURE_SIZE; ++x)
            pixels[size_t(y) * TEXTURE_SIZE + x] = pixel(x, y);
    return MakeTga(TEXTURE_SIZE, TEXTURE_SIZE, pixels);
}

// ---------------------------------------------------------------------------
// The images

uint32_t GrassPixel(int x, int y) {
    const float n = 0.6f * Smooth(x, y, 8, 1) + 0.4f * Noise(x, y, 2);
    return Argb(1, 0.12f + 0.1f * n, 0.3f + 0.25f * n, 0.15f + 0.1f * n);
}
uint32_t MossPixel(int x, int y) {
    const float n = Smooth(x, y, 16, 3);
    return n > 0.5f ? Argb(1, 0.2f, 0.45f, 0.2f) : Argb(1, 0.8f, 0.8f, 0.8f);
}
uint32_t GrimePixel(int x, int y) {
    const float n = Smooth(x, y, 4, 4);
    return Argb(1, 0.5f + 0.2f * n, 0.5f + 0.2f * n, 0.5f + 0.2f * n);
}
uint32_t WoodPixel(int x, int y) {
    // The grain repeats about every 7 rows (2 pi / 0.9), and the smooth noise shifts it by up to 3
    // radians so that the lines waver. Every 16th row is darkened as the gap between two planks.
    const float grain = 0.5f + 0.5f * std::sin(float(y) * 0.9f + 3.0f * Smooth(x, y, 16, 5));
    const float plank = (y % 16) == 0 ? 0.4f : 1.0f;
    return Argb(1, (0.35f + 0.2f * grain) * plank, (0.22f + 0.12f * grain) * plank, (0.1f + 0.05f * grain) * plank);
}
// The lantern's glow on the ground and on the cabin: bright towards one side.
uint32_t GroundLightPixel(int x, int y) {
    // The glow is centred on pixel (40, 30) and reaches zero a third of the image away, about 21
    // pixels. Beyond that the level stays at 0.55, so the map dims the surface without blackening
    // it.
    const float dx = float(x - 40) / 64.0f, dy = float(y - 30) / 64.0f;
    const float glow = std::max(0.0f, 1.0f - 3.0f * std::sqrt(dx * dx + dy * dy));
    const float level = 0.55f + 0.45f * glow;
    return Argb(1, level, level * 0.9f, level * 0.75f);
}
uint32_t RockPixel(int x, int y) {
    const float n = 0.7f * Smooth(x, y, 8, 6) + 0.3f * Noise(x, y, 7);
    return Argb(1, 0.35f + 0.3f * n, 0.35f + 0.3f * n, 0.38f + 0.3f * n);
}
// Bumps of a rough surface, as directions packed into colours.
uint32_t RockNormalPixel(int x, int y) {
    // Slopes of the same smooth noise, cell size and seed that RockPixel uses, so the bumps follow
    // the visible pattern. At the left and top edges the pixel itself replaces its neighbour, as
    // Smooth cannot take -1.
    const float dx = Smooth(x + 1, y, 8, 6) - Smooth(x > 0 ? x - 1 : 0, y, 8, 6);
    const float dy = Smooth(x, y + 1, 8, 6) - Smooth(x, y > 0 ? y - 1 : 0, 8, 6);
    // The direction leans away from the rise, and the factor 4 sets how strongly. Flat ground
    // gives (0, 0, 1), packed as the colour (128, 128, 255).
    float nx = -dx * 4, ny = -dy * 4, nz = 1;
    const float length = std::sqrt(nx * nx + ny * ny + nz * nz);
    nx /= length;
    ny /= length;
    nz /= length;
    return Argb(1, 0.5f + 0.5f * nx, 0.5f + 0.5f * ny, 0.5f + 0.5f * nz);
}
// A pine: a dark green triangle on a trunk, clear around it.
uint32_t PinePixel(int x, int y) {
    const float u = (float(x) + 0.5f) / TEXTURE_SIZE - 0.5f, v = (float(y) + 0.5f) / TEXTURE_SIZE;
    // v runs down from the top, so the crown widens from its tip: at v = 0.5 it reaches 0.21 to
    // either side, give or take the 0.03 by which the sine makes the edge jagged.
    const bool crown = v < 0.85f && std::fabs(u) < 0.42f * v + 0.03f * std::sin(v * 40.0f);
    const bool trunk = v >= 0.85f && std::fabs(u) < 0.05f;
    if (trunk)
        return Argb(1, 0.25f, 0.15f, 0.08f);
    if (!crown)
        return Argb(0, 0, 0, 0);
    const float n = Noise(x, y, 8);
    return Argb(1, 0.05f + 0.05f * n, 0.22f + 0.15f * n, 0.1f + 0.05f * n);
}
uint32_t WaterAlphaPixel(int x, int y) {
    // Diagonal waves keep the level between 0.55 and 0.85. The same value goes into alpha and
    // colour, so the map reads alike from either.
    const float ripple = 0.5f + 0.5f * std::sin(float(x + y) * 0.5f + 2.0f * Smooth(x, y, 8, 9));
    const float level = 0.55f + 0.3f * ripple;
    return Argb(level, level, level, level);
}
// The moon: a pale disc with darker seas, clear around it.
uint32_t MoonPixel(int x, int y) {
    const float dx = (float(x) + 0.5f) / TEXTURE_SIZE - 0.5f, dy = (float(y) + 0.5f) / TEXTURE_SIZE - 0.5f;
    const float r = std::sqrt(dx * dx + dy * dy);
    if (r > 0.45f)
        return Argb(0, 0, 0, 0);
    const float sea = Smooth(x, y, 12, 10) > 0.6f ? 0.8f : 1.0f;
    return Argb(1, 0.95f * sea, 0.94f * sea, 0.85f * sea);
}
// Stars: white points of different brightness, as opaque as they are bright.
uint32_t StarsPixel(int x, int y) {
    const float n = Noise(x, y, 11);
    // The thresholds keep stars rare: of 4096 pixels, about 16 should come out bright and 25
    // faint.
    const float level = n > 0.996f ? 1.0f : n > 0.99f ? 0.55f : 0.0f;
    return Argb(level, level, level, level);
}

} // namespace

std::string MakeTga(int width, int height, const std::vector<uint32_t> &pixels) {
    // The zero-filled 18-byte header already says no image id and no palette; the lines below set
    // the rest, sizes with the low byte first. `pixels` must hold width x height entries, which is
    // not checked here. A 64 x 64 image takes 18 + 16384 = 16402 bytes.
    std::string bytes(18, '\0');
    bytes[2] = 2;   // uncompressed true colour
    bytes[12] = char(width & 0xFF);
    bytes[13] = char(width >> 8);
    bytes[14] = char(height & 0xFF);
    bytes[15] = char(height >> 8);
    bytes[16] = 32;
    bytes[17] = 0x28;   // eight alpha bits, rows from the top
    for (uint32_t pixel : pixels) {
        // The format wants blue first and alpha last. Shifting the bytes out one by one gives that
        // order whatever the machine's own byte order.
        const char bgra[4] = {char(pixel & 0xFF), char((pixel >> 8) & 0xFF), char((pixel >> 16) & 0xFF),
                              char(pixel >> 24)};
        bytes.append(bgra, 4);
    }
    return bytes;
}

std::vector<std::pair<std::string, std::string>> NightTextureFiles() {
    return {
        {"Grass.tga", Texture(GrassPixel)},         {"Moss.tga", Texture(MossPixel)},
        {"Grime.tga", Texture(GrimePixel)},         {"Wood.tga", Texture(WoodPixel)},
        {"GroundLight.tga", Texture(GroundLightPixel)}, {"Rock.tga", Texture(RockPixel)},
        {"RockNormal.tga", Texture(RockNormalPixel)}, {"Pine.tga", Texture(PinePixel)},
        {"WaterAlpha.tga", Texture(WaterAlphaPixel)},
    };
}

void BuildNightScene(ScenePack::Scene &scene, int extraObjects) {
    scene.set_metadata("Night: a moonlit landscape, the engine's demo scene");

    // Images carried in the file itself.
    ScenePack::TextureImage *moon = scene.add_textureimage();
    moon->set_name("Moon.tga");
    moon->set_data(Texture(MoonPixel));
    ScenePack::TextureImage *stars = scene.add_textureimage();
    stars->set_name("Stars.tga");
    stars->set_data(Texture(StarsPixel));

    // Materials, one or more of every map kind.
    ScenePack::Material *ground = AddMaterial(scene, "Ground", 1, 1, 1);
    AddMap(ground, "Diffuse", "Grass.tga");
    AddMap(ground, "Light", "GroundLight.tga");
    SetColor(ground->mutable_ambient(), 1, 1, 1);
    ScenePack::Material *hill = AddMaterial(scene, "Hill", 0.9f, 0.95f, 1.0f);
    AddMap(hill, "Diffuse", "Grass.tga");
    AddMap(hill, "Diffuse2", "Moss.tga");
    AddMap(hill, "Diffuse3", "Grime.tga");
    SetColor(hill->mutable_ambient(), 1, 1, 1);
    ScenePack::Material *wood = AddMaterial(scene, "Wood", 1, 1, 1);
    AddMap(wood, "Diffuse", "Wood.tga");
    AddMap(wood, "Light", "GroundLight.tga");
    SetColor(wood->mutable_ambient(), 1, 1, 1);
    ScenePack::Material *lake = AddMaterial(scene, "Lake", 0.6f, 0.7f, 0.9f);
    AddMap(lake, "Environment", "Sky_cube.dds");
    AddMap(lake, "EnvAlpha", "WaterAlpha.tga");
    ScenePack::Material *rock = AddMaterial(scene, "Rock", 0.8f, 0.8f, 0.85f);
    AddMap(rock, "Diffuse", "Rock.tga");
    AddMap(rock, "Bump", "RockNormal.tga");
    // The pine's colour and its own clear surroundings in one image; the
    // moon's diffuse map and an alpha map made from the same image, merged
    // into one (bit 1 of the diffuse map's address modes).
    ScenePack::Material *pine = AddMaterial(scene, "Pine", 1, 1, 1);
    AddMap(pine, "DiffuseAlpha", "Pine.tga");
    // The image's alpha is either 0 or 255, so this threshold separates tree from surroundings and
    // has to lie between the two.
    pine->set_alpharef(96);
    pine->set_twosided(true);
    ScenePack::Material *moonMaterial = AddMaterial(scene, "Moon", 1, 1, 1);
    AddMap(moonMaterial, "Diffuse", "Moon.tga", 2);
    AddMap(moonMaterial, "Alpha", "Moon.tga");
    moonMaterial->set_twosided(true);
    ScenePack::Material *starMaterial = AddMaterial(scene, "Stars", 1, 1, 1);
    AddMap(starMaterial, "Alpha", "Stars.tga");
    ScenePack::Material *signpost =
        AddMaterial(scene, "Signpost", SIGNPOST_DIFFUSE[0], SIGNPOST_DIFFUSE[1], SIGNPOST_DIFFUSE[2]);
    SetColor(signpost->mutable_ambient(), SIGNPOST_AMBIENT[0], SIGNPOST_AMBIENT[1], SIGNPOST_AMBIENT[2]);
    signpost->set_metadata(R"({"note": "lit by the moon alone"})");
    ScenePack::Material *cloth = AddMaterial(scene, "Cloth", 0.7f, 0.1f, 0.1f);
    SetColor(cloth->mutable_ambient(), 0.5f, 0.1f, 0.1f);
    cloth->set_twosided(true);
    ScenePack::Material *mist = AddMaterial(scene, "Mist", 0.6f, 0.65f, 0.75f);
    SetColor(mist->mutable_ambient(), 0.6f, 0.65f, 0.75f);
    mist->set_twosided(true);

    // The land: the ground, three hills on the far side with an occluder in
    // the middle one and a shed behind it, the lake, rocks and the cabin.
    AddShapeObject(scene, "Ground", "Ground", GridShape(8, 8, 120, 120), Identity());
    const struct {
        const char *name;
        float x, y, turn, length;
    } hills[] = {{"Hill01", -32, 48, 0.25f, 34}, {"Hill02", 0, 52, 0.0f, 40}, {"Hill03", 32, 46, -0.3f, 34}};
    // The unit box is scaled before it is turned; the other way round the scaling would skew it.
    // Hill02 covers x from -20 to 20, y from 47 to 57 and z from -3 to 6, so its lower third is
    // underground.
    for (const auto &h : hills)
        AddShapeObject(scene, h.name, "Hill", BoxShape(1),
                       Multiply(Multiply(Scaling(h.length, 10, 9), RotationZ(h.turn)), At(h.x, h.y, 1.5f)));
    // An occluder is a quad in its object's xy plane; the object stands it up.
    AddShapeObject(scene, OCCLUDER, "Hill", QuadShape(36, 7), Multiply(RotationX(PI / 2), At(0, 47.5f, 2.5f)));
    // Its near side at y = 58.5 lies behind the hill, which ends at 57, and behind the occluder at
    // 47.5. The occluder spans x from -18 to 18 and z from -1 to 6, well beyond the shed's 3 x 3
    // front.
    AddShapeObject(scene, OCCLUDED, "Wood", BoxShape(3), At(0, 60, 1.5f));
    // Raised by 0.05 because the ground lies at z = 0, and two surfaces in one plane would
    // flicker.
    AddShapeObject(scene, "Lake", "Lake", QuadShape(26, 14), At(0, 8, 0.05f));
    // Columns are x, y, edge and turn. The centre sits at 0.35 of the edge instead of half, which
    // sinks 0.15 of it into the ground.
    const float rocks[][4] = {{-15, 2, 1.2f, 0.3f}, {14, 14, 1.6f, 1.1f}, {-9, 18, 1.0f, 2.0f}, {18, -2, 0.8f, 0.5f}};
    for (int i = 0; i < 4; ++i)
        AddShapeObject(scene, "Rock0" + std::to_string(i + 1), "Rock", BoxShape(rocks[i][2]),
                       Multiply(RotationZ(rocks[i][3]), At(rocks[i][0], rocks[i][1], rocks[i][2] * 0.35f)));
    AddShapeObject(scene, "Cabin", "Wood", BoxShape(1), Multiply(Scaling(6, 5, 4), At(12, 24, 2)));
    AddShapeObject(scene, SIGNPOST, "Signpost", Stood(QuadShape(3, 2)),
                   At(SIGNPOST_CENTRE[0], SIGNPOST_CENTRE[1], SIGNPOST_CENTRE[2]));

    // Billboards: pines turn about their upright axis to the camera; the moon
    // turns to it whole.
    const float pines[][3] = {{-22, 10, 1.0f}, {-26, 22, 1.3f}, {-18, 28, 1.1f}, {-30, 6, 0.9f},
                              {24, 4, 1.2f},   {28, 16, 1.0f},  {22, 30, 1.4f},  {-12, 34, 1.2f},
                              {6, 36, 1.0f},   {-4, 30, 0.9f}};
    for (int i = 0; i < 10; ++i) {
        // Scales the tree about its foot: the quad is 4s x 8s and is lifted by 4s, so its lower
        // edge is at the object's origin on the ground and stays there as the billboard turns.
        // With s = 1.3 it is 5.2 wide and 10.4 tall.
        const float s = pines[i][2];
        char name[16];
        std::snprintf(name, sizeof name, "bb_Pine%02d", i + 1);
        AddShapeObject(scene, name, "Pine", Moved(Stood(QuadShape(4 * s, 8 * s)), 0, 0, 4 * s),
                       At(pines[i][0], pines[i][1], 0));
    }
    AddShapeObject(scene, MOON, "Moon", Stood(QuadShape(10, 10)), At(30, 110, 38));
    AddShapeObject(scene, "StarField", "Stars", Tiled(Stood(QuadShape(260, 90)), 8, 3), At(0, 130, 40));

    // A banner skinned to a pole and a swinging tip.
    AddNode(scene, "FlagPole", "", At(6, 20, 0));
    ScenePack::GeomObject *tip = AddNode(scene, "FlagTip", "FlagPole", At(1.5f, 0, 4.5f));
    // Keys are local to FlagPole, so each repeats the offset (1.5, 0, 4.5). The tip turns by 0.5
    // radians and is back at rest at 3000 ms, so a loop closes without a jump.
    AddMatrixFrame(tip->mutable_object(), 1500, Multiply(RotationZ(0.5f), At(1.5f, 0, 4.5f)));
    AddMatrixFrame(tip->mutable_object(), 3000, At(1.5f, 0, 4.5f));
    tip->mutable_object()->set_animtimeend(3000);
    // Laid out in world coordinates, as the Banner node gets no transform of its own: x from 6 at
    // the pole to 9, with the tip bone at rest in the middle at 7.5.
    const Shape strip = Moved(Stood(GridShape(6, 1, 3, 1)), 7.5f, 20, 4.5f);
    std::vector<SkinVertex> skin;
    for (const ShapeVertex &vertex : strip.vertices) {
        // 0 at the pole and 1 at the free end, so x = 7.5 gives half the weight to each bone. The
        // clamp catches rounding at the ends, and the two weights add up to 1.
        const float along = (vertex.position[0] - 6.0f) / 3.0f;
        const float toTip = std::max(0.0f, std::min(1.0f, along));
        skin.push_back(SkinVertex{{1 - toTip, toTip, 0}, {0, 1, 255, 255}});
    }
    AddSkinnedMesh(AddMeshFrame(AddNode(scene, "Banner"), 0), "Cloth", strip, skin,
                   {{"FlagPole", 0}, {"FlagTip", 1}});

    // Mist drifting over the lake: three shapes of one grid.
    ScenePack::GeomObject *mistObject = AddNode(scene, "Mist", "", At(0, 8, 0.6f));
    for (int frame = 0; frame < 3; ++frame) {
        // The same grid in each frame, so vertex count and triangles agree and just the heights
        // differ, by at most 0.6 either way. The frame number shifts the sine by 2.1 radians,
        // about a third of a wave.
        Shape sheet = GridShape(6, 4, 24, 10);
        for (ShapeVertex &vertex : sheet.vertices)
            vertex.position[2] = 0.4f * std::sin(vertex.position[0] * 0.4f + float(frame) * 2.1f) +
                                 0.2f * std::cos(vertex.position[1] * 0.6f + float(frame));
        AddShapeMesh(AddMeshFrame(mistObject, frame * 2000), "Mist", sheet);
    }

    // Lights: the moon's (directional), the lantern at the cabin (point) and
    // a searchlight over the lake (spot). The signpost is lit by the moon alone.
    ScenePack::Light *moonlight =
        AddLight(scene, MOONLIGHT, ScenePack::Light::DIRECTIONAL, Shining(MOONLIGHT_DIRECTION, 30, 110, 38));
    SetColor(moonlight->mutable_diffuse(), MOONLIGHT_COLOR[0], MOONLIGHT_COLOR[1], MOONLIGHT_COLOR[2]);
    SetColor(moonlight->mutable_specular(), MOONLIGHT_COLOR[0], MOONLIGHT_COLOR[1], MOONLIGHT_COLOR[2]);
    SetColor(moonlight->mutable_ambient(), 0, 0, 0);
    const float down[3] = {0, 0, -1};
    // Hangs 1.5 in front of the cabin's near wall, at its left corner. Shining straight down is
    // the vertical case for which FrameAlong switches its helper direction.
    ScenePack::Light *lantern = AddLight(scene, "Lantern", ScenePack::Light::POINT, Shining(down, 9, 20, 3));
    SetColor(lantern->mutable_diffuse(), 1.0f, 0.7f, 0.3f);
    SetColor(lantern->mutable_ambient(), 0, 0, 0);
    lantern->set_range(16);
    lantern->set_attenconst(0.3f);
    lantern->set_attenlinear(0.12f);
    lantern->set_attenquad(0);
    lantern->add_excludedobject("bb2_Moon");
    lantern->add_excludedobject(SIGNPOST);
    // Nearly unit length, as FrameAlong needs (the squares add up to 0.993). From (12, -6, 7) the
    // beam meets the ground after about 13.2 units near (4.7, 2.5), inside the lake's area.
    const float beam[3] = {-0.55f, 0.64f, -0.53f};
    ScenePack::Light *searchlight = AddLight(scene, "Searchlight", ScenePack::Light::SPOT, Shining(beam, 12, -6, 7));
    SetColor(searchlight->mutable_diffuse(), 0.6f, 0.75f, 1.0f);
    SetColor(searchlight->mutable_ambient(), 0, 0, 0);
    searchlight->set_range(45);
    searchlight->set_attenconst(1);
    searchlight->set_theta(0.25f);
    searchlight->set_phi(0.5f);
    searchlight->set_falloff(1);
    searchlight->add_excludedobject(SIGNPOST);

    // The camera pans slowly from side to side.
    ScenePack::Camera *camera = AddPerspectiveCamera(scene, CAMERA, CameraAt(-0.12f), CAMERA_FIELD_OF_VIEW,
                                                      CAMERA_ASPECT, 0.5f, 400.0f);
    // The last key repeats the starting pose at the loop's full length, so the pan returns to
    // where it began before the next round.
    AddMatrixFrame(camera->mutable_object(), CAMERA_LOOP_MS / 2, CameraAt(0.12f));
    AddMatrixFrame(camera->mutable_object(), CAMERA_LOOP_MS, CameraAt(-0.12f));
    camera->mutable_object()->set_animtimeend(CAMERA_LOOP_MS);

    ScenePack::Environment *environment = scene.mutable_environment();
    SetColor(environment->mutable_ambient(), AMBIENT[0], AMBIENT[1], AMBIENT[2]);
    // The sky objects are left out of the ambient light; the strings must match their node names.
    environment->add_ambientexcludedobject("StarField");
    environment->add_ambientexcludedobject("bb2_Moon");

    // More boulders for the benchmark's larger scene.
    for (int i = 0; i < extraObjects; ++i) {
        // The second argument separates the draws for x, y and size. They depend on i alone, so a
        // larger count keeps the earlier boulders where they were. x stays within -50..50 and y
        // within -20..50, inside the ground's 60 to each side.
        const float x = -50 + 100 * Noise(i, 1, 12), y = -20 + 70 * Noise(i, 2, 12);
        const float size = 0.3f + 0.6f * Noise(i, 3, 12);
        AddShapeObject(scene, "Boulder" + std::to_string(10000 + i), "Rock", BoxShape(size),
                       At(x, y, size * 0.4f));
    }
}

} // namespace NightScene
