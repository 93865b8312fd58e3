veloran_fuzz_target(dds SOURCES engine/src/Graphics/TextureFormats.cpp engine/src/Graphics/ImageSize.cpp
  INCLUDES engine/include)
