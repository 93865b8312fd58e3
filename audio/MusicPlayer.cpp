/*
 * Turns play requests into command sequences and works them off from Update, which the owner has
 * to call regularly. An urgent idle at the head of a sequence breaks the wait in progress, Carry
 * runs the commands that follow, and ExamineWaitingState decides when a wait or fade is over so
 * that the rest can go on. A sequence that plays once ends in the next-track command, which queues
 * the same mode for the following track and so cycles through the list. Tracks play through BASS
 * when it is bound and otherwise through the back-end their kind selects.
 */
#include "audio/MusicPlayer.h"

#include "audio/ModuleResource.h"
#include "foundation/FileList.h"
#include "foundation/Log.h"

void CMusicCommandQueue::Push(int code, int urgent) {
    // Removal stops at the first urgent entry, so the head is urgent afterwards whether or not
    // anything was dropped. Update relies on m_urgent telling exactly that about the head.
    if (urgent == 1) {
        while (!m_commands.empty() && m_commands.front().urgent != 1)
            m_commands.erase(m_commands.begin());
    }
    m_commands.push_back({ code, urgent });
    if (urgent == 1)
        m_urgent = true;
}

int CMusicCommandQueue::Pop() {
    // The 0 returned here equals the stop command, so callers check that the queue holds something
    // first.
    if (m_commands.empty()) {
        m_urgent = false;
        return 0;
    }
    int code = m_commands.front().code;
    m_commands.erase(m_commands.begin());
    m_urgent = !m_commands.empty() && m_commands.front().urgent == 1;
    return code;
}

// The state starts at 0, which is not idle, and the next index at -1, which keeps Update from
// doing anything. The first play mode sets the index and queues an urgent idle that gets past the
// state.
CMusicPlayer::CMusicPlayer(const std::string &libraryFolder)
    : m_bassModule(nullptr), m_bassInUse(false), m_state(0), m_nextIndex(-1),
      m_currentIndex(-1), m_loop(false), m_crossfade(false), m_fadeInTimer(GetGlobalTimer()),
      m_fadeOutTimer(GetGlobalTimer()), m_fadeInTime(1.0f), m_fadeOutTime(2.0f), m_volume(100),
      m_lowVolume(0), m_playsThisUpdate(0), m_playModePending(false) {
    m_fadeInTimer.SetSpeed(1.0f);
    m_fadeOutTimer.SetSpeed(1.0f);
    m_bassModule = Bass::Bind(libraryFolder, m_bassInUse);
}

CMusicPlayer::~CMusicPlayer() {
    Stop(false);
    // Tracks can hold BASS streams, so they go before the library is unbound.
    m_tracks.clear();
    if (m_bassInUse)
        Bass::Unbind(m_bassModule);
}

bool CMusicPlayer::AddTrack(WORD resourceId, int kind, int volumeLow, int volumeHigh,
                            const std::string &fileName) {
    std::unique_ptr<CMusicTrack> track(new CMusicTrack);

    if (m_bassInUse) {
        Bass::HSTREAM stream = 0;
        CModuleResource resource;
        CModuleResource::Result found = FindModuleResource(resourceId, resource);
        // A resource that exists but cannot be locked ends the call; one that is not found leads
        // on to the file.
        if (found == CModuleResource::LOCK_FAILED) {
            ReleaseModuleResource(resource);
            LogPrintf(GlobalLog, "  CMusicPlayer::AddTrack::LockResource error: returned NULL\n");
            return false;
        }
        if (found == CModuleResource::FOUND) {
            // The resource stays mapped with the module for as long as BASS reads it.
            stream = Bass::Functions.StreamCreateFile(TRUE, resource.data, 0, resource.size, 0);
            ReleaseModuleResource(resource);
        }
        // If BASS opens neither the resource nor the file, the code below still tries the back-end
        // for the kind.
        if (!stream)
            stream = Bass::Functions.StreamCreateFile(FALSE, fileName.c_str(), 0, 0, 0);
        if (stream) {
            track->SetBassStream(stream);
            track->SetVolumeRange(volumeLow, volumeHigh);
            // A new track stays at volume 0 until a volume command of a play sequence raises it.
            track->SetVolume(0);
            m_tracks.push_back(std::move(track));
            return true;
        }
        LogPrintf(GlobalLog, "BASS_StreamCreateFile FAILED with error: %d!\n", Bass::GetErrorCode());
    }

    bool opened = false;
    if (kind == MUSIC_TRACK_DIRECTSHOW) {
        std::unique_ptr<DirectShowObject> object(new DirectShowObject);
        opened = object->Init() && object->Open(fileName);
        if (opened)
            track->SetDirectShowObject(std::move(object));
    } else if (kind == MUSIC_TRACK_OGG_STREAM) {
        std::unique_ptr<COggStream> stream(new COggStream);
        opened = stream->Init() && stream->Open(resourceId, fileName);
        if (opened)
            track->SetOggStream(std::move(stream));
    } else {
        // The object lists itself in the program-wide sound-object list.
        std::unique_ptr<SoundObject> object(new SoundObject);
        opened = SUCCEEDED(object->Create(resourceId, fileName, kind));
        if (opened)
            track->SetSoundObject(std::move(object));
    }
    if (!opened)
        return false;
    track->SetVolumeRange(volumeLow, volumeHigh);
    track->SetVolume(0);
    m_tracks.push_back(std::move(track));
    return true;
}

