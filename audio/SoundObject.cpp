/*
 * Holds a whole sound in one static DirectSound buffer and controls its playback, volume, pitch
 * and 3D placement. Create opens a reader, sizes the buffer from it and copies the decoded data
 * in; after that, playing needs only the buffer. The play calls share one routine that first
 * checks for a lost buffer, and UpdateRepeat has to be called regularly for repeated plays to
 * follow one another. Most methods return E_FAIL when the interface they need is absent.
 */
#include "audio/SoundObject.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/DirectSoundDevice.h"
#include "audio/OggSoundRead.h"
#include "audio/WaveSoundRead.h"
#include "foundation/Log.h"

namespace {

const DWORD FILL_PIECE = 100000;
// A buffer that stays lost this long is given up rather than waited on for ever.
const int MAX_RESTORE_ATTEMPTS = 100;
const DWORD RESTORE_WAIT_MILLISECONDS = 10;

void SwapUpAxis(D3DVECTOR &v) { std::swap(v.y, v.z); }

} // namespace

SoundObject::SoundObject()
    : m_bufferBytes(0), m_duration(0.0f), m_applyMode(0), m_playing(0), m_volumeLow(0),
      m_volumeHigh(100), m_volume(100), m_muted(false), m_repeatCount(0) {
    m_3DParameters = {};
    m_3DParameters.dwSize = sizeof(m_3DParameters);
    m_caps = {};
    // Each object enters itself in a shared list on construction and leaves it first thing on
    // destruction, before its buffers go.
    AddSoundObject(this);
}

SoundObject::~SoundObject() {
    RemoveSoundObject(this);
    m_reader.reset();
    m_p3DBuffer.Reset();
    m_pDSBuffer.Reset();
}

HRESULT SoundObject::Create(WORD resourceId, const std::string &fileName, int readerKind) {
    if (!g_pDS) {
        LogPrintf(GlobalLog, "  SoundObject error: No DirectSound interface\n");
        return E_FAIL;
    }
    HRESULT hr = CreateStaticBuffer(resourceId, fileName, readerKind);
    if (FAILED(hr))
        return hr;

    // The order matters: filling needs both the buffer and the open reader that CreateStaticBuffer
    // has just set up.
    hr = FillBuffer();
    if (FAILED(hr))
        return hr;
    m_caps = {};
    // DirectSound requires dwSize to be filled in before GetCaps is called.
    m_caps.dwSize = sizeof(m_caps);
    m_pDSBuffer->GetCaps(&m_caps);
    m_reader->Close();

    // A sound from a resource has no file name, so resource 42 is named "Sound id 42".
    if (fileName.empty()) {
        char name[32];
        std::snprintf(name, sizeof(name), "Sound id %u", unsigned(resourceId));
        m_name = name;
    } else {
        m_name = fileName;
    }
    return 0;
}

HRESULT SoundObject::CreateStaticBuffer(WORD resourceId, const std::string &fileName,
                                        int readerKind) {
    if (!g_pDS || !g_pDSListener) {
        LogPrintf(GlobalLog,
                  "  SoundObject::CreateStaticBuffer error: No DirectSoundListener interface\n");
        return E_FAIL;
    }
    // Drops whatever an earlier call left, so the object can be loaded again with another sound.
    m_reader.reset();
    m_p3DBuffer.Reset();
    m_pDSBuffer.Reset();

    if (readerKind == READER_WAVE)
        m_reader.reset(new CWaveSoundRead);
    else if (readerKind == READER_OGG)
        m_reader.reset(new COggSoundRead);
    else
        return E_FAIL;

    HRESULT hr = m_reader->Open(resourceId, fileName);
    if (FAILED(hr))
        return hr;

    WAVEFORMATEX format = m_reader->GetFormat();
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof(desc);
    // Without this flag DirectSound would refuse SetVolume on the buffer, and muting depends on it
    // too.
    desc.dwFlags = DSBCAPS_CTRLVOLUME;
    desc.dwBufferBytes = m_reader->GetSize();
    desc.lpwfxFormat = &format;
    hr = g_pDS->CreateSoundBuffer(&desc, &m_pDSBuffer, nullptr);
    if (FAILED(hr)) {
        LogPrintf(GlobalLog,
                  "  SoundObject::CreateStaticBuffer error: g_pDS->CreateSoundBuffer returned %x\n",
                  unsigned(hr));
        return hr;
    }
    m_bufferBytes = m_reader->GetSize();
    // 1,764,000 bytes at 176,400 bytes per second give 10 seconds; a rate of zero gives 0 instead
    // of a division by zero.
    m_duration = format.nAvgBytesPerSec ? float(m_bufferBytes) / float(format.nAvgBytesPerSec)
                                        : 0.0f;
    return 0;
}

