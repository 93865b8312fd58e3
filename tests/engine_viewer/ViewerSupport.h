#pragma once
// What the scene viewer, the scene benchmark and the scene corpus replay do
// with a scene: mount the data folders it needs, play its animations, and find
// where its objects show on the screen, for probes and the object picker.

#include "foundation/Storage.h"

#include <d3dx9math.h>

#include <memory>
#include <string>
#include <vector>

class Camera;
class Scene;

// Mounts each folder on the main storage, in order, for as long as it lives.
class DataMounts {
public:
    explicit DataMounts(const std::vector<std::string> &folders);
    ~DataMounts();
    DataMounts(const DataMounts &) = delete;
    DataMounts &operator=(const DataMounts &) = delete;

private:
    std::vector<std::unique_ptr<Storage::CDiskStorage>> m_storages;
};

// Every keyframe and mesh-frame animation of the scene, playing for ever.
void PlayAnimations(Scene &scene);

// Where a point of the world shows on a back buffer of that size through the
// camera; false when it lies behind the camera.
bool ProjectToScreen(const Camera &camera, const D3DXVECTOR3 &point, int width, int height, int &x, int &y);

// The pixel of the back buffer where the origins of the most geometry objects
// with meshes show through the camera (the first such pixel in row order), and
// how many show there; 0 when none does. Clicking the picker there makes it
// test and order the most objects one click can reach.
int FindCrowdedPixel(const Scene &scene, const Camera &camera, int width, int height, int &x, int &y);