void CMusicPlayer::AddTracks(const std::string &fileName, int volumeLow, int volumeHigh) {
    CFileList list;
    if (!list.Load(fileName))
        return;
    for (size_t i = 0; i < list.GetCount(); ++i) {
        std::string entry = list.GetAt(i);
        int kind;
        // Id 0 sends AddTrack straight to the file. An entry that fails to open is passed over, so
        // track indexes can differ from playlist positions.
        if (GetPlaylistEntryKind(entry, kind))
            AddTrack(0, kind, volumeLow, volumeHigh, entry);
    }
}

void CMusicPlayer::BeginPlayMode(bool loop, bool crossfade) {
    if (m_nextIndex == -1)
        m_nextIndex = 0;
    m_loop = loop;
    m_crossfade = crossfade;
    m_playModePending = false;
    m_queue.Push(MUSIC_COMMAND_IDLE, 1);
}

// Playing once with crossfade queues: idle, low volume, play, fade in, full volume, wait for near
// end, fade out, low volume, stop, next track. The volume command after each fade sets the exact
// end level, which the ramp itself does not reach.
void CMusicPlayer::QueuePlayMode(bool loop, bool crossfade) {
    BeginPlayMode(loop, crossfade);
    bool stopFirst = m_state == MUSIC_COMMAND_PLAY_ONCE || m_state == MUSIC_COMMAND_PLAY_LOOPED;
    if (crossfade && stopFirst) {
        m_queue.Push(MUSIC_COMMAND_FADE_OUT, 0);
        m_queue.Push(MUSIC_COMMAND_LOW_VOLUME, 0);
    }
    if (stopFirst)
        m_queue.Push(MUSIC_COMMAND_STOP, 0);

    m_queue.Push(MUSIC_COMMAND_LOW_VOLUME, 0);
    m_queue.Push(loop ? MUSIC_COMMAND_PLAY_LOOPED : MUSIC_COMMAND_PLAY_ONCE, 0);
    if (crossfade)
        m_queue.Push(MUSIC_COMMAND_FADE_IN, 0);
    m_queue.Push(MUSIC_COMMAND_FULL_VOLUME, 0);
    if (loop) {
        if (crossfade)
            m_queue.Push(MUSIC_COMMAND_WAIT_FOR_NEAR_END, 0);
        // A looped track has no next-track command, so the player stays on it.
        return;
    }
    if (crossfade) {
        m_queue.Push(MUSIC_COMMAND_WAIT_FOR_NEAR_END, 0);
        m_queue.Push(MUSIC_COMMAND_FADE_OUT, 0);
        m_queue.Push(MUSIC_COMMAND_LOW_VOLUME, 0);
    } else {
        m_queue.Push(MUSIC_COMMAND_WAIT_FOR_END, 0);
    }
    m_queue.Push(MUSIC_COMMAND_STOP, 0);
    m_queue.Push(MUSIC_COMMAND_NEXT_TRACK, 0);
}

