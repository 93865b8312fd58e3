#include "player/ErrorReport.h"

#include "player/CrashHandler.h"
#include "player/PlayerText.h"

#include <cstdlib>
#include <cstring>

const char ERROR_REPORT_SUBJECT[] = "Error report";

namespace {

// Shared by every mail object: the first loads the library, later ones reuse it.
HMODULE s_mapiLibrary = nullptr;

char *CopyText(const char *text) {
    const size_t length = std::strlen(text) + 1;
    char *copy = static_cast<char *>(std::malloc(length));
    if (copy)
        std::memcpy(copy, text, length);
    return copy;
}

std::string SystemFolderPath(const char *fileName) {
    char folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return std::string();
    return std::string(folder) + "\\" + fileName;
}

} // namespace

POINT CenterOnScreen(int screenWidth, int screenHeight, int windowWidth, int windowHeight) {
    POINT corner;
    corner.x = LONG(double(screenWidth) * 0.5 - double(windowWidth / 2));
    corner.y = LONG(double(screenHeight) * 0.5 - double(windowHeight / 2));
    return corner;
}

INT_PTR CALLBACK ErrorReportDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
    case WM_INITDIALOG: {
        RECT rect;
        if (GetWindowRect(dialog, &rect)) {
            const POINT corner = CenterOnScreen(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                                                rect.right - rect.left, rect.bottom - rect.top);
            SetWindowPos(dialog, nullptr, corner.x, corner.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
        return TRUE;
    }
    case WM_COMMAND:
        // Escape (IDCANCEL) is left alone on purpose: the user decides with a button.
        if (LOWORD(wParam) == IDC_ERROR_DONT_SEND || LOWORD(wParam) == IDC_ERROR_SEND)
            EndDialog(dialog, LOWORD(wParam));
        return FALSE;
    case WM_CLOSE:
        EndDialog(dialog, IDC_ERROR_DONT_SEND);
        return FALSE;
    default:
        return FALSE;
    }
}

INT_PTR RunErrorReportDialog() {
    return DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDD_ERROR_REPORT), nullptr,
                           ErrorReportDlgProc, 0);
}

void SendErrorReport(const std::string &logText) {
    CErrorReportMail mail;
    mail.AddRecipient(SUPPORT_ADDRESS);
    mail.SetSubject(ERROR_REPORT_SUBJECT);
    mail.SetBody(logText);
    mail.Send();
}

void ShowErrorReportDialog(const std::string &logText) {
    WriteLastErrorReportTime();
    if (RunErrorReportDialog() == IDC_ERROR_SEND)
        SendErrorReport(logText);
    ExitProcess(1);
}

CErrorReportMail::CErrorReportMail() : m_message(), m_originator(), m_error(ERROR_NONE), m_sendMail(nullptr) {
    Load(SystemFolderPath("MAPI32.DLL").c_str());
}

CErrorReportMail::CErrorReportMail(const char *libraryPath)
    : m_message(), m_originator(), m_error(ERROR_NONE), m_sendMail(nullptr) {
    Load(libraryPath);
}

void CErrorReportMail::Load(const char *libraryPath) {
    m_message.lpOriginator = &m_originator;
    if (!s_mapiLibrary) {
        // A full path: a MAPI32.DLL planted in the program's or the current
        // folder must never be the one that runs.
        s_mapiLibrary = libraryPath[0] ? LoadLibraryA(libraryPath) : nullptr;
        if (!s_mapiLibrary) {
            m_error = ERROR_NO_LIBRARY;
            return;
        }
    }
    m_sendMail = reinterpret_cast<LPMAPISENDMAIL>(reinterpret_cast<void *>(GetProcAddress(s_mapiLibrary, "MAPISendMail")));
    if (!m_sendMail)
        m_error = ERROR_NO_SEND_MAIL;
}

CErrorReportMail::~CErrorReportMail() {
    if (s_mapiLibrary) {
        FreeLibrary(s_mapiLibrary);
        s_mapiLibrary = nullptr;
    }
    for (ULONG i = 0; i < m_message.nRecipCount; ++i)
        std::free(m_message.lpRecips[i].lpszName);
    std::free(m_message.lpRecips);
    for (ULONG i = 0; i < m_message.nFileCount; ++i) {
        std::free(m_message.lpFiles[i].lpszPathName);
        std::free(m_message.lpFiles[i].lpszFileName);
    }
    std::free(m_message.lpFiles);
}

