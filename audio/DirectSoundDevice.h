#pragma once
// The one DirectSound 8 device of the player, its primary buffer and the
// primary buffer's 3D listener, set up once and kept for the whole run; plus
// the program-wide list of sound objects and the helpers that act on them all.
//
// The three device objects are plain pointers on purpose: they live until the
// process ends (ReleaseDirectSound exists for a host that wants them gone).

#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <string>

#include "audio/SoundVolume.h"

class SoundObject;

extern IDirectSound8 *g_pDS;
extern IDirectSoundBuffer *g_pDSBPrimary;
extern IDirectSound3DListener *g_pDSListener;

// Object whose first virtual operation SoundObject::FillBuffer calls with (0, 0)
// after each piece it reads.
class CSoundLoadCallback {
public:
    virtual void OnSoundLoadProgress(int, int) = 0;
    virtual ~CSoundLoadCallback() {}
};

HRESULT InitDirectSound(HWND window);
HRESULT ReleaseDirectSound();

IDirectSound8 *GetDirectSound();
DSCAPS GetSoundDeviceBufferCaps();
std::string GetSoundDeviceSpeakerConfig();
// The sentence for a DirectSound speaker configuration value.
std::string GetSpeakerConfigText(DWORD config);

HRESULT SetDistanceFactor(float factor);
float GetDistanceFactor();
// Each vector is {x, y, z} in the caller's axes; the second and third
// components are exchanged in place, so the caller's up axis becomes DirectSound's.
HRESULT SetListenerParameters(D3DVECTOR &position, D3DVECTOR &velocity, D3DVECTOR &front,
                              D3DVECTOR &top, float dopplerFactor);

void ToggleMasterMute();
bool IsMasterMuted();
void ToggleMuteAllSounds();
void UpdateAllSounds();
void AddSoundObject(SoundObject *object);
void RemoveSoundObject(SoundObject *object);
SoundObject *GetSoundObject(size_t index);
size_t GetSoundObjectCount();
void SetSoundLoadCallback(CSoundLoadCallback *callback);
CSoundLoadCallback *GetSoundLoadCallback();

// 44,100 Hz, 16-bit, stereo PCM: the format of the primary buffer and of the music.
WAVEFORMATEX GetMusicWaveFormat();
