veloran_fuzz_target(camera_states SOURCES engine/src/Scene/CameraStateFile.cpp INCLUDES engine/include)
