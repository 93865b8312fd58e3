/*
 * Declares a sound reader that keeps the decoder, its input and the recorded format in one object.
 * Open has to succeed before Read gives any data, while GetSize and GetFormat simply return what
 * the last successful Open recorded.
 */
#pragma once
// Decodes an Ogg Vorbis stream, from a resource of the program's own module or
// from a file, into 16-bit signed little-endian PCM.

#include <cstdio>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include "audio/SoundRead.h"

class COggSoundRead : public CSoundRead {
public:
    COggSoundRead();
    ~COggSoundRead() override;
    // Copying is barred because the decoder holds a pointer to this object's m_memory, and two
    // copies would release the same source twice.
    COggSoundRead(const COggSoundRead &) = delete;
    COggSoundRead &operator=(const COggSoundRead &) = delete;

    HRESULT Open(WORD resourceId, const std::string &fileName) override;
    HRESULT Reset() override;
    HRESULT Read(DWORD byteCount, BYTE *destination, DWORD *bytesRead) override;
    HRESULT Close() override;
    DWORD GetSize() override { return m_totalBytes; }
    WAVEFORMATEX GetFormat() override { return m_format; }
    DWORD GetRemaining() override;

    float GetDuration();
    float GetPosition();

private:
    struct CMemorySource {
        const unsigned char *data;
        DWORD size;
        DWORD position;
    };

    static size_t MemoryRead(void *destination, size_t itemSize, size_t itemCount, void *source);
    static int MemorySeek(void *source, ogg_int64_t offset, int whence);
    static int MemoryClose(void *source);
    static long MemoryTell(void *source);

    void TakeStreamInfo();

    OggVorbis_File m_decoder;
    // Set only after a successful open, so that ov_clear is run just for a decoder that was really
    // opened.
    bool m_decoderOpen;
    ov_callbacks m_callbacks;
    CMemorySource m_memory;
    DWORD m_totalBytes;
    WAVEFORMATEX m_format;
    HGLOBAL m_resource;
    FILE *m_file;
};
