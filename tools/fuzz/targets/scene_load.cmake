# A whole scene file through the loader's reading: the stream over a storage
# file (also cut short), the parse with its limits, the names past their bound
# taken out, the record walk before
# nodes are built (images, environment, item count, texture folder, the links
# of the load's nodes, the lights' exclusions) and the nodes' keyframe tables.
# The message classes come from scene.cmake.
veloran_fuzz_target(scene_load
  SOURCES engine/src/Scene/SceneFile.cpp engine/src/Scene/KeyframeTrack.cpp engine/src/Scene/SceneRecords.cpp
          engine/src/Scene/SceneLoadScope.cpp
  INCLUDES engine/include
  PACKAGES protobuf
  LIBS fuzz_foundation_shim)
target_sources(scene_load PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/scene_generated/Scene.pb.cc)
target_include_directories(scene_load PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/scene_generated)
