/*
 * Keeps data folders mounted while a DataMounts lives, starts a scene's animations and maps world
 * points to back-buffer pixels. FindCrowdedPixel builds on ProjectToScreen, counting how many
 * object origins land on each pixel. The functions keep no state between calls; only DataMounts
 * holds something, the storages it has mounted.
 */
#include "ViewerSupport.h"

#include "Engine/Camera.h"
#include "Engine/GeomObject.h"
#include "Engine/Scene.h"

#include <algorithm>
#include <map>
#include <utility>

DataMounts::DataMounts(const std::vector<std::string> &folders) {
    for (const std::string &folder : folders) {
        m_storages.emplace_back(new Storage::CDiskStorage());
        m_storages.back()->SetBasePath(folder.c_str());
        Storage::GetMainStorage()->Mount(m_storages.back().get(), false);
    }
}

DataMounts::~DataMounts() {
    // Runs before m_storages is destroyed, so the main storage lets go of each pointer while its
    // storage still exists.
    for (const auto &storage : m_storages)
        Storage::GetMainStorage()->Unmount(storage.get());
}

void PlayAnimations(Scene &scene) {
    for (const auto &entry : scene.GetObjects()) {
        Object *object = entry.second;
        // A negative start is raised to 0, since the cast to unsigned would turn it into a huge
        // time.
        if (object->HasAnimation())
            object->PlayAnimation(uint32_t(std::max(0, object->GetAnimationStart())), object->GetAnimationEnd(), 1.0f,
                                  -1, false, false, 0);
        if (object->GetType() == OBJECT_TYPE_GEOMETRY) {
            GeomObject *geometry = static_cast<GeomObject *>(object);
            if (geometry->GetMeshFrameCount() > 1)
                geometry->PlayMeshAnimation(unsigned(geometry->GetFirstFrameTime()),
                                            unsigned(geometry->GetLastFrameTime()), 0, 1.0f, -1, false);
        }
    }
}

bool ProjectToScreen(const Camera &camera, const D3DXVECTOR3 &point, int width, int height, int &x, int &y) {
    const D3DXMATRIX viewProjection = *camera.GetViewMatrix() * *camera.GetProjectionMatrix();
    D3DXVECTOR4 clip;
    D3DXVec3Transform(&clip, &point, &viewProjection);
    // Written as a negation so that a NaN w is refused too; x and y are then left untouched.
    if (!(clip.w > 0))
        return false;
    // Clip x of 0 on a 320 wide buffer gives 160. Points outside the view give pixels outside the
    // buffer, so callers check the range.
    x = int((clip.x / clip.w * 0.5f + 0.5f) * float(width));
    y = int((0.5f - clip.y / clip.w * 0.5f) * float(height));
    return true;
}

int FindCrowdedPixel(const Scene &scene, const Camera &camera, int width, int height, int &x, int &y) {
    std::map<std::pair<int, int>, int> objectsAt;   // (row, column)
    for (const auto &entry : scene.GetObjects()) {
        const Object *object = entry.second;
        if (object->GetType() != OBJECT_TYPE_GEOMETRY || static_cast<const GeomObject *>(object)->GetMeshCount() == 0)
            continue;
        int column = 0, row = 0;
        if (ProjectToScreen(camera, *object->GetPosition(), width, height, column, row) && column >= 0 &&
            column < width && row >= 0 && row < height)
            ++objectsAt[std::make_pair(row, column)];
    }
    int most = 0;
    for (const auto &pixel : objectsAt) {
        // The map runs in row, then column order, and the strict comparison keeps the first of
        // equally crowded pixels.
        if (pixel.second > most) {
            most = pixel.second;
            y = pixel.first.first;
            x = pixel.first.second;
        }
    }
    return most;
}
