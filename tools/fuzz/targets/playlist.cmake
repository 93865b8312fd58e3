veloran_fuzz_target(playlist
  SOURCES foundation/FileList.cpp audio/MusicControl.cpp
  LIBS fuzz_foundation_shim)
