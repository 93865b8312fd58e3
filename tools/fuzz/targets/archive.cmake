veloran_fuzz_target(archive
  SOURCES foundation/SSSFileStorage.cpp foundation/StorageBase.cpp foundation/StoragePattern.cpp
  LIBS fuzz_foundation_shim)