HRESULT SoundObject::FillBuffer() {
    if (!m_pDSBuffer || !m_reader)
        return E_FAIL;
    // The sound is decoded into ordinary memory first, so the DirectSound lock is held only for
    // one copy. The vector starts zeroed, so a reader that ends early leaves zeros at the end of
    // the buffer.
    std::vector<BYTE> sound(m_bufferBytes);
    DWORD total = 0;
    // Reading in pieces lets the load callback run along the way: 250,000 bytes are requested as
    // 100,000, 100,000 and 50,000, with one callback after each successful read.
    while (total < m_bufferBytes) {
        DWORD count = 0;
        HRESULT hr = m_reader->Read(std::min(FILL_PIECE, m_bufferBytes - total), sound.data() + total,
                                    &count);
        if (FAILED(hr))
            return hr;
        if (CSoundLoadCallback *callback = GetSoundLoadCallback())
            callback->OnSoundLoadProgress(0, 0);
        if (count == 0)
            break;
        total += count;
    }
    m_reader->Reset();

    void *locked = nullptr;
    DWORD lockedSize = 0;
    HRESULT hr = m_pDSBuffer->Lock(0, m_bufferBytes, &locked, &lockedSize, nullptr, nullptr, 0);
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "  SoundObject::FillBuffer error: m_pDSBuffer->Lock returned %x\n",
                  unsigned(hr));
        return hr;
    }
    std::memcpy(locked, sound.data(), std::min(lockedSize, m_bufferBytes));
    m_pDSBuffer->Unlock(locked, lockedSize, nullptr, 0);
    return 0;
}

HRESULT SoundObject::RestoreBuffers() {
    if (!m_pDSBuffer)
        return 0;
    DWORD status = 0;
    HRESULT hr = m_pDSBuffer->GetStatus(&status);
    if (FAILED(hr)) {
        LogPrintf(GlobalLog,
                  "  SoundObject::RestoreBuffers error: m_pDSBuffer->GetStatus returned %x\n",
                  unsigned(hr));
        return hr;
    }
    if (!(status & DSBSTATUS_BUFFERLOST))
        return 0;
    // Restore is tried up to 100 times with 10 ms between tries, so the calling thread can be held
    // for about a second before the loss is reported. Any other result ends the loop at once.
    for (int attempt = 0;; ++attempt) {
        hr = m_pDSBuffer->Restore();
        if (hr != DSERR_BUFFERLOST)
            break;
        if (attempt + 1 >= MAX_RESTORE_ATTEMPTS)
            return hr;
        Sleep(RESTORE_WAIT_MILLISECONDS);
    }
    return FillBuffer();
}

