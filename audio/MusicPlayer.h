#pragma once
// Plays a list of music tracks one at a time, driven by a queue of small
// numbered commands that the per-frame update works through. A command acts at
// once (play, stop, volume, next track) or puts the player into a waiting state
// (until the track ends, until it is near its end, while a volume ramp runs)
// that later updates look at again. Play modes are command sequences.

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "audio/BassLibrary.h"
#include "audio/MusicControl.h"
#include "audio/MusicTrack.h"
#include "foundation/Timer.h"

enum MusicCommand {
    MUSIC_COMMAND_STOP = 0,
    MUSIC_COMMAND_PLAY_ONCE = 1,
    MUSIC_COMMAND_PLAY_LOOPED = 2,
    MUSIC_COMMAND_LOW_VOLUME = 4,
    MUSIC_COMMAND_FULL_VOLUME = 5,
    MUSIC_COMMAND_FADE_OUT = 6,
    MUSIC_COMMAND_FADE_IN = 7,
    MUSIC_COMMAND_NEXT_TRACK = 8,
    MUSIC_COMMAND_WAIT_FOR_END = 9,
    MUSIC_COMMAND_WAIT_FOR_NEAR_END = 10,
    MUSIC_COMMAND_IDLE = 11,
};

class CMusicCommandQueue {
public:
    struct CCommand {
        int code;
        int urgent;
    };

    CMusicCommandQueue() : m_urgent(false) {}

    // An urgent command drops every non-urgent command queued before it.
    void Push(int code, int urgent);
    // The head's code; 0 when the queue is empty.
    int Pop();
    bool HasCommands() const { return !m_commands.empty(); }
    bool IsUrgent() const { return m_urgent; }
    const std::vector<CCommand> &GetCommands() const { return m_commands; }

private:
    std::vector<CCommand> m_commands;
    bool m_urgent;
};

class CMusicPlayer {
public:
    // Binds BASS from `libraryFolder` (the program's own folder by default).
    explicit CMusicPlayer(const std::string &libraryFolder = GetProgramFolder());
    ~CMusicPlayer();
    CMusicPlayer(const CMusicPlayer &) = delete;
    CMusicPlayer &operator=(const CMusicPlayer &) = delete;

    bool AddTrack(WORD resourceId, int kind, int volumeLow, int volumeHigh,
                  const std::string &fileName);
    void AddTracks(const std::string &fileName, int volumeLow, int volumeHigh);

    void SetPlayMode(bool loop, bool crossfade);
    void Update();
    void Stop(bool fade);
    void SetVolume(int percent);
    void SetFadeInTime(float seconds) { m_fadeInTime = seconds; }
    void SetFadeOutTime(float seconds) { m_fadeOutTime = seconds; }
    void ToggleMuteAll();
    CMusicTrack *GetTrack(int index) const;
    size_t GetTrackCount() const { return m_tracks.size(); }
    void Halt();
    void Next(bool loop, bool crossfade);

    bool IsBassInUse() const { return m_bassInUse; }
    HMODULE GetBassModule() const { return m_bassModule; }
    int GetState() const { return m_state; }
    int GetNextIndex() const { return m_nextIndex; }
    int GetCurrentIndex() const { return m_currentIndex; }
    int GetVolume() const { return m_volume; }
    int GetLowVolume() const { return m_lowVolume; }
    void SetLowVolume(int percent) { m_lowVolume = percent; }
    const CMusicCommandQueue &GetQueue() const { return m_queue; }

private:
    // Keeps the mode and queues the urgent idle that starts every sequence.
    void BeginPlayMode(bool loop, bool crossfade);
    void QueuePlayMode(bool loop, bool crossfade);
    // Carries out one command; true when it queued the next track's sequence.
    bool Carry(int code);
    void ExamineWaitingState();
    CMusicTrack *GetCurrentTrack() const { return GetTrack(m_currentIndex); }

    HMODULE m_bassModule;
    bool m_bassInUse;
    CMusicCommandQueue m_queue;
    int m_state;
    std::vector<std::unique_ptr<CMusicTrack>> m_tracks;
    int m_nextIndex;
    int m_currentIndex;
    bool m_loop;
    bool m_crossfade;
    CAdjustableLocalTimer m_fadeInTimer;
    CAdjustableLocalTimer m_fadeOutTimer;
    float m_fadeInTime;
    float m_fadeOutTime;
    int m_volume;
    int m_lowVolume;
    // A list in which no track stays playing would hand over from track to track
    // without end; one update starts each track at most once, and the sequence
    // for the next pass waits for the next update.
    size_t m_playsThisUpdate;
    bool m_playModePending;
};
