// Finding the window behind the desktop icons, against the fake shell's window
// tree in this process, and the watch on the desktop wallpaper setting.

#include "FakeDesktopShell.h"
#include "ScratchRegistryKey.h"
#include "player/DesktopAttachment.h"

#include <gtest/gtest.h>

namespace {

const DWORD kShortSearchMs = 300;

std::string ClassOf(HWND window) {
    char name[64] = {};
    GetClassNameA(window, name, sizeof(name));
    return name;
}

struct BuildCase {
    unsigned long build;
    bool newShell;
};

class NewShellBuilds : public testing::TestWithParam<BuildCase> {};

TEST_P(NewShellBuilds, StartAtBuild26100) {
    EXPECT_EQ(GetParam().newShell, IsNewShellBuild(GetParam().build)) << GetParam().build;
}

INSTANTIATE_TEST_SUITE_P(Builds, NewShellBuilds,
                         testing::Values(BuildCase{0, false}, BuildCase{7601, false}, BuildCase{19045, false},
                                         BuildCase{22631, false}, BuildCase{26099, false}, BuildCase{26100, true},
                                         BuildCase{26200, true}));

TEST(DesktopAttachment, ReportedBuildIsTheSystemsOwn) {
    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = sizeof(info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ASSERT_TRUE(GetVersionExA(&info));
#pragma GCC diagnostic pop
    EXPECT_EQ(info.dwBuildNumber, ReadWindowsBuild());
    EXPECT_EQ(info.dwMajorVersion > 6 || (info.dwMajorVersion == 6 && info.dwMinorVersion >= 2),
              IsWindows8OrGreater());
}

TEST(DesktopAttachment, WithoutAShellThereIsNoParent) {
    ASSERT_EQ(nullptr, FindProgman()) << "a shell window exists already";
    const DesktopAttachment attachment = AttachToDesktopWindows(19045, true, kShortSearchMs);
    EXPECT_EQ(nullptr, attachment.parent);
    EXPECT_FALSE(attachment.newShell);
    EXPECT_EQ(nullptr, AttachToDesktopWindows(26100, true, kShortSearchMs).parent);
}

TEST(DesktopAttachment, Windows8AndLaterUseTheWorkerBehindTheIcons) {
    CFakeDesktopShell shell(FAKE_SHELL_CLASSIC, 640, 480);
    const DesktopAttachment attachment = AttachToDesktopWindows(19045, true, 5000);
    ASSERT_NE(nullptr, shell.Worker());
    EXPECT_EQ(shell.Worker(), attachment.parent);
    EXPECT_NE(shell.IconWorker(), attachment.parent);
    EXPECT_FALSE(attachment.newShell);
    EXPECT_EQ(nullptr, attachment.hiddenWorker);
    EXPECT_TRUE(IsWindowVisible(shell.Worker()));
    // The shell was asked twice, with lParam 0 and then 1.
    EXPECT_EQ((std::vector<LPARAM>{0, 1}), shell.SpawnRequests());
}

TEST(DesktopAttachment, OlderShellsHideTheWorkerAndUseProgman) {
    CFakeDesktopShell shell(FAKE_SHELL_CLASSIC, 640, 480);
    const DesktopAttachment attachment = AttachToDesktopWindows(7601, false, 5000);
    EXPECT_EQ(shell.Progman(), attachment.parent);
    EXPECT_EQ(shell.Worker(), attachment.hiddenWorker);
    EXPECT_FALSE(IsWindowVisible(shell.Worker()));
    EXPECT_TRUE(IsWindowVisible(shell.IconWorker()));
}

TEST(DesktopAttachment, NewShellUsesProgmanWithoutSearching) {
    CFakeDesktopShell shell(FAKE_SHELL_NEW, 640, 480);
    const DWORD start = GetTickCount();
    const DesktopAttachment attachment = AttachToDesktopWindows(26100, true, 5000);
    EXPECT_LT(GetTickCount() - start, 1000u);
    EXPECT_TRUE(attachment.newShell);
    EXPECT_EQ(shell.Progman(), attachment.parent);
    EXPECT_EQ(nullptr, attachment.hiddenWorker);
    // The new shell keeps its worker inside Progman: no top-level one exists.
    EXPECT_EQ(nullptr, FindWindowExA(nullptr, nullptr, "WorkerW", nullptr));
    EXPECT_EQ(shell.Progman(), GetParent(shell.Worker()));
}

TEST(DesktopAttachment, ClassicShellLayoutOnANewBuildGivesProgmanAnyway) {
    // The build decides: a 26100 system never searches for a top-level worker.
    CFakeDesktopShell shell(FAKE_SHELL_CLASSIC, 640, 480);
    const DesktopAttachment attachment = AttachToDesktopWindows(26100, true, 5000);
    EXPECT_EQ(shell.Progman(), attachment.parent);
}

TEST(DesktopAttachment, ShellThatNeverMakesAWorkerGivesNoParentAfterTheSearch) {
    // A new-shell tree answers 0x052C without top-level workers: an older system
    // finds no icon view in a "WorkerW" and gives up when the time is over.
    CFakeDesktopShell shell(FAKE_SHELL_NEW, 640, 480);
    const DWORD start = GetTickCount();
    const DesktopAttachment attachment = AttachToDesktopWindows(19045, true, kShortSearchMs);
    EXPECT_GE(GetTickCount() - start, kShortSearchMs);
    EXPECT_EQ(nullptr, attachment.parent);
}

TEST(DesktopAttachment, WorkerSearchFindsTheWorkerAfterTheIconsOne) {
    CFakeDesktopShell shell(FAKE_SHELL_CLASSIC, 640, 480);
    bool foundIconView = true;
    // Before the shell was asked there is no worker at all.
    EXPECT_EQ(nullptr, FindWorkerWindow(50, foundIconView));
    EXPECT_FALSE(foundIconView);
    SendMessageA(shell.Progman(), PROGMAN_SPAWN_WORKER, 13, 1);
    EXPECT_EQ(shell.Worker(), FindWorkerWindow(5000, foundIconView));
    EXPECT_TRUE(foundIconView);
    EXPECT_EQ("WorkerW", ClassOf(shell.Worker()));
}

TEST(DesktopAttachment, NotifyProgmanSendsTheRedrawRequest) {
    CFakeDesktopShell shell(FAKE_SHELL_CLASSIC, 640, 480);
    NotifyProgman();
    NotifyProgman();
    EXPECT_EQ((std::vector<LPARAM>{1, 1}), shell.SpawnRequests());
}

// The watch on one text value, on a key of the test's own.
class TextWatch : public testing::Test {
protected:
    void SetUp() override { m_scratch.CreateKey(""); }
    void Store(const std::string &name, const std::string &text) {
        m_scratch.SetRaw("", name, REG_SZ, text + std::string(1, '\0'));
    }
    // The notification arrives from the registry a moment after the change.
    bool ChangedSoon() {
        for (int i = 0; i < 20; ++i) {
            if (m_watch.HasChanged())
                return true;
            Sleep(20);
        }
        return false;
    }

    ScratchRegistryKey m_scratch;
    CRegistryTextWatch m_watch;
};

TEST_F(TextWatch, ChangedTextCountsOnce) {
    Store("WallPaper", "C:\\a.bmp");
    ASSERT_TRUE(m_watch.Start(m_scratch.Root(), m_scratch.Path(), "WallPaper"));
    EXPECT_EQ("C:\\a.bmp", m_watch.Text());
    EXPECT_FALSE(m_watch.HasChanged());
    Store("WallPaper", "C:\\b.bmp");
    EXPECT_TRUE(ChangedSoon());
    EXPECT_EQ("C:\\b.bmp", m_watch.Text());
    EXPECT_FALSE(ChangedSoon());
    // The watch is armed again: a second change counts again.
    Store("WallPaper", "C:\\c.bmp");
    EXPECT_TRUE(ChangedSoon());
}

TEST_F(TextWatch, SameTextOrAnotherValueDoesNotCount) {
    Store("WallPaper", "C:\\a.bmp");
    ASSERT_TRUE(m_watch.Start(m_scratch.Root(), m_scratch.Path(), "WallPaper"));
    Store("WallPaper", "C:\\a.bmp");
    Store("ScreenSaveTimeOut", "600");
    EXPECT_FALSE(ChangedSoon());
    // Letter case counts: the comparison is exact.
    Store("WallPaper", "C:\\A.bmp");
    EXPECT_TRUE(ChangedSoon());
}

TEST_F(TextWatch, MissingValueReadsAsEmpty) {
    ASSERT_TRUE(m_watch.Start(m_scratch.Root(), m_scratch.Path(), "WallPaper"));
    EXPECT_EQ("", m_watch.Text());
    Store("WallPaper", "C:\\a.bmp");
    EXPECT_TRUE(ChangedSoon());
    RegDeleteKeyValueA(m_scratch.Root(), m_scratch.Path().c_str(), "WallPaper");
    EXPECT_TRUE(ChangedSoon());
    EXPECT_EQ("", m_watch.Text());
}

TEST_F(TextWatch, TheCurrentTextTakenAsReferenceNoLongerCounts) {
    Store("WallPaper", "C:\\a.bmp");
    ASSERT_TRUE(m_watch.Start(m_scratch.Root(), m_scratch.Path(), "WallPaper"));
    Store("WallPaper", "C:\\b.bmp");
    Sleep(200);   // the notice has arrived
    m_watch.TakeCurrentText();
    EXPECT_EQ("C:\\b.bmp", m_watch.Text());
    EXPECT_FALSE(ChangedSoon());
    // Still armed: the next change counts.
    Store("WallPaper", "C:\\c.bmp");
    EXPECT_TRUE(ChangedSoon());
    // And without a pending notice the text is taken all the same.
    m_watch.TakeCurrentText();
    EXPECT_EQ("C:\\c.bmp", m_watch.Text());
    EXPECT_FALSE(ChangedSoon());
}

TEST_F(TextWatch, KeyThatCannotBeOpenedNeverCounts) {
    EXPECT_FALSE(m_watch.Start(m_scratch.Root(), m_scratch.Below("missing"), "WallPaper"));
    EXPECT_FALSE(m_watch.HasChanged());
    m_watch.Stop();
    EXPECT_FALSE(m_watch.HasChanged());
}

} // namespace
