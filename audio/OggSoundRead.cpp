/*
 * Feeds vorbisfile either from a locked module resource, through four memory callbacks, or from an
 * opened file, and hands out the decoded PCM. Open picks the source and records the format and
 * total size; Read then pulls samples, Reset goes back to the start and Close releases whatever
 * Open acquired. The flag m_decoderOpen guards the decoder: while it is false, Read and Reset fail
 * and the remaining count, duration and position are zero.
 */
#include "audio/OggSoundRead.h"

#include <algorithm>
#include <cstring>

#include "audio/ModuleResource.h"
#include "foundation/Log.h"

namespace {
const int READ_PIECE = 4096;
}

COggSoundRead::COggSoundRead()
    : m_decoderOpen(false), m_totalBytes(0), m_resource(nullptr), m_file(nullptr) {
    std::memset(&m_decoder, 0, sizeof(m_decoder));
    m_callbacks.read_func = &COggSoundRead::MemoryRead;
    m_callbacks.seek_func = &COggSoundRead::MemorySeek;
    m_callbacks.close_func = &COggSoundRead::MemoryClose;
    m_callbacks.tell_func = &COggSoundRead::MemoryTell;
    m_memory = { nullptr, 0, 0 };
    m_format = {};
}

COggSoundRead::~COggSoundRead() { Close(); }

// Works like fread on the memory block but returns bytes rather than items, which is the same
// thing for vorbisfile because it reads with an item size of 1. With 1,000 bytes left, a request
// for 2,048 copies 1,000 and the next call returns 0, which means end of data.
size_t COggSoundRead::MemoryRead(void *destination, size_t itemSize, size_t itemCount,
                                 void *source) {
    CMemorySource *memory = static_cast<CMemorySource *>(source);
    if (memory->position >= memory->size)
        return 0;
    size_t left = memory->size - memory->position;
    size_t count = std::min(left, itemSize * itemCount);
    std::memcpy(destination, memory->data + memory->position, count);
    memory->position += DWORD(count);
    return count;
}

int COggSoundRead::MemorySeek(void *source, ogg_int64_t offset, int whence) {
    CMemorySource *memory = static_cast<CMemorySource *>(source);
    switch (whence) {
    case SEEK_SET:
        memory->position = DWORD(offset);
        break;
    case SEEK_END:
        memory->position = memory->size;
        break;
    case SEEK_CUR:
        memory->position = DWORD(memory->position + offset);
        break;
    }
    return int(memory->position);
}

// Nothing is freed here, because the bytes belong to the module resource that Close releases
// through m_resource.
int COggSoundRead::MemoryClose(void *) { return 0; }

long COggSoundRead::MemoryTell(void *source) {
    return long(static_cast<CMemorySource *>(source)->position);
}

HRESULT COggSoundRead::Open(WORD resourceId, const std::string &fileName) {
    Close();

    CModuleResource resource;
    CModuleResource::Result found = FindModuleResource(resourceId, resource);
    // A resource that exists but can't be locked fails the open outright; the file name is tried
    // only when no resource was found.
    if (found == CModuleResource::LOCK_FAILED) {
        ReleaseModuleResource(resource);
        LogPrintf(GlobalLog, "  CCOggSoundRead::LockResource error: returned NULL\n");
        return E_FAIL;
    }
    if (found == CModuleResource::FOUND) {
        // The decoder keeps the address of m_memory for its callbacks, so the source has to be a
        // member that outlives this call.
        m_memory = { static_cast<const unsigned char *>(resource.data), resource.size, 0 };
        m_resource = resource.handle;
        int result = ov_open_callbacks(&m_memory, &m_decoder, nullptr, 0, m_callbacks);
        if (result < 0) {
            LogPrintf(GlobalLog, "  CCOggSoundRead::Open error: ov_open_callbacks returned %i\n",
                      result);
            // m_decoderOpen is still false here, so Close skips ov_clear and just releases the
            // resource and clears the fields.
            Close();
            return E_FAIL;
        }
    } else {
        m_file = fileName.empty() ? nullptr : std::fopen(fileName.c_str(), "rb");
        if (!m_file) {
            LogPrintf(GlobalLog, "  CCOggSoundRead::Open error: fopen call failed\n");
            return E_FAIL;
        }
        int result = ov_open(m_file, &m_decoder, nullptr, 0);
        if (result < 0) {
            // A failed open leaves the file to its opener.
            std::fclose(m_file);
            m_file = nullptr;
            LogPrintf(GlobalLog, "  CCOggSoundRead::Open error: ov_open returned %i\n", result);
            return E_FAIL;
        }
    }
    m_decoderOpen = true;
    TakeStreamInfo();
    return 0;
}

