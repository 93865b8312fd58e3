# The scene file's records: the message classes, generated here by the native
# protoc from the product's Scene.proto, and the readers that take matrices,
# colours, projections and keyframe tables from them.
set(scene_generated ${CMAKE_CURRENT_BINARY_DIR}/scene_generated)
add_custom_command(
  OUTPUT ${scene_generated}/Scene.pb.cc ${scene_generated}/Scene.pb.h
  COMMAND ${CMAKE_COMMAND} -E make_directory ${scene_generated}
  COMMAND protoc --cpp_out=${scene_generated} --proto_path=${VELORAN_ROOT}/engine/src/Scene
          ${VELORAN_ROOT}/engine/src/Scene/Scene.proto
  DEPENDS ${VELORAN_ROOT}/engine/src/Scene/Scene.proto)
veloran_fuzz_target(scene
  SOURCES engine/src/Scene/KeyframeTrack.cpp engine/src/Scene/SceneRecords.cpp
  INCLUDES engine/include
  PACKAGES protobuf)
target_sources(scene PRIVATE ${scene_generated}/Scene.pb.cc)
target_include_directories(scene PRIVATE ${scene_generated})
