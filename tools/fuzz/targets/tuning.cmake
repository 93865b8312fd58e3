veloran_fuzz_target(tuning
  SOURCES engine/src/Utils/TuningTree.cpp engine/src/Utils/TuningWriter.cpp
          engine/src/Utils/TuningStructLoader.cpp engine/src/Utils/TuningLines.cpp
  INCLUDES engine/include
  LIBS fuzz_foundation_shim)
