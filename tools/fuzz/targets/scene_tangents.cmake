# A tangent cache's remap file as a mesh reads it, checked against the meshes
# it could belong to, and the input as an object name for the cache's names.
veloran_fuzz_target(scene_tangents
  SOURCES engine/src/Scene/TangentCache.cpp
  INCLUDES engine/include)
