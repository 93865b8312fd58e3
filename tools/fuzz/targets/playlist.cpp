// The playlist readers: the registry's PlayList text as the player reads it
// (cut at the first over-long line, then parsed), and a list file, whose
// entries are taken relative to its folder. Runs in a folder of its own that
// holds a few music files, so entries can name existing files. Every entry kept
// names an existing file, and the joined list parses back to itself.
#include "audio/MusicControl.h"
#include "foundation/FileList.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Fail(const char *what) {
    std::fprintf(stderr, "playlist: %s\n", what);
    std::abort();
}

void Touch(const char *path) {
    if (FILE *file = std::fopen(path, "wb"))
        std::fclose(file);
}

void CheckEntries(const CFileList &list) {
    for (size_t i = 0; i < list.GetCount(); ++i) {
        const std::string entry = list.GetAt(i);
        if (!FileExists(entry.c_str()))
            Fail("an entry that names no existing file");
        int kind = -1;
        if (GetPlaylistEntryKind(entry, kind) != (entry.size() >= 3))
            Fail("a kind for a name too short to have one, or none for a longer one");
    }
    std::string joined;
    list.Join(joined);
    CFileList again;
    again.Parse(joined, std::string());
    if (again.GetCount() != list.GetCount())
        Fail("a joined list parses to another length");
    for (size_t i = 0; i < list.GetCount(); ++i)
        if (again.GetAt(i) != list.GetAt(i))
            Fail("a joined list parses to other entries");
}

std::string g_folder;

void RemoveFolder() {
    for (const char *name : {"a.ogg", "b.mp3", "Night Music.wma", "sub/c.flac", "list.m3u"})
        std::remove((g_folder + "/" + name).c_str());
    rmdir((g_folder + "/sub").c_str());
    rmdir(g_folder.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    g_folder = "/tmp/veloran-fuzz-playlist-" + std::to_string(getpid());
    const std::string &folder = g_folder;
    if (mkdir(folder.c_str(), 0700) != 0 || chdir(folder.c_str()) != 0 || mkdir("sub", 0700) != 0)
        Fail("cannot make the working folder");
    Touch("a.ogg");
    Touch("b.mp3");
    Touch("Night Music.wma");
    Touch("sub/c.flac");
    std::atexit(RemoveFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);

    const std::string cut = CutPlaylistAtLongLine(text);
    if (text.compare(0, cut.size(), cut) != 0 || (cut.size() < text.size() && !cut.empty() && cut.back() != '\n'))
        Fail("the cut is not whole lines from the start");
    for (size_t start = 0; start < cut.size();) {
        size_t end = cut.find('\n', start);
        if (end == std::string::npos)
            end = cut.size();
        if (end - start >= PLAYLIST_LINE_BUFFER)
            Fail("the cut keeps an over-long line");
        start = end + 1;
    }
    CFileList stored;
    if (stored.Parse(cut, std::string()) != (stored.GetCount() > 0))
        Fail("Parse reports otherwise than the list holds");
    CheckEntries(stored);

    CFileList inFolder;
    inFolder.Parse(cut, "sub\\");
    CheckEntries(inFolder);

    FILE *file = std::fopen("list.m3u", "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    CFileList loaded;
    if (loaded.Load("list.m3u") != (loaded.GetCount() > 0))
        Fail("Load reports otherwise than the list holds");
    CheckEntries(loaded);
    return 0;
}
