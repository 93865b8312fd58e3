veloran_fuzz_target(dds SOURCES engine/src/Graphics/TextureFormats.cpp INCLUDES engine/include)