void COggSoundRead::TakeStreamInfo() {
    vorbis_info *info = ov_info(&m_decoder, -1);
    m_format = {};
    m_format.wFormatTag = WAVE_FORMAT_PCM;
    m_format.nChannels = WORD(info ? info->channels : 0);
    m_format.nSamplesPerSec = DWORD(info ? info->rate : 0);
    m_format.wBitsPerSample = 16;
    // Two bytes per sample: stereo at 44,100 Hz gives a block of 4 bytes and 176,400 bytes per
    // second, so 441,000 frames make 1,764,000 bytes. A negative total, which vorbisfile returns
    // as an error code, becomes a size of 0.
    m_format.nBlockAlign = WORD(m_format.nChannels * 2);
    m_format.nAvgBytesPerSec = m_format.nBlockAlign * m_format.nSamplesPerSec;
    m_format.cbSize = 0;
    ogg_int64_t frames = ov_pcm_total(&m_decoder, -1);
    m_totalBytes = frames > 0 ? DWORD(frames * m_format.nBlockAlign) : 0;
}

HRESULT COggSoundRead::Reset() {
    if (!m_decoderOpen)
        return E_FAIL;
    m_memory.position = 0;
    if (m_file)
        std::fseek(m_file, 0, SEEK_SET);
    ov_raw_seek(&m_decoder, 0);
    return 0;
}

// Loops because ov_read may return less than it was asked for. Reaching the end of the stream is a
// success with a short or zero count, so callers must look at bytesRead. After a decoding error
// bytesRead still tells how much was written before it.
HRESULT COggSoundRead::Read(DWORD byteCount, BYTE *destination, DWORD *bytesRead) {
    *bytesRead = 0;
    if (!m_decoderOpen)
        return E_FAIL;
    DWORD wanted = byteCount;
    while (wanted > 0) {
        int bitstream = 0;
        // The arguments 0, 2 and 1 ask for little-endian, 16-bit, signed samples, matching the
        // format recorded by TakeStreamInfo.
        long result = ov_read(&m_decoder, reinterpret_cast<char *>(destination),
                              int(std::min<DWORD>(wanted, READ_PIECE)), 0, 2, 1, &bitstream);
        if (result == 0)
            break;
        if (result < 0) {
            LogPrintf(GlobalLog, "  COggSoundRead::Read error: error in the stream\n");
            return E_FAIL;
        }
        *bytesRead += DWORD(result);
        destination += result;
        wanted -= DWORD(result);
    }
    return 0;
}

HRESULT COggSoundRead::Close() {
    // The decoder goes before the resource, since it reads from that memory. Calling Close again
    // is harmless, and m_format and m_totalBytes keep their values afterwards.
    if (m_decoderOpen) {
        // For a file this also closes it, through the decoder's own callbacks.
        ov_clear(&m_decoder);
        m_decoderOpen = false;
    }
    std::memset(&m_decoder, 0, sizeof(m_decoder));
    m_file = nullptr;
    if (m_resource) {
        CModuleResource resource;
        resource.handle = m_resource;
        ReleaseModuleResource(resource);
        m_resource = nullptr;
    }
    m_memory = { nullptr, 0, 0 };
    return 0;
}

// Counts PCM frames, not bytes as GetSize does: 441,000 frames in total with 44,100 decoded leaves
// 396,900. COggStream only compares the result with zero.
DWORD COggSoundRead::GetRemaining() {
    if (!m_decoderOpen)
        return 0;
    ogg_int64_t total = ov_pcm_total(&m_decoder, -1);
    ogg_int64_t position = ov_pcm_tell(&m_decoder);
    if (total < 0 || position < 0)
        return 0;
    return DWORD(total - position);
}

float COggSoundRead::GetDuration() {
    return m_decoderOpen ? float(ov_time_total(&m_decoder, -1)) : 0.0f;
}

float COggSoundRead::GetPosition() {
    return m_decoderOpen ? float(ov_time_tell(&m_decoder)) : 0.0f;
}
