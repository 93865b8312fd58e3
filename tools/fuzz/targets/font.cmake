veloran_fuzz_target(font SOURCES engine/src/Graphics/FontFile.cpp engine/src/Graphics/ImageSize.cpp
  engine/src/Graphics/TextureFormats.cpp
  INCLUDES engine/include)
