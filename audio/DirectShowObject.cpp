/*
 * Drives a DirectShow graph from two sides: the owner's calls run, pause and stop it, while a
 * completion thread in Run waits for its end events. Init creates the graph and asks it for its
 * control interfaces, Open renders a file into it, and Play starts it and wakes the thread. The
 * sides share the atomics m_state, m_loop and m_generation, and the generation lets the thread
 * discard a result that belongs to an earlier play. ReleaseGraph stops the thread before it drops
 * the interfaces.
 */
#include "audio/DirectShowObject.h"

#include <vector>

#include "audio/SoundVolume.h"
#include "foundation/Log.h"

namespace {

// By interface id: the headers name no uuid for some DirectShow interfaces.
template <class T>
HRESULT QueryGraph(IGraphBuilder *graph, REFIID iid, Microsoft::WRL::ComPtr<T> &out) {
    // ReleaseAndGetAddressOf drops whatever the pointer held before, so a repeated query does not
    // leak a reference.
    return graph->QueryInterface(iid, reinterpret_cast<void **>(out.ReleaseAndGetAddressOf()));
}

// The completion wait wakes this often to see whether its owner wants it to end.
const long COMPLETION_POLL_MILLISECONDS = 100;

} // namespace

DirectShowObject::DirectShowObject()
    : m_savedVolume(0), m_muted(false), m_loop(false), m_state(STATE_NO_GRAPH), m_generation(0) {}

// The thread has to be stopped in this body, because Run uses members that are destroyed as soon
// as the body ends. A paused graph skips the stop and rewind and goes straight to ReleaseGraph.
DirectShowObject::~DirectShowObject() {
    if (m_state == STATE_RUNNING && m_pMediaControl) {
        HRESULT hr = m_pMediaControl->Stop();
        if (FAILED(hr)) {
            LogPrintf(GlobalLog, "m_pMediaControl->Stop FAILED: %x\n", unsigned(hr));
        } else {
            SetPosition(0.0f);
            m_state = STATE_STOPPED;
        }
    }
    ReleaseGraph();
}

// COM must already be initialised on the calling thread; this method does not do it. Only a
// missing graph makes it fail: an interface that cannot be had is logged and left null, and the
// methods that need it test for that. A second call with a graph in place changes nothing.
bool DirectShowObject::Init() {
    if (m_state != STATE_NO_GRAPH)
        return true;
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGraphBuilder, reinterpret_cast<void **>(m_pGraphBuilder.GetAddressOf()));
    if (FAILED(hr)) {
        m_pGraphBuilder.Reset();
        LogPrintf(GlobalLog, "CoCreateInstance(CLSID_FilterGraph) FAILED: %x\n", unsigned(hr));
        return false;
    }
    hr = QueryGraph(m_pGraphBuilder.Get(), IID_IMediaControl, m_pMediaControl);
    if (FAILED(hr))
        LogPrintf(GlobalLog, "m_pGraphBuilder->QueryInterface(IID_IMediaControl) FAILED: %x\n",
                  unsigned(hr));
    hr = QueryGraph(m_pGraphBuilder.Get(), IID_IMediaEvent, m_pMediaEvent);
    if (FAILED(hr))
        LogPrintf(GlobalLog, "m_pGraphBuilder->QueryInterface(IID_IMediaEvent) FAILED: %x\n",
                  unsigned(hr));
    hr = QueryGraph(m_pGraphBuilder.Get(), IID_IMediaPosition, m_pMediaPosition);
    if (FAILED(hr))
        LogPrintf(GlobalLog, "m_pGraphBuilder->QueryInterface(IID_IMediaPosition) FAILED: %x\n",
                  unsigned(hr));
    hr = QueryGraph(m_pGraphBuilder.Get(), IID_IBasicAudio, m_pBasicAudio);
    if (FAILED(hr))
        LogPrintf(GlobalLog, "m_pGraphBuilder->QueryInterface(IID_IBasicAudio) FAILED: %x\n",
                  unsigned(hr));
    m_state = STATE_STOPPED;
    return true;
}

bool DirectShowObject::Open(const std::string &fileName) {
    if (!m_pGraphBuilder)
        return false;
    // Sized to the name, so a long name is never cut or left unterminated.
    int length = MultiByteToWideChar(CP_ACP, 0, fileName.c_str(), -1, nullptr, 0);
    // The length counts the terminator, because the input length is given as -1: "song.mp3" needs
    // 9 wide characters. If the conversion fails, the single zero element still makes a valid
    // empty string.
    std::vector<wchar_t> wideName(length > 0 ? size_t(length) : 1, L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_ACP, 0, fileName.c_str(), -1, wideName.data(), length);

    HRESULT hr = m_pGraphBuilder->RenderFile(wideName.data(), nullptr);
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "m_pGraphBuilder->RenderFile FAILED: %x\n", unsigned(hr));
        return false;
    }
    // A file with a video stream would otherwise open a window of its own when the graph runs. The
    // result is ignored, since a graph with only sound has no window to hide.
    Microsoft::WRL::ComPtr<IVideoWindow> videoWindow;
    if (SUCCEEDED(QueryGraph(m_pGraphBuilder.Get(), IID_IVideoWindow, videoWindow)))
        videoWindow->put_AutoShow(OAFALSE);
    return true;
}

