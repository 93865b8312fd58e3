#pragma once
// A storage file over a fuzz input's bytes, read as the storage reads a file.
// Reads stop at `readable` (the whole input by default), copying what there is
// and reporting a short read, as a file that shrank or a failing disk would. A
// seek outside the file ends the run: the readers must never ask for one.

#include "foundation/Storage.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

class MemoryStorageFile : public Storage::IStorageFile {
public:
    MemoryStorageFile(const uint8_t *data, size_t size, size_t readable)
        : m_data(data), m_size(int(size)), m_readable(int(readable)), m_position(0) {}
    MemoryStorageFile(const uint8_t *data, size_t size) : MemoryStorageFile(data, size, size) {}
    int GetSize() override { return m_size; }
    int Read(void *buffer, int count) override {
        const int available = std::max(0, std::min(count, m_readable - m_position));
        if (available > 0)
            std::memcpy(buffer, m_data + m_position, size_t(available));
        m_position += available;
        return available == count ? 1 : 0;
    }
    int Tell() override { return m_position; }
    void Seek(int position) override {
        if (position < 0 || position > m_size) {
            std::fprintf(stderr, "a seek left the file\n");
            std::abort();
        }
        m_position = position;
    }
    const void *GetData(int) override { return nullptr; }
    void ReleaseData() override {}

private:
    const uint8_t *m_data;
    int m_size;
    int m_readable;
    int m_position;
};
