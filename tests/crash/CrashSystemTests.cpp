// Crashes of the test copy of the player, and the "/SHOWEXCEPTION" copy, watched
// from outside: the log, the exit codes, dialog 199, the registry and the mail
// that reaches our recording MAPI32.DLL.
//
// The player loads MAPI32.DLL by its full path in the system folder. The test
// puts the recording library there, in the test's own Wine prefix only, and
// tells Wine to prefer it to its built-in library for the player alone
// (AppDefaults\Veloran Screensaver.exe\DllOverrides), so the product's own
// loading path is the one under test.

#include "DriverSupport.h"

#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>

namespace {

const char kProductKey[] = "Software\\Merrowgate\\Veloran Screensaver";
const char kScreensaverMutex[] = "Merrowgate Screensaver mutex";
const char kTrigger[] = "Veloran crash test trigger";
const char kOverrideKey[] = "Software\\Wine\\AppDefaults\\Veloran Screensaver.exe\\DllOverrides";
const DWORD kStartTimeout = 120000;
const DWORD kExitTimeout = 60000;
// Process exit codes are unsigned, while E_FAIL is a signed HRESULT, so the value is kept as a
// DWORD for the comparison.
const DWORD kE_FAIL = 0x80004005;

// Two executables are used: this one contains the trigger thread and is crashed, while the other
// is the real player, started directly with the report switch.
std::string CrashPlayerExe() { return driver::ToWindowsPath(VELORAN_CRASH_PLAYER_EXE); }
std::string PlayerExe() { return driver::ToWindowsPath(VELORAN_PLAYER_EXE); }

std::string SystemFile(const char *name) {
    char folder[MAX_PATH] = {};
    GetSystemDirectoryA(folder, MAX_PATH);
    return std::string(folder) + "\\" + name;
}

// The same day, month and year picture the player stores in the registry, so the text can be both
// written as a precondition and compared with what the player wrote.
std::string Today() {
    char today[64] = {};
    GetDateFormatA(LOCALE_USER_DEFAULT, 0, nullptr, "ddMMyy", today, sizeof(today));
    return today;
}

// The processes that run an executable of this name.
int CountProcesses(const char *exeName) {
    int count = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    // Failure gives -1 and not 0, so a test that expects no process cannot pass because the list
    // was unavailable.
    if (snapshot == INVALID_HANDLE_VALUE)
        return -1;
    PROCESSENTRY32 entry;
    // Process32First fails unless the structure's size has been filled in beforehand.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        count += lstrcmpiA(entry.szExeFile, exeName) == 0 ? 1 : 0;
    CloseHandle(snapshot);
    return count;
}

// SetUp swaps in the recording mail library and clears the traces of earlier runs: record, log and
// stored report day. TearDown puts the system back. The tests share the system folder, the
// registry values and the player's log, so two of them must not run at the same time in one
// prefix.
class CrashReport : public testing::Test {
protected:
    void SetUp() override {
        // Checked before anything is changed. A fatal failure here skips the test body.
        ASSERT_FALSE(driver::NamedMutexExists(kScreensaverMutex)) << "a player from an earlier test still runs";
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        m_record = std::string(temp) + "veloran-mapi-system.txt";
        DeleteFileA(m_record.c_str());
        // Child processes inherit the environment as it is when they start, so this must be set
        // before any player is launched.
        SetEnvironmentVariableA("VELORAN_MAPI_RECORD", m_record.c_str());

        m_mapi = SystemFile("mapi32.dll");
        m_backup = m_mapi + ".veloran-test";
        // A backup that already exists comes from a run that was cut short, when mapi32.dll may
        // still be the recording library. Copying again would replace the saved original with it.
        if (!driver::FileExists(m_backup)) {
            ASSERT_TRUE(CopyFileA(m_mapi.c_str(), m_backup.c_str(), TRUE)) << m_mapi;
        }
        ASSERT_TRUE(CopyFileA(driver::ToWindowsPath(VELORAN_FAKE_MAPI).c_str(), m_mapi.c_str(), FALSE));
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, kOverrideKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                                 &key, nullptr));
        // The length is in bytes and includes the terminator: six letters and a zero make 7.
        RegSetValueExA(key, "mapi32", 0, REG_SZ, reinterpret_cast<const BYTE *>("native"), 7);
        RegCloseKey(key);

