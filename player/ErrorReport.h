#pragma once
// The error report of the player: dialog 199, shown by the "/SHOWEXCEPTION" copy
// of the player after a crash, and the mail that carries the log to the maker
// through the mail client Windows offers over Simple MAPI.

#include <windows.h>
#include <mapi.h>

#include <string>

const int IDD_ERROR_REPORT = 199;
const int IDC_ERROR_DONT_SEND = 200;
const int IDC_ERROR_MESSAGE = 201;
const int IDC_ERROR_SEND = 202;
const int IDC_ERROR_NOTE = 203;

extern const char ERROR_REPORT_SUBJECT[];   // "Error report"

// Shows dialog 199, mails `logText` when the user asks for it, and ends the
// process with exit code 1. Today's date is stored as LastErrorReportTime when
// the dialog is shown, so a crash later the same day passes without a report.
[[noreturn]] void ShowErrorReportDialog(const std::string &logText);

// Runs dialog 199 modally: 202 to send, 200 not to send (or -1 when the dialog
// cannot be made).
INT_PTR RunErrorReportDialog();
// Mails the log to the support address with the subject "Error report".
void SendErrorReport(const std::string &logText);

INT_PTR CALLBACK ErrorReportDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The top-left corner that centres a window of the given size on a screen.
POINT CenterOnScreen(int screenWidth, int screenHeight, int windowWidth, int windowHeight);

// One mail message for MAPISendMail.
class CErrorReportMail {
public:
    enum Error {
        ERROR_NONE = 0,
        ERROR_NO_LIBRARY = 1,
        ERROR_NO_SEND_MAIL = 2,
        ERROR_NO_RECIPIENT_MEMORY = 3,
        ERROR_NO_COPY_RECIPIENT_MEMORY = 4,
        ERROR_NO_FILE_MEMORY = 5
    };

    // Loads MAPI32.DLL from the system folder.
    CErrorReportMail();
    // Loads the MAPI library from a full path of the caller's choice.
    explicit CErrorReportMail(const char *libraryPath);
    ~CErrorReportMail();

    bool AddRecipient(const char *address);
    bool AddCopyRecipient(const char *name);
    bool AddAttachment(const char *path, const char *fileName = nullptr);
    // The text is kept by pointer: it must outlive the send.
    void SetSubject(const char *subject);
    void SetBody(const std::string &body);
    // Sends through MAPI; MAPISendMail's answer, or MAPI_E_FAILURE when MAPI is
    // missing. Nothing is sent then.
    ULONG Send();

    int TakeError();
    const MapiMessage &GetMessage() const { return m_message; }

private:
    CErrorReportMail(const CErrorReportMail &) = delete;
    CErrorReportMail &operator=(const CErrorReportMail &) = delete;

    void Load(const char *libraryPath);
    bool AddRecipientOfClass(const char *name, ULONG recipientClass, int error);

    MapiMessage m_message;
    MapiRecipDesc m_originator;
    int m_error;
    std::string m_body;
    LPMAPISENDMAIL m_sendMail;
};

// Whether the system offers a mail client over MAPI; answered once per process.
bool IsMapiAvailable();
