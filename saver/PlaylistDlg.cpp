#include "saver/PlaylistDlg.h"

#include "foundation/Language.h"
#include "foundation/Registry.h"
#include "foundation/SettingsValues.h"
#include "saver/RegistryError.h"

#include <commctrl.h>
#include <commdlg.h>

namespace {

const size_t FILE_BUFFER_SIZE = 65535;
const size_t FILE_TITLE_SIZE = 261;
const char *const SETTINGS_TEXT_BLOCK = "Screensaver Settings Dialog";

struct filterPair_t {
    const char *label;
    bool translated;   // the label is translated and followed by `suffix`
    const char *suffix;
    const char *patterns;
};

const filterPair_t filterPairs[] = {
    { "All supported files", true, " (*.m3u,*.pls;*.mp3;*.wma;*.aac;*.ogg;*.m4a;*.flac;*.wav;*.mid)",
      "*.m3u;*.pls;*.mp3;*.wma;*.aac;*.ogg;*.m4a;*.flac;*.wav;*.mid" },
    { "Playlist Files", true, " (*.m3u,*.pls)", "*.m3u;*.pls" },
    { "MP3 (*.mp3)", false, "", "*.mp3" },
    { "Windows Media Audio (*.wma)", false, "", "*.wma" },
    { "Advanced Audio Coding (*.aac)", false, "", "*.aac" },
    { "Ogg Vorbis (*.ogg)", false, "", "*.ogg" },
    { "Advanced Audio Coding (*.m4a)", false, "", "*.m4a" },
    { "FLAC (*.flac)", false, "", "*.flac" },
    { "Windows Audio File (*.wav)", false, "", "*.wav" },
    { "MIDI File (*.mid)", false, "", "*.mid" },
};

bool EndsWithM3u(const std::string &path) {
    return path.size() >= 3 && path.compare(path.size() - 3, 3, "m3u") == 0;
}

} // namespace

std::string BuildPlaylistFilter(const CLanguage &language) {
    std::string filter;
    for (const filterPair_t &pair : filterPairs) {
        filter += pair.translated ? language.Translate(pair.label) + pair.suffix : std::string(pair.label);
        filter += '\0';
        filter += pair.patterns;
        filter += '\0';
    }
    filter += '\0';
    return filter;
}

std::vector<std::string> SplitChosenFiles(const char *buffer, size_t bufferSize, size_t fileOffset) {
    std::vector<std::string> paths;
    const size_t firstLength = strnlen(buffer, bufferSize);
    if (fileOffset == 0 || fileOffset > bufferSize || buffer[fileOffset - 1] != '\0') {
        paths.emplace_back(buffer, firstLength);
        return paths;
    }
    std::string folder(buffer, firstLength);
    if (folder.empty() || folder.back() != '\\') {
        folder += '\\';
    }
    size_t position = fileOffset;
    while (position < bufferSize && buffer[position] != '\0') {
        const size_t length = strnlen(buffer + position, bufferSize - position);
        paths.push_back(folder + std::string(buffer + position, length));
        position += length + 1;
    }
    return paths;
}

CPlaylistDlg::CPlaylistDlg(const std::string &keyName) : m_keyName(keyName), m_list(nullptr) {}

std::string CPlaylistDlg::GetKey() const {
    return std::string(MAKER_KEY) + "\\" + m_keyName;
}