        // Without a stored day a report is due, so each test starts from that state and writes a
        // day itself if it needs one. Removing the log keeps text of an earlier run from
        // satisfying WaitForLog.
        driver::DeleteRegistryValue(HKEY_LOCAL_MACHINE, kProductKey, "LastErrorReportTime");
        DeleteFileA(driver::PlayerLogPath().c_str());
    }

    void TearDown() override {
        // The processes go first, because one that still has the library loaded could make copying
        // the original back fail.
        m_player.Kill();
        m_report.Kill();
        driver::DeleteRegistryValue(HKEY_CURRENT_USER, kOverrideKey, "mapi32");
        // The backup is deleted only once the original is back in place. If the copy fails it
        // stays, and the next SetUp leaves it alone.
        if (driver::FileExists(m_backup) && CopyFileA(m_backup.c_str(), m_mapi.c_str(), FALSE))
            DeleteFileA(m_backup.c_str());
        driver::DeleteRegistryValue(HKEY_LOCAL_MACHINE, kProductKey, "LastErrorReportTime");
        SetEnvironmentVariableA("VELORAN_MAPI_RECORD", nullptr);
        DeleteFileA(m_record.c_str());
    }

    std::string Log() const { return driver::ReadPlayerLog(); }
    bool WaitForLog(const std::string &text, DWORD timeoutMs) const { return driver::WaitForPlayerLog(text, timeoutMs); }

    // Starts the test copy, lets its frame loop run, pulls the trigger and
    // returns the crashed player's exit code.
    DWORD CrashThePlayer() {
        if (!m_player.Start(CrashPlayerExe(), "", "")) {
            // ASSERT macros cannot be used in a function that returns a value, so the failure is
            // recorded by hand. The returned code differs from the 1 that the callers expect.
            ADD_FAILURE() << "cannot start " << CrashPlayerExe();
            return 0xFFFFFFFF;
        }
        // The trigger thread is created during static initialisation, long before the player is
        // up, so without this wait the crash could come in the middle of startup.
        EXPECT_TRUE(WaitForLog("Register power setting notifications SUCCESSFUL\n", kStartTimeout)) << Log();
        EXPECT_TRUE(driver::SignalNamedEvent(kTrigger));
        DWORD code = 0xFFFFFFFF;
        EXPECT_TRUE(m_player.WaitForExit(kExitTimeout, code)) << "the crashed player still runs";
        return code;
    }

    // The report dialog of another process, and that process opened for waiting.
    HWND WaitForReportDialog(DWORD timeoutMs) {
        // #32770 is the window class Windows gives to dialogs. The process is not known yet, since
        // the crashed player started it, so the search is not limited to one process id.
        HWND dialog = driver::WaitForTopWindow("#32770", timeoutMs);
        if (!dialog)
            return nullptr;
        char title[32] = {};
        GetWindowTextA(dialog, title, sizeof(title));
        EXPECT_STREQ("Error", title);
        DWORD id = 0;
        GetWindowThreadProcessId(dialog, &id);
        EXPECT_NE(GetCurrentProcessId(), id);
        // Attached while the dialog is still open. Once it is answered the process may end, and
        // its id could no longer be opened to get the exit code.
        EXPECT_TRUE(m_report.Attach(id));
        return dialog;
    }

    DWORD WaitForReportExit() {
        DWORD code = 0xFFFFFFFF;
        // The result of the wait is not checked here. If the code is left as it was, the caller's
        // comparison with 1 fails.
        m_report.WaitForExit(kExitTimeout, code);
        return code;
    }

    std::string Record() const { return driver::ReadTextFile(m_record); }

    // The process a test starts itself, either the crash copy or the real player with the report
    // switch. m_report is the one found through its dialog.
    driver::Process m_player;
    driver::Process m_report;
    std::string m_record;
    std::string m_mapi;
    std::string m_backup;
};

const char kPrefix[] = "\\d\\d:\\d\\d:\\d\\d:\\d{4} - ";

