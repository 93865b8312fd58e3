/*
 * Sets up the DirectSound device, its primary buffer and the 3D listener, and keeps them as
 * program-wide pointers. InitDirectSound has to succeed before the listener and master mute
 * functions have anything to work on; until then they return an error or zero, or do nothing.
 * ReleaseDirectSound undoes the setup and sets the pointers back to null. Apart from the device
 * there is a list of registered sound objects, through which calls for muting and updating reach
 * every one of them.
 */
#include "audio/DirectSoundDevice.h"

#include <algorithm>
#include <vector>

#include "audio/SoundObject.h"
#include "foundation/Log.h"

IDirectSound8 *g_pDS = nullptr;
IDirectSoundBuffer *g_pDSBPrimary = nullptr;
IDirectSound3DListener *g_pDSListener = nullptr;

namespace {

DSCAPS g_deviceCaps;
DS3DLISTENER g_listenerParameters;
// The primary volume as InitDirectSound found it, in hundredths of a decibel. Unmuting returns to
// this value, not to one read at the time of muting.
LONG g_savedPrimaryVolume = 0;
bool g_masterMuted = false;
CSoundLoadCallback *g_loadCallback = nullptr;

// Being local to the function, the list is built on first use, so it is ready even for an object
// that registers during static initialisation. It holds plain pointers and does not own the
// objects.
std::vector<SoundObject *> &SoundObjects() {
    static std::vector<SoundObject *> objects;
    return objects;
}

// Called once per device during enumeration; returning TRUE asks for the next one. Null strings
// are replaced because a null argument for %s is undefined.
BOOL CALLBACK LogSoundDevice(LPGUID, LPCSTR description, LPCSTR module, LPVOID) {
    LogPrintf(GlobalLog, " Sound device: %s\n", description ? description : "");
    LogPrintf(GlobalLog, " Device module: %s\n", module ? module : "");
    return TRUE;
}

void LogDeviceCaps(const DSCAPS &caps) {
    LogPrintf(GlobalLog, " Sound device parameters:\n");
    static const struct {
        DWORD flag;
        const char *text;
    } flags[] = {
        { DSCAPS_EMULDRIVER, "  is being emulated through the waveform-audio functions\n" },
        { DSCAPS_PRIMARY16BIT, "  supports primary sound buffers with 16-bit samples\n" },
        { DSCAPS_PRIMARYSTEREO, "  supports stereo primary buffers\n" },
        { DSCAPS_SECONDARY16BIT,
          "  supports hardware-mixed secondary sound buffers with 16-bit samples\n" },
        { DSCAPS_SECONDARYSTEREO, "  supports hardware-mixed stereo secondary buffers\n" },
    };
    for (const auto &f : flags)
        if (caps.dwFlags & f.flag)
            LogPrintf(GlobalLog, "%s", f.text);
    LogPrintf(GlobalLog, "  supports sample rates from %u Hz to %u Hz\n",
              unsigned(caps.dwMinSecondarySampleRate), unsigned(caps.dwMaxSecondarySampleRate));
    LogPrintf(GlobalLog, "  number of unallocated static buffers %u\n",
              unsigned(caps.dwFreeHwMixingStaticBuffers));
    LogPrintf(GlobalLog, "  maximum number of static buffers %u\n",
              unsigned(caps.dwMaxHwMixingStaticBuffers));
    LogPrintf(GlobalLog, "  number of unallocated 3-D buffers %u\n",
              unsigned(caps.dwFreeHw3DStaticBuffers));
    LogPrintf(GlobalLog, "  maximum number of static 3-D buffers %u\n",
              unsigned(caps.dwMaxHw3DStaticBuffers));
}

// The caller's up axis is the third component; DirectSound's is the second.
void SwapUpAxis(D3DVECTOR &v) { std::swap(v.y, v.z); }

} // namespace

