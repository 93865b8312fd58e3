/*
 * Plays PCM that its owner keeps feeding into a looping ring, and stops by itself once that data
 * has run out. Create must succeed first; then AddSoundData fills free space, Play starts the loop
 * and wakes the polling thread in Run, and StopLocked, reached from Stop or from Run, rewinds
 * everything to an empty ring. After construction the write position, the count of bytes written
 * and the state change only under m_lock, while free space is worked out afresh from the play
 * cursor on each request.
 */
#include "audio/DirectSoundStream.h"

#include <cstdlib>
#include <cstring>

#include "audio/SoundVolume.h"
#include "foundation/Log.h"

namespace {

const float RING_SECONDS = 3.0f;
// The ring loops on past the last written byte until the next poll, so old content can sound for
// about this long.
const DWORD POLL_MILLISECONDS = 50;

} // namespace

// The free part runs from the write position forward to the play cursor, wrapping at the ring's
// end. With a ring of 1,000 bytes, a write position of 600, a cursor at 200 and blocks of 4, the
// gap is 1,000 - 600 + 200 = 600 and the result 596. A gap no larger than the block gives 0
// instead of wrapping below zero.
DWORD GetRingFreeSize(DWORD writePosition, DWORD playCursor, DWORD ringSize, DWORD blockAlign) {
    DWORD reserve = blockAlign ? blockAlign : 1;
    DWORD gap;
    if (playCursor < writePosition)
        gap = ringSize - writePosition + playCursor;
    else if (writePosition < playCursor)
        gap = playCursor - writePosition;
    else
        gap = ringSize;
    return gap > reserve ? gap - reserve : 0;
}

DirectSoundStream::DirectSoundStream()
    : m_writePosition(0), m_savedVolume(0), m_muted(false), m_ended(false), m_written(0),
      m_startTime(0), m_state(STATE_NO_BUFFER) {
    // Zeroed caps make GetBufferSize return 0 until Create has succeeded.
    m_caps = {};
    m_desc = {};
    m_format = {};
}

DirectSoundStream::~DirectSoundStream() {
    // Run uses the buffer and the lock, so the thread has to be finished before either goes away.
    StopThread();
    m_pSoundBuffer.Reset();
}

bool DirectSoundStream::Create(IDirectSound8 *device, const WAVEFORMATEX &format) {
    if (!device)
        return false;
    CLockGuard guard(m_lock);
    m_format = format;
    m_desc = {};
    m_desc.dwSize = sizeof(DSBUFFERDESC);
    m_desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_CTRLPOSITIONNOTIFY |
                     DSBCAPS_CTRLVOLUME | DSBCAPS_STATIC;
    // For 44,100 Hz, 16-bit stereo this is 3 * 176,400 = 529,200 bytes.
    m_desc.dwBufferBytes = DWORD(RING_SECONDS * float(format.nAvgBytesPerSec));
    // The description is kept as a member, so it points at the member copy of the format and not
    // at the caller's, which may be gone later.
    m_desc.lpwfxFormat = &m_format;
    m_desc.guid3DAlgorithm = GUID_NULL;

    Microsoft::WRL::ComPtr<IDirectSoundBuffer> buffer;
    HRESULT hr = device->CreateSoundBuffer(&m_desc, &buffer, nullptr);
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "pDirectSound->CreateSoundBuffer FAILED: %x\n", unsigned(hr));
        return false;
    }
    DSBCAPS caps = {};
    caps.dwSize = sizeof(DSBCAPS);
    hr = buffer->GetCaps(&caps);
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "m_pSoundBuffer->GetCaps FAILED: %x\n", unsigned(hr));
        return false;
    }
    // The new buffer is taken over only after both calls succeeded; a failure leaves the previous
    // buffer, positions and state in place.
    m_pSoundBuffer = buffer;
    m_caps = caps;
    m_writePosition = 0;
    m_written = 0;
    m_state = STATE_STOPPED;
    return true;
}

// The caller holds m_lock and has checked that the buffer exists. On failure the cursor may not be
// used, which is why the result must be tested.
bool DirectSoundStream::ReadPlayCursor(DWORD &cursor) {
    cursor = 0;
    HRESULT hr = m_pSoundBuffer->GetCurrentPosition(&cursor, nullptr);
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "m_pSoundBuffer->GetCurrentPosition FAILED: %x\n", unsigned(hr));
        return false;
    }
    return true;
}