// Both play calls come here, and the lost-buffer check runs before anything else because a lost
// buffer can't be played.
HRESULT SoundObject::RewindOrPlay(bool looping, int repeatCount) {
    if (!m_pDSBuffer)
        return E_FAIL;
    HRESULT hr = RestoreBuffers();
    if (FAILED(hr))
        return hr;
    DWORD status = 0;
    hr = m_pDSBuffer->GetStatus(&status);
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "  SoundObject::PlayBuffer error: m_pDSBuffer->GetStatus returned %x\n",
                  unsigned(hr));
        return hr;
    }
    // A buffer that is already playing only jumps back to its start; it keeps the loop mode and
    // the repeat count it was started with.
    if (status & DSBSTATUS_PLAYING) {
        m_pDSBuffer->SetCurrentPosition(0);
    } else {
        hr = m_pDSBuffer->Play(0, 0, looping ? DSBPLAY_LOOPING : 0);
        if (FAILED(hr))
            return hr;
        m_repeatCount = repeatCount;
    }
    m_playing = 1;
    return 0;
}

HRESULT SoundObject::PlayBuffer(bool looping) { return RewindOrPlay(looping, 1); }

HRESULT SoundObject::PlayRepeated(int count) { return RewindOrPlay(false, count); }

// Starts the next play once the previous one has run out. PlayRepeated(3) stores 3; when the first
// play ends the count drops to 2 and the second starts, then to 1 for the third, and then to 0
// with no further play. A looping buffer never gets past the status test while it plays.
void SoundObject::UpdateRepeat() {
    if (m_repeatCount == 0 || !m_pDSBuffer)
        return;
    DWORD status = 0;
    if (FAILED(m_pDSBuffer->GetStatus(&status)) || (status & DSBSTATUS_PLAYING))
        return;
    int count = m_repeatCount--;
    if (count != 1)
        RewindOrPlay(false, m_repeatCount);
}

HRESULT SoundObject::Stop() {
    if (!m_pDSBuffer)
        return E_FAIL;
    HRESULT hr = m_pDSBuffer->Stop();
    if (FAILED(hr))
        return hr;
    m_playing = 0;
    // DirectSound keeps the position when a buffer stops, so it is moved back for the next play to
    // begin at the start.
    m_pDSBuffer->SetCurrentPosition(0);
    return 0;
}

// Asks the buffer itself, because m_playing stays 1 when a sound simply runs to its end.
bool SoundObject::IsPlaying() {
    DWORD status = 0;
    return m_pDSBuffer && SUCCEEDED(m_pDSBuffer->GetStatus(&status)) &&
           (status & DSBSTATUS_PLAYING);
}

// The caller must have checked m_pDSBuffer. The percentage is converted first, since DirectSound
// counts volume in hundredths of a decibel of attenuation.
HRESULT SoundObject::ApplyVolume(int percent) {
    HRESULT hr = m_pDSBuffer->SetVolume(PercentToDirectSoundVolume(percent));
    if (FAILED(hr))
        LogPrintf(GlobalLog, "  SoundObject::SetVolume error: SetVolume returned %x\n",
                  unsigned(hr));
    return hr;
}

HRESULT SoundObject::SetVolume(int percent) {
    // The unmapped percentage is stored before any check, so a level set while muted returns
    // E_FAIL but takes effect on unmuting.
    m_volume = percent;
    if (!m_pDSBuffer)
        return E_FAIL;
    int v = percent;
    // With a range of 50 to 100, 50 percent becomes 0.5 * 50 + 50 = 75.
    if (m_volumeLow != 0 || m_volumeHigh != 100)
        v = int(float(percent) / 100.0f * float(m_volumeHigh - m_volumeLow) + float(m_volumeLow));
    if (m_muted)
        return E_FAIL;
    return ApplyVolume(v);
}

// Converts back what the buffer is set to now, so the result is the mapped level, or silence while
// muted, and not m_volume.
int SoundObject::GetVolume() {
    if (!m_pDSBuffer)
        return 0;
    LONG volume = 0;
    HRESULT hr = m_pDSBuffer->GetVolume(&volume);
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "  SoundObject::GetVolume error: GetVolume returned %x\n",
                  unsigned(hr));
        return 0;
    }
    return DirectSoundVolumeToPercent(int(volume));
}

