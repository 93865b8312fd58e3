veloran_fuzz_target(node SOURCES foundation/Node.cpp LIBS fuzz_foundation_shim)
