#pragma once
// One entry of the music player's list, played through exactly one of four
// back-ends: a BASS stream, an Ogg Vorbis stream into DirectSound, a DirectShow
// graph or a static DirectSound buffer.

#include <memory>

#include "audio/BassLibrary.h"
#include "audio/DirectShowObject.h"
#include "audio/OggStream.h"
#include "audio/SoundObject.h"

class CMusicTrack {
public:
    CMusicTrack();
    ~CMusicTrack();
    CMusicTrack(const CMusicTrack &) = delete;
    CMusicTrack &operator=(const CMusicTrack &) = delete;

    void Play(bool loop);
    void Stop();
    bool IsPlaying();
    // `percent` is mapped into the track's volume range first.
    void SetVolume(int percent);
    void ToggleMute();
    float GetPosition();
    float GetDuration();

    int GetVolume() const { return m_volume; }
    void SetVolumeRange(int low, int high) {
        m_volumeLow = low;
        m_volumeHigh = high;
    }

    SoundObject *GetSoundObject() const { return m_soundObject.get(); }
    DirectShowObject *GetDirectShowObject() const { return m_directShowObject.get(); }
    COggStream *GetOggStream() const { return m_oggStream.get(); }
    Bass::HSTREAM GetBassStream() const { return m_bassStream; }

    void SetSoundObject(std::unique_ptr<SoundObject> object) { m_soundObject = std::move(object); }
    void SetDirectShowObject(std::unique_ptr<DirectShowObject> object) {
        m_directShowObject = std::move(object);
    }
    void SetOggStream(std::unique_ptr<COggStream> stream) { m_oggStream = std::move(stream); }
    void SetBassStream(Bass::HSTREAM stream) { m_bassStream = stream; }

private:
    std::unique_ptr<SoundObject> m_soundObject;
    std::unique_ptr<DirectShowObject> m_directShowObject;
    std::unique_ptr<COggStream> m_oggStream;
    Bass::HSTREAM m_bassStream;
    bool m_bassMuted;
    int m_volumeLow;
    int m_volumeHigh;
    int m_volume;
};
