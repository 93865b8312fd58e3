veloran_fuzz_target(image SOURCES engine/src/Graphics/ImageSize.cpp engine/src/Graphics/TextureFormats.cpp
  INCLUDES engine/include)
