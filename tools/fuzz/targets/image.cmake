veloran_fuzz_target(image SOURCES engine/src/Graphics/ImageSize.cpp engine/src/Graphics/TextureFormats.cpp
  engine/src/Graphics/PngRows.cpp
  INCLUDES engine/include
  PACKAGES zlib)
