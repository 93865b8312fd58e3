#include <gtest/gtest.h>

#include "foundation/FileList.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<std::string> EntriesOf(const CFileList &list) {
    std::vector<std::string> entries;
    for (size_t i = 0; i < list.GetCount(); ++i)
        entries.push_back(list.GetAt(i));
    return entries;
}

// Makes a folder the current one for its lifetime.
class CurrentFolder {
public:
    explicit CurrentFolder(const std::string &folder) {
        m_saved = GetCurrentDirectoryA(MAX_PATH, m_previous) > 0;
        m_changed = m_saved && SetCurrentDirectoryA(folder.c_str());
    }
    ~CurrentFolder() {
        if (m_saved)
            SetCurrentDirectoryA(m_previous);
    }
    bool IsChanged() const { return m_changed; }

private:
    char m_previous[MAX_PATH];
    bool m_saved;
    bool m_changed;
};

// A scratch folder of real files: "<temp>\<unique>\" with a "music" and a
// "lists" folder below it. Everything made here is removed afterwards.
class FileListFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH];
        ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
        static int counter = 0;
        m_root = std::string(temp) + "veloran-filelist-" + std::to_string(GetCurrentProcessId()) +
                 "-" + std::to_string(++counter) + "\\";
        MakeFolder("");
        MakeFolder("music");
        MakeFolder("music\\sub");
        MakeFolder("lists");
        for (const char *name : {"music\\one.ogg", "music\\two.mp3", "music\\sub\\three.wav",
                                 "top.ogg"})
            Write(name, "x");
    }

    // Fails when a file is still open (a list that was read and not closed).
    void TearDown() override {
        for (auto it = m_files.rbegin(); it != m_files.rend(); ++it)
            EXPECT_TRUE(DeleteFileA(it->c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) << *it;
        for (auto it = m_folders.rbegin(); it != m_folders.rend(); ++it)
            EXPECT_TRUE(RemoveDirectoryA(it->c_str())) << *it;
    }

    std::string Path(const std::string &relative) const { return m_root + relative; }

    void MakeFolder(const std::string &relative) {
        ASSERT_TRUE(CreateDirectoryA(Path(relative).c_str(), nullptr)) << Path(relative);
        m_folders.push_back(Path(relative));
    }

    // Writes the bytes as they are (binary mode).
    void Write(const std::string &relative, const std::string &bytes) {
        FILE *file = std::fopen(Path(relative).c_str(), "wb");
        ASSERT_NE(file, nullptr) << Path(relative);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
        m_files.push_back(Path(relative));
    }

    std::string Read(const std::string &relative) const {
        std::string bytes;
        FILE *file = std::fopen(Path(relative).c_str(), "rb");
        if (!file)
            return bytes;
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
            bytes.append(buffer, n);
        std::fclose(file);
        return bytes;
    }

    std::string m_root;
    std::vector<std::string> m_files;
    std::vector<std::string> m_folders;
};

TEST_F(FileListFolder, RelativeEntriesResolveAgainstTheListsFolder) {
    Write("music\\list.m3u", "one.ogg\nsub\\three.wav\nmissing.ogg\ntwo.mp3\n");
    CFileList list;
    EXPECT_TRUE(list.Load(Path("music\\list.m3u")));
    EXPECT_EQ(EntriesOf(list), (std::vector<std::string>{
        Path("music\\one.ogg"), Path("music\\sub\\three.wav"), Path("music\\two.mp3")}));
}

TEST_F(FileListFolder, AbsoluteEntryIsKeptAsItIs) {
    Write("lists\\list.m3u", Path("music\\one.ogg") + "\n" + Path("music\\nothing.ogg") + "\n");
    CFileList list;
    EXPECT_TRUE(list.Load(Path("lists\\list.m3u")));
    EXPECT_EQ(EntriesOf(list), (std::vector<std::string>{Path("music\\one.ogg")}));
}

TEST_F(FileListFolder, EntryNotBesideTheListIsTriedAsItStands) {
    // Relative to the current folder when not found beside the list.
    CurrentFolder current(Path(""));
    ASSERT_TRUE(current.IsChanged());
    Write("lists\\list.m3u", "top.ogg\nmusic\\one.ogg\n");
    CFileList list;
    EXPECT_TRUE(list.Load(Path("lists\\list.m3u")));
    EXPECT_EQ(EntriesOf(list), (std::vector<std::string>{"top.ogg", "music\\one.ogg"}));
}

