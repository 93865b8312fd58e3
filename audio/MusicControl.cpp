#include "audio/MusicControl.h"

#include <cmath>

bool GetPlaylistEntryKind(const std::string &entry, int &kind) {
    if (entry.size() < 3)
        return false;
    kind = entry.compare(entry.size() - 3, 3, "ogg") == 0 ? MUSIC_TRACK_OGG_STREAM
                                                          : MUSIC_TRACK_DIRECTSHOW;
    return true;
}

int GetMusicFadeVolume(float seconds, unsigned targetPercent) {
    const float halfPi = 1.5707964f;
    float angle = seconds / MUSIC_FADE_SECONDS * halfPi;
    float rise = 1.0f - float(std::cos(double(angle)));
    return int(rise * float(targetPercent));
}
