veloran_fuzz_target(swf
  SOURCES platform/gameswf/base/tu_file.cpp platform/gameswf/base/tu_string.cpp
          platform/gameswf/src/core/bitmap.cpp platform/gameswf/src/core/definition.cpp
          platform/gameswf/src/core/globals.cpp platform/gameswf/src/core/instance.cpp
          platform/gameswf/src/core/movie.cpp platform/gameswf/src/core/shape.cpp
          platform/gameswf/src/core/stream.cpp platform/gameswf/src/core/tesselator.cpp
  INCLUDES platform/gameswf/include platform/gameswf/src
  DEFINES GAMESWF_STATIC
  PACKAGES zlib)