// The last two sizes follow from the others and must change with them: 2 channels of 16 bits make
// a block of 4 bytes, and 44100 blocks a second make 176400 bytes.
WAVEFORMATEX GetMusicWaveFormat() {
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = 2;
    format.nSamplesPerSec = 44100;
    format.wBitsPerSample = 16;
    format.nBlockAlign = 4;
    format.nAvgBytesPerSec = 176400;
    format.cbSize = 0;
    return format;
}

// Each step needs the one before it: the device, its cooperative level, the primary buffer, the
// listener, then the format. A failure after CoInitialize returns at once and leaves what was
// already created in the globals, where ReleaseDirectSound finds it, as it tests each pointer. A
// null device id below selects the default playback device.
HRESULT InitDirectSound(HWND window) {
    HRESULT hr = CoInitialize(nullptr);
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "  InitDirectSound error: CoInitialize returned %x\n", unsigned(hr));
        return hr;
    }

    DirectSoundEnumerateA(LogSoundDevice, nullptr);

    hr = DirectSoundCreate8(nullptr, &g_pDS, nullptr);
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "  InitDirectSound error: DirectSoundCreate8 returned %x\n",
                  unsigned(hr));
        return hr;
    }

    g_deviceCaps = GetSoundDeviceBufferCaps();
    LogDeviceCaps(g_deviceCaps);
    LogPrintf(GlobalLog, "%s\n", GetSoundDeviceSpeakerConfig().c_str());

    // Priority level is what permits SetFormat on the primary buffer further down; at the normal
    // level DirectSound refuses it.
    hr = g_pDS->SetCooperativeLevel(window, DSSCL_PRIORITY);
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "  InitDirectSound error: SetCooperativeLevel returned %x\n",
                  unsigned(hr));
        return hr;
    }

    // The buffer size and format stay zero, as DirectSound demands for a primary buffer; its
    // format is set later through SetFormat.
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof(desc);
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME;
    hr = g_pDS->CreateSoundBuffer(&desc, &g_pDSBPrimary, nullptr);
    if (FAILED(hr)) {
        LogPrintf(GlobalLog,
                  "  InitDirectSound error: CreateSoundBuffer with DSBCAPS_CTRLVOLUME returned %x\n",
                  unsigned(hr));
        // Second attempt without volume control. The 3D flag has to stay, since the listener
        // interface is only available from a primary buffer created with it.
        desc.dwFlags = DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D;
        hr = g_pDS->CreateSoundBuffer(&desc, &g_pDSBPrimary, nullptr);
        if (FAILED(hr)) {
            LogPrintf(GlobalLog, "  InitDirectSound error: CreateSoundBuffer returned %x\n",
                      unsigned(hr));
            return hr;
        }
    }

    hr = g_pDSBPrimary->QueryInterface(IID_IDirectSound3DListener,
                                       reinterpret_cast<void **>(&g_pDSListener));
    if (FAILED(hr)) {
        LogPrintf(GlobalLog,
                  "  InitDirectSound error: QueryInterface( IID_IDirectSound3DListener8 ) returned %x\n",
                  unsigned(hr));
        return hr;
    }

    g_listenerParameters = {};
    // DirectSound checks the size field, so it must be filled in before the structure is passed.
    g_listenerParameters.dwSize = sizeof(g_listenerParameters);
    g_pDSListener->GetAllParameters(&g_listenerParameters);

    WAVEFORMATEX format = GetMusicWaveFormat();
    hr = g_pDSBPrimary->SetFormat(&format);
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "  InitDirectSound error: SetFormat returned %x\n", unsigned(hr));
        return hr;
    }

    g_pDSBPrimary->GetVolume(&g_savedPrimaryVolume);
    return 0;
}

