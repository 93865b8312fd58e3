# The scene file's records: the message classes, generated here by the native
# protoc from the product's Scene.proto; the count of a file's records and its
# parse within the file's bounds; the metadata reader with its bounds under one
# load's scope (and the log line budget it opens); and the readers that take
# matrices, colours, projections and keyframe tables from the records.
set(scene_generated ${CMAKE_CURRENT_BINARY_DIR}/scene_generated)
add_custom_command(
  OUTPUT ${scene_generated}/Scene.pb.cc ${scene_generated}/Scene.pb.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${scene_generated}
  COMMAND protoc --cpp_out=${scene_generated} --proto_path=${VELORAN_ROOT}/engine/src/Scene
          ${VELORAN_ROOT}/engine/src/Scene/Scene.proto
  DEPENDS ${VELORAN_ROOT}/engine/src/Scene/Scene.proto)
veloran_fuzz_target(scene
  SOURCES engine/src/Scene/KeyframeTrack.cpp engine/src/Scene/SceneRecords.cpp engine/src/Scene/SceneFile.cpp
          engine/src/Scene/SceneMetadata.cpp engine/src/Scene/SceneLoadScope.cpp
  INCLUDES engine/include
  PACKAGES protobuf
  LIBS fuzz_foundation_shim)
target_sources(scene PRIVATE ${scene_generated}/Scene.pb.cc)
target_include_directories(scene PRIVATE ${scene_generated})
