#pragma once
// What the scene viewer and the scene benchmark both do with a scene: mount
// the data folders it needs and play its animations.

#include "foundation/Storage.h"

#include <memory>
#include <string>
#include <vector>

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
