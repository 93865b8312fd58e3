// Dialog 199 from the player's own resources, and the mail through our fake
// MAPI32.DLL, loaded by its full path.

#include "player/ErrorReport.h"

#include "DriverSupport.h"
#include "player/PlayerText.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <vector>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Timed with the steady clock: Wine's GetTickCount is a copy the wineserver
// refreshes, which jumps on a busy machine. The wait is long because an actor
// that gives up leaves the modal dialog running until the test's time-out.
HWND WaitForOwnDialog(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        // Limited to this process, because tests running beside this one may have the same dialog
        // open.
        HWND window = driver::FindTopWindow("#32770", "Error", GetCurrentProcessId());
        // A dialog window exists before it is shown. Waiting until it is visible lets its
        // initialisation finish, so its texts and position can be read.
        if (window && IsWindowVisible(window))
            return window;
        Sleep(20);
    }
    return nullptr;
}

// Runs dialog 199 while `act` works on it from another thread; returns the
// dialog's result.
INT_PTR RunDialogWith(const std::function<void(HWND)> &act) {
    // The dialog is modal and blocks this thread until it ends, so the actor has to be running
    // first. Whatever `act` does, it must finish by ending the dialog, or this function does not
    // return.
    std::thread actor([&] {
        HWND dialog = WaitForOwnDialog(std::chrono::seconds(120));
        // If no dialog appeared, `act` is not called and the caller's variables keep their
        // starting values, which then fail its checks.
        if (dialog)
            act(dialog);
    });
    const INT_PTR result = RunErrorReportDialog();
    // The actor uses variables of the caller by reference. Joining keeps them alive for it and
    // makes what it wrote visible to the checks that follow.
    actor.join();
    return result;
}

// Reads through a window message, so it works from the actor thread while the dialog's own thread
// runs the message loop. A control that does not exist gives an empty text.
std::string ControlText(HWND dialog, int id) {
    char text[512] = {};
    GetDlgItemTextA(dialog, id, text, sizeof(text));
    return text;
}

// One way to answer the dialog: the message posted to it and the result it must return.
struct DialogCase {
    const char *name;
    UINT message;
    WPARAM wParam;
    INT_PTR expected;
};

void PrintTo(const DialogCase &c, std::ostream *os) { *os << c.name; }

class ErrorReportDialogEnd : public testing::TestWithParam<DialogCase> {};

TEST_P(ErrorReportDialogEnd, EndsWithTheChosenAnswer) {
    const DialogCase c = GetParam();
    const INT_PTR result = RunDialogWith([&](HWND dialog) { PostMessageA(dialog, c.message, c.wParam, 0); });
    EXPECT_EQ(c.expected, result);
}

// The close box counts as declining: it returns 200, the same as the button that does not send.
INSTANTIATE_TEST_SUITE_P(Answers, ErrorReportDialogEnd,
                         testing::Values(DialogCase{"DontSend", WM_COMMAND, MAKEWPARAM(200, BN_CLICKED), 200},
                                         DialogCase{"Send", WM_COMMAND, MAKEWPARAM(202, BN_CLICKED), 202},
                                         DialogCase{"CloseBox", WM_CLOSE, 0, 200}),
                         [](const testing::TestParamInfo<DialogCase> &info) { return info.param.name; });

TEST(ErrorReportDialog, EscapeAndOtherCommandsLeaveItOpen) {
    std::atomic<bool> openAfterCancel(false), openAfterOthers(false);
    const INT_PTR result = RunDialogWith([&](HWND dialog) {
        // Sent, not posted: the call returns once the dialog has dealt with the command, so its
        // effect can be checked afterwards.
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        // Posted, because a dialog's message loop turns the Escape key into a cancel command only
        // when it takes the key from the queue. The pause that follows gives it time for this.
        PostMessageA(dialog, WM_KEYDOWN, VK_ESCAPE, 0);
        Sleep(300);
        openAfterCancel = IsWindow(dialog) && IsWindowVisible(dialog);
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        // 201 is the message text, not a button, so a command from it must change nothing.
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(201, 0), 0);
        Sleep(100);
        openAfterOthers = IsWindow(dialog) && IsWindowVisible(dialog);
        // Ends the dialog at last. Without this the modal call in RunDialogWith would not return.
        PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(200, BN_CLICKED), 0);
    });
    EXPECT_TRUE(openAfterCancel);
    EXPECT_TRUE(openAfterOthers);
    EXPECT_EQ(200, result);
}

