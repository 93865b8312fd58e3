#pragma once
// A whole sound decoded into one static DirectSound buffer, with volume, mute,
// repeat and 3D operations. Every sound object is listed in the program-wide
// sound-object list (DirectSoundDevice.h) from construction to destruction.

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>
#include <wrl/client.h>

#include <memory>
#include <string>

#include "audio/SoundRead.h"

class SoundObject {
public:
    enum ReaderKind { READER_WAVE = 0, READER_OGG = 1 };

    SoundObject();
    ~SoundObject();
    SoundObject(const SoundObject &) = delete;
    SoundObject &operator=(const SoundObject &) = delete;

    HRESULT Create(WORD resourceId, const std::string &fileName, int readerKind);
    HRESULT CreateStaticBuffer(WORD resourceId, const std::string &fileName, int readerKind);
    HRESULT FillBuffer();
    HRESULT RestoreBuffers();

    HRESULT PlayBuffer(bool looping);
    HRESULT PlayRepeated(int count);
    void UpdateRepeat();
    HRESULT Stop();
    bool IsPlaying();

    HRESULT SetVolume(int percent);
    int GetVolume();
    void SetVolumeRange(int low, int high) {
        m_volumeLow = low;
        m_volumeHigh = high;
    }
    void ToggleMute();
    bool IsMuted() const { return m_muted; }

    float GetDuration() const { return m_duration; }
    const std::string &GetName() const { return m_name; }
    DSBCAPS GetCaps() const { return m_caps; }
    DWORD GetFrequency();
    HRESULT SetFrequency(DWORD frequency);

    // 3D operations; they need a 3D buffer, which a buffer without 3D control
    // never has, and then return E_FAIL.
    HRESULT SetObjectProperties(D3DVECTOR &position, D3DVECTOR &velocity, float minDistance,
                                float maxDistance);
    HRESULT SetPosition(const D3DVECTOR &position);
    HRESULT GetPosition(D3DVECTOR &position);
    HRESULT SetConeAngles(DWORD inside, DWORD outside);
    HRESULT SetDistances(float minDistance, float maxDistance);
    void SetApplyMode(DWORD mode) { m_applyMode = mode; }

    IDirectSoundBuffer *GetBuffer() const { return m_pDSBuffer.Get(); }

private:
    DWORD ApplyFlag() const { return m_applyMode == 0 ? DS3D_IMMEDIATE : DS3D_DEFERRED; }
    HRESULT ApplyVolume(int percent);
    HRESULT RewindOrPlay(bool looping, int repeatCount);

    Microsoft::WRL::ComPtr<IDirectSoundBuffer> m_pDSBuffer;
    Microsoft::WRL::ComPtr<IDirectSound3DBuffer> m_p3DBuffer;
    DS3DBUFFER m_3DParameters;
    DWORD m_bufferBytes;
    float m_duration;
    std::unique_ptr<CSoundRead> m_reader;
    DWORD m_applyMode;
    int m_playing;
    std::string m_name;
    int m_volumeLow;
    int m_volumeHigh;
    int m_volume;
    bool m_muted;
    int m_repeatCount;
    DSBCAPS m_caps;
};
