#pragma once
// The playlist dialog: the user's music files, kept in the plain value PlayList
// under the product key, one path per line.

#include "platform/wtl/Window.h"
#include "foundation/FileList.h"
#include "saver/resource.h"

#include <string>
#include <vector>

class CLanguage;

// The open-file filter: ten label and pattern pairs, each text ending with a zero
// byte and the whole with one more. Two labels are translated.
std::string BuildPlaylistFilter(const CLanguage &language);

// The names the open-file dialog returned in `buffer`: one full path when the
// file-name offset is 0 or the character before it is not a zero byte; else the
// folder, then the names, each ending with a zero byte, then an empty name.
std::vector<std::string> SplitChosenFiles(const char *buffer, size_t bufferSize, size_t fileOffset);

class CPlaylistDlg : public CDialogImpl<CPlaylistDlg> {
public:
    enum { IDD = IDD_PLAYLIST };

    // `keyName`: the sub-key below "Software\Merrowgate\" of HKEY_LOCAL_MACHINE.
    explicit CPlaylistDlg(const std::string &keyName);

    BEGIN_MSG_MAP(CPlaylistDlg)
        MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
        COMMAND_HANDLER(IDC_PLAYLIST_ADD, BN_CLICKED, OnAdd)
        COMMAND_HANDLER(IDC_PLAYLIST_REMOVE, BN_CLICKED, OnRemove)
        COMMAND_HANDLER(IDCANCEL, BN_CLICKED, OnCancel)
        COMMAND_HANDLER(IDOK, BN_CLICKED, OnOK)
        MESSAGE_HANDLER(WM_CLOSE, OnClose)
    END_MSG_MAP()

    // Adds a chosen path, or the entries of the ".m3u" list it names.
    void AddFile(const std::string &path);

    const CFileList &GetEntries() const { return m_entries; }
    std::string GetKey() const;

protected:
    // The open-file dialog. Fills `buffer` and `fileOffset` as GetOpenFileNameA
    // does; false when the user cancelled or the dialog failed.
    virtual bool ChooseFiles(std::vector<char> &buffer, size_t &fileOffset);
    // Tells the user that a registry write failed.
    virtual void ReportWriteFailure();

private:
    LRESULT OnInitDialog(UINT message, WPARAM wParam, LPARAM lParam, BOOL &handled);
    LRESULT OnAdd(WORD code, WORD id, HWND control, BOOL &handled);
    LRESULT OnRemove(WORD code, WORD id, HWND control, BOOL &handled);
    LRESULT OnCancel(WORD code, WORD id, HWND control, BOOL &handled);
    LRESULT OnOK(WORD code, WORD id, HWND control, BOOL &handled);
    LRESULT OnClose(UINT message, WPARAM wParam, LPARAM lParam, BOOL &handled);

    void InsertItem(const std::string &text);

    std::string m_keyName;
    HWND m_list;
    CFileList m_entries;   // list-view item i always shows entry i
};