TEST(ErrorReportDialog, ShowsItsTextsCentredOnTheScreen) {
    // Filled on the actor thread while the dialog exists and compared after the join, since the
    // controls are gone once the dialog has ended.
    std::string caption, message, note, send, dontSend;
    RECT rect = {};
    HWND defaultButton = nullptr, sendButton = nullptr;
    RunDialogWith([&](HWND dialog) {
        char text[64] = {};
        GetWindowTextA(dialog, text, sizeof(text));
        caption = text;
        message = ControlText(dialog, 201);
        note = ControlText(dialog, 203);
        send = ControlText(dialog, 202);
        dontSend = ControlText(dialog, 200);
        GetWindowRect(dialog, &rect);
        // The reply has the button's id in the low word and a marker in the high word. Without the
        // marker there is no default button, and the handle stays null.
        const LRESULT id = SendMessageA(dialog, DM_GETDEFID, 0, 0);
        if (HIWORD(id) == DC_HASDEFID)
            defaultButton = GetDlgItem(dialog, LOWORD(id));
        sendButton = GetDlgItem(dialog, 202);
        // Must stay last: closing destroys the window that the lines above read from.
        PostMessageA(dialog, WM_CLOSE, 0, 0);
    });
    EXPECT_EQ("Error", caption);
    EXPECT_EQ("This 3D screensaver has encountered a problem\nand needs to close. We are sorry for the inconvenience.",
              message);
    EXPECT_EQ("We have created an error report that you can send to us.\nWe will treat this report as confidencial "
              "and anonymous.\nPlease tell Merrowgate about this problem.",
              note);
    EXPECT_EQ("Send Error Report", send);
    EXPECT_EQ("Don't send", dontSend);
    // Both are handles of windows that no longer exist. They are only compared as values, which
    // shows that sending is the default button.
    EXPECT_EQ(sendButton, defaultButton);
    // Uses the window's measured size, so the check holds whatever font or scaling made the dialog
    // larger.
    const POINT expected = CenterOnScreen(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                                          rect.right - rect.left, rect.bottom - rect.top);
    EXPECT_EQ(expected.x, rect.left);
    EXPECT_EQ(expected.y, rect.top);
}

// Screen and window are halved separately, each rounding down, before the subtraction. For 1920
// and 321 that is 960 - 160 = 800, whereas halving the difference would give 799. A window larger
// than the screen gets a negative position: 400 - 500 = -100.
TEST(CenterOnScreen, HalvesTheScreenMinusHalfTheWindow) {
    struct Case {
        int sw, sh, ww, wh;
        LONG x, y;
    } cases[] = {{1280, 1024, 400, 200, 440, 412}, {1920, 1080, 321, 161, 800, 460},
                 {1281, 1025, 400, 200, 440, 412}, {800, 600, 1000, 700, -100, -50}};
    for (const Case &c : cases) {
        const POINT p = CenterOnScreen(c.sw, c.sh, c.ww, c.wh);
        EXPECT_EQ(c.x, p.x) << c.sw << "x" << c.sh << " " << c.ww << "x" << c.wh;
        EXPECT_EQ(c.y, p.y) << c.sw << "x" << c.sh << " " << c.ww << "x" << c.wh;
    }
}

// What the fake MAPI32.DLL recorded.
struct MailRecord {
    // Holds the keys that occur once. A repeated key would overwrite the earlier value, so
    // recipients and files have lists of their own, in the order recorded.
    std::map<std::string, std::string> fields;
    std::vector<std::string> recipients;
    std::vector<std::string> files;
    std::string note;
};

