#pragma once
// A streaming DirectSound secondary buffer: a ring of three seconds of PCM that
// DirectSound plays in a loop while its owner writes new data behind the play
// cursor. Its polling thread stops the buffer once everything written has been
// played, so the owner can tell a stream that ran dry from one it stopped.
//
// One lock keeps the writer, the main thread and the polling thread apart: a
// stop that rewinds the ring never meets a write halfway.

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>
#include <wrl/client.h>

#include <atomic>
#include <cstdint>

#include "audio/CriticalSection.h"
#include "audio/SoundThread.h"

// Bytes that can be written at `writePosition` without reaching the play cursor.
// One block is always kept free, so a full ring never looks like an empty one:
// equal positions can only mean that everything written has been played.
DWORD GetRingFreeSize(DWORD writePosition, DWORD playCursor, DWORD ringSize, DWORD blockAlign);

class DirectSoundStream : public CThreadImpl<DirectSoundStream, CThreadT<1>> {
public:
    enum State { STATE_NO_BUFFER = 0, STATE_STOPPED = 1, STATE_PLAYING = 2 };

    DirectSoundStream();
    ~DirectSoundStream();

    bool Create(IDirectSound8 *device, const WAVEFORMATEX &format);
    DWORD GetAvailableSize();
    DWORD GetBufferSize() const { return m_caps.dwBufferBytes; }
    bool AddSoundData(const void *data, DWORD size);
    bool AddSilence(float seconds);
    WAVEFORMATEX GetFormat();

    bool Play();
    bool Stop();

    bool SetVolume(int percent);
    int GetVolume();
    void ToggleMute();
    bool IsMuted() const { return m_muted; }

    bool HasBuffer() const { return m_pSoundBuffer != nullptr; }
    bool IsPlaying() const { return HasBuffer() && m_state == STATE_PLAYING; }
    // The polling thread found that all written data has been played and the
    // stream does not play.
    bool HasEnded() const { return m_ended && !IsPlaying(); }
    bool GetEndedFlag() const { return m_ended; }
    // Free bytes of the ring: the whole ring (less the kept block) when the
    // cursor cannot be read.
    DWORD GetFreeSizeOrRing();

    DWORD Run();

private:
    bool ReadPlayCursor(DWORD &cursor);
    DWORD GetAvailableSizeLocked();
    bool StopLocked();

    Microsoft::WRL::ComPtr<IDirectSoundBuffer> m_pSoundBuffer;
    DSBCAPS m_caps;
    DSBUFFERDESC m_desc;
    WAVEFORMATEX m_format;
    DWORD m_writePosition;
    int m_savedVolume;
    bool m_muted;
    std::atomic<bool> m_ended;
    // 64-bit, so a stream that plays for days never wraps its count.
    uint64_t m_written;
    DWORD m_startTime;
    std::atomic<int> m_state;
    CCriticalSection m_lock;
};
