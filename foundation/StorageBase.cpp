// The parts of the storage layer that need nothing of the system: the base
// operations, the search-pattern check and memory files.
#include "foundation/Storage.h"

#include "foundation/Log.h"
#include "foundation/StoragePattern.h"

#include <cstring>

namespace Storage {

int64_t IStorage::GetModificationTime(const char *) { return 0; }

bool IStorage::FindAtMost(const char *pattern, std::vector<std::string> *names, size_t, bool &stopped) {
    stopped = false;
    return Find(pattern, names);
}

IStorageFile *IStorage::OpenAtMost(const char *name, int64_t largest, bool &tooLarge) {
    tooLarge = false;
    IStorageFile *file = Open(name);
    if (file && int64_t(file->GetSize()) > largest) {
        Close(file);
        tooLarge = true;
        return nullptr;
    }
    return file;
}

bool CheckSearchPattern(const char *pattern, const CNamePattern &compiled) {
    if (compiled.IsValid())
        return true;
    LogPrintf(GlobalLog, "Error: Invalid storage search pattern \"%s\" (%s).\n",
              pattern ? pattern : "", compiled.GetError().c_str());
    return false;
}

// ---------------------------------------------------------------------------
// Memory files

void CMemoryFile::SetBytes(const unsigned char *data, int size) {
    m_data = data;
    m_size = size < 0 ? 0 : size;
    m_position = 0;
}

int CMemoryFile::Read(void *buffer, int count) {
    if (count <= 0)
        return count == 0 ? 1 : 0;
    int available = m_size - m_position;
    int n = count < available ? count : available;
    if (n > 0) {
        std::memcpy(buffer, m_data + m_position, size_t(n));
        m_position += n;
    }
    return n == count ? 1 : 0;
}

void CMemoryFile::Seek(int position) {
    m_position = position < 0 ? 0 : (position > m_size ? m_size : position);
}

const void *CMemoryFile::GetData(int count) {
    if (count < 0 || count > m_size - m_position)
        return nullptr;
    return m_data + m_position;
}

} // namespace Storage
