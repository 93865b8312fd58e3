veloran_fuzz_target(pattern SOURCES foundation/StoragePattern.cpp)