HRESULT ReleaseDirectSound() {
    // The volume is put back while the primary buffer still exists; after the release below there
    // is nothing left to set it on.
    if (g_masterMuted && g_pDSBPrimary) {
        g_pDSBPrimary->SetVolume(g_savedPrimaryVolume);
        g_masterMuted = false;
    }
    LogPrintf(GlobalLog, " Release g_pDSBPrimary\n");
    if (g_pDSBPrimary) {
        g_pDSBPrimary->Release();
        g_pDSBPrimary = nullptr;
    }
    LogPrintf(GlobalLog, " Release g_pDSListener\n");
    if (g_pDSListener) {
        g_pDSListener->Release();
        g_pDSListener = nullptr;
    }
    LogPrintf(GlobalLog, " Release g_pDS\n");
    if (g_pDS) {
        g_pDS->Release();
        g_pDS = nullptr;
    }
    // Balances the CoInitialize in InitDirectSound and comes last, after the interfaces are
    // released.
    CoUninitialize();
    return 0;
}

// Hands out the pointer without adding a reference, so callers must not release it, and it is null
// outside the span between setup and release.
IDirectSound8 *GetDirectSound() { return g_pDS; }

// Without a device the result is all zeros except the size field, so it can still be passed to
// LogDeviceCaps.
DSCAPS GetSoundDeviceBufferCaps() {
    DSCAPS caps = {};
    caps.dwSize = sizeof(caps);
    if (!g_pDS)
        return caps;
    HRESULT hr = g_pDS->GetCaps(&caps);
    if (FAILED(hr))
        LogPrintf(GlobalLog, "  GetSoundDeviceBufferCaps error: GetCaps returned %x\n",
                  unsigned(hr));
    return caps;
}

// The value packs two things: the speaker layout in its lowest byte and, for stereo, the angle
// between the speakers in bits 16 to 23. For 0x00140004 the layout is 4, stereo, and the angle is
// 0x14, which gives the text for 20 degrees. A layout without a case gets the last line.
std::string GetSpeakerConfigText(DWORD config) {
    switch (DSSPEAKER_CONFIG(config)) {
    case DSSPEAKER_DIRECTOUT:
        return "The audio is passed through directly, without being configured for speakers.";
    case DSSPEAKER_HEADPHONE:
        return "The audio is played through headphones.";
    case DSSPEAKER_MONO:
        return "The audio is played through a single speaker.";
    case DSSPEAKER_QUAD:
        return "The audio is played through quadraphonic speakers.";
    case DSSPEAKER_STEREO: {
        std::string text = "The audio is played through stereo speakers.\n";
        // An angle other than these four adds nothing, and the text then ends after the stereo
        // sentence.
        switch (DSSPEAKER_GEOMETRY(config)) {
        case DSSPEAKER_GEOMETRY_MIN:
            text += "The speakers are directed over an arc of 5 degrees.";
            break;
        case DSSPEAKER_GEOMETRY_NARROW:
            text += "The speakers are directed over an arc of 10 degrees.";
            break;
        case DSSPEAKER_GEOMETRY_WIDE:
            text += "The speakers are directed over an arc of 20 degrees.";
            break;
        case DSSPEAKER_GEOMETRY_MAX:
            text += "The speakers are directed over an arc of 180 degrees.";
            break;
        }
        return text;
    }
    case DSSPEAKER_SURROUND:
        return "The audio is played through surround speakers.";
    case DSSPEAKER_5POINT1:
        return "The audio is played through a speaker arrangement of five surround speakers with a "
               "subwoofer.";
    case DSSPEAKER_7POINT1:
        return "The audio is played through a speaker arrangement of seven surround speakers with "
               "a subwoofer.";
    }
    return "unknown speaker config";
}

std::string GetSoundDeviceSpeakerConfig() {
    if (!g_pDS)
        return "unknown speaker config";
    DWORD config = 0;
    HRESULT hr = g_pDS->GetSpeakerConfig(&config);
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "  GetSoundDeviceSpeakerConfig error: GetSpeakerConfig returned %x\n",
                  unsigned(hr));
        return "unknown speaker config";
    }
    return GetSpeakerConfigText(config);
}

