#pragma once
// The scene file's records: the message classes that protoc generates from
// Scene.proto (package ScenePack), and the registration of their schema.

#include "Scene.pb.h"

// The generated code registers the schema with the protobuf library during
// static initialisation. This checks the library version and builds
// "Scene.proto" into the generated descriptor pool; later calls do nothing.
void RegisterScenePackDescriptor();
