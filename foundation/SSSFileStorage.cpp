#include "foundation/SSSFileStorage.h"

#include "foundation/Log.h"
#include "foundation/StoragePattern.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace Storage {

// ---------------------------------------------------------------------------
// Index cursor

bool IndexCursor::SetPosition(size_t position) {
    if (position > m_size)
        return false;
    m_position = position;
    return true;
}

bool IndexCursor::Take(size_t count, const unsigned char *&bytes) {
    if (count > m_size - m_position)
        return false;
    bytes = m_data + m_position;
    m_position += count;
    return true;
}

bool IndexCursor::ReadUInt32(uint32_t &value) {
    const unsigned char *b;
    if (!Take(4, b))
        return false;
    value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

bool IndexCursor::ReadUInt16(uint16_t &value) {
    const unsigned char *b;
    if (!Take(2, b))
        return false;
    value = uint16_t(b[0] | b[1] << 8);
    return true;
}

bool IndexCursor::ReadText(std::string &text) {
    size_t start = m_position;
    uint16_t length;
    const unsigned char *b;
    if (!ReadUInt16(length) || !Take(length, b)) {
        m_position = start;
        return false;
    }
    text.assign(reinterpret_cast<const char *>(b), length);
    return true;
}

bool IndexCursor::ReadUInt64(uint64_t &value) {
    size_t start = m_position;
    uint32_t low, high;
    if (!ReadUInt32(low) || !ReadUInt32(high)) {
        m_position = start;
        return false;
    }
    value = uint64_t(high) << 32 | low;
    return true;
}

// ---------------------------------------------------------------------------
// Entry files

CSSSFile::CSSSFile(std::vector<unsigned char> &&content) : m_content(std::move(content)) {
    SetBytes(m_content.data(), int(m_content.size()));
}

// ---------------------------------------------------------------------------
// Archive storage

namespace {

bool ReadUInt32At(IStorageFile &file, uint32_t &value) {
    unsigned char b[4];
    if (file.Read(b, 4) != 1)
        return false;
    IndexCursor cursor(b, 4);
    return cursor.ReadUInt32(value);
}

} // namespace

CSSSFileStorage::CSSSFileStorage() : m_archive(nullptr), m_parent(nullptr), m_archiveSize(0) {}

CSSSFileStorage::~CSSSFileStorage() { CloseArchive(); }

void CSSSFileStorage::CloseArchive() {
    if (m_archive && m_parent)
        m_parent->Close(m_archive);
    m_archive = nullptr;
    m_archiveSize = 0;
    m_index.clear();
}

std::string CSSSFileStorage::MakeKey(const std::string &name, const std::string &typeCode) {
    static const char *const words[][2] = {
        {"GO", "object"}, {"C", "camera"}, {"L", "light"}, {"M", "material"}, {"Env", "environment"}};
    for (const auto &w : words)
        if (typeCode == w[0])
            return name + "+" + w[1];
    return name;
}

bool CSSSFileStorage::OpenArchive(IStorage *parent, const char *archiveName) {
    CloseArchive();
    m_parent = parent;
    if (!parent || !archiveName)
        return false;
    m_archive = parent->Open(archiveName);
    if (!m_archive)
        return false;
    std::string reason;
    unsigned unnamed = 0;
    if (!ReadIndex(reason, unnamed)) {
        LogPrintf(GlobalLog, "Error: Damaged archive \"%s\": %s.\n", archiveName, reason.c_str());
        CloseArchive();
        return false;
    }
    if (unnamed)
        LogPrintf(GlobalLog, "Error: Archive \"%s\": entries left out for a zero byte in their names: %u.\n",
                  archiveName, unnamed);
    return true;
}

bool CSSSFileStorage::ReadBlockSize(uint64_t offset, uint32_t &size) {
    uint64_t fileSize = uint64_t(m_archiveSize);
    if (offset > fileSize || fileSize - offset < 4)
        return false;
    m_archive->Seek(int(offset));
    if (!ReadUInt32At(*m_archive, size))
        return false;
    return size <= fileSize - offset - 4;
}

bool CSSSFileStorage::ReadIndex(std::string &reason, unsigned &unnamed) {
    m_archiveSize = m_archive->GetSize();
    if (m_archiveSize < 4) {
        reason = "too short for the index size";
        return false;
    }
    m_archive->Seek(0);
    uint32_t indexSize;
    if (!ReadUInt32At(*m_archive, indexSize)) {
        reason = "index size unreadable";
        return false;
    }
    if (indexSize > uint32_t(m_archiveSize) - 4) {
        reason = "index runs past the end of the file";
        return false;
    }
    std::vector<unsigned char> block(indexSize);
    if (indexSize && m_archive->Read(block.data(), int(indexSize)) != 1) {
        reason = "index unreadable";
        return false;
    }

    IndexCursor cursor(block.data(), block.size());
    uint16_t count;
    if (!cursor.ReadUInt16(count)) {
        reason = "index too short for the entry count";
        return false;
    }
    std::map<std::string, Entry> index;
    for (unsigned i = 0; i < count; ++i) {
        Entry entry;
        if (!cursor.ReadText(entry.name) || !cursor.ReadText(entry.typeCode) ||
            !cursor.ReadUInt64(entry.offset)) {
            reason = "entry " + std::to_string(i) + " runs past the end of the index";
            return false;
        }
        uint32_t size;
        if (!ReadBlockSize(entry.offset, size)) {
            reason = "data of entry " + std::to_string(i) + " runs past the end of the file";
            return false;
        }
        std::string key = MakeKey(entry.name, entry.typeCode);
        // Keys are opened as zero-terminated texts: a key with a zero byte could
        // never be opened, and its text up to the zero would name another entry.
        if (key.find('\0') != std::string::npos) {
            ++unnamed;
            continue;
        }
        index[key] = entry;
    }
    m_index.swap(index);
    return true;
}

IStorageFile *CSSSFileStorage::Open(const char *key) {
    bool tooLarge = false;
    return OpenAtMost(key, INT64_MAX, tooLarge);
}

IStorageFile *CSSSFileStorage::OpenAtMost(const char *key, int64_t largest, bool &tooLarge) {
    tooLarge = false;
    if (!key || !m_archive)
        return nullptr;
    auto it = m_index.find(key);
    if (it == m_index.end())
        return nullptr;
    uint32_t size;
    if (!ReadBlockSize(it->second.offset, size))
        return nullptr;
    if (int64_t(size) > largest) {
        tooLarge = true;
        return nullptr;
    }
    std::vector<unsigned char> content;
    try {
        content.resize(size);
    } catch (const std::bad_alloc &) {
        LogPrintf(GlobalLog, "Error: Not enough memory for archive entry \"%s\".\n", key);
        return nullptr;
    }
    if (size && m_archive->Read(content.data(), int(size)) != 1) {
        LogPrintf(GlobalLog, "Error: Failed to read archive entry \"%s\".\n", key);
        return nullptr;
    }
    return new CSSSFile(std::move(content));
}

void CSSSFileStorage::Close(IStorageFile *file) { delete file; }

bool CSSSFileStorage::Find(const char *pattern, std::vector<std::string> *names) {
    bool stopped = false;
    return FindAtMost(pattern, names, size_t(-1), stopped);
}

bool CSSSFileStorage::FindAtMost(const char *pattern, std::vector<std::string> *names, size_t largest,
                                 bool &stopped) {
    stopped = false;
    CNamePattern compiled(pattern);
    if (!CheckSearchPattern(pattern, compiled))
        return false;
    return AppendMatchesAtMost(
        compiled, m_index,
        [](const std::pair<const std::string, Entry> &e) -> const std::string & { return e.first; }, names,
        largest, stopped);
}

} // namespace Storage
