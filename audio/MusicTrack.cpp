/*
 * Forwards each playback request for a music track to the back-end that is set, tested in a fixed
 * order: static sound buffer, DirectShow, Ogg stream, then the BASS handle. The first one present
 * takes the call and the others are ignored, so a track should hold just one. With none set,
 * playing and stopping do nothing and the queries return false or zero.
 */
#include "audio/MusicTrack.h"

CMusicTrack::CMusicTrack()
    : m_bassStream(0), m_bassMuted(false), m_volumeLow(0), m_volumeHigh(100), m_volume(100) {}

CMusicTrack::~CMusicTrack() {
    // Playback stops while the back-end still exists. The BASS stream is a bare handle, so unlike
    // the smart pointers it has to be freed by hand.
    Stop();
    m_soundObject.reset();
    m_directShowObject.reset();
    m_oggStream.reset();
    if (m_bassStream && Bass::Functions.StreamFree)
        Bass::Functions.StreamFree(m_bassStream);
}

void CMusicTrack::Play(bool loop) {
    if (m_soundObject) {
        m_soundObject->PlayBuffer(loop);
    } else if (m_directShowObject) {
        m_directShowObject->Play(loop);
    } else if (m_oggStream) {
        m_oggStream->Play(loop);
    } else if (m_bassStream && Bass::Functions.ChannelPlay) {
        // The third argument is a mask, so only the loop bit changes; TRUE in the next call
        // restarts the stream from its beginning.
        Bass::Functions.ChannelFlags(m_bassStream, loop ? Bass::SAMPLE_LOOP : 0, Bass::SAMPLE_LOOP);
        Bass::Functions.ChannelPlay(m_bassStream, TRUE);
    }
}

void CMusicTrack::Stop() {
    if (m_soundObject)
        m_soundObject->Stop();
    else if (m_directShowObject)
        m_directShowObject->Stop();
    else if (m_oggStream)
        m_oggStream->Stop();
    else if (m_bassStream && Bass::Functions.ChannelStop)
        Bass::Functions.ChannelStop(m_bassStream);
}

bool CMusicTrack::IsPlaying() {
    if (m_soundObject)
        return m_soundObject->IsPlaying();
    if (m_directShowObject)
        return m_directShowObject->IsPlaying();
    if (m_oggStream)
        return m_oggStream->IsPlaying();
    if (m_bassStream && Bass::Functions.ChannelIsActive)
        return Bass::Functions.ChannelIsActive(m_bassStream) == Bass::ACTIVE_PLAYING;
    return false;
}

void CMusicTrack::SetVolume(int percent) {
    int v = percent;
    // With a range of 20 to 60, 50 percent becomes 40 * 0.5 + 20 = 40, and GetVolume later returns
    // this mapped value.
    if (m_volumeLow != 0 || m_volumeHigh != 100)
        v = int(float(m_volumeHigh - m_volumeLow) * (float(percent) / 100.0f) + float(m_volumeLow));
    m_volume = v;
    if (m_soundObject) {
        m_soundObject->SetVolume(v);
    } else if (m_directShowObject) {
        m_directShowObject->SetVolume(v);
    } else if (m_oggStream) {
        if (DirectSoundStream *stream = m_oggStream->GetStream())
            stream->SetVolume(v);
    } else if (m_bassStream) {
        // Percent is scaled by 100, so 40 becomes 4000; a negative value is cut to 0 before the
        // unsigned cast could wrap it.
        Bass::SetStreamVolume(DWORD(v > 0 ? v : 0) * 100);
    }
}

void CMusicTrack::ToggleMute() {
    if (m_soundObject) {
        m_soundObject->ToggleMute();
    } else if (m_directShowObject) {
        m_directShowObject->ToggleMute();
    } else if (m_oggStream) {
        if (DirectSoundStream *stream = m_oggStream->GetStream())
            stream->ToggleMute();
    } else if (m_bassStream) {
        // The mute calls take no stream handle, so this flag remembers which of the two the track
        // called last.
        if (m_bassMuted)
            Bass::UnmuteStreams();
        else
            Bass::MuteStreams();
        m_bassMuted = !m_bassMuted;
    }
}

float CMusicTrack::GetPosition() {
    if (m_soundObject)
        return 0.0f;
    if (m_directShowObject)
        return m_directShowObject->GetPosition();
    if (m_oggStream)
        return m_oggStream->GetPosition();
    if (m_bassStream)
        return Bass::GetStreamPosition(m_bassStream);
    return 0.0f;
}

float CMusicTrack::GetDuration() {
    if (m_soundObject)
        return m_soundObject->GetDuration();
    if (m_directShowObject)
        return m_directShowObject->GetDuration();
    if (m_oggStream)
        return m_oggStream->GetDuration();
    if (m_bassStream)
        return Bass::GetStreamDuration(m_bassStream);
    return 0.0f;
}