DWORD DirectSoundStream::GetAvailableSizeLocked() {
    if (!m_pSoundBuffer)
        return 0;
    DWORD cursor;
    if (!ReadPlayCursor(cursor))
        return 0;
    return GetRingFreeSize(m_writePosition, cursor, m_caps.dwBufferBytes, m_format.nBlockAlign);
}

DWORD DirectSoundStream::GetAvailableSize() {
    CLockGuard guard(m_lock);
    return GetAvailableSizeLocked();
}

DWORD DirectSoundStream::GetFreeSizeOrRing() {
    CLockGuard guard(m_lock);
    if (!m_pSoundBuffer)
        return 0;
    DWORD cursor;
    // Equal positions count as an empty ring, so an unreadable cursor reports the largest possible
    // free size, where GetAvailableSizeLocked reports 0.
    if (!ReadPlayCursor(cursor))
        cursor = m_writePosition;
    return GetRingFreeSize(m_writePosition, cursor, m_caps.dwBufferBytes, m_format.nBlockAlign);
}

bool DirectSoundStream::AddSoundData(const void *data, DWORD size) {
    CLockGuard guard(m_lock);
    if (!m_pSoundBuffer || !data || size == 0)
        return false;
    // A piece is taken whole or refused whole; writing more than the free size would overwrite
    // data not yet played.
    if (size > GetAvailableSizeLocked()) {
        LogPrintf(GlobalLog, "DirectSoundStream::AddSoundData: GetAvailableSize() < dwSize\n");
        return false;
    }

    void *first = nullptr, *second = nullptr;
    DWORD firstSize = 0, secondSize = 0;
    HRESULT hr = m_pSoundBuffer->Lock(m_writePosition, size, &first, &firstSize, &second,
                                      &secondSize, 0);
    if (hr == DSERR_BUFFERLOST) {
        m_pSoundBuffer->Restore();
        hr = m_pSoundBuffer->Lock(0, size, &first, &firstSize, &second, &secondSize,
                                  DSBLOCK_FROMWRITECURSOR);
    }
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "m_pSoundBuffer->Lock FAILED: %x\n", unsigned(hr));
        return false;
    }
    const BYTE *bytes = static_cast<const BYTE *>(data);
    std::memcpy(first, bytes, firstSize);
    // A write across the ring's end comes back as two regions. In a ring of 529,200 bytes, 400
    // bytes at 529,000 give 200 at the end and 200 at the start, and the write position becomes
    // 200.
    if (second && secondSize)
        std::memcpy(second, bytes + firstSize, secondSize);
    hr = m_pSoundBuffer->Unlock(first, firstSize, second, secondSize);
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "m_pSoundBuffer->Unlock FAILED: %x\n", unsigned(hr));
        return false;
    }
    // This total does not wrap with the ring, because Run compares it with all bytes played since
    // the start.
    m_written += size;
    m_writePosition = (m_writePosition + size) % m_caps.dwBufferBytes;
    return true;
}

bool DirectSoundStream::AddSilence(float seconds) {
    DWORD size = DWORD(float(m_format.nAvgBytesPerSec) * seconds);
    // Asking for one byte at least keeps a null result meaning failure; a size of 0 is then
    // refused by AddSoundData.
    void *silence = std::malloc(size ? size : 1);
    if (!silence) {
        LogPrintf(GlobalLog, "AddSilence::malloc FAILED\n");
        return false;
    }
    std::memset(silence, 0, size);
    bool added = AddSoundData(silence, size);
    std::free(silence);
    return added;
}

WAVEFORMATEX DirectSoundStream::GetFormat() {
    WAVEFORMATEX format = {};
    CLockGuard guard(m_lock);
    if (m_pSoundBuffer) {
        HRESULT hr = m_pSoundBuffer->GetFormat(&format, sizeof(format), nullptr);
        if (FAILED(hr))
            LogPrintf(GlobalLog, "m_pSoundBuffer->GetFormat FAILED: %x\n", unsigned(hr));
    }
    return format;
}

