#include "foundation/Storage.h"

#include "foundation/Log.h"
#include "foundation/StartupObjects.h"
#include "foundation/StoragePattern.h"

#include <windows.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

namespace Storage {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Names that Windows opens as devices in any folder ("CON", "nul.txt", "COM1 ").
bool IsDeviceName(const std::string &component) {
    std::string stem = component.substr(0, component.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    for (char &c : stem)
        c = char(std::toupper((unsigned char)c));
    static const char *const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char *d : devices)
        if (stem == d)
            return true;
    if (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0))
        return stem[3] >= '0' && stem[3] <= '9';
    return false;
}

// A step of only dots and spaces: "..", and the forms Windows trims down to it.
bool IsDotStep(const std::string &component) {
    if (component.empty() || component == ".")
        return false;
    return component.find_first_not_of(". ") == std::string::npos;
}

std::string DecimalName(ULONG_PTR id) { return std::to_string((unsigned long long)id); }

BOOL CALLBACK AddResourceName(HMODULE, LPCSTR, LPSTR name, LONG_PTR param) {
    auto *names = reinterpret_cast<std::vector<std::string> *>(param);
    names->push_back(IS_INTRESOURCE(name) ? DecimalName(ULONG_PTR(name)) : std::string(name));
    return TRUE;
}

BOOL CALLBACK AddResourceTypeNames(HMODULE module, LPSTR type, LONG_PTR param) {
    EnumResourceNamesA(module, type, AddResourceName, param);
    return TRUE;
}

} // namespace

// ---------------------------------------------------------------------------
// Disk files

CDiskFile::CDiskFile(FILE *stream) : m_stream(stream) {}

CDiskFile::~CDiskFile() {
    if (m_stream)
        std::fclose(m_stream);
}

int CDiskFile::GetSize() {
    long position = std::ftell(m_stream);
    std::fseek(m_stream, 0, SEEK_END);
    long size = std::ftell(m_stream);
    std::fseek(m_stream, position, SEEK_SET);
    return int(size);
}

int CDiskFile::Read(void *buffer, int count) {
    if (count < 0)
        return 0;
    return std::fread(buffer, size_t(count), 1, m_stream) == 1 ? 1 : 0;
}

int CDiskFile::Tell() { return int(std::ftell(m_stream)); }

void CDiskFile::Seek(int position) { std::fseek(m_stream, position, SEEK_SET); }