// Capture group 1 is the exception address and group 4 the EIP value. Groups 2 and 3 are the
// repeated stack line and stack word, so adding a group before EIP shifts the number that the
// first test uses. At least one stack line is required.
std::regex CrashBlockAtTheEnd() {
    const std::string p = kPrefix;
    const std::string hex = "0x[0-9a-f]+";
    return std::regex(p + "Exception Address: <(" + hex + ")>\n" + p + "Stack:\n(" + p + "(0x[0-9a-f]{8} ){1,10}\n){1,40}" +
                      p + "\n" + p + "Registers: \n" + p + "EAX: " + hex + "\tEBX: " + hex + "\tECX: " + hex +
                      "\tEDX: " + hex + "\n" + p + "EDI: " + hex + "\tESI: " + hex + "\tEBP: " + hex + "\tEIP: (" +
                      hex + ")\tESP: " + hex + "\n" + p + "SegCS: " + hex + "\tSegDS: " + hex + "\tFlags: " + hex +
                      "\n$");
}

TEST_F(CrashReport, CrashLogsTheBlockAndTheReportMailsTheLog) {
    EXPECT_EQ(1u, CrashThePlayer());
    // Read once the player has ended but before the report is answered, so the mailed text can be
    // compared with it. It has to be a named string because the match keeps iterators into it.
    const std::string log = Log();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(log, match, CrashBlockAtTheEnd())) << log;
    EXPECT_EQ(match[1].str(), match[4].str()) << "the address is where the instruction pointer stood";

    HWND dialog = WaitForReportDialog(kStartTimeout);
    ASSERT_NE(nullptr, dialog) << "no report dialog";
    std::string stored;
    // The day is expected in the registry while the dialog is still open, so it is stored whatever
    // the user then answers.
    EXPECT_TRUE(driver::ReadRegistryText(HKEY_LOCAL_MACHINE, kProductKey, "LastErrorReportTime", stored));
    EXPECT_EQ(Today(), stored);

    // Posted, not sent, so the test does not wait inside a dialog of another process that is
    // closing.
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(202, BN_CLICKED), 0);
    EXPECT_EQ(1u, WaitForReportExit());

    const std::string record = Record();
    EXPECT_NE(std::string::npos, record.find("flags 1\n")) << record;
    EXPECT_NE(std::string::npos, record.find("subject Error report\n")) << record;
    // The number after "recipient" is the MAPI recipient class, 1 for a main recipient. The
    // address travels in the name field and the address field stays null.
    EXPECT_NE(std::string::npos, record.find("recipients 1\nrecipient 1 support@merrowgate.com|(null)\n")) << record;
    const size_t note = record.find("note ");
    ASSERT_NE(std::string::npos, note) << record;
    // The note line carries only a length. The body follows it, newlines included, up to the end
    // of the record.
    const std::string body = record.substr(record.find('\n', note) + 1);
    EXPECT_EQ(log, body);
}

TEST_F(CrashReport, ASecondCrashTheSameDayEndsWithoutAReport) {
    ASSERT_TRUE(driver::WriteRegistryText(HKEY_LOCAL_MACHINE, kProductKey, "LastErrorReportTime", Today()));
    EXPECT_EQ(1u, CrashThePlayer());
    EXPECT_TRUE(std::regex_search(Log(), CrashBlockAtTheEnd())) << Log();
    // The absence of a dialog can only be shown by waiting: five seconds must pass without one.
    EXPECT_EQ(nullptr, driver::WaitForTopWindow("#32770", 5000));
    EXPECT_EQ(0, CountProcesses("Veloran Screensaver.exe"));
    EXPECT_FALSE(driver::FileExists(m_record));
}

TEST_F(CrashReport, AReportOfAnotherDayDoesNotSilenceTheCrash) {
    // Stands for 1 January 2000, in the stored day's own format, so only the value differs from
    // today.
    ASSERT_TRUE(driver::WriteRegistryText(HKEY_LOCAL_MACHINE, kProductKey, "LastErrorReportTime", "010100"));
    EXPECT_EQ(1u, CrashThePlayer());
    HWND dialog = WaitForReportDialog(kStartTimeout);
    ASSERT_NE(nullptr, dialog);
    // Declining also ends with code 1, so the exit code does not tell whether a mail was sent.
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(200, BN_CLICKED), 0);
    EXPECT_EQ(1u, WaitForReportExit());
}