bool DirectShowObject::Play(bool loop) {
    if (!m_pMediaControl)
        return false;
    // A track that is already running is stopped first, which also rewinds it, so playing it again
    // starts from the beginning.
    if (m_state == STATE_RUNNING)
        Stop();
    HRESULT hr = m_pMediaControl->Run();
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "m_pMediaControl->Run FAILED: %x\n", unsigned(hr));
        return false;
    }
    // The loop flag and the new generation are stored before the running state, because the
    // completion thread looks at m_state first and then relies on the other two.
    m_loop = loop;
    ++m_generation;
    m_state = STATE_RUNNING;
    // The base class must be named here: a plain Resume() would pick this class's own method,
    // which runs the graph instead of waking the thread. The call comes after the state change,
    // since a woken thread that finds no running track parks again.
    CThreadImpl::Resume();
    return true;
}

bool DirectShowObject::Stop() {
    if (!m_pMediaControl)
        return false;
    if (m_state == STATE_STOPPED)
        return true;
    HRESULT hr = m_pMediaControl->Stop();
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "m_pMediaControl->Stop FAILED: %x\n", unsigned(hr));
        return false;
    }
    // Stopping a graph leaves its position where it was, so the rewind is a separate step.
    SetPosition(0.0f);
    // The completion thread parks by itself once it sees the track stopped.
    ++m_generation;
    m_state = STATE_STOPPED;
    return true;
}

// The generation is left alone here and in Resume, so a completion wait that has begun carries on
// across a pause and still belongs to the same play.
bool DirectShowObject::Pause() {
    if (!m_pMediaControl)
        return false;
    HRESULT hr = m_pMediaControl->Pause();
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "m_pMediaControl->Pause FAILED: %x\n", unsigned(hr));
        return false;
    }
    m_state = STATE_PAUSED;
    return true;
}

bool DirectShowObject::Resume() {
    if (!m_pMediaControl)
        return false;
    HRESULT hr = m_pMediaControl->Run();
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "m_pMediaControl->Run FAILED: %x\n", unsigned(hr));
        return false;
    }
    m_state = STATE_RUNNING;
    return true;
}

float DirectShowObject::GetDuration() {
    if (!m_pMediaPosition)
        return 0.0f;
    REFTIME duration = 0;
    HRESULT hr = m_pMediaPosition->get_Duration(&duration);
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "m_pMediaPosition->get_Duration FAILED: %x\n", unsigned(hr));
        return 0.0f;
    }
    return float(duration);
}

float DirectShowObject::GetPosition() {
    if (!m_pMediaPosition)
        return 0.0f;
    REFTIME position = 0;
    HRESULT hr = m_pMediaPosition->get_CurrentPosition(&position);
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "m_pMediaPosition->get_CurrentPosition FAILED: %x\n", unsigned(hr));
        return 0.0f;
    }
    return float(position);
}

bool DirectShowObject::SetPosition(float seconds) {
    if (!m_pMediaPosition)
        return false;
    HRESULT hr = m_pMediaPosition->put_CurrentPosition(REFTIME(seconds));
    if (FAILED(hr))
        LogPrintf(GlobalLog, "m_pMediaPosition->put_CurrentPosition FAILED: %x\n", unsigned(hr));
    return true;
}

// DirectShow measures volume as DirectSound does, in hundredths of a decibel from -10000 for
// silence to 0 for full, so the same conversion serves both. While muted this reads the silenced
// graph and not the volume kept for later.
int DirectShowObject::GetVolume() {
    if (!m_pBasicAudio)
        return 0;
    long volume = 0;
    HRESULT hr = m_pBasicAudio->get_Volume(&volume);
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "m_pBasicAudio->get_Volume FAILED: %x\n", unsigned(hr));
        volume = 0;
    }
    return DirectSoundVolumeToPercent(int(volume));
}

bool DirectShowObject::SetVolume(int percent) {
    if (!m_pBasicAudio)
        return false;
    // While muted only the volume to come back to changes. Muting at 70 percent, setting 40 and
    // unmuting therefore gives 40, and the graph stays silent until then.
    if (m_muted) {
        m_savedVolume = percent;
        return true;
    }
    HRESULT hr = m_pBasicAudio->put_Volume(PercentToDirectSoundVolume(percent));
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "m_pBasicAudio->put_Volume FAILED: %x\n", unsigned(hr));
        return false;
    }
    return true;
}

