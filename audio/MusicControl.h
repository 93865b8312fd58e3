#pragma once
// The small rules by which the player drives its music: which back-end a
// playlist entry asks for, and the level of the start-up fade.

#include <string>

// Track kinds of CMusicPlayer::AddTrack; another number makes a sound object
// whose reader kind fails.
enum MusicTrackKind {
    MUSIC_TRACK_WAV_SOUND = 0,
    MUSIC_TRACK_OGG_STREAM = 1,
    MUSIC_TRACK_DIRECTSHOW = 2,
};

const int MUSIC_RESOURCE_ID = 200;
const char MUSIC_RESOURCE_NAME[] = "music01.ogg";
const float MUSIC_FADE_SECONDS = 3.0f;

// Ogg stream when the entry's last three characters are exactly "ogg"
// (case-sensitive), DirectShow otherwise. Entries shorter than three
// characters have no kind: the result is false and the entry is skipped.
bool GetPlaylistEntryKind(const std::string &entry, int &kind);

// The player reads its playlist a line at a time through a buffer of 2,023
// bytes: a line of 2,023 or more characters ends the list there. Returns the
// lines before the first such line.
const size_t PLAYLIST_LINE_BUFFER = 2023;
std::string CutPlaylistAtLongLine(const std::string &text);

// The volume of the start-up fade at `seconds` after the frame loop started:
// (1 - cos(seconds / 3 * pi/2)) * targetPercent, truncated toward zero.
int GetMusicFadeVolume(float seconds, unsigned targetPercent);