void CPlaylistDlg::InsertItem(const std::string &text) {
    LVITEMA item = {};
    item.mask = LVIF_TEXT;
    item.iItem = static_cast<int>(m_entries.GetCount());
    item.pszText = const_cast<char *>(text.c_str());
    ::SendMessageA(m_list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
}

LRESULT CPlaylistDlg::OnInitDialog(UINT, WPARAM, LPARAM, BOOL &) {
    m_list = GetDlgItem(IDC_PLAYLIST);

    std::string columnText = "FileName" + std::string(98, ' ');
    LVCOLUMNA column = {};
    column.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH;
    column.fmt = LVCFMT_LEFT;
    column.cx = static_cast<int>(::SendMessageA(m_list, LVM_GETSTRINGWIDTHA, 0,
                                                reinterpret_cast<LPARAM>(columnText.c_str()))) + 15;
    column.pszText = &columnText[0];
    ::SendMessageA(m_list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));

    std::string stored;
    if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, GetKey(), SETTING_PLAY_LIST, stored, true))) {
        stored.clear();
    }
    CFileList parsed;
    parsed.Parse(stored, std::string());
    for (size_t i = 0; i < parsed.GetCount(); i++) {
        InsertItem(parsed.GetAt(i));
        m_entries.Add(parsed.GetAt(i));
    }

    CLanguage &language = GetLanguage();
    language.SelectTextBlock(SETTINGS_TEXT_BLOCK);
    language.TranslateWindow(m_hWnd);
    return TRUE;
}

void CPlaylistDlg::AddFile(const std::string &path) {
    if (!EndsWithM3u(path)) {
        InsertItem(path);
        m_entries.Add(path);
        return;
    }
    CFileList listed;
    listed.Load(path);
    for (size_t i = 0; i < listed.GetCount(); i++) {
        InsertItem(listed.GetAt(i));
        m_entries.Add(listed.GetAt(i));
    }
}

bool CPlaylistDlg::ChooseFiles(std::vector<char> &buffer, size_t &fileOffset) {
    const std::string filter = BuildPlaylistFilter(GetLanguage());
    buffer.assign(FILE_BUFFER_SIZE, '\0');
    char title[FILE_TITLE_SIZE] = {};

    OPENFILENAMEA dialog = {};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = m_hWnd;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = static_cast<DWORD>(buffer.size());
    dialog.lpstrFileTitle = title;
    dialog.nMaxFileTitle = sizeof(title);
    dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_ALLOWMULTISELECT;
    dialog.lpstrDefExt = "*.*";
    if (!::GetOpenFileNameA(&dialog)) {
        ::CommDlgExtendedError();
        return false;
    }
    fileOffset = dialog.nFileOffset;
    return true;
}

LRESULT CPlaylistDlg::OnAdd(WORD, WORD, HWND, BOOL &) {
    std::vector<char> buffer;
    size_t fileOffset = 0;
    if (!ChooseFiles(buffer, fileOffset)) {
        return 0;
    }
    for (const std::string &path : SplitChosenFiles(buffer.data(), buffer.size(), fileOffset)) {
        AddFile(path);
    }
    return 0;
}

LRESULT CPlaylistDlg::OnRemove(WORD, WORD, HWND, BOOL &) {
    if (::SendMessageA(m_list, LVM_GETSELECTEDCOUNT, 0, 0) == 0) {
        return 0;
    }
    int index = 0;
    while (index < static_cast<int>(::SendMessageA(m_list, LVM_GETITEMCOUNT, 0, 0))) {
        LVITEMA item = {};
        item.mask = LVIF_STATE;
        item.iItem = index;
        item.stateMask = 0xFFFF;
        ::SendMessageA(m_list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
        if (item.state & LVIS_SELECTED) {
            ::SendMessageA(m_list, LVM_DELETEITEM, static_cast<WPARAM>(index), 0);
            m_entries.RemoveAt(static_cast<size_t>(index));
        } else {
            index++;
        }
    }
    return 0;
}

LRESULT CPlaylistDlg::OnCancel(WORD, WORD, HWND, BOOL &) {
    EndDialog(0);
    return 0;
}

LRESULT CPlaylistDlg::OnOK(WORD, WORD, HWND, BOOL &) {
    std::string joined;
    m_entries.Join(joined);
    if (FAILED(WriteRegistryString(HKEY_LOCAL_MACHINE, GetKey(), SETTING_PLAY_LIST, joined, true))) {
        ReportWriteFailure();
    }
    EndDialog(0);
    return 0;
}

void CPlaylistDlg::ReportWriteFailure() {
    ShowRegistryWriteError(m_hWnd);
}

LRESULT CPlaylistDlg::OnClose(UINT, WPARAM, LPARAM, BOOL &) {
    EndDialog(0);
    return 0;
}
