#include "Engine/EngineHelpers.h"

#include "Engine/Material.h"
#include "Engine/Object.h"

#include <cstring>

Material *CreateMaterial() {
    Material *material = new Material();
    std::memset(&material->GetD3DMaterial(), 0, sizeof(D3DMATERIAL9));
    return material;
}

int CollectObjectTree(Object *root, std::vector<Object *> &objects) {
    if (!root)
        return int(objects.size());
    objects.push_back(root);
    for (size_t i = 0; i < objects.size(); ++i) {
        const Object *node = objects[i];
        for (size_t c = 0; node && c < node->GetChildCount(); ++c)
            objects.push_back(node->GetChild(c));
    }
    return int(objects.size());
}