const void *CDiskFile::GetData(int count) {
    ReleaseData();
    if (count < 0)
        return nullptr;
    try {
        m_data.assign(size_t(count), 0);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    long position = std::ftell(m_stream);
    Read(m_data.data(), count);
    std::fseek(m_stream, position, SEEK_SET);
    return m_data.data();
}

void CDiskFile::ReleaseData() { std::vector<unsigned char>().swap(m_data); }

// ---------------------------------------------------------------------------
// Disk storage

void CDiskStorage::SetBasePath(const char *folder) {
    m_basePath = folder ? folder : "";
    if (m_basePath.empty() || m_basePath.back() != '\\')
        m_basePath += '\\';
}

bool CDiskStorage::IsNameInsideFolder(const char *name) {
    if (!name || name[0] == '\0' || IsSeparator(name[0]))
        return false;
    if (std::strchr(name, ':'))     // drive-relative paths and alternate streams
        return false;
    const char *start = name;
    for (const char *p = name;; ++p) {
        if (*p == '\0' || IsSeparator(*p)) {
            std::string component(start, p);
            if (IsDotStep(component) || IsDeviceName(component))
                return false;
            if (*p == '\0')
                return true;
            start = p + 1;
        }
    }
}

IStorageFile *CDiskStorage::Open(const char *name) {
    if (!IsNameInsideFolder(name)) {
        if (name && name[0] != '\0')
            LogPrintf(GlobalLog, "Error: Refused storage name \"%s\" outside \"%s\".\n", name,
                      m_basePath.c_str());
        return nullptr;
    }
    FILE *stream = std::fopen((m_basePath + name).c_str(), "rb");
    if (!stream)
        return nullptr;
    return new CDiskFile(stream);
}

void CDiskStorage::Close(IStorageFile *file) { delete file; }

bool CDiskStorage::Find(const char *pattern, std::vector<std::string> *names) {
    bool stopped = false;
    return FindAtMost(pattern, names, size_t(-1), stopped);
}

bool CDiskStorage::FindAtMost(const char *pattern, std::vector<std::string> *names, size_t largest,
                              bool &stopped) {
    stopped = false;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((m_basePath + "*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    if (names) {
        CNamePattern compiled(pattern);
        if (!CheckSearchPattern(pattern, compiled)) {
            FindClose(find);
            return false;
        }
        size_t examined = 0;
        do {
            if (examined++ == largest) {
                stopped = true;
                break;
            }
            if (compiled.Matches(data.cFileName))
                names->push_back(data.cFileName);
        } while (FindNextFileA(find, &data));
    }
    FindClose(find);
    return true;
}

int64_t CDiskStorage::GetModificationTime(const char *name) {
    if (!IsNameInsideFolder(name))
        return 0;
    // The 64-bit form: a 32-bit time would wrap in 2038.
    struct _stat64 status;
    if (_stat64((m_basePath + name).c_str(), &status) != 0)
        return 0;
    return int64_t(status.st_mtime);
}

// ---------------------------------------------------------------------------
// Resource storage

CResourceFile::CResourceFile(const void *data, int size, void *resource) : m_resource(resource) {
    SetBytes(static_cast<const unsigned char *>(data), size);
}

CResourceFile::~CResourceFile() { FreeResource(static_cast<HGLOBAL>(m_resource)); }

CResourceStorage::CResourceStorage() : m_module(nullptr) {}

IStorageFile *CResourceStorage::Open(const char *name) {
    if (!name)
        return nullptr;
    HMODULE module = static_cast<HMODULE>(m_module);
    HRSRC info = FindResourceA(module, name, MAKEINTRESOURCEA(10) /* RT_RCDATA */);
    if (!info)
        return nullptr;
    DWORD size = SizeofResource(module, info);
    HGLOBAL resource = LoadResource(module, info);
    if (!resource)
        return nullptr;
    const void *data = LockResource(resource);
    if (!data && size) {
        FreeResource(resource);
        return nullptr;
    }
    return new CResourceFile(data, int(size), resource);
}

void CResourceStorage::Close(IStorageFile *file) { delete file; }

bool CResourceStorage::Find(const char *pattern, std::vector<std::string> *names) {
    bool stopped = false;
    return FindAtMost(pattern, names, size_t(-1), stopped);
}

bool CResourceStorage::FindAtMost(const char *pattern, std::vector<std::string> *names, size_t largest,
                                  bool &stopped) {
    stopped = false;
    if (m_names.empty()) {
        HMODULE module = static_cast<HMODULE>(m_module) ? static_cast<HMODULE>(m_module)
                                                        : GetModuleHandleA(nullptr);
        EnumResourceTypesA(module, AddResourceTypeNames, LONG_PTR(&m_names));
    }
    CNamePattern compiled(pattern);
    if (!CheckSearchPattern(pattern, compiled))
        return false;
    return AppendMatchesAtMost(
        compiled, m_names, [](const std::string &name) -> const std::string & { return name; }, names, largest,
        stopped);
}

// ---------------------------------------------------------------------------
// Meta storage

void CMetaStorage::Mount(IStorage *storage, bool atFront) {
    if (!storage)
        return;
    if (atFront)
        m_storages.insert(m_storages.begin(), storage);
    else
        m_storages.push_back(storage);
}

void CMetaStorage::Unmount(IStorage *storage) {
    for (auto it = m_openFiles.begin(); it != m_openFiles.end();) {
        if (it->second == storage) {
            storage->Close(it->first);
            it = m_openFiles.erase(it);
        } else {
            ++it;
        }
    }
    m_storages.erase(std::remove(m_storages.begin(), m_storages.end(), storage), m_storages.end());
}

IStorageFile *CMetaStorage::Open(const char *name) {
    for (IStorage *storage : m_storages) {
        IStorageFile *file = storage->Open(name);
        if (file) {
            m_openFiles[file] = storage;
            return file;
        }
    }
    return nullptr;
}

IStorageFile *CMetaStorage::OpenAtMost(const char *name, int64_t largest, bool &tooLarge) {
    tooLarge = false;
    for (IStorage *storage : m_storages) {
        IStorageFile *file = storage->OpenAtMost(name, largest, tooLarge);
        if (file) {
            m_openFiles[file] = storage;
            return file;
        }
        if (tooLarge)
            return nullptr;
    }
    return nullptr;
}

void CMetaStorage::Close(IStorageFile *file) {
    auto it = m_openFiles.find(file);
    if (it == m_openFiles.end())
        return;
    IStorage *storage = it->second;
    m_openFiles.erase(it);
    storage->Close(file);
}

bool CMetaStorage::Find(const char *pattern, std::vector<std::string> *names) {
    bool found = false;
    for (IStorage *storage : m_storages)
        if (storage->Find(pattern, names))
            found = true;
    return found;
}

bool CMetaStorage::FindAtMost(const char *pattern, std::vector<std::string> *names, size_t largest,
                              bool &stopped) {
    stopped = false;
    bool found = false;
    for (IStorage *storage : m_storages) {
        bool partStopped = false;
        if (storage->FindAtMost(pattern, names, largest, partStopped))
            found = true;
        stopped = stopped || partStopped;
    }
    return found;
}

int64_t CMetaStorage::GetModificationTime(const char *name) {
    for (IStorage *storage : m_storages) {
        int64_t time = storage->GetModificationTime(name);
        if (time != 0)
            return time;
    }
    return 0;
}

CMainStorage::CMainStorage() { Mount(&m_resources, false); }

// ---------------------------------------------------------------------------
// The main storage

namespace {

CMainStorage *mainStorage = nullptr;

// Deletes the main storage at exit, after everything built later is gone.
struct MainStorageCleanup {
    ~MainStorageCleanup() {
        delete mainStorage;
        mainStorage = nullptr;
    }
} mainStorageCleanup STARTUP_OBJECT(STARTUP_MAIN_STORAGE);
CStartupMark mainStorageMark STARTUP_OBJECT(STARTUP_MAIN_STORAGE)("main storage");

} // namespace

CMainStorage *GetMainStorage() {
    if (!mainStorage)
        mainStorage = new CMainStorage;
    return mainStorage;
}

void SetMainStorage(CMainStorage *storage) {
    if (storage == mainStorage)
        return;
    CMainStorage *previous = mainStorage;
    mainStorage = storage;
    delete previous;
}

CMainStorage *PeekMainStorage() { return mainStorage; }

} // namespace Storage