TEST_F(FileListFolder, ListNamedWithoutBackslashResolvesAgainstTheCurrentFolder) {
    CurrentFolder current(Path("music"));
    ASSERT_TRUE(current.IsChanged());
    Write("music\\list.m3u", "one.ogg\n");
    CFileList list;
    EXPECT_TRUE(list.Load("list.m3u"));
    EXPECT_EQ(EntriesOf(list), (std::vector<std::string>{"one.ogg"}));
}

TEST_F(FileListFolder, ForwardSlashesDoNotMarkTheFolder) {
    // The folder of "<root>music/list.m3u" is "<root>", so entries resolve there.
    Write("music\\list.m3u", "top.ogg\none.ogg\n");
    CFileList list;
    EXPECT_TRUE(list.Load(Path("music/list.m3u")));
    EXPECT_EQ(EntriesOf(list), (std::vector<std::string>{Path("top.ogg")}));
}

TEST_F(FileListFolder, CommentsAndEmptyLinesYieldNothing) {
    Write("music\\list.m3u",
          "#EXTM3U\n\n#EXTINF:123,One\none.ogg\n\n\n#two.mp3\n# sub\\three.wav\n\ntwo.mp3");
    CFileList list;
    EXPECT_TRUE(list.Load(Path("music\\list.m3u")));
    EXPECT_EQ(EntriesOf(list),
              (std::vector<std::string>{Path("music\\one.ogg"), Path("music\\two.mp3")}));
}

struct LineEndCase {
    const char *name;
    const char *lineEnd;
};

void PrintTo(const LineEndCase &c, std::ostream *os) { *os << c.name; }

class FileListLineEnds : public FileListFolder, public ::testing::WithParamInterface<LineEndCase> {};

TEST_P(FileListLineEnds, LoadTheSameEntries) {
    const std::string end = GetParam().lineEnd;
    Write("music\\list.m3u", "#EXTM3U" + end + "one.ogg" + end + end + "sub\\three.wav" + end +
                                 "two.mp3");
    CFileList list;
    EXPECT_TRUE(list.Load(Path("music\\list.m3u")));
    EXPECT_EQ(EntriesOf(list), (std::vector<std::string>{
        Path("music\\one.ogg"), Path("music\\sub\\three.wav"), Path("music\\two.mp3")}));
}

INSTANTIATE_TEST_SUITE_P(Table, FileListLineEnds, ::testing::Values(
    LineEndCase{"LineFeed", "\n"}, LineEndCase{"CarriageReturnLineFeed", "\r\n"}),
    [](const ::testing::TestParamInfo<LineEndCase> &info) { return std::string(info.param.name); });

TEST_F(FileListFolder, ParsedTextKeepsCarriageReturns) {
    CFileList list;
    EXPECT_FALSE(list.Parse("one.ogg\r\ntwo.mp3\r\n", Path("music\\")));
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_TRUE(list.Parse("one.ogg\r\ntwo.mp3", Path("music\\")));
    EXPECT_EQ(EntriesOf(list), (std::vector<std::string>{Path("music\\two.mp3")}));
}

TEST_F(FileListFolder, ParseAppendsAndRunsOfLineFeedsSeparateOnce) {
    CFileList list;
    list.Add("kept");
    EXPECT_TRUE(list.Parse("\n\n\none.ogg\n\n\n\ntwo.mp3\n\n", Path("music\\")));
    EXPECT_EQ(EntriesOf(list), (std::vector<std::string>{"kept", Path("music\\one.ogg"),
                                                         Path("music\\two.mp3")}));
}

TEST_F(FileListFolder, ParseWithEmptyFolderTakesEntriesAsTheyStand) {
    CFileList list;
    EXPECT_TRUE(list.Parse(Path("top.ogg") + "\n" + Path("gone.ogg") + "\n", ""));
    EXPECT_EQ(EntriesOf(list), (std::vector<std::string>{Path("top.ogg")}));
}

TEST_F(FileListFolder, LoadingTwiceGivesEveryEntryTwice) {
    Write("music\\list.m3u", "one.ogg\ntwo.mp3\n");
    CFileList list;
    EXPECT_TRUE(list.Load(Path("music\\list.m3u")));
    EXPECT_TRUE(list.Load(Path("music\\list.m3u")));
    EXPECT_EQ(EntriesOf(list), (std::vector<std::string>{
        Path("music\\one.ogg"), Path("music\\two.mp3"), Path("music\\one.ogg"),
        Path("music\\two.mp3")}));
}

TEST_F(FileListFolder, MissingListReportsWhetherTheListHoldsEntries) {
    CFileList list;
    EXPECT_FALSE(list.Load(Path("lists\\missing.m3u")));
    EXPECT_EQ(list.GetCount(), 0u);
    list.Add("earlier");
    EXPECT_TRUE(list.Load(Path("lists\\missing.m3u")));
    EXPECT_EQ(EntriesOf(list), (std::vector<std::string>{"earlier"}));
}