void CMusicPlayer::SetPlayMode(bool loop, bool crossfade) {
    if (!m_tracks.empty())
        QueuePlayMode(loop, crossfade);
    Update();
}

// Commands done at once put the state back to idle, which lets Update take the next one. The two
// fades leave their own code in the state and so hold the queue until ExamineWaitingState ends
// them.
bool CMusicPlayer::Carry(int code) {
    CMusicTrack *current = GetCurrentTrack();
    switch (code) {
    case MUSIC_COMMAND_STOP:
        if (current)
            current->Stop();
        m_currentIndex = -1;
        m_state = MUSIC_COMMAND_IDLE;
        break;
    case MUSIC_COMMAND_PLAY_ONCE:
    case MUSIC_COMMAND_PLAY_LOOPED:
        m_currentIndex = m_nextIndex;
        // The track is fetched again because the current index has just changed. A track that
        // fails to start is noticed later, when the wait finds it not playing.
        if (CMusicTrack *track = GetCurrentTrack())
            track->Play(code == MUSIC_COMMAND_PLAY_LOOPED);
        ++m_playsThisUpdate;
        m_state = MUSIC_COMMAND_IDLE;
        break;
    case MUSIC_COMMAND_LOW_VOLUME:
        if (current)
            current->SetVolume(m_lowVolume);
        m_state = MUSIC_COMMAND_IDLE;
        break;
    case MUSIC_COMMAND_FULL_VOLUME:
        if (current)
            current->SetVolume(m_volume);
        m_state = MUSIC_COMMAND_IDLE;
        break;
    case MUSIC_COMMAND_FADE_OUT:
        m_fadeOutTimer.SetTime(0.0f);
        break;
    case MUSIC_COMMAND_FADE_IN:
        m_fadeInTimer.SetTime(0.0f);
        break;
    case MUSIC_COMMAND_NEXT_TRACK:
        ++m_nextIndex;
        if (m_nextIndex >= int(m_tracks.size()))
            m_nextIndex = 0;
        // Commands already waiting belong to a newer request, so no sequence is added for the old
        // mode.
        if (m_queue.HasCommands()) {
            m_state = MUSIC_COMMAND_IDLE;
        } else if (m_playsThisUpdate >= m_tracks.size()) {
            // Every track was started once in this update and none kept playing.
            m_playModePending = true;
            m_state = MUSIC_COMMAND_IDLE;
        } else {
            // The state is still the next-track command here; the urgent idle heading the new
            // sequence gets past it.
            QueuePlayMode(m_loop, m_crossfade);
            return true;
        }
        break;
    default:
        m_state = MUSIC_COMMAND_IDLE;
        break;
    }
    return false;
}

// Suppose two tracks both fail to start. The first one's wait ends at once, its stop and
// next-track commands run, the second does the same, and with two plays counted the third sequence
// is left for the next update.
void CMusicPlayer::Update() {
    if (m_nextIndex == -1)
        return;
    m_playsThisUpdate = 0;
    // Each time the next track's sequence is queued from within the update, the
    // wait it ends in is looked at and, once over, the update goes on with the
    // commands behind it: a track that does not start hands over at once.
    int handovers = 0;
    if (m_playModePending) {
        QueuePlayMode(m_loop, m_crossfade);
        ++handovers;
    }
    for (;;) {
        for (;;) {
            // Only an urgent command may interrupt a wait or a fade.
            if (!m_queue.IsUrgent() && m_state != MUSIC_COMMAND_IDLE)
                break;
            if (!m_queue.IsUrgent() && !m_queue.HasCommands())
                break;
            int code = m_queue.Pop();
            // Set before Carry, which may replace it with idle. Waits and idle need no action, as
            // their effect is the state itself.
            m_state = code;
            if (code == MUSIC_COMMAND_WAIT_FOR_END || code == MUSIC_COMMAND_WAIT_FOR_NEAR_END ||
                code == MUSIC_COMMAND_IDLE)
                continue;
            if (Carry(code))
                ++handovers;
        }
        ExamineWaitingState();
        // Without a handover, a wait that has just ended is followed up in the next update.
        if (handovers == 0)
            break;
        --handovers;
    }
}

