veloran_fuzz_target(fontdescriptor SOURCES engine/src/Graphics/FontDescriptor.cpp INCLUDES engine/include)
