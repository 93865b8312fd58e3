#include "saver/PlaylistDlg.h"

#include "foundation/Language.h"
#include "foundation/SettingsValues.h"

#include "SaverTestSupport.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The playlist dialog with the open-file dialog replaced by a prepared choice.
class CTestPlaylistDlg : public CPlaylistDlg {
public:
    CTestPlaylistDlg() : CPlaylistDlg(SETTINGS_TITLE) {}

    std::vector<char> chosen;   // the open-file dialog's buffer
    size_t fileOffset = 0;
    bool cancel = false;
    int writeFailures = 0;

protected:
    bool ChooseFiles(std::vector<char> &buffer, size_t &offset) override {
        if (cancel) {
            return false;
        }
        buffer = chosen;
        offset = fileOffset;
        return true;
    }
    void ReportWriteFailure() override { writeFailures++; }
};

std::vector<char> SingleChoice(const std::string &path) {
    std::vector<char> buffer(path.begin(), path.end());
    buffer.resize(65535, '\0');
    return buffer;
}

std::vector<char> MultiChoice(const std::string &folder, const std::vector<std::string> &names) {
    std::vector<char> buffer(folder.begin(), folder.end());
    buffer.push_back('\0');
    for (const std::string &name : names) {
        buffer.insert(buffer.end(), name.begin(), name.end());
        buffer.push_back('\0');
    }
    buffer.resize(65535, '\0');
    return buffer;
}

class PlaylistDlgTest : public ::testing::Test {
protected:
    ~PlaylistDlgTest() override {
        if (dialog.m_hWnd != nullptr) {
            DestroyWindow(dialog.m_hWnd);
        }
        DropQuitMessages();
    }

