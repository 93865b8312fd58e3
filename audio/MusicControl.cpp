/*
 * Pure helpers without state that choose a track kind, shorten playlist text and shape a volume
 * fade.
 */
#include "audio/MusicControl.h"

#include <cmath>

bool GetPlaylistEntryKind(const std::string &entry, int &kind) {
    if (entry.size() < 3)
        return false;
    kind = entry.compare(entry.size() - 3, 3, "ogg") == 0 ? MUSIC_TRACK_OGG_STREAM
                                                          : MUSIC_TRACK_DIRECTSHOW;
    return true;
}

std::string CutPlaylistAtLongLine(const std::string &text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        size_t length = (end == std::string::npos ? text.size() : end) - start;
        // A last line without a newline is measured too.
        if (length >= PLAYLIST_LINE_BUFFER)
            return text.substr(0, start);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return text;
}

// Halfway, at 1.5 seconds with a target of 80, the rise is 1 - 0.7071 = 0.2929 and the result 23.
int GetMusicFadeVolume(float seconds, unsigned targetPercent) {
    const float halfPi = 1.5707964f;
    float angle = seconds / MUSIC_FADE_SECONDS * halfPi;
    float rise = 1.0f - float(std::cos(double(angle)));
    return int(rise * float(targetPercent));
}
