# The mesh records of a geometry object as the engine reads them: the checks
# before a mesh is built, the separation of skinning data and the bone table,
# the frames of vertex animation, the vertex order, tangent space and the
# tangent cache written from it. The message classes come from scene.cmake.
veloran_fuzz_target(scene_mesh
  SOURCES engine/src/Scene/MeshRecord.cpp engine/src/Scene/TangentCache.cpp engine/src/Scene/VertexOrder.cpp
          engine/src/Scene/SceneLoadScope.cpp platform/meshmender/MeshMender.cpp
  INCLUDES engine/include
  PACKAGES protobuf
  LIBS fuzz_foundation_shim)
target_sources(scene_mesh PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/scene_generated/Scene.pb.cc)
target_include_directories(scene_mesh PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/scene_generated)