bool CErrorReportMail::AddRecipientOfClass(const char *name, ULONG recipientClass, int error) {
    MapiRecipDesc *grown = static_cast<MapiRecipDesc *>(
        std::realloc(m_message.lpRecips, (m_message.nRecipCount + 1) * sizeof(MapiRecipDesc)));
    char *copy = grown ? CopyText(name) : nullptr;
    if (!grown || !copy) {
        if (grown)
            m_message.lpRecips = grown;
        m_error = error;
        return false;
    }
    m_message.lpRecips = grown;
    MapiRecipDesc &recipient = grown[m_message.nRecipCount];
    std::memset(&recipient, 0, sizeof(recipient));
    recipient.ulRecipClass = recipientClass;
    recipient.lpszName = copy;
    ++m_message.nRecipCount;
    return true;
}

bool CErrorReportMail::AddRecipient(const char *address) {
    return AddRecipientOfClass(address, MAPI_TO, ERROR_NO_RECIPIENT_MEMORY);
}

bool CErrorReportMail::AddCopyRecipient(const char *name) {
    return AddRecipientOfClass(name, MAPI_CC, ERROR_NO_COPY_RECIPIENT_MEMORY);
}

bool CErrorReportMail::AddAttachment(const char *path, const char *fileName) {
    MapiFileDesc *grown =
        static_cast<MapiFileDesc *>(std::realloc(m_message.lpFiles, (m_message.nFileCount + 1) * sizeof(MapiFileDesc)));
    if (!grown) {
        m_error = ERROR_NO_FILE_MEMORY;
        return false;
    }
    m_message.lpFiles = grown;
    MapiFileDesc &file = grown[m_message.nFileCount];
    std::memset(&file, 0, sizeof(file));
    file.lpszPathName = CopyText(path);
    file.lpszFileName = fileName ? CopyText(fileName) : nullptr;
    if (!file.lpszPathName || (fileName && !file.lpszFileName)) {
        std::free(file.lpszPathName);
        std::free(file.lpszFileName);
        m_error = ERROR_NO_FILE_MEMORY;
        return false;
    }
    ++m_message.nFileCount;
    return true;
}

void CErrorReportMail::SetSubject(const char *subject) {
    m_message.lpszSubject = const_cast<char *>(subject);
}

void CErrorReportMail::SetBody(const std::string &body) {
    m_body = body;
}

ULONG CErrorReportMail::Send() {
    ULONG result = MAPI_E_FAILURE;
    m_message.lpszNoteText = const_cast<char *>(m_body.c_str());
    if (m_sendMail) {
        for (ULONG i = 0; i < m_message.nFileCount; ++i)
            m_message.lpFiles[i].nPosition = ULONG(m_body.size() + i);
        result = m_sendMail(0, 0, &m_message, MAPI_LOGON_UI, 0);
    }
    for (ULONG i = 0; i < m_message.nRecipCount; ++i) {
        std::free(m_message.lpRecips[i].lpszName);
        m_message.lpRecips[i].lpszName = nullptr;
    }
    for (ULONG i = 0; i < m_message.nFileCount; ++i) {
        std::free(m_message.lpFiles[i].lpszPathName);
        std::free(m_message.lpFiles[i].lpszFileName);
        m_message.lpFiles[i].lpszPathName = nullptr;
        m_message.lpFiles[i].lpszFileName = nullptr;
    }
    return result;
}

int CErrorReportMail::TakeError() {
    const int error = m_error;
    m_error = ERROR_NONE;
    return error;
}

bool IsMapiAvailable() {
    static const bool available = [] {
        if (GetProfileIntA("MAIL", "MAPI", 0) == 0)
            return false;
        char found[MAX_PATH];
        return SearchPathA(nullptr, "MAPI32.DLL", nullptr, MAX_PATH, found, nullptr) != 0;
    }();
    return available;
}
