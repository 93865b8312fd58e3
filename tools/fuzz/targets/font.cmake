veloran_fuzz_target(font SOURCES engine/src/Graphics/FontFile.cpp INCLUDES engine/include)
