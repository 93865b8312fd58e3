// Benchmark program, not a test: the music as the player plays it, without the
// player around it. Sets up DirectSound on a hidden window, plays the built-in
// track looped through the music player and updates it 25 times a second, for
// the given number of seconds. "silent" does the same without any sound set-up
// (the player with DisableMusic 1). tools/bench-music.sh measures its CPU time.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio/DirectSoundDevice.h"
#include "audio/MusicControl.h"
#include "audio/MusicPlayer.h"

int main(int argc, char **argv) {
    if (argc != 3 || (std::strcmp(argv[2], "music") != 0 && std::strcmp(argv[2], "silent") != 0)) {
        std::fprintf(stderr, "usage: music_bench SECONDS music|silent\n");
        return 2;
    }
    const DWORD milliseconds = DWORD(std::atof(argv[1]) * 1000);
    const bool music = std::strcmp(argv[2], "music") == 0;

    HWND window = CreateWindowA("STATIC", "music bench", WS_POPUP, 0, 0, 16, 16, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
    CMusicPlayer player;
    if (music) {
        if (FAILED(InitDirectSound(window))) {
            std::fprintf(stderr, "no sound device\n");
            return 1;
        }
        player.AddTrack(MUSIC_RESOURCE_ID, MUSIC_TRACK_OGG_STREAM, 0, 100, MUSIC_RESOURCE_NAME);
        player.SetVolume(0);
        player.SetPlayMode(true, false);
        player.SetVolume(50);
    }
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < milliseconds) {
        player.Update();
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
        Sleep(40);
    }
    std::printf("done\n");
    return 0;
}