// Gives each test its own copy of the recording library and its own record file. The library finds
// the record through the environment variable, so SetUp sets it before a mail is made.
class ErrorReportMail : public testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        // Each test runs in a process of its own, beside others: its files carry the process id.
        const std::string own = std::to_string(GetCurrentProcessId());
        m_record = std::string(temp) + "veloran-mapi-unit-" + own + ".txt";
        DeleteFileA(m_record.c_str());
        SetEnvironmentVariableA("VELORAN_MAPI_RECORD", m_record.c_str());
        // Under its own name: by the name MAPI32.DLL Wine would load its built-in
        // library in its place, whatever the path.
        m_fake = std::string(temp) + "veloran-fake-mapi-" + own + ".dll";
        ASSERT_TRUE(CopyFileA(driver::ToWindowsPath(VELORAN_FAKE_MAPI).c_str(), m_fake.c_str(), FALSE));
    }
    void TearDown() override {
        SetEnvironmentVariableA("VELORAN_MAPI_RECORD", nullptr);
        DeleteFileA(m_record.c_str());
        DeleteFileA(m_fake.c_str());   // fails harmlessly while the library is still loaded
    }

    bool ReadRecord(MailRecord &record) const {
        std::ifstream in(m_record, std::ios::binary);
        // No file means that no mail reached the library, which is different from a record with
        // empty fields.
        if (!in)
            return false;
        std::string line;
        while (std::getline(in, line)) {
            // Splits at the first space only, so values such as paths and names may contain
            // spaces. A line without a space becomes a key with an empty value.
            const size_t space = line.find(' ');
            const std::string key = line.substr(0, space);
            const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
            if (key == "recipient")
                record.recipients.push_back(value);
            else if (key == "file")
                record.files.push_back(value);
            else
                record.fields[key] = value;
            // The note is the last entry: its value is the length, and the raw body follows.
            // Reading line by line has to stop here, or body lines would be taken for fields.
            if (key == "note") {
                std::stringstream rest;
                rest << in.rdbuf();
                record.note = rest.str();
                break;
            }
        }
        return true;
    }

    std::string m_record;
    std::string m_fake;
};

TEST_F(ErrorReportMail, HandsTheWholeMessageToMapi) {
    const std::string body = "line one\nline two\twith tab\n" + std::string(3000, 'x') + "\n";
    {
        CErrorReportMail mail(m_fake.c_str());
        // Zero means that the library was loaded and its send function found. Anything else would
        // make the rest of the test pointless.
        ASSERT_EQ(0, mail.TakeError());
        ASSERT_TRUE(mail.AddRecipient(SUPPORT_ADDRESS));
        ASSERT_TRUE(mail.AddCopyRecipient("Second Reader"));
        ASSERT_TRUE(mail.AddAttachment("C:\\logs\\Veloran.log", "Veloran.log"));
        ASSERT_TRUE(mail.AddAttachment("C:\\logs\\other.txt"));
        mail.SetSubject(ERROR_REPORT_SUBJECT);
        mail.SetBody(body);
        EXPECT_EQ(ULONG(SUCCESS_SUCCESS), mail.Send());
        // The names belong to the mail and are gone after sending.
        ASSERT_EQ(2u, mail.GetMessage().nRecipCount);
        // The count is still 2 after sending, but the entries no longer point to names, so the
        // message must not be used as if it were still complete.
        EXPECT_EQ(nullptr, mail.GetMessage().lpRecips[0].lpszName);
        EXPECT_EQ(0, mail.TakeError());
    }
    MailRecord record;
    ASSERT_TRUE(ReadRecord(record));
    EXPECT_EQ("0", record.fields["session"]);
    EXPECT_EQ("0", record.fields["ui"]);
    EXPECT_EQ(std::to_string(MAPI_LOGON_UI), record.fields["flags"]);
    EXPECT_EQ("0", record.fields["reserved"]);
    EXPECT_EQ("Error report", record.fields["subject"]);
    EXPECT_EQ("0 (null)", record.fields["originator"]);
    EXPECT_EQ("2", record.fields["recipients"]);
    ASSERT_EQ(2u, record.recipients.size());
    // The leading number is the recipient class: 1 for a main recipient, 2 for a copy.
    EXPECT_EQ("1 " + std::string(SUPPORT_ADDRESS) + "|(null)", record.recipients[0]);
    EXPECT_EQ("2 Second Reader|(null)", record.recipients[1]);
    ASSERT_EQ(2u, record.files.size());
    // The number is the attachment's position in the note. The body is 9 + 18 + 3000 + 1 = 3028
    // characters long, so the two files get 3028 and 3029, just past its end. They were added
    // before the body was set, so their positions have to be worked out later than AddAttachment.
    EXPECT_EQ(std::to_string(body.size()) + " C:\\logs\\Veloran.log|Veloran.log", record.files[0]);
    // Added without a display name, which is passed on as null and not replaced by the path.
    EXPECT_EQ(std::to_string(body.size() + 1) + " C:\\logs\\other.txt|(null)", record.files[1]);
    EXPECT_EQ(std::to_string(body.size()), record.fields["note"]);
    EXPECT_EQ(body, record.note);
}

