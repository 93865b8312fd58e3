/*
 * Opens a RIFF WAVE source, reads its format and hands out the bytes of its data chunk piece by
 * piece. Open runs WaveOpenFile, which has ReadMMIO check the header and load the format, and then
 * Reset, which moves to the data chunk; Read relies on that position. The RIFF chunk record kept
 * from opening lets Reset find the data again, and the data chunk's cksize serves as the count of
 * bytes left.
 */
#include "audio/WaveSoundRead.h"

#include <cstdlib>
#include <cstring>

#include "audio/ModuleResource.h"
#include "foundation/Log.h"

namespace {

const DWORD PCM_FORMAT_SIZE = 16;   // sizeof(PCMWAVEFORMAT)

// A resource found under `resourceId` wins, and the file name is then ignored. It is opened as a
// memory file directly over the resource's bytes, without an I/O buffer of its own.
HMMIO OpenWaveSource(const std::string &fileName, WORD resourceId) {
    CModuleResource resource;
    if (FindModuleResource(resourceId, resource) == CModuleResource::FOUND) {
        MMIOINFO info = {};
        info.fccIOProc = FOURCC_MEM;
        info.cchBuffer = LONG(resource.size);
        info.pchBuffer = static_cast<HPSTR>(const_cast<void *>(resource.data));
        return mmioOpenA(nullptr, &info, MMIO_READWRITE);
    }
    return mmioOpenA(const_cast<char *>(fileName.c_str()), nullptr, MMIO_ALLOCBUF | MMIO_READ);
}

} // namespace

// On success the caller owns *format and releases it with std::free; on failure it stays null. The
// source must stand at its RIFF chunk, since the first descend takes whatever chunk comes next.
HRESULT ReadMMIO(HMMIO mmio, MMCKINFO *riffChunk, WAVEFORMATEX **format) {
    *format = nullptr;
    MMRESULT result = mmioDescend(mmio, riffChunk, nullptr, 0);
    if (result != MMSYSERR_NOERROR) {
        LogPrintf(GlobalLog, "  ReadMMIO error: mmioDescend returned %x\n", unsigned(result));
        return E_FAIL;
    }
    if (riffChunk->ckid != FOURCC_RIFF || riffChunk->fccType != mmioFOURCC('W', 'A', 'V', 'E')) {
        LogPrintf(GlobalLog, "  ReadMMIO error: not RIFF/WAVE format\n");
        return E_FAIL;
    }

    MMCKINFO chunk = {};
    chunk.ckid = mmioFOURCC('f', 'm', 't', ' ');
    result = mmioDescend(mmio, &chunk, riffChunk, MMIO_FINDCHUNK);
    if (result != MMSYSERR_NOERROR) {
        LogPrintf(GlobalLog, "  ReadMMIO error: mmioDescend (MMIO_FINDCHUNK) returned %x\n",
                  unsigned(result));
        return E_FAIL;
    }
    if (chunk.cksize < PCM_FORMAT_SIZE) {
        LogPrintf(GlobalLog, "  ReadMMIO error: ckIn.cksize < size of PCMWAVEFORMAT\n");
        return E_FAIL;
    }
    PCMWAVEFORMAT pcm;
    if (mmioRead(mmio, reinterpret_cast<HPSTR>(&pcm), PCM_FORMAT_SIZE) != LONG(PCM_FORMAT_SIZE)) {
        LogPrintf(GlobalLog, "  ReadMMIO error: mmioRead returned != size of PCMWAVEFORMAT\n");
        return E_FAIL;
    }

    WAVEFORMATEX *read = nullptr;
    // A PCM format chunk may end after its 16 bytes, without a cbSize, so that field is set to 0
    // rather than read.
    if (pcm.wf.wFormatTag == WAVE_FORMAT_PCM) {
        read = static_cast<WAVEFORMATEX *>(std::calloc(1, sizeof(WAVEFORMATEX)));
        if (!read)
            return E_FAIL;
        std::memcpy(read, &pcm, PCM_FORMAT_SIZE);
        read->cbSize = 0;
    } else {
        WORD extraBytes = 0;
        if (mmioRead(mmio, reinterpret_cast<HPSTR>(&extraBytes), sizeof(WORD)) != LONG(sizeof(WORD))) {
            LogPrintf(GlobalLog, "  ReadMMIO error: mmioRead returned != size of WORD\n");
            return E_FAIL;
        }
        // The extra bytes lie directly behind the structure: 22 of them make a block of 18 + 22 =
        // 40 bytes, filled from read + 1.
        read = static_cast<WAVEFORMATEX *>(std::calloc(1, sizeof(WAVEFORMATEX) + extraBytes));
        if (!read)
            return E_FAIL;
        std::memcpy(read, &pcm, PCM_FORMAT_SIZE);
        read->cbSize = extraBytes;
        if (extraBytes &&
            mmioRead(mmio, reinterpret_cast<HPSTR>(read + 1), extraBytes) != LONG(extraBytes)) {
            LogPrintf(GlobalLog, "  ReadMMIO error: mmioRead returned != size of cbExtraBytes\n");
            std::free(read);
            return E_FAIL;
        }
    }

    result = mmioAscend(mmio, &chunk, 0);
    if (result != MMSYSERR_NOERROR) {
        LogPrintf(GlobalLog, "  ReadMMIO error: mmioAscend returned %x\n", unsigned(result));
        std::free(read);
        return E_FAIL;
    }
    *format = read;
    return 0;
}

