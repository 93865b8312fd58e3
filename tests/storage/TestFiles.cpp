/*
 * Supplies the storage tests with real files: a temporary folder that lasts as long as its
 * CTempFolder object, functions that fill it, and functions that read a storage file back as a
 * string. Creating a folder or opening a file to write throws on failure, which ends the test at
 * once, while deletion ignores errors.
 */
#include "TestFiles.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>

namespace {

void DeleteTree(const std::string &path) {
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA((path + "\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            std::string name = data.cFileName;
            // Following these two entries would lead back to this folder or to its parent.
            if (name == "." || name == "..")
                continue;
            std::string child = path + "\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                DeleteTree(child);
            else
                DeleteFileA(child.c_str());
        } while (FindNextFileA(find, &data));
        FindClose(find);
    }
    // Comes last because Windows removes only empty folders.
    RemoveDirectoryA(path.c_str());
}

} // namespace

CTempFolder::CTempFolder() {
    static std::atomic<int> counter(0);
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string base = temp;
    if (!base.empty() && base.back() == '\\')
        base.pop_back();
    // The process id separates test programs running at once, the counter separates objects within
    // one.
    m_path = base + "\\storage-test-" + std::to_string(GetCurrentProcessId()) + "-" +
             std::to_string(counter++);
    MakeFolder(m_path);
}

CTempFolder::~CTempFolder() { DeleteTree(m_path); }

void MakeFolder(const std::string &path) {
    if (!CreateDirectoryA(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        throw std::runtime_error("cannot create " + path);
}

void WriteBytes(const std::string &path, const std::string &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot write " + path);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

std::string ReadRest(Storage::IStorageFile &file) {
    // Zero or less when the position is at or past the end; the result is then empty and Read is
    // not called.
    int remaining = file.GetSize() - file.Tell();
    std::string bytes(size_t(remaining > 0 ? remaining : 0), '\0');
    if (!bytes.empty())
        file.Read(&bytes[0], int(bytes.size()));
    return bytes;
}

std::string OpenAndRead(Storage::IStorage &storage, const char *name) {
    Storage::IStorageFile *file = storage.Open(name);
    if (!file)
        return "<none>";
    std::string bytes = ReadRest(*file);
    storage.Close(file);
    return bytes;
}
