#pragma once
// Reads RIFF WAVE data, from a resource of the program's own module or from a
// file, through the Windows multimedia file functions.

#include <windows.h>
#include <mmsystem.h>

#include "audio/SoundRead.h"

// Each returns 0 or E_FAIL after one log line naming the failing step.
HRESULT ReadMMIO(HMMIO mmio, MMCKINFO *riffChunk, WAVEFORMATEX **format);
HRESULT WaveOpenFile(const std::string &fileName, WORD resourceId, HMMIO *mmio,
                     WAVEFORMATEX **format, MMCKINFO *riffChunk);
HRESULT WaveStartDataRead(MMCKINFO *dataChunk, HMMIO mmio, MMCKINFO *riffChunk);
HRESULT WaveReadFile(DWORD byteCount, HMMIO mmio, BYTE *destination, MMCKINFO *dataChunk,
                     DWORD *bytesRead);

class CWaveSoundRead : public CSoundRead {
public:
    CWaveSoundRead();
    ~CWaveSoundRead() override;
    CWaveSoundRead(const CWaveSoundRead &) = delete;
    CWaveSoundRead &operator=(const CWaveSoundRead &) = delete;

    HRESULT Open(WORD resourceId, const std::string &fileName) override;
    HRESULT Reset() override;
    HRESULT Read(DWORD byteCount, BYTE *destination, DWORD *bytesRead) override;
    HRESULT Close() override;
    // The bytes of the data chunk not yet read.
    DWORD GetSize() override { return m_dataChunk.cksize; }
    WAVEFORMATEX GetFormat() override;
    DWORD GetRemaining() override { return 0; }

    // The whole format, extra bytes included; null before a successful open.
    const WAVEFORMATEX *GetFullFormat() const { return m_format; }

private:
    WAVEFORMATEX *m_format;
    HMMIO m_mmio;
    MMCKINFO m_dataChunk;
    MMCKINFO m_riffChunk;
    HGLOBAL m_resource;
};