struct DeclineCase {
    const char *name;
    UINT message;
    WPARAM wParam;
};

void PrintTo(const DeclineCase &c, std::ostream *os) { *os << c.name; }

// CrashReport already derives from testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class CrashReportDeclined : public CrashReport, public testing::WithParamInterface<DeclineCase> {};

TEST_P(CrashReportDeclined, EndsWithoutMail) {
    const DeclineCase c = GetParam();
    // The report copy of the real player shows the log it finds.
    std::ofstream(driver::PlayerLogPath(), std::ios::binary) << "12:00:00:0000 - a log line\n";
    // The temporary stream above closes at the end of its statement, so the whole log is on disk
    // before the player starts.
    ASSERT_TRUE(m_player.Start(PlayerExe(), "/SHOWEXCEPTION", ""));
    HWND dialog = driver::WaitForTopWindow("#32770", kStartTimeout, m_player.Id());
    ASSERT_NE(nullptr, dialog);
    // Escape does not end the report.
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    // The posted command is handled at some later moment, so the player gets half a second in
    // which it could end before the check.
    Sleep(500);
    EXPECT_TRUE(m_player.IsRunning());
    PostMessageA(dialog, c.message, c.wParam, 0);
    DWORD code = 0xFFFFFFFF;
    EXPECT_TRUE(m_player.WaitForExit(kExitTimeout, code));
    EXPECT_EQ(1u, code);
    EXPECT_FALSE(driver::FileExists(m_record));
}

INSTANTIATE_TEST_SUITE_P(Answers, CrashReportDeclined,
                         testing::Values(DeclineCase{"DontSend", WM_COMMAND, MAKEWPARAM(200, BN_CLICKED)},
                                         DeclineCase{"CloseBox", WM_CLOSE, 0}),
                         [](const testing::TestParamInfo<DeclineCase> &info) { return info.param.name; });

TEST_F(CrashReport, ShowExceptionMailsTheLogFileAsItIs) {
    // Long lines are read in pieces and joined again.
    std::string text = "12:00:00:0000 - first line\n" + std::string(2500, 'L') + "\n\n12:00:01:0000 - last\n";
    // Binary mode keeps each newline as one byte, so the file is exactly as long as the string.
    std::ofstream(driver::PlayerLogPath(), std::ios::binary) << text;
    ASSERT_TRUE(m_player.Start(PlayerExe(), "/SHOWEXCEPTION", ""));
    HWND dialog = driver::WaitForTopWindow("#32770", kStartTimeout, m_player.Id());
    ASSERT_NE(nullptr, dialog);
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(202, BN_CLICKED), 0);
    DWORD code = 0xFFFFFFFF;
    EXPECT_TRUE(m_player.WaitForExit(kExitTimeout, code));
    EXPECT_EQ(1u, code);
    const std::string record = Record();
    const size_t note = record.find("note ");
    ASSERT_NE(std::string::npos, note) << record;
    // The recorded length is that of the whole log: 27 + 2500 + 2 + 21 = 2550 characters, so the
    // line must read "note 2550". A piece lost or a newline added at a join would change it.
    EXPECT_EQ("note " + std::to_string(text.size()), record.substr(note, record.find('\n', note) - note));
    EXPECT_EQ(text, record.substr(record.find('\n', note) + 1));
}

TEST_F(CrashReport, ShowExceptionWithoutALogEndsWithEFail) {
    ASSERT_FALSE(driver::FileExists(driver::PlayerLogPath()));
    ASSERT_TRUE(m_player.Start(PlayerExe(), "/SHOWEXCEPTION", ""));
    // Starts at 0 so that a code never filled in cannot pass for the expected failure.
    DWORD code = 0;
    EXPECT_TRUE(m_player.WaitForExit(kExitTimeout, code));
    EXPECT_EQ(kE_FAIL, code);
    EXPECT_EQ(nullptr, driver::FindTopWindow("#32770", "Error"));
    std::string stored;
    // A report that could not be shown does not use up the day, so the next crash may still
    // report.
    EXPECT_FALSE(driver::ReadRegistryText(HKEY_LOCAL_MACHINE, kProductKey, "LastErrorReportTime", stored));
}

} // namespace