TEST_F(FileListFolder, ListOfOnlyMissingFilesIsEmpty) {
    Write("music\\list.m3u", "gone.ogg\n#one.ogg\n");
    CFileList list;
    EXPECT_FALSE(list.Load(Path("music\\list.m3u")));
    EXPECT_EQ(list.GetCount(), 0u);
}

struct LongLineCase {
    size_t length;
    bool readsOn;   // whether the entry after the long line is read
};

void PrintTo(const LongLineCase &c, std::ostream *os) { *os << c.length << " characters"; }

class FileListLongLine : public FileListFolder, public ::testing::WithParamInterface<LongLineCase> {};

TEST_P(FileListLongLine, LongerThanTheLimitEndsTheReading) {
    const std::string comment = "#" + std::string(GetParam().length - 1, 'x');
    Write("music\\list.m3u", "one.ogg\n" + comment + "\ntwo.mp3\n");
    CFileList list;
    EXPECT_TRUE(list.Load(Path("music\\list.m3u")));
    std::vector<std::string> expected{Path("music\\one.ogg")};
    if (GetParam().readsOn)
        expected.push_back(Path("music\\two.mp3"));
    EXPECT_EQ(EntriesOf(list), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, FileListLongLine, ::testing::Values(
    LongLineCase{FILE_LIST_MAX_LINE - 1, true}, LongLineCase{FILE_LIST_MAX_LINE, true},
    LongLineCase{FILE_LIST_MAX_LINE + 1, false}, LongLineCase{5000, false}));

TEST_F(FileListFolder, SaveWritesEachEntryWithALineFeed) {
    Write("lists\\saved.m3u", std::string(500, 'z'));
    CFileList list;
    list.Add(Path("music\\one.ogg"));
    list.Add("relative\\entry.mp3");
    list.Save(Path("lists\\saved.m3u"));
    EXPECT_EQ(Read("lists\\saved.m3u"), Path("music\\one.ogg") + "\nrelative\\entry.mp3\n");

    CFileList loaded;
    EXPECT_TRUE(loaded.Load(Path("lists\\saved.m3u")));
    EXPECT_EQ(EntriesOf(loaded), (std::vector<std::string>{Path("music\\one.ogg")}));
}

TEST_F(FileListFolder, SaveOfAnEmptyListTruncates) {
    Write("lists\\saved.m3u", "old\n");
    CFileList().Save(Path("lists\\saved.m3u"));
    EXPECT_EQ(Read("lists\\saved.m3u"), "");
}

TEST_F(FileListFolder, SaveIntoAMissingFolderWritesNothing) {
    CFileList list;
    list.Add("x");
    list.Save(Path("no such folder\\saved.m3u"));
    EXPECT_FALSE(FileExists(Path("no such folder\\saved.m3u").c_str()));
    EXPECT_FALSE(FileExists(Path("no such folder").c_str()));
}

TEST_F(FileListFolder, FileExistsForFilesAndFolders) {
    EXPECT_TRUE(FileExists(Path("top.ogg").c_str()));
    EXPECT_TRUE(FileExists(Path("music").c_str()));
    EXPECT_FALSE(FileExists(Path("nothing.ogg").c_str()));
    EXPECT_FALSE(FileExists(""));
}

TEST(FileList, JoinAppendsEveryEntryWithALineFeed) {
    CFileList list;
    std::string out = "before\n";
    list.Join(out);
    EXPECT_EQ(out, "before\n");
    list.Add("A");
    list.Add("B");
    out.clear();
    list.Join(out);
    EXPECT_EQ(out, "A\nB\n");
    list.Join(out);
    EXPECT_EQ(out, "A\nB\nA\nB\n");
}

TEST(FileList, AddRemoveAndGet) {
    CFileList list;
    for (const char *entry : {"a", "b", "c", "d", "b"})
        list.Add(entry);   // unchecked and duplicates allowed
    list.RemoveAt(1);
    EXPECT_EQ(EntriesOf(list), (std::vector<std::string>{"a", "c", "d", "b"}));
    list.RemoveAt(3);
    list.RemoveAt(0);
    EXPECT_EQ(EntriesOf(list), (std::vector<std::string>{"c", "d"}));
}

TEST(FileList, IndexPastTheEndChangesAndGivesNothing) {
    CFileList list;
    list.Add("a");
    list.RemoveAt(1);
    list.RemoveAt(size_t(-1));
    EXPECT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetAt(1), "");
    EXPECT_EQ(list.GetAt(0), "a");
}

} // namespace
