#include "Engine/ScenePack.h"
#include "foundation/StartupObjects.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/stubs/common.h>

void RegisterScenePackDescriptor() {
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    GOOGLE_PROTOBUF_VERIFY_VERSION;
    // The generated code adds the schema to the library's database during
    // static initialisation; asking for a descriptor builds it into the pool
    // once, under the library's own once-only guard.
    ScenePack::Scene::descriptor();
}

namespace {
struct SceneSchemaRegistration {
    SceneSchemaRegistration() { RegisterScenePackDescriptor(); }
} sceneSchemaRegistration STARTUP_OBJECT(STARTUP_SCENE_SCHEMA);
CStartupMark sceneSchemaMark STARTUP_OBJECT(STARTUP_SCENE_SCHEMA)("scene schema");
} // namespace
