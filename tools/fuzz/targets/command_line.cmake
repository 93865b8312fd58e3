veloran_fuzz_target(command_line SOURCES saver/CommandLine.cpp player/PlayerCommandLine.cpp)