void SoundObject::ToggleMute() {
    if (m_muted) {
        // The flag is cleared first, because SetVolume does not touch the buffer while it is set.
        m_muted = false;
        SetVolume(m_volume);
        return;
    }
    // Silence goes straight to the buffer, bypassing SetVolume, so that m_volume keeps the level
    // to return to.
    if (m_pDSBuffer)
        m_pDSBuffer->SetVolume(DIRECTSOUND_SILENCE);
    m_muted = true;
}

DWORD SoundObject::GetFrequency() {
    DWORD frequency = 0;
    if (m_pDSBuffer)
        m_pDSBuffer->GetFrequency(&frequency);
    return frequency;
}

HRESULT SoundObject::SetFrequency(DWORD frequency) {
    if (!m_pDSBuffer)
        return E_FAIL;
    DSCAPS caps = GetSoundDeviceBufferCaps();
    // The request is forced into the device's range of secondary buffer rates instead of being
    // rejected.
    frequency = std::max(frequency, DWORD(caps.dwMinSecondarySampleRate));
    frequency = std::min(frequency, DWORD(caps.dwMaxSecondarySampleRate));
    return m_pDSBuffer->SetFrequency(frequency);
}

HRESULT SoundObject::SetObjectProperties(D3DVECTOR &position, D3DVECTOR &velocity,
                                         float minDistance, float maxDistance) {
    if (!m_p3DBuffer)
        return E_FAIL;
    // The vectors are swapped in place, so the caller's own variables change: (1, 2, 3) comes back
    // as (1, 3, 2). Passing the same variable again would swap it back.
    SwapUpAxis(position);
    SwapUpAxis(velocity);
    m_3DParameters.vPosition = position;
    m_3DParameters.vVelocity = velocity;
    m_3DParameters.flMinDistance = minDistance;
    m_3DParameters.flMaxDistance = maxDistance;
    HRESULT hr = m_p3DBuffer->SetAllParameters(&m_3DParameters, ApplyFlag());
    if (FAILED(hr))
        LogPrintf(GlobalLog,
                  "  SoundObject::SetObjectProperties error: SetAllParameters returned %x\n",
                  unsigned(hr));
    return hr;
}

HRESULT SoundObject::SetPosition(const D3DVECTOR &position) {
    if (!m_p3DBuffer)
        return E_FAIL;
    // The position is used as given, without the axis swap of SetObjectProperties.
    m_3DParameters.vPosition = position;
    return m_p3DBuffer->SetPosition(position.x, position.y, position.z, ApplyFlag());
}

HRESULT SoundObject::GetPosition(D3DVECTOR &position) {
    if (!m_p3DBuffer)
        return E_FAIL;
    return m_p3DBuffer->GetPosition(&position);
}

HRESULT SoundObject::SetConeAngles(DWORD inside, DWORD outside) {
    if (!m_p3DBuffer)
        return E_FAIL;
    // The angles are also kept in m_3DParameters, because SetObjectProperties sends that whole
    // structure and would otherwise put old angles back.
    m_3DParameters.dwInsideConeAngle = inside;
    m_3DParameters.dwOutsideConeAngle = outside;
    return m_p3DBuffer->SetConeAngles(inside, outside, ApplyFlag());
}

HRESULT SoundObject::SetDistances(float minDistance, float maxDistance) {
    if (!m_p3DBuffer)
        return E_FAIL;
    m_3DParameters.flMinDistance = minDistance;
    m_3DParameters.flMaxDistance = maxDistance;
    // The maximum is sent only if the minimum was accepted, and the first failure is what the
    // caller gets.
    HRESULT hr = m_p3DBuffer->SetMinDistance(minDistance, ApplyFlag());
    if (SUCCEEDED(hr))
        hr = m_p3DBuffer->SetMaxDistance(maxDistance, ApplyFlag());
    return hr;
}
