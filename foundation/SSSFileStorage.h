#pragma once
// Storage over one archive file of named, typed entries, read through another
// storage (its parent). Each entry is handed out as an in-memory copy.
//
// Archive layout (little-endian, no magic number, no version):
//   u32 N                  index size in bytes
//   N bytes                index: u16 count, then per entry
//                            u16 length + name bytes,
//                            u16 length + type code bytes,
//                            u64 offset of the entry's data block in the file
//   data blocks anywhere   u32 size S, then S bytes
//
// An entry is opened under its key: name + "+" + a word for the known type
// codes ("GO" object, "C" camera, "L" light, "M" material, "Env" environment;
// compared case-sensitively), else the bare name. Of two entries with one key
// the later wins. An entry whose key holds a zero byte is left out (keys are
// opened as zero-terminated texts), with one line in the log for all of them.
//
// Every count, length, offset and size is checked against the archive's size
// when it is opened: a damaged or hostile archive does not open, with a line in
// the log, and nothing is ever read outside the file or the index.

#include "foundation/Storage.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Storage {

// Reads the index block; every read fails, leaving the position, when it would
// run past the end of the block.
class IndexCursor {
public:
    IndexCursor(const unsigned char *data, size_t size) : m_data(data), m_size(size), m_position(0) {}

    bool SetPosition(size_t position);
    size_t GetPosition() const { return m_position; }
    bool ReadUInt32(uint32_t &value);
    bool ReadUInt16(uint16_t &value);
    // A u16 length, then that many bytes.
    bool ReadText(std::string &text);
    // Low 32 bits first.
    bool ReadUInt64(uint64_t &value);

private:
    bool Take(size_t count, const unsigned char *&bytes);

    const unsigned char *m_data;
    size_t m_size;
    size_t m_position;
};

// One entry's content, copied out of the archive.
class CSSSFile : public CMemoryFile {
public:
    explicit CSSSFile(std::vector<unsigned char> &&content);

private:
    std::vector<unsigned char> m_content;
};

class CSSSFileStorage : public IStorage {
public:
    struct Entry {
        std::string name;
        std::string typeCode;
        uint64_t offset;
    };

    CSSSFileStorage();
    ~CSSSFileStorage() override;

    // Opens `archiveName` through `parent` and reads its index. False when the
    // parent has no such file or the archive is damaged; the storage is then
    // empty.
    bool OpenArchive(IStorage *parent, const char *archiveName);

    // The key is looked up exactly (byte-wise, case-sensitive).
    IStorageFile *Open(const char *key) override;
    // An entry past `largest` bytes is refused before it is copied out.
    IStorageFile *OpenAtMost(const char *key, int64_t largest, bool &tooLarge) override;
    void Close(IStorageFile *file) override;
    // Tests every key in key order.
    bool Find(const char *pattern, std::vector<std::string> *names) override;
    bool FindAtMost(const char *pattern, std::vector<std::string> *names, size_t largest, bool &stopped) override;

    const std::map<std::string, Entry> &GetIndex() const { return m_index; }

    // The key an entry is opened under.
    static std::string MakeKey(const std::string &name, const std::string &typeCode);

private:
    CSSSFileStorage(const CSSSFileStorage &) = delete;
    CSSSFileStorage &operator=(const CSSSFileStorage &) = delete;

    // Reads and checks the index; on failure gives the reason. Entries whose key
    // holds a zero byte are left out and counted in `unnamed`.
    bool ReadIndex(std::string &reason, unsigned &unnamed);
    // The size S of the data block at `offset`, checked against the file.
    bool ReadBlockSize(uint64_t offset, uint32_t &size);
    void CloseArchive();

    IStorageFile *m_archive;
    IStorage *m_parent;
    int m_archiveSize;
    std::map<std::string, Entry> m_index;
};

} // namespace Storage
