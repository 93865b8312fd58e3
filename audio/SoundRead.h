#pragma once
// A reader of PCM sound data: Ogg Vorbis (COggSoundRead) or RIFF WAVE
// (CWaveSoundRead), from a resource of the program's own module or from a file.

#include <windows.h>
#include <mmsystem.h>

#include <string>

class CSoundRead {
public:
    virtual ~CSoundRead() {}
    // Looks for an RCDATA resource numbered `resourceId` first, then opens `fileName`.
    virtual HRESULT Open(WORD resourceId, const std::string &fileName) = 0;
    // Back to the first sample.
    virtual HRESULT Reset() = 0;
    virtual HRESULT Read(DWORD byteCount, BYTE *destination, DWORD *bytesRead) = 0;
    virtual HRESULT Close() = 0;
    virtual DWORD GetSize() = 0;
    virtual WAVEFORMATEX GetFormat() = 0;
    // How much is still to be read; 0 at the end.
    virtual DWORD GetRemaining() = 0;
};