TEST_F(ErrorReportMail, BodyIsACopyAndSubjectAPointer) {
    {
        CErrorReportMail mail(m_fake.c_str());
        std::string body = "original body";
        char subject[] = "Error report";
        mail.AddRecipient("a@b.example");
        mail.SetSubject(subject);
        mail.SetBody(body);
        // Both texts are changed between setting and sending. The body must arrive as it was, but
        // the subject with its new first letter, so a caller has to keep the subject's memory
        // alive until Send returns.
        body = "changed body";
        subject[0] = 'e';
        mail.Send();
    }
    MailRecord record;
    ASSERT_TRUE(ReadRecord(record));
    EXPECT_EQ("original body", record.note);
    EXPECT_EQ("error report", record.fields["subject"]);
}

// Covers two kinds of failure: a library that cannot be loaded, and version.dll, which loads but
// has no function for sending mail. Each has its own error number, while Send returns the same
// MAPI failure for both.
TEST_F(ErrorReportMail, MissingLibraryOrEntryPointSendsNothing) {
    struct Case {
        std::string path;
        int error;
    } cases[] = {{"C:\\no such folder\\MAPI32.DLL", CErrorReportMail::ERROR_NO_LIBRARY},
                 {"", CErrorReportMail::ERROR_NO_LIBRARY},
                 {driver::ToWindowsPath("C:\\windows\\system32\\version.dll"), CErrorReportMail::ERROR_NO_SEND_MAIL}};
    for (const Case &c : cases) {
        {
            // The mail ends with the inner block. A library held by a living mail serves later
            // ones too, so a mail left over from one case could affect the next.
            CErrorReportMail mail(c.path.c_str());
            mail.AddRecipient("a@b.example");
            mail.SetSubject("s");
            mail.SetBody("b");
            EXPECT_EQ(ULONG(MAPI_E_FAILURE), mail.Send()) << c.path;
            EXPECT_EQ(c.error, mail.TakeError()) << c.path;
            // Taking the error clears it, so a caller that needs it twice must keep the value.
            EXPECT_EQ(0, mail.TakeError()) << "the error is reset once taken";
        }
        EXPECT_FALSE(driver::FileExists(m_record)) << c.path;
    }
}

TEST_F(ErrorReportMail, LaterMailsReuseTheLoadedLibraryUntilOneEnds) {
    // Two mails alive at once share the library the first one loaded.
    CErrorReportMail first(m_fake.c_str());
    {
        // This path cannot be loaded, so success below is possible only through the library that
        // the first mail already holds. The path given to a mail is thus ignored while another has
        // one loaded.
        CErrorReportMail second("C:\\no such folder\\MAPI32.DLL");
        EXPECT_EQ(0, second.TakeError());
        second.AddRecipient("a@b.example");
        second.SetSubject("second");
        second.SetBody("b");
        EXPECT_EQ(ULONG(SUCCESS_SUCCESS), second.Send());
    }
    MailRecord record;
    ASSERT_TRUE(ReadRecord(record));
    // The subject shows that the record comes from the second mail. The first one only keeps the
    // library loaded and sends nothing.
    EXPECT_EQ("second", record.fields["subject"]);
}

} // namespace
