#pragma once
// Plays PCM through the waveOut functions from a ring of equally sized
// buffers, with a semaphore counting the buffers the device has given back.
// A device that cannot be opened, or a buffer that cannot be allocated or
// sent, never leaves a writer waiting for a buffer that will not come back.

#include <windows.h>
#include <mmsystem.h>

#include <vector>

class CWaveOutPlayer {
public:
    CWaveOutPlayer(const WAVEFORMATEX &format, DWORD bufferCount, DWORD bufferBytes);
    ~CWaveOutPlayer();
    CWaveOutPlayer(const CWaveOutPlayer &) = delete;
    CWaveOutPlayer &operator=(const CWaveOutPlayer &) = delete;

    // False when the device did not open or a buffer could not be made.
    bool IsOpen() const { return m_open; }

    // Blocks until a buffer is free whenever the current one is full.
    HRESULT Write(const void *data, DWORD byteCount);
    // Sends the buffer being filled with what it holds.
    void WritePartial();
    // Sends the partial buffer and waits until the device has played every buffer.
    void Flush();
    void Reset();
    void SetVolume(DWORD volume);

private:
    struct CBuffer {
        WAVEHDR header;
        HWAVEOUT waveOut;
        DWORD filled;
    };

    static void CALLBACK WaveOutCallback(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR,
                                         DWORD_PTR);
    void Send(CBuffer &buffer, DWORD length);

    HANDLE m_semaphore;
    DWORD m_bufferCount;
    DWORD m_current;
    DWORD m_acquire;
    std::vector<CBuffer> m_buffers;
    HWAVEOUT m_waveOut;
    DWORD m_bufferBytes;
    bool m_open;
};
