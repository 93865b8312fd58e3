// The archive reader: the input is an archive file served by a parent storage.
// Every key that a search lists must open, and must open its own entry: the
// bytes of the data block the index gives for that key.
#include "foundation/SSSFileStorage.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kArchiveName[] = "scene.sss";

void Fail(const char *what, const std::string &key) {
    std::fprintf(stderr, "archive: %s (key of %zu bytes)\n", what, key.size());
    std::abort();
}

class CBytesFile : public Storage::CMemoryFile {
public:
    CBytesFile(const uint8_t *data, size_t size) { SetBytes(data, int(size)); }
};

// Serves the input under one name.
class CInputStorage : public Storage::IStorage {
public:
    CInputStorage(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    Storage::IStorageFile *Open(const char *name) override {
        return std::strcmp(name, kArchiveName) == 0 ? new CBytesFile(m_data, m_size) : nullptr;
    }
    void Close(Storage::IStorageFile *file) override { delete file; }
    bool Find(const char *, std::vector<std::string> *) override { return false; }

private:
    const uint8_t *m_data;
    size_t m_size;
};

uint32_t U32At(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 0x7fffffff)
        return 0;
    CInputStorage parent(data, size);
    Storage::CSSSFileStorage archive;
    if (!archive.OpenArchive(&parent, kArchiveName))
        return 0;

    // Every key: "." leaves out line breaks, which keys may hold.
    const char everyKey[] = "[\\s\\S]*";
    std::vector<std::string> keys;
    bool any = archive.Find(everyKey, &keys);
    if (any != !keys.empty() || keys.size() != archive.GetIndex().size())
        Fail("a search for every key does not list the index", std::string());
    if (archive.Find(everyKey, nullptr) != any)
        Fail("a search without a list answers otherwise", std::string());
    std::vector<std::string> objects;
    archive.Find(".*\\+object", &objects);

    for (const std::string &key : keys) {
        auto entry = archive.GetIndex().find(key);
        if (entry == archive.GetIndex().end())
            Fail("a listed key is not in the index", key);
        Storage::IStorageFile *file = archive.Open(key.c_str());
        if (!file)
            Fail("a listed key does not open", key);
        // The index was checked against the file when it was read.
        uint64_t offset = entry->second.offset;
        uint32_t length = U32At(data + offset);
        if (file->GetSize() != int(length))
            Fail("an entry of another size than its data block", key);
        std::vector<uint8_t> content(length);
        if (file->Read(content.data(), int(length)) != 1 ||
            (length && std::memcmp(content.data(), data + offset + 4, length) != 0))
            Fail("an entry that does not hold its data block", key);
        file->Seek(0);
        file->GetData(int(length));
        file->ReleaseData();
        archive.Close(file);
    }
    return 0;
}
