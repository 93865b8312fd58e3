#pragma once
// What the material tests share: the global clock set by hand, the program
// log read from a mark, folders of test files mounted into the main storage,
// and the engine's data folders.

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/Log.h"
#include "foundation/Storage.h"
#include "foundation/Timer.h"

#ifndef VELORAN_SOURCE_DIR
#error "VELORAN_SOURCE_DIR names the checkout"
#endif

// The global clock stands still at the time a test sets (it moves only when a
// host updates it, which no test here does).
struct GlobalClock {
    void Set(float seconds) { GetGlobalTimer()->SetTime(seconds); }
};

// The program log from the moment the mark was made.
class LogMark {
public:
    LogMark() : m_start(GlobalLog.GetWrittenSize()) {}
    std::string Text() const { return GlobalLog.GetTextSince(m_start); }
    bool Contains(const std::string &text) const { return Text().find(text) != std::string::npos; }
    int Count(const std::string &text) const {
        const std::string log = Text();
        int count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    }

private:
    size_t m_start;
};

// A folder of the file system mounted at the front of the main storage while
// the object lives.
class MountedFolder {
public:
    explicit MountedFolder(const std::string &folder) {
        m_storage.SetBasePath(folder.c_str());
        Storage::GetMainStorage()->Mount(&m_storage, true);
    }
    ~MountedFolder() { Storage::GetMainStorage()->Unmount(&m_storage); }
    MountedFolder(const MountedFolder &) = delete;
    MountedFolder &operator=(const MountedFolder &) = delete;

private:
    Storage::CDiskStorage m_storage;
};

// A fresh folder under the system's temporary folder, removed with its files.
class TempFolder {
public:
    explicit TempFolder(const std::string &name) {
        char base[MAX_PATH];
        GetTempPathA(MAX_PATH, base);
        m_path = std::string(base) + "veloran-materials-" + name + "-" + std::to_string(GetCurrentProcessId());
        Remove();
        CreateDirectoryA(m_path.c_str(), nullptr);
    }
    ~TempFolder() { Remove(); }
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;

    const std::string &Path() const { return m_path; }
    std::string File(const std::string &name) const { return m_path + "\\" + name; }
    void Write(const std::string &name, const std::string &content) const {
        std::ofstream(File(name), std::ios::binary) << content;
    }

private:
    void Remove() {
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((m_path + "\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                std::string name = found.cFileName;
                if (name == "." || name == "..")
                    continue;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    RemoveDirectoryA(File(name).c_str());
                } else {
                    DeleteFileA(File(name).c_str());
                }
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
        RemoveDirectoryA(m_path.c_str());
    }

    std::string m_path;
};

inline std::string SourcePath(const std::string &relative) {
    std::string path = std::string("Z:") + VELORAN_SOURCE_DIR + "/" + relative;
    for (char &c : path) {
        if (c == '/')
            c = '\\';
    }
    return path;
}

inline std::string ReadWholeFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}
