veloran_fuzz_target(pixels SOURCES engine/src/Graphics/TextureFormats.cpp INCLUDES engine/include)
