#pragma once
// Plays one music file through a DirectShow filter graph built for the file, so
// any format with an installed DirectShow decoder can be a playlist entry. A
// completion thread waits for the end of playback and either rewinds the graph
// (looping) or stops it.

#include <windows.h>
#include <dshow.h>
#include <wrl/client.h>

#include <atomic>
#include <string>

#include "audio/SoundThread.h"

class DirectShowObject : public CThreadImpl<DirectShowObject, CThreadT<1>> {
public:
    enum State { STATE_NO_GRAPH = 0, STATE_STOPPED = 1, STATE_RUNNING = 2, STATE_PAUSED = 3 };

    DirectShowObject();
    ~DirectShowObject();

    bool Init();
    bool Open(const std::string &fileName);

    bool Play(bool loop);
    bool Stop();
    bool Pause();
    bool Resume();

    float GetDuration();
    float GetPosition();
    bool SetPosition(float seconds);

    bool SetVolume(int percent);
    int GetVolume();
    void ToggleMute();

    bool IsPlaying() const { return m_state == STATE_RUNNING; }
    int GetState() const { return m_state; }

    DWORD Run();
    void ReleaseGraph();

private:
    // Waits for the graph's completion while watching for the owner's stop.
    HRESULT WaitForGraphCompletion(long &eventCode, unsigned generation);
    void EndTrack();

    Microsoft::WRL::ComPtr<IGraphBuilder> m_pGraphBuilder;
    Microsoft::WRL::ComPtr<IMediaControl> m_pMediaControl;
    Microsoft::WRL::ComPtr<IMediaPosition> m_pMediaPosition;
    Microsoft::WRL::ComPtr<IMediaEvent> m_pMediaEvent;
    Microsoft::WRL::ComPtr<IBasicAudio> m_pBasicAudio;
    int m_savedVolume;
    bool m_muted;
    std::atomic<bool> m_loop;
    std::atomic<int> m_state;
    // Counts plays and stops, so the completion thread can tell whether a wait
    // still belongs to the play it started on.
    std::atomic<unsigned> m_generation;
};
