/*
 * Streams music by moving decoded data from a reader through a transfer buffer into a DirectSound
 * ring. Init and Open must come first; Play fills the ring in advance, starts it and wakes the
 * thread, whose Run loop then tops the ring up through Refill and Step. m_state steers both sides:
 * the controlling methods set it under m_lock, and the thread sleeps, refills or winds down
 * according to it. Release stops the thread before it frees what the thread uses.
 */
#include "audio/OggStream.h"

#include "audio/DirectSoundDevice.h"
#include "foundation/Log.h"

namespace {

const float END_SILENCE_SECONDS = 0.1f;
const DWORD IDLE_POLL_MILLISECONDS = 10;

} // namespace

COggStream::COggStream()
    : m_transferBuffer(nullptr), m_transferHandle(nullptr), m_state(STATE_NONE),
      m_gaveUp(false) {}

COggStream::~COggStream() { Release(); }

bool COggStream::Init() {
    // The handle is kept between calls, so a second Init locks the same block again instead of
    // allocating another.
    if (!m_transferHandle) {
        m_transferHandle = LocalAlloc(LMEM_FIXED, TRANSFER_SIZE);
        if (!m_transferHandle) {
            LogPrintf(GlobalLog, "m_pOggStream->Init FAILED, LocalAlloc returned NULL\n");
            return false;
        }
    }
    m_transferBuffer = static_cast<BYTE *>(LocalLock(m_transferHandle));
    if (!m_transferBuffer) {
        LogPrintf(GlobalLog, "m_pOggStream->Init FAILED, LocalLock returned NULL\n");
        return false;
    }
    m_state = STATE_STOPPED;
    return true;
}

bool COggStream::Open(WORD resourceId, const std::string &fileName) {
    std::unique_ptr<CSoundRead> reader(new COggSoundRead);
    HRESULT hr = reader->Open(resourceId, fileName);
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "m_pOggStream->Open FAILED: %x\n", unsigned(hr));
        return false;
    }
    return Open(std::move(reader));
}

bool COggStream::Open(std::unique_ptr<CSoundRead> reader) {
    if (!reader)
        return false;
    WAVEFORMATEX format = reader->GetFormat();
    CLockGuard guard(m_lock);
    // The reader and the ring are replaced together under the lock, because the ring must be
    // created in the format of the reader that feeds it.
    m_pOggStream = std::move(reader);
    m_stream.reset(new DirectSoundStream);
    if (!g_pDS)
        return false;
    return m_stream->Create(g_pDS, format);
}

void COggStream::RewindReader() {
    HRESULT hr = m_pOggStream ? m_pOggStream->Reset() : E_FAIL;
    if (FAILED(hr))
        LogPrintf(GlobalLog, "m_pOggStream->Reset FAILED: %x\n", unsigned(hr));
}

// Moves one transfer of up to 40,960 bytes from the reader to the ring. Callers such as Play and
// Refill already hold m_lock, so the lock has to be one that the same thread can take twice.
bool COggStream::Step() {
    CLockGuard guard(m_lock);
    if (!m_pOggStream || !m_stream || !m_transferBuffer)
        return false;
    if (m_stream->GetAvailableSize() < TRANSFER_SIZE)
        return false;
    // At the end of the data a looped track rewinds and goes on to read in the same call.
    // Otherwise the closing silence is added and STATE_ENDING keeps Run from refilling any more.
    if (m_pOggStream->GetRemaining() == 0) {
        if (m_state == STATE_PLAYING_LOOPED) {
            m_pOggStream->Reset();
        } else {
            bool added = m_stream->AddSilence(END_SILENCE_SECONDS);
            m_state = STATE_ENDING;
            return added;
        }
    }
    DWORD count = 0;
    HRESULT hr = m_pOggStream->Read(TRANSFER_SIZE, m_transferBuffer, &count);
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "m_pOggStream->Read FAILED: %x\n", unsigned(hr));
        return false;
    }
    // The last read of a track is usually short, so count is passed on rather than the full
    // transfer size.
    return m_stream->AddSoundData(m_transferBuffer, count);
}

bool COggStream::Play(bool loop) {
    {
        CLockGuard guard(m_lock);
        if (!m_pOggStream || !m_stream || m_gaveUp)
            return false;
        if (IsActiveState(m_state)) {
            m_stream->Stop();
            RewindReader();
            m_state = STATE_STOPPED;
        }
        m_pOggStream->Reset();
        // Two steps put up to 81,920 bytes into the ring before sound starts. The playing state is
        // set after them, because a step that finds no data left sets STATE_ENDING itself.
        Step();
        Step();
        m_state = loop ? STATE_PLAYING_LOOPED : STATE_PLAYING_ONCE;
        m_stream->Play();
    }
    // The wake-up follows the state change, so Run finds an active state when it looks; the lock
    // is already free for it.
    CThreadImpl::Resume();
    return true;
}

bool COggStream::Stop() {
    CLockGuard guard(m_lock);
    if (m_stream)
        m_stream->Stop();
    RewindReader();
    m_state = STATE_STOPPED;
    return true;
}

bool COggStream::Pause() {
    CLockGuard guard(m_lock);
    if (m_stream)
        m_stream->Stop();
    // Unlike Stop, the reader is not rewound. A track paused while ending becomes
    // STATE_PAUSED_ONCE; once resumed, a refill finds no data left and sets STATE_ENDING again.
    m_state = m_state == STATE_PLAYING_LOOPED ? STATE_PAUSED_LOOPED : STATE_PAUSED_ONCE;
    return true;
}