void DirectShowObject::ToggleMute() {
    if (!m_muted) {
        // Has to be read before the silence is set, or the silence itself would be saved.
        m_savedVolume = GetVolume();
        if (m_pBasicAudio) {
            HRESULT hr = m_pBasicAudio->put_Volume(DIRECTSOUND_SILENCE);
            if (FAILED(hr))
                LogPrintf(GlobalLog, "m_pBasicAudio->put_Volume FAILED: %x\n", unsigned(hr));
        }
        m_muted = true;
        return;
    }
    m_muted = false;
    if (m_pBasicAudio) {
        HRESULT hr = m_pBasicAudio->put_Volume(PercentToDirectSoundVolume(m_savedVolume));
        if (FAILED(hr))
            LogPrintf(GlobalLog, "m_pBasicAudio->put_Volume FAILED: %x\n", unsigned(hr));
    }
}

HRESULT DirectShowObject::WaitForGraphCompletion(long &eventCode, unsigned generation) {
    // The graph's event queue, rather than its completion state: each end of
    // playback is one event, taken once, so a rewound graph is waited on afresh.
    for (;;) {
        eventCode = 0;
        LONG_PTR first = 0, second = 0;
        HRESULT hr = m_pMediaEvent->GetEvent(&eventCode, &first, &second, COMPLETION_POLL_MILLISECONDS);
        if (SUCCEEDED(hr)) {
            // Event parameters can carry resources that belong to the receiver, so each event
            // taken is freed, including those that do not end playback.
            m_pMediaEvent->FreeEventParams(eventCode, first, second);
            if (eventCode == EC_COMPLETE || eventCode == EC_ERRORABORT || eventCode == EC_USERABORT)
                return hr;
        } else if (hr != E_ABORT) {
            return hr;
        }
        // E_ABORT is the wait's time-out: look at the owner, then wait on.
        if (IsStopRequested() || generation != m_generation)
            return E_ABORT;
    }
}

// Ends a play that broke off, for the completion thread. The state becomes stopped whatever the
// graph's own Stop returns, so IsPlaying turns false in any case.
void DirectShowObject::EndTrack() {
    // A graph that aborted never completes; ending the track lets a playlist
    // move on instead of waiting on it for ever.
    if (m_state != STATE_RUNNING)
        return;
    if (m_pMediaControl)
        m_pMediaControl->Stop();
    SetPosition(0.0f);
    m_state = STATE_STOPPED;
}

DWORD DirectShowObject::Run() {
    if (!m_pMediaEvent)
        return 1;
    // COM is set up per thread, so the completion thread needs its own initialisation. The
    // CoUninitialize at the end is tied to this result, because only a successful call may be
    // balanced.
    HRESULT comResult = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (;;) {
        if (m_state != STATE_RUNNING) {
            if (!WaitForWake())
                break;
            continue;
        }
        // Taken before the wait, so that a Stop or a new Play during the wait shows up as a
        // different number afterwards.
        unsigned generation = m_generation;
        long eventCode = 0;
        HRESULT hr = WaitForGraphCompletion(eventCode, generation);
        // This test and the next come before the check for failure, because the wait also returns
        // E_ABORT when the owner stops or restarts the track, and that is not an error to log.
        if (IsStopRequested())
            break;
        // A result that belongs to an earlier play or stop says nothing about this one.
        if (generation != m_generation || m_state != STATE_RUNNING)
            continue;
        if (FAILED(hr)) {
            LogPrintf(GlobalLog, "m_pMediaEvent->WaitForCompletion FAILED: %x\n", unsigned(hr));
            EndTrack();
            continue;
        }
        if (eventCode != EC_COMPLETE) {
            EndTrack();
            continue;
        }
        // A graph keeps running after it reports completion, so for a looping track moving the
        // position back to 0 is enough to play it again; the next round then waits with the same
        // generation.
        if (m_pMediaPosition) {
            hr = m_pMediaPosition->put_CurrentPosition(0);
            if (FAILED(hr))
                LogPrintf(GlobalLog, "m_pMediaPosition->put_CurrentPosition FAILED: %x\n",
                          unsigned(hr));
        }
        // The state is tested again because the owner may have stopped the track since the check
        // above. If the graph refuses to stop, the state stays running and the thread waits on.
        if (!m_loop && m_pMediaControl && m_state != STATE_STOPPED) {
            hr = m_pMediaControl->Stop();
            if (FAILED(hr)) {
                LogPrintf(GlobalLog, "m_pMediaControl->Stop FAILED: %x\n", unsigned(hr));
            } else {
                SetPosition(0.0f);
                m_state = STATE_STOPPED;
            }
        }
    }
    if (SUCCEEDED(comResult))
        CoUninitialize();
    return 0;
}

void DirectShowObject::ReleaseGraph() {
    // Comes first because Run works with the pointers released below. Afterwards they are null, so
    // the playback methods return early, and STATE_NO_GRAPH lets Init build a new graph.
    StopThread();
    m_pBasicAudio.Reset();
    m_pMediaPosition.Reset();
    m_pMediaEvent.Reset();
    m_pMediaControl.Reset();
    m_pGraphBuilder.Reset();
    m_state = STATE_NO_GRAPH;
}