bool DirectSoundStream::Play() {
    {
        CLockGuard guard(m_lock);
        if (!m_pSoundBuffer) {
            LogPrintf(GlobalLog, "DirectSoundStream == Can't play!\n");
            return false;
        }
        HRESULT hr = m_pSoundBuffer->Play(0, 0, DSBPLAY_LOOPING);
        if (FAILED(hr)) {
            LogPrintf(GlobalLog, "m_pSoundBuffer->Play FAILED: %x\n", unsigned(hr));
            return false;
        }
        m_ended = false;
        m_startTime = timeGetTime();
        // The state is set before Resume, so the woken thread finds the stream playing and does
        // not go back to waiting.
        m_state = STATE_PLAYING;
    }
    Resume();
    return true;
}

// Needs m_lock held. It leaves m_ended alone, so a stop by the owner is not mistaken for a stream
// that ran dry.
bool DirectSoundStream::StopLocked() {
    if (!m_pSoundBuffer || m_state != STATE_PLAYING)
        return false;
    HRESULT hr = m_pSoundBuffer->Stop();
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "m_pSoundBuffer->Stop FAILED: %x\n", unsigned(hr));
        return false;
    }
    hr = m_pSoundBuffer->SetCurrentPosition(0);
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "m_pSoundBuffer->SetCurrentPosition FAILED: %x\n", unsigned(hr));
        return false;
    }
    // With the cursor also at 0, equal positions make the whole ring writable again, less one
    // block.
    m_writePosition = 0;
    m_written = 0;
    m_state = STATE_STOPPED;
    return true;
}

bool DirectSoundStream::Stop() {
    CLockGuard guard(m_lock);
    return StopLocked();
}

bool DirectSoundStream::SetVolume(int percent) {
    CLockGuard guard(m_lock);
    if (!m_pSoundBuffer)
        return false;
    // A muted stream stays silent; the new level is kept until ToggleMute restores it.
    if (m_muted) {
        m_savedVolume = percent;
        return true;
    }
    HRESULT hr = m_pSoundBuffer->SetVolume(PercentToDirectSoundVolume(percent));
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "m_pSoundBuffer->SetVolume FAILED: %x\n", unsigned(hr));
        return false;
    }
    return true;
}

int DirectSoundStream::GetVolume() {
    CLockGuard guard(m_lock);
    if (!m_pSoundBuffer)
        return 0;
    LONG volume = 0;
    HRESULT hr = m_pSoundBuffer->GetVolume(&volume);
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "m_pSoundBuffer->GetVolume FAILED: %x\n", unsigned(hr));
        return 0;
    }
    return DirectSoundVolumeToPercent(int(volume));
}

void DirectSoundStream::ToggleMute() {
    CLockGuard guard(m_lock);
    if (m_muted) {
        m_muted = false;
        if (m_pSoundBuffer) {
            HRESULT hr = m_pSoundBuffer->SetVolume(PercentToDirectSoundVolume(m_savedVolume));
            if (FAILED(hr))
                LogPrintf(GlobalLog, "m_pSoundBuffer->SetVolume FAILED: %x\n", unsigned(hr));
        }
        return;
    }
    // The level has to be read before silence is set, or unmuting would restore silence. GetVolume
    // takes m_lock again on this thread, so the lock must be re-entrant.
    m_savedVolume = GetVolume();
    if (m_pSoundBuffer) {
        HRESULT hr = m_pSoundBuffer->SetVolume(DIRECTSOUND_SILENCE);
        if (FAILED(hr))
            LogPrintf(GlobalLog, "m_pSoundBuffer->SetVolume FAILED: %x\n", unsigned(hr));
    }
    m_muted = true;
}

DWORD DirectSoundStream::Run() {
    if (!m_pSoundBuffer)
        return 1;
    for (;;) {
        if (m_state == STATE_PLAYING) {
            CLockGuard guard(m_lock);
            // Unsigned subtraction stays right when the millisecond clock wraps. Played bytes are
            // estimated from time: 2,000 ms at 176,400 bytes a second are 352,800, which ends a
            // stream of 300,000 written bytes.
            DWORD elapsed = timeGetTime() - m_startTime;
            uint64_t played = uint64_t(double(m_format.nAvgBytesPerSec) * double(elapsed) / 1000.0);
            // The state is tested again under the lock because the owner may have stopped the
            // stream since the first test.
            if (m_state == STATE_PLAYING && !m_ended && played >= m_written) {
                // Set before the state leaves playing, so whoever sees the stream stopped here
                // also sees why.
                m_ended = true;
                StopLocked();
            }
        } else if (!WaitForWake()) {
            break;
        }
        if (!SleepUnlessStopped(POLL_MILLISECONDS))
            break;
    }
    return 0;
}
