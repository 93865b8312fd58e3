#include "ViewerSupport.h"

#include "Engine/GeomObject.h"
#include "Engine/Scene.h"

#include <algorithm>

DataMounts::DataMounts(const std::vector<std::string> &folders) {
    for (const std::string &folder : folders) {
        m_storages.emplace_back(new Storage::CDiskStorage());
        m_storages.back()->SetBasePath(folder.c_str());
        Storage::GetMainStorage()->Mount(m_storages.back().get(), false);
    }
}

DataMounts::~DataMounts() {
    for (const auto &storage : m_storages)
        Storage::GetMainStorage()->Unmount(storage.get());
}

void PlayAnimations(Scene &scene) {
    for (const auto &entry : scene.GetObjects()) {
        Object *object = entry.second;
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