void CMusicPlayer::ExamineWaitingState() {
    CMusicTrack *current = GetCurrentTrack();
    switch (m_state) {
    case MUSIC_COMMAND_WAIT_FOR_END:
        if (!current || !current->IsPlaying())
            m_state = MUSIC_COMMAND_IDLE;
        break;
    case MUSIC_COMMAND_WAIT_FOR_NEAR_END:
        // With a duration of 180 seconds and a fade-out of 2, the wait ends past second 178. A
        // track that has already stopped ends it too, or the queue would stay blocked.
        if (!current || !current->IsPlaying())
            m_state = MUSIC_COMMAND_IDLE;
        else if (current->GetPosition() > current->GetDuration() - m_fadeOutTime)
            m_state = MUSIC_COMMAND_IDLE;
        break;
    case MUSIC_COMMAND_FADE_IN:
        if (current) {
            float t = float(m_fadeInTimer.GetTime());
            float f = t / m_fadeInTime;
            // After 0.25 of 1 second, from low volume 0 to volume 100, the level is 25. With a
            // fade time of 0 the comparison fails, f is not used and the fade is over at once.
            if (m_fadeInTime > t)
                current->SetVolume(int((1.0f - f) * float(m_lowVolume) + f * float(m_volume)));
            else
                m_state = MUSIC_COMMAND_IDLE;
        }
        break;
    case MUSIC_COMMAND_FADE_OUT:
        if (current) {
            float t = float(m_fadeOutTimer.GetTime());
            float g = 1.0f - t / m_fadeOutTime;
            // After 0.5 of 2 seconds g is 0.75, so low volume 20 and volume 100 give 5 + 75 = 80.
            if (m_fadeOutTime > t)
                current->SetVolume(int(float(m_lowVolume) * (1.0f - g) + float(m_volume) * g));
            else
                m_state = MUSIC_COMMAND_IDLE;
        }
        break;
    }
}

void CMusicPlayer::Stop(bool fade) {
    m_playModePending = false;
    if (m_state != MUSIC_COMMAND_WAIT_FOR_END && m_state != MUSIC_COMMAND_WAIT_FOR_NEAR_END)
        return;
    // The urgent idle throws out the rest of the running sequence, including its next-track
    // command, so no other track starts after the stop.
    m_queue.Push(MUSIC_COMMAND_IDLE, 1);
    if (fade) {
        m_queue.Push(MUSIC_COMMAND_FADE_OUT, 0);
        m_queue.Push(MUSIC_COMMAND_LOW_VOLUME, 0);
    }
    m_queue.Push(MUSIC_COMMAND_STOP, 0);
    Update();
}

void CMusicPlayer::SetVolume(int percent) {
    m_volume = percent;
    if (CMusicTrack *current = GetCurrentTrack())
        current->SetVolume(percent);
}

void CMusicPlayer::ToggleMuteAll() {
    for (auto &track : m_tracks)
        track->ToggleMute();
}

// Any index outside the list, such as the -1 of no current track, gives null. The player keeps
// ownership of the returned track.
CMusicTrack *CMusicPlayer::GetTrack(int index) const {
    if (index < 0 || index >= int(m_tracks.size()))
        return nullptr;
    return m_tracks[size_t(index)].get();
}

void CMusicPlayer::Halt() {
    if (m_state == MUSIC_COMMAND_WAIT_FOR_END || m_state == MUSIC_COMMAND_WAIT_FOR_NEAR_END) {
        m_queue.Push(MUSIC_COMMAND_IDLE, 1);
        m_queue.Push(MUSIC_COMMAND_STOP, 0);
        Update();
    }
    // A fade-in that is running begins again from the low volume.
    m_fadeInTimer.SetTime(0.0f);
}

void CMusicPlayer::Next(bool loop, bool crossfade) {
    if (m_tracks.empty()) {
        Update();
        return;
    }
    BeginPlayMode(loop, crossfade);
    // The next index moves on only with the next-track command, so while a track plays it normally
    // still names that track.
    CMusicTrack *next = GetTrack(m_nextIndex);
    if (next && next->IsPlaying())
        Stop(crossfade);
    // Queued after the stop sequence, so a fade-out finishes before the new track begins. The
    // command then builds the sequence from the mode stored above.
    m_queue.Push(MUSIC_COMMAND_NEXT_TRACK, 0);
    Update();
}