bool COggStream::Resume() {
    {
        CLockGuard guard(m_lock);
        if (m_gaveUp)
            return false;
        if (m_stream)
            m_stream->Play();
        m_state = m_state == STATE_PAUSED_LOOPED ? STATE_PLAYING_LOOPED : STATE_PLAYING_ONCE;
    }
    CThreadImpl::Resume();
    return true;
}

bool COggStream::Rewind() {
    CLockGuard guard(m_lock);
    HRESULT hr = m_pOggStream ? m_pOggStream->Reset() : E_FAIL;
    if (FAILED(hr)) {
        LogPrintf(GlobalLog, "m_pOggStream->Reset FAILED: %x\n", unsigned(hr));
        return false;
    }
    return true;
}

bool COggStream::IsPlaying() const { return IsActiveState(m_state); }

bool COggStream::SetVolume(int percent) { return m_stream ? m_stream->SetVolume(percent) : false; }

int COggStream::GetVolume() { return m_stream ? m_stream->GetVolume() : 0; }

void COggStream::ToggleMute() {
    if (m_stream)
        m_stream->ToggleMute();
}

// This is how far the reader has decoded, which runs ahead of what is heard by the data waiting in
// the ring. A reader of another kind gives 0.
float COggStream::GetPosition() {
    COggSoundRead *ogg = dynamic_cast<COggSoundRead *>(m_pOggStream.get());
    return ogg ? ogg->GetPosition() : 0.0f;
}

float COggStream::GetDuration() {
    COggSoundRead *ogg = dynamic_cast<COggSoundRead *>(m_pOggStream.get());
    return ogg ? ogg->GetDuration() : 0.0f;
}

// Steps until no more than 81,920 bytes are free: with 100,000 free, one step of 40,960 leaves
// 59,040 and the loop ends. The lock is taken anew on each pass, so a Stop can get in between two
// steps. The failure count belongs to Run and adds up across calls.
void COggStream::Refill(int &failures) {
    while (failures < MAX_FAILED_REFILLS) {
        CLockGuard guard(m_lock);
        // A stop from the main thread may have come since the free space was read:
        // nothing may then be written into the rewound ring.
        if (!IsActiveState(m_state) || !m_stream->HasBuffer())
            return;
        if (m_stream->GetAvailableSize() <= REFILL_THRESHOLD)
            break;
        if (!Step())
            ++failures;
    }
    CLockGuard guard(m_lock);
    // The stream had run dry while data remained (this thread was held up for
    // longer than the ring lasts): its polling thread stopped and rewound it,
    // and the loop above has filled it again from where the track had got to,
    // so it plays on. (The loop leaves more than the threshold free only when
    // its steps keep failing, and then the thread gives up.)
    if (IsActiveState(m_state) && m_stream->GetEndedFlag() && !m_stream->IsPlaying() &&
        m_stream->GetFreeSizeOrRing() <= REFILL_THRESHOLD) {
        m_stream->Play();
    }
}

DWORD COggStream::Run() {
    if (!m_pOggStream || !m_stream)
        return 1;
    int failures = 0;
    for (;;) {
        int state = m_state;
        if (!IsActiveState(state)) {
            if (!WaitForWake())
                return 0;
        } else if (state == STATE_ENDING || !m_stream->HasBuffer() ||
                   m_stream->GetAvailableSize() <= REFILL_THRESHOLD) {
            if (!SleepUnlessStopped(IDLE_POLL_MILLISECONDS))
                return 0;
        } else {
            Refill(failures);
        }

        {
            CLockGuard guard(m_lock);
            // A stream that is silent with its ended flag set while the reader still has data has
            // only run dry. It is left active here, so that Refill can restart it.
            if (IsActiveState(m_state) && !m_stream->IsPlaying() &&
                (m_pOggStream->GetRemaining() == 0 || !m_stream->GetEndedFlag())) {
                // The track has finished, or something else stopped the stream.
                m_state = STATE_STOPPED;
            }
        }
        if (failures >= MAX_FAILED_REFILLS)
            break;
        if (IsStopRequested())
            return 0;
    }

    LogPrintf(GlobalLog, "OggStream::Run NumFails >= 10\n");
    CLockGuard guard(m_lock);
    m_stream->Stop();
    RewindReader();
    m_state = STATE_STOPPED;
    // The thread ends here and nothing would fill the ring any more, so Play and Resume refuse
    // from now on.
    m_gaveUp = true;
    return 0;
}

void COggStream::Release() {
    {
        CLockGuard guard(m_lock);
        // An inactive state makes a refill in progress return at its next check instead of writing
        // more data.
        m_state = STATE_NONE;
        if (m_stream)
            m_stream->Stop();
        if (m_pOggStream)
            RewindReader();
        m_state = STATE_STOPPED;
    }
    // Called without the lock, since the thread may need m_lock to finish its current pass.
    // Reader, ring and transfer buffer are freed only after this.
    StopThread();
    if (m_pOggStream) {
        m_pOggStream->Close();
        m_pOggStream.reset();
    }
    m_stream.reset();
    if (m_transferHandle) {
        LocalUnlock(m_transferHandle);
        LocalFree(m_transferHandle);
        m_transferHandle = nullptr;
        m_transferBuffer = nullptr;
    }
}
