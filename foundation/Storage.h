#pragma once
// The engine's small virtual file system. A storage maps names to readable
// files: a folder of the file system, the program's own RCDATA resources, an
// archive file, or an ordered list of other storages. Readers ask the main
// storage for a name, read, and give the file back to the storage it came from.
//
// Name searches take a regular expression (ECMAScript grammar, any letter case,
// whole name): see StoragePattern.h.
//
// Storages are used from one thread at a time.

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace Storage {

class IStorageFile {
public:
    virtual int GetSize() = 0;
    // Copies `count` bytes from the current position and moves past them.
    // 1 when all bytes were there, 0 otherwise; a short read copies what there
    // is and leaves the rest of the buffer as it was.
    virtual int Read(void *buffer, int count) = 0;
    virtual int Tell() = 0;
    virtual void Seek(int position) = 0;
    // `count` bytes at the current position, without moving it; valid until the
    // next GetData, ReleaseData or the file's closing. Null when they cannot be
    // had (memory files: when fewer than `count` bytes remain).
    virtual const void *GetData(int count) = 0;
    virtual void ReleaseData() = 0;
    virtual ~IStorageFile() {}
};

class IStorage {
public:
    // Null when the storage has no such name. The file goes back through Close
    // of the same storage.
    virtual IStorageFile *Open(const char *name) = 0;
    // Closes and destroys a file this storage opened; null is ignored.
    virtual void Close(IStorageFile *file) = 0;
    // Appends the names that match `pattern` to `names` (which may be null).
    virtual bool Find(const char *pattern, std::vector<std::string> *names) = 0;
    // Find that looks at no more than `largest` names of the storage, matching
    // or not: past them the search stops with `stopped` set. A storage whose
    // names are all in memory already may look at all of them (the default).
    virtual bool FindAtMost(const char *pattern, std::vector<std::string> *names, size_t largest, bool &stopped);
    // Seconds since 1970-01-01 UTC; 0 when the storage has no time for the name.
    virtual int64_t GetModificationTime(const char *name);
    // Opens `name` as Open does unless its file is larger than `largest`
    // bytes: then null, with `tooLarge` set. A storage that copies a file out
    // (an archive) measures it before it copies; by default the file is
    // opened, measured and closed again.
    virtual IStorageFile *OpenAtMost(const char *name, int64_t largest, bool &tooLarge);
    virtual ~IStorage() {}
};

// A file whose bytes are all in memory. Reads and seeks stay inside the bytes:
// a read past the end copies what remains and reports 0, a seek is kept within
// 0..size.
class CMemoryFile : public IStorageFile {
public:
    int GetSize() override { return m_size; }
    int Read(void *buffer, int count) override;
    int Tell() override { return m_position; }
    void Seek(int position) override;
    const void *GetData(int count) override;
    void ReleaseData() override {}

protected:
    CMemoryFile() : m_data(nullptr), m_size(0), m_position(0) {}
    void SetBytes(const unsigned char *data, int size);

private:
    const unsigned char *m_data;
    int m_size;
    int m_position;
};

// A file of the file system, read through a buffered runtime stream.
class CDiskFile : public IStorageFile {
public:
    explicit CDiskFile(FILE *stream);
    ~CDiskFile() override;

    int GetSize() override;
    int Read(void *buffer, int count) override;
    int Tell() override;
    void Seek(int position) override;
    // A fresh copy of the bytes at the position (zero past the end of the file).
    const void *GetData(int count) override;
    void ReleaseData() override;

private:
    CDiskFile(const CDiskFile &) = delete;
    CDiskFile &operator=(const CDiskFile &) = delete;

    FILE *m_stream;
    std::vector<unsigned char> m_data;
};

// The files of one folder. Names are relative to the folder and may name files
// in its subfolders; a name that could lead outside it (an absolute or
// drive-relative path, a ".." step, a device name, a stream) is refused.
class CDiskStorage : public IStorage {
public:
    CDiskStorage() {}

    // Keeps the folder with exactly one trailing backslash ("" becomes "\").
    void SetBasePath(const char *folder);
    const std::string &GetBasePath() const { return m_basePath; }

    IStorageFile *Open(const char *name) override;
    void Close(IStorageFile *file) override;
    // Lists the folder's entries ("." and ".." included, subfolders not entered).
    // False when the folder cannot be listed; true otherwise, matches or not.
    bool Find(const char *pattern, std::vector<std::string> *names) override;
    // The folder's entries are asked of the system one by one: the search
    // stops at the bound.
    bool FindAtMost(const char *pattern, std::vector<std::string> *names, size_t largest, bool &stopped) override;
    // The time of the file that Open would read: the name inside the folder.
    int64_t GetModificationTime(const char *name) override;

    // True when `name` stays inside the folder it is taken relative to.
    static bool IsNameInsideFolder(const char *name);

private:
    std::string m_basePath;
};

// A file over locked resource bytes.
class CResourceFile : public CMemoryFile {
public:
    CResourceFile(const void *data, int size, void *resource);
    ~CResourceFile() override;

private:
    CResourceFile(const CResourceFile &) = delete;
    CResourceFile &operator=(const CResourceFile &) = delete;

    void *m_resource;
};

// The RCDATA resources of the program's own executable. Searches list the names
// of resources of every type (integer identifiers as decimal text, "11"); only
// RCDATA opens, integer identifiers in their "#11" form.
class CResourceStorage : public IStorage {
public:
    CResourceStorage();

    IStorageFile *Open(const char *name) override;
    void Close(IStorageFile *file) override;
    bool Find(const char *pattern, std::vector<std::string> *names) override;
    bool FindAtMost(const char *pattern, std::vector<std::string> *names, size_t largest, bool &stopped) override;

    // The names found by the first search (built once, then kept).
    const std::vector<std::string> &GetCachedNames() const { return m_names; }

private:
    void *m_module;
    std::vector<std::string> m_names;
};

// An ordered list of mounted storages, searched first to last. The storages are
// not owned: each must stay alive while it is mounted.
class CMetaStorage : public IStorage {
public:
    CMetaStorage() {}

    void Mount(IStorage *storage, bool atFront);
    // Closes every file that `storage` opened through this list, then removes it.
    void Unmount(IStorage *storage);

    IStorageFile *Open(const char *name) override;
    // Hands the file back to the storage that opened it; a file this list did
    // not hand out is left alone.
    void Close(IStorageFile *file) override;
    bool Find(const char *pattern, std::vector<std::string> *names) override;
    // Each storage of the list looks at up to `largest` names of its own.
    bool FindAtMost(const char *pattern, std::vector<std::string> *names, size_t largest, bool &stopped) override;
    int64_t GetModificationTime(const char *name) override;
    // The first storage that has the name decides, as for Open.
    IStorageFile *OpenAtMost(const char *name, int64_t largest, bool &tooLarge) override;

    const std::vector<IStorage *> &GetStorages() const { return m_storages; }
    size_t GetOpenFileCount() const { return m_openFiles.size(); }

private:
    CMetaStorage(const CMetaStorage &) = delete;
    CMetaStorage &operator=(const CMetaStorage &) = delete;

    std::vector<IStorage *> m_storages;
    std::map<IStorageFile *, IStorage *> m_openFiles;
};

// The program-wide storage: the program's resources come first.
class CMainStorage : public CMetaStorage {
public:
    CMainStorage();

    CResourceStorage &GetResourceStorage() { return m_resources; }

private:
    CResourceStorage m_resources;
};

class CNamePattern;
// Checks a compiled search pattern; an invalid one is logged and gives false.
bool CheckSearchPattern(const char *pattern, const CNamePattern &compiled);

// Created on the first call; deleted by the clean-up of globals at exit.
CMainStorage *GetMainStorage();
// Makes `storage` the main storage and deletes the previous one.
void SetMainStorage(CMainStorage *storage);
// The main storage, or null when none was made yet.
CMainStorage *PeekMainStorage();

} // namespace Storage