// The factor is the number of metres in one unit of the caller's vectors, so 0.3048 suits
// positions given in feet. DS3D_IMMEDIATE applies it now instead of holding it for a later commit.
HRESULT SetDistanceFactor(float factor) {
    if (!g_pDSListener)
        return E_FAIL;
    HRESULT hr = g_pDSListener->SetDistanceFactor(factor, DS3D_IMMEDIATE);
    if (FAILED(hr))
        LogPrintf(GlobalLog, "  SetDistanceFactor error: SetDistanceFactor returned %x\n",
                  unsigned(hr));
    return hr;
}

float GetDistanceFactor() {
    if (!g_pDSListener)
        return 0.0f;
    // Stays zero if the query fails. A real factor is above zero, so zero tells the caller that
    // there was no answer.
    float factor = 0.0f;
    HRESULT hr = g_pDSListener->GetDistanceFactor(&factor);
    if (FAILED(hr))
        LogPrintf(GlobalLog, "  GetDistanceFactor error: GetDistanceFactor returned %x\n",
                  unsigned(hr));
    return factor;
}

HRESULT SetListenerParameters(D3DVECTOR &position, D3DVECTOR &velocity, D3DVECTOR &front,
                              D3DVECTOR &top, float dopplerFactor) {
    if (!g_pDSListener)
        return E_FAIL;
    // The swap works on the caller's own vectors, which come back in DirectSound's axis order.
    // They must be filled afresh before the next call, or the second swap would turn them back.
    SwapUpAxis(position);
    SwapUpAxis(velocity);
    SwapUpAxis(front);
    SwapUpAxis(top);
    g_listenerParameters.dwSize = sizeof(g_listenerParameters);
    g_listenerParameters.vPosition = position;
    g_listenerParameters.vVelocity = velocity;
    g_listenerParameters.vOrientFront = front;
    g_listenerParameters.vOrientTop = top;
    g_listenerParameters.flDopplerFactor = dopplerFactor;
    return g_pDSListener->SetAllParameters(&g_listenerParameters, DS3D_IMMEDIATE);
}

// Works on the primary buffer alone and leaves the registered objects' own mute state untouched.
void ToggleMasterMute() {
    if (!g_pDSBPrimary)
        return;
    if (g_masterMuted) {
        g_pDSBPrimary->SetVolume(g_savedPrimaryVolume);
        g_masterMuted = false;
    } else {
        g_pDSBPrimary->SetVolume(DSBVOLUME_MIN);
        g_masterMuted = true;
    }
}

bool IsMasterMuted() { return g_masterMuted; }

// Each object switches its own state, and no common flag is kept here. As in UpdateAllSounds,
// nothing called from the loop may add or remove a sound object, because that would invalidate the
// iteration.
void ToggleMuteAllSounds() {
    for (SoundObject *object : SoundObjects())
        object->ToggleMute();
}

void UpdateAllSounds() {
    for (SoundObject *object : SoundObjects())
        object->UpdateRepeat();
}

void AddSoundObject(SoundObject *object) { SoundObjects().push_back(object); }

// Takes out every entry equal to the pointer, and does nothing if there is none. Later objects
// move down, so an index used with GetSoundObject may then mean another object.
void RemoveSoundObject(SoundObject *object) {
    auto &objects = SoundObjects();
    objects.erase(std::remove(objects.begin(), objects.end(), object), objects.end());
}

SoundObject *GetSoundObject(size_t index) {
    auto &objects = SoundObjects();
    return index < objects.size() ? objects[index] : nullptr;
}

size_t GetSoundObjectCount() { return SoundObjects().size(); }

// Only the pointer is stored, so the callback must outlive its use here; passing null clears it.
void SetSoundLoadCallback(CSoundLoadCallback *callback) { g_loadCallback = callback; }
CSoundLoadCallback *GetSoundLoadCallback() { return g_loadCallback; }