HRESULT WaveOpenFile(const std::string &fileName, WORD resourceId, HMMIO *mmio,
                     WAVEFORMATEX **format, MMCKINFO *riffChunk) {
    *format = nullptr;
    *mmio = OpenWaveSource(fileName, resourceId);
    if (!*mmio) {
        LogPrintf(GlobalLog, "  WaveOpenFile error: mmioOpen returned NULL\n");
        return E_FAIL;
    }
    HRESULT hr = ReadMMIO(*mmio, riffChunk, format);
    if (FAILED(hr)) {
        // Closed and nulled here, so after a failure the caller holds no handle to close.
        mmioClose(*mmio, 0);
        *mmio = nullptr;
        return hr;
    }
    return 0;
}

HRESULT WaveStartDataRead(MMCKINFO *dataChunk, HMMIO mmio, MMCKINFO *riffChunk) {
    // dwDataOffset points at the form type WAVE, and the first subchunk follows four bytes later:
    // for a RIFF chunk at 0 the offset is 8 and the seek goes to 12. Seeking from the start lets
    // this run again after data was read, and finds the data chunk whatever chunks precede it.
    if (mmioSeek(mmio, LONG(riffChunk->dwDataOffset + sizeof(FOURCC)), SEEK_SET) == -1) {
        LogPrintf(GlobalLog, "  WaveStartDataRead error: mmioSeek returned -1\n");
        return E_FAIL;
    }
    dataChunk->ckid = mmioFOURCC('d', 'a', 't', 'a');
    // The descend writes the chunk's full size into cksize, which undoes what WaveReadFile
    // subtracted.
    MMRESULT result = mmioDescend(mmio, dataChunk, riffChunk, MMIO_FINDCHUNK);
    if (result != MMSYSERR_NOERROR) {
        LogPrintf(GlobalLog, "  WaveStartDataRead error: mmioDescend returned %x\n", unsigned(result));
        return E_FAIL;
    }
    return 0;
}

HRESULT WaveReadFile(DWORD byteCount, HMMIO mmio, BYTE *destination, MMCKINFO *dataChunk,
                     DWORD *bytesRead) {
    *bytesRead = 0;
    MMIOINFO info = {};
    // The loop reads straight from the mmio buffer through this copy of its pointers. mmioSetInfo
    // must hand them back afterwards, or the next read would start at the old position.
    MMRESULT result = mmioGetInfo(mmio, &info, 0);
    if (result != MMSYSERR_NOERROR) {
        LogPrintf(GlobalLog, "  WaveReadFile error: mmioGetInfo returned %x\n", unsigned(result));
        return E_FAIL;
    }
    // cksize is what is left: of 1000 bytes, two requests for 600 get 600 and 400, and a third
    // gets 0 and still succeeds.
    DWORD count = byteCount < dataChunk->cksize ? byteCount : dataChunk->cksize;
    dataChunk->cksize -= count;
    for (DWORD i = 0; i < count; ++i) {
        if (info.pchNext == info.pchEndRead) {
            result = mmioAdvance(mmio, &info, MMIO_READ);
            if (result != MMSYSERR_NOERROR) {
                LogPrintf(GlobalLog, "  WaveReadFile error: mmioAdvance returned %x\n",
                          unsigned(result));
                return E_FAIL;
            }
            // Nothing new after a refill means the source ends before the size its data chunk
            // states.
            if (info.pchNext == info.pchEndRead) {
                LogPrintf(GlobalLog,
                          "  WaveReadFile error: mmioinfoIn.pchNext == mmioinfoIn.pchEndRead\n");
                return E_FAIL;
            }
        }
        destination[i] = BYTE(*info.pchNext++);
    }
    result = mmioSetInfo(mmio, &info, 0);
    if (result != MMSYSERR_NOERROR) {
        LogPrintf(GlobalLog, "  WaveReadFile error: mmioSetInfo returned %x\n", unsigned(result));
        return E_FAIL;
    }
    *bytesRead = count;
    return 0;
}

CWaveSoundRead::CWaveSoundRead() : m_format(nullptr), m_mmio(nullptr), m_resource(nullptr) {
    m_dataChunk = {};
    m_riffChunk = {};
}

CWaveSoundRead::~CWaveSoundRead() {
    Close();
    std::free(m_format);
}

HRESULT CWaveSoundRead::Open(WORD resourceId, const std::string &fileName) {
    Close();
    // The earlier format is released here because Close leaves it in place; freeing null on a
    // first open does nothing.
    std::free(m_format);
    m_format = nullptr;
    m_dataChunk = {};
    m_riffChunk = {};
    HRESULT hr = WaveOpenFile(fileName, resourceId, &m_mmio, &m_format, &m_riffChunk);
    if (FAILED(hr))
        return hr;
    return Reset();
}

HRESULT CWaveSoundRead::Reset() {
    if (!m_mmio)
        return E_FAIL;
    return WaveStartDataRead(&m_dataChunk, m_mmio, &m_riffChunk);
}

HRESULT CWaveSoundRead::Read(DWORD byteCount, BYTE *destination, DWORD *bytesRead) {
    *bytesRead = 0;
    if (!m_mmio)
        return E_FAIL;
    return WaveReadFile(byteCount, m_mmio, destination, &m_dataChunk, bytesRead);
}

// May be called repeatedly. The format outlives it, so GetFormat still answers until the next Open
// or destruction.
HRESULT CWaveSoundRead::Close() {
    if (m_mmio) {
        mmioClose(m_mmio, 0);
        m_mmio = nullptr;
    }
    return 0;
}

// Gives all zeros when no format is loaded. Only the fixed structure is copied: for a format with
// extra bytes, cbSize still counts them but they are not behind the returned value, so
// GetFullFormat is needed for those.
WAVEFORMATEX CWaveSoundRead::GetFormat() {
    WAVEFORMATEX format = {};
    if (m_format)
        std::memcpy(&format, m_format, sizeof(format));
    return format;
}