    std::string Track(const std::string &name) {
        const std::string path = music.File(name);
        WriteFile(path, "music");
        return path;
    }
    void Open() { ASSERT_NE(nullptr, dialog.Create(nullptr)); }
    HWND List() const { return GetDlgItem(dialog.m_hWnd, IDC_PLAYLIST); }
    std::vector<std::string> Items() const {
        std::vector<std::string> items;
        const int count = static_cast<int>(SendMessageA(List(), LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < count; i++) {
            char text[1024] = {};
            LVITEMA item = {};
            item.iSubItem = 0;
            item.pszText = text;
            item.cchTextMax = sizeof(text);
            SendMessageA(List(), LVM_GETITEMTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
            items.push_back(text);
        }
        return items;
    }
    std::vector<std::string> Entries() const {
        std::vector<std::string> entries;
        for (size_t i = 0; i < dialog.GetEntries().GetCount(); i++) {
            entries.push_back(dialog.GetEntries().GetAt(i));
        }
        return entries;
    }
    void Click(int id) { SendMessageA(GetDlgItem(dialog.m_hWnd, id), BM_CLICK, 0, 0); }
    void SelectItems(const std::vector<int> &indexes) {
        for (int index : indexes) {
            LVITEMA item = {};
            item.stateMask = LVIS_SELECTED;
            item.state = LVIS_SELECTED;
            SendMessageA(List(), LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
        }
    }
    std::string StoredPlayList() { return ReadString(HKEY_LOCAL_MACHINE, PRODUCT_KEY, "PlayList"); }

    CCleanRegistry registry;
    CTempFolder music;
    CTestPlaylistDlg dialog;
};

TEST_F(PlaylistDlgTest, ShowsTheStoredFilesThatStillExist) {
    const std::string a = Track("a.mp3");
    const std::string b = Track("b.ogg");
    WriteString(HKEY_LOCAL_MACHINE, PRODUCT_KEY, "PlayList",
                a + "\n# a comment\n" + music.File("deleted.mp3") + "\n\n" + b + "\n");
    Open();
    EXPECT_EQ((std::vector<std::string>{ a, b }), Items());
    EXPECT_EQ(Items(), Entries());
    Click(IDOK);
    EXPECT_EQ(nullptr, dialog.m_hWnd);
    EXPECT_EQ(a + "\n" + b + "\n", StoredPlayList());
}

TEST_F(PlaylistDlgTest, HasOneWideColumnAndTranslatedButtons) {
    Open();
    LVCOLUMNA column = {};
    char text[256] = {};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = text;
    column.cchTextMax = sizeof(text);
    ASSERT_TRUE(SendMessageA(List(), LVM_GETCOLUMNA, 0, reinterpret_cast<LPARAM>(&column)));
    EXPECT_EQ("FileName" + std::string(98, ' '), std::string(text));
    const int width = static_cast<int>(
        SendMessageA(List(), LVM_GETSTRINGWIDTHA, 0, reinterpret_cast<LPARAM>(text)));
    EXPECT_EQ(width + 15, column.cx);
    EXPECT_EQ("Add...", GetText(GetDlgItem(dialog.m_hWnd, IDC_PLAYLIST_ADD)));
}

TEST_F(PlaylistDlgTest, AddsTheChosenFilesInOrder) {
    const std::string a = Track("a.mp3");
    const std::string b = Track("b.wma");
    const std::string c = Track("c.flac");
    Open();
    dialog.chosen = MultiChoice(music.GetPath(), { "c.flac", "a.mp3", "b.wma" });
    dialog.fileOffset = music.GetPath().size() + 1;
    Click(IDC_PLAYLIST_ADD);
    EXPECT_EQ((std::vector<std::string>{ c, a, b }), Items());
    dialog.chosen = SingleChoice(a);
    dialog.fileOffset = music.GetPath().size() + 1;   // the name part of a single path
    Click(IDC_PLAYLIST_ADD);
    EXPECT_EQ((std::vector<std::string>{ c, a, b, a }), Items());   // no duplicate test
    EXPECT_EQ(Items(), Entries());
    Click(IDOK);
    EXPECT_EQ(c + "\n" + a + "\n" + b + "\n" + a + "\n", StoredPlayList());
}

TEST_F(PlaylistDlgTest, ACancelledChoiceAddsNothing) {
    Open();
    dialog.cancel = true;
    Click(IDC_PLAYLIST_ADD);
    EXPECT_TRUE(Items().empty());
}

TEST_F(PlaylistDlgTest, M3uListsAddTheirEntriesOtherListsThemselves) {
    const std::string a = Track("a.mp3");
    const std::string b = Track("b.ogg");
    CreateDirectoryA(music.File("sub").c_str(), nullptr);
    const std::string inSub = music.File("sub\\c.wav");
    WriteFile(inSub, "music");
    const std::string list = music.File("list.m3u");
    WriteFile(list, "#EXTM3U\n" + a + "\nb.ogg\nsub\\c.wav\nmissing.mp3\n");
    const std::string upper = music.File("upper.M3U");
    WriteFile(upper, a + "\n");
    const std::string pls = music.File("list.pls");
    WriteFile(pls, "[playlist]\nFile1=" + a + "\n");
    Open();
    dialog.AddFile(list);
    EXPECT_EQ((std::vector<std::string>{ a, b, inSub }), Items());
    dialog.AddFile(upper);
    dialog.AddFile(pls);
    EXPECT_EQ((std::vector<std::string>{ a, b, inSub, upper, pls }), Items());
    EXPECT_EQ(Items(), Entries());
    dialog.AddFile(music.File("unreadable.m3u"));
    EXPECT_EQ(5u, Items().size());
}

TEST_F(PlaylistDlgTest, RemoveTakesEverySelectedItemAdjacentOnesToo) {
    std::vector<std::string> tracks;
    std::string stored;
    for (const char *name : { "1.mp3", "2.mp3", "3.mp3", "4.mp3", "5.mp3" }) {
        tracks.push_back(Track(name));
        stored += tracks.back() + "\n";
    }
    WriteString(HKEY_LOCAL_MACHINE, PRODUCT_KEY, "PlayList", stored);
    Open();
    Click(IDC_PLAYLIST_REMOVE);   // nothing selected
    EXPECT_EQ(5u, Items().size());
    SelectItems({ 1, 2, 4 });
    Click(IDC_PLAYLIST_REMOVE);
    EXPECT_EQ((std::vector<std::string>{ tracks[0], tracks[3] }), Items());
    EXPECT_EQ(Items(), Entries());
    EXPECT_EQ(stored, StoredPlayList());   // nothing written before OK
    Click(IDOK);
    EXPECT_EQ(tracks[0] + "\n" + tracks[3] + "\n", StoredPlayList());
}

TEST_F(PlaylistDlgTest, CancelAndCloseKeepTheStoredList) {
    const std::string a = Track("a.mp3");
    WriteString(HKEY_LOCAL_MACHINE, PRODUCT_KEY, "PlayList", a + "\n");
    for (int way = 0; way < 2; way++) {
        Open();
        SelectItems({ 0 });
        Click(IDC_PLAYLIST_REMOVE);
        dialog.AddFile(Track("b.mp3"));
        if (way == 0) {
            Click(IDCANCEL);
        } else {
            SendMessageA(dialog.m_hWnd, WM_CLOSE, 0, 0);
        }
        EXPECT_EQ(nullptr, dialog.m_hWnd);
        EXPECT_EQ(a + "\n", StoredPlayList());
    }
}

TEST_F(PlaylistDlgTest, OkWithAnEmptyListStoresAnEmptyText) {
    Open();
    Click(IDOK);
    EXPECT_EQ("", StoredPlayList());
    EXPECT_EQ(0, dialog.writeFailures);
}

TEST_F(PlaylistDlgTest, AFailedWriteIsReported) {
    {
        CDeniedKey denied(HKEY_LOCAL_MACHINE, PRODUCT_KEY);
        Open();
        dialog.AddFile(Track("a.mp3"));
        Click(IDOK);
        EXPECT_EQ(1, dialog.writeFailures);
        EXPECT_EQ(nullptr, dialog.m_hWnd);
    }
    EXPECT_EQ("<missing>", StoredPlayList());
}

TEST(PlaylistChoice, SplitsTheOpenFileDialogsBuffer) {
    struct splitCase_t {
        std::vector<char> buffer;
        size_t offset;
        std::vector<std::string> expected;
    };
    const splitCase_t cases[] = {
        { SingleChoice("C:\\Music\\a.mp3"), 9, { "C:\\Music\\a.mp3" } },
        { SingleChoice("C:\\a.mp3"), 0, { "C:\\a.mp3" } },
        { MultiChoice("C:\\Music", { "a.mp3", "b.mp3" }), 9, { "C:\\Music\\a.mp3", "C:\\Music\\b.mp3" } },
        { MultiChoice("C:\\", { "a.mp3", "b.mp3", "c.mp3" }), 4,
          { "C:\\a.mp3", "C:\\b.mp3", "C:\\c.mp3" } },
    };
    for (const splitCase_t &c : cases) {
        EXPECT_EQ(c.expected, SplitChosenFiles(c.buffer.data(), c.buffer.size(), c.offset));
    }
}

TEST(PlaylistChoice, FilterHasTenPairsAndTranslatesTwoLabels) {
    CLanguage &language = GetLanguage();
    language.SelectLanguage("de");
    language.SelectTextBlock("Screensaver Settings Dialog");
    const std::string filter = BuildPlaylistFilter(language);
    const std::string germanLabel = language.Translate("All supported files");
    language.SelectLanguage("en");
    ASSERT_NE("All supported files", germanLabel);
    ASSERT_GE(filter.size(), 2u);
    EXPECT_EQ('\0', filter[filter.size() - 1]);
    EXPECT_EQ('\0', filter[filter.size() - 2]);
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < filter.size() - 1) {
        const size_t end = filter.find('\0', start);
        parts.push_back(filter.substr(start, end - start));
        start = end + 1;
    }
    ASSERT_EQ(20u, parts.size());
    EXPECT_EQ(germanLabel + " (*.m3u,*.pls;*.mp3;*.wma;*.aac;*.ogg;*.m4a;*.flac;*.wav;*.mid)", parts[0]);
    EXPECT_EQ("*.m3u;*.pls;*.mp3;*.wma;*.aac;*.ogg;*.m4a;*.flac;*.wav;*.mid", parts[1]);
    EXPECT_EQ("*.m3u;*.pls", parts[3]);
    EXPECT_EQ("MP3 (*.mp3)", parts[4]);
    EXPECT_EQ("MIDI File (*.mid)", parts[18]);
    EXPECT_EQ("*.mid", parts[19]);
}

} // namespace
