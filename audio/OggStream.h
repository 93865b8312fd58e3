#pragma once
// One Ogg Vorbis music track: a reader, a DirectSound ring of the reader's
// format, a transfer buffer and a streaming thread that keeps the ring filled,
// loops the track or ends it with a short silence.

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "audio/CriticalSection.h"
#include "audio/DirectSoundStream.h"
#include "audio/OggSoundRead.h"
#include "audio/SoundThread.h"

class COggStream : public CThreadImpl<COggStream, CThreadT<1>> {
public:
    enum State {
        STATE_NONE = 0,
        STATE_STOPPED = 1,
        STATE_PLAYING_ONCE = 2,
        STATE_ENDING = 3,
        STATE_PLAYING_LOOPED = 4,
        STATE_PAUSED_ONCE = 5,
        STATE_PAUSED_LOOPED = 6,
    };

    static constexpr DWORD TRANSFER_SIZE = 0xA000;        // 40,960 bytes per refill
    static constexpr DWORD REFILL_THRESHOLD = 0x14000;    // refill when more than 81,920 bytes are free
    static constexpr int MAX_FAILED_REFILLS = 10;

    COggStream();
    ~COggStream();

    bool Init();
    bool Open(WORD resourceId, const std::string &fileName);
    // Streams from a reader that is already open (the Ogg reader of Open, or another).
    bool Open(std::unique_ptr<CSoundRead> reader);

    bool Play(bool loop);
    bool Stop();
    bool Pause();
    bool Resume();
    bool Rewind();
    bool IsPlaying() const;
    int GetState() const { return m_state; }

    bool SetVolume(int percent);
    int GetVolume();
    void ToggleMute();

    float GetPosition();
    float GetDuration();

    bool Step();
    DWORD Run();
    void Release();

    DirectSoundStream *GetStream() const { return m_stream.get(); }
    // True once the streaming thread gave up after too many failed refills;
    // such a track no longer plays.
    bool HasGivenUp() const { return m_gaveUp; }

private:
    bool IsActiveState(int state) const {
        return state == STATE_PLAYING_ONCE || state == STATE_ENDING || state == STATE_PLAYING_LOOPED;
    }
    void RewindReader();
    void Refill(int &failures);

    std::unique_ptr<CSoundRead> m_pOggStream;
    std::unique_ptr<DirectSoundStream> m_stream;
    BYTE *m_transferBuffer;
    HLOCAL m_transferHandle;
    CCriticalSection m_lock;
    std::atomic<int> m_state;
    std::atomic<bool> m_gaveUp;
};
