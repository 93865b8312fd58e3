/*
 * Plays PCM by copying it into a ring of buffers and queueing each full one to the waveOut device.
 * The semaphore counts the buffers not in use: Write takes a count before it fills a buffer, and
 * the device's callback gives it back once that buffer is done. Sound that does not fill a buffer
 * stays unsent until more arrives or WritePartial or Flush sends it. The callback touches only the
 * semaphore; the ring position and fill counts belong to the calling side.
 */
#include "audio/WaveOutPlayer.h"

#include <algorithm>
#include <cstring>

CWaveOutPlayer::CWaveOutPlayer(const WAVEFORMATEX &format, DWORD bufferCount, DWORD bufferBytes)
    : m_semaphore(nullptr), m_bufferCount(bufferCount), m_current(0), m_acquire(1),
      m_waveOut(nullptr), m_bufferBytes(bufferBytes), m_open(false) {
    m_semaphore = CreateSemaphoreA(nullptr, LONG(bufferCount), LONG(bufferCount), nullptr);
    m_buffers.resize(bufferCount);
    for (CBuffer &buffer : m_buffers)
        buffer = CBuffer{};

    WAVEFORMATEX openFormat = format;
    MMRESULT result = waveOutOpen(&m_waveOut, WAVE_MAPPER, &openFormat,
                                  DWORD_PTR(&CWaveOutPlayer::WaveOutCallback),
                                  DWORD_PTR(m_semaphore), CALLBACK_FUNCTION);
    if (result != MMSYSERR_NOERROR)
        m_waveOut = nullptr;

    // Zero buffers or zero bytes keep m_open false, so Write never gets to a modulo by zero or to
    // a buffer that cannot fill.
    bool allocated = bufferCount > 0 && bufferBytes > 0;
    for (CBuffer &buffer : m_buffers) {
        buffer.waveOut = m_waveOut;
        buffer.filled = 0;
        HLOCAL data = LocalAlloc(LMEM_FIXED, bufferBytes);
        if (!data) {
            allocated = false;
            continue;
        }
        buffer.header.lpData = static_cast<LPSTR>(data);
        buffer.header.dwBufferLength = bufferBytes;
        if (m_waveOut)
            waveOutPrepareHeader(m_waveOut, &buffer.header, sizeof(WAVEHDR));
    }
    m_open = m_semaphore && m_waveOut && allocated;
}

CWaveOutPlayer::~CWaveOutPlayer() {
    // The reset makes the device give back what is still queued: a queued buffer cannot be
    // unprepared, and waveOutClose fails while one remains. The semaphore is closed last because
    // the callback uses it until then.
    if (m_waveOut)
        waveOutReset(m_waveOut);
    for (CBuffer &buffer : m_buffers) {
        if (!buffer.header.lpData)
            continue;
        if (m_waveOut)
            waveOutUnprepareHeader(m_waveOut, &buffer.header, sizeof(WAVEHDR));
        LocalFree(buffer.header.lpData);
    }
    m_buffers.clear();
    if (m_waveOut)
        waveOutClose(m_waveOut);
    if (m_semaphore)
        CloseHandle(m_semaphore);
}

// `instance` is the semaphore handle passed to waveOutOpen. Open and close messages arrive here
// too and must not add a count.
void CALLBACK CWaveOutPlayer::WaveOutCallback(HWAVEOUT, UINT message, DWORD_PTR instance,
                                              DWORD_PTR, DWORD_PTR) {
    if (message == WOM_DONE)
        ReleaseSemaphore(HANDLE(instance), 1, nullptr);
}

void CWaveOutPlayer::Send(CBuffer &buffer, DWORD length) {
    buffer.filled = 0;
    buffer.header.dwBufferLength = length;
    if (waveOutWrite(m_waveOut, &buffer.header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) {
        // The device will never give this buffer back; it is free again at once.
        ReleaseSemaphore(m_semaphore, 1, nullptr);
    }
    m_acquire = 1;
    m_current = (m_current + 1) % m_bufferCount;
}

HRESULT CWaveOutPlayer::Write(const void *data, DWORD byteCount) {
    if (!m_open)
        return E_FAIL;
    const BYTE *bytes = static_cast<const BYTE *>(data);
    while (byteCount > 0) {
        if (m_acquire) {
            WaitForSingleObject(m_semaphore, INFINITE);
            m_acquire = 0;
        }
        CBuffer &buffer = m_buffers[m_current];
        // Starting empty with 4096-byte buffers, 10000 bytes fill and send two and leave 1808 in
        // the third, which stays held with m_acquire at 0 for the next call.
        DWORD count = std::min(byteCount, m_bufferBytes - buffer.filled);
        std::memcpy(buffer.header.lpData + buffer.filled, bytes, count);
        buffer.filled += count;
        bytes += count;
        byteCount -= count;
        if (buffer.filled < m_bufferBytes)
            break;
        Send(buffer, m_bufferBytes);
    }
    return S_OK;
}

void CWaveOutPlayer::WritePartial() {
    if (!m_open || m_acquire)
        return;
    CBuffer &buffer = m_buffers[m_current];
    // Only what was written is sent: the rest of the buffer holds older sound.
    Send(buffer, buffer.filled);
}

void CWaveOutPlayer::Flush() {
    if (!m_open)
        return;
    // A held partial buffer keeps one count out, so it must be sent first or the waits below would
    // not end.
    WritePartial();
    for (DWORD i = 0; i < m_bufferCount; ++i)
        WaitForSingleObject(m_semaphore, INFINITE);
    // Holding every count showed that nothing is queued; without giving them back, the next Write
    // would block forever.
    ReleaseSemaphore(m_semaphore, LONG(m_bufferCount), nullptr);
}

void CWaveOutPlayer::Reset() {
    if (m_waveOut)
        waveOutReset(m_waveOut);
}

void CWaveOutPlayer::SetVolume(DWORD volume) {
    if (m_waveOut)
        waveOutSetVolume(m_waveOut, volume);
}
