veloran_fuzz_target(compile_wire SOURCES engine/src/Effects/ShaderCompileWire.cpp INCLUDES engine/include)
