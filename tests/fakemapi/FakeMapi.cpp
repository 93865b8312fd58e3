// MAPISendMail that writes the message to a file instead of mailing it.
//
// The record is text, one item per line, the note text last so it may hold
// line feeds of its own:
//   session <n> / ui <n> / flags <n> / reserved <n>
//   subject <text>           ("(null)" for none)
//   originator <class> <name>
//   recipients <count>, then per recipient: recipient <class> <name>|<address>
//   files <count>
//   note <length>, then the note's bytes

#include <windows.h>
#include <mapi.h>

#include <cstdio>
#include <cstring>

namespace {

const char *Text(const char *text) { return text ? text : "(null)"; }

} // namespace

extern "C" __declspec(dllexport) ULONG WINAPI MAPISendMail(LHANDLE session, ULONG_PTR uiParam, lpMapiMessage message,
                                                          FLAGS flags, ULONG reserved) {
    char path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableA("VELORAN_MAPI_RECORD", path, sizeof(path));
    if (length == 0 || length >= sizeof(path))
        return MAPI_E_FAILURE;
    FILE *file = std::fopen(path, "wb");
    if (!file)
        return MAPI_E_FAILURE;
    std::fprintf(file, "session %llu\nui %llu\nflags %lu\nreserved %lu\n", (unsigned long long)session,
                 (unsigned long long)uiParam, (unsigned long)flags, (unsigned long)reserved);
    if (message) {
        std::fprintf(file, "subject %s\n", Text(message->lpszSubject));
        if (message->lpOriginator)
            std::fprintf(file, "originator %lu %s\n", (unsigned long)message->lpOriginator->ulRecipClass,
                         Text(message->lpOriginator->lpszName));
        std::fprintf(file, "recipients %lu\n", (unsigned long)message->nRecipCount);
        for (ULONG i = 0; i < message->nRecipCount; ++i)
            std::fprintf(file, "recipient %lu %s|%s\n", (unsigned long)message->lpRecips[i].ulRecipClass,
                         Text(message->lpRecips[i].lpszName), Text(message->lpRecips[i].lpszAddress));
        std::fprintf(file, "files %lu\n", (unsigned long)message->nFileCount);
        for (ULONG i = 0; i < message->nFileCount; ++i)
            std::fprintf(file, "file %lu %s|%s\n", (unsigned long)message->lpFiles[i].nPosition,
                         Text(message->lpFiles[i].lpszPathName), Text(message->lpFiles[i].lpszFileName));
        const char *note = message->lpszNoteText;
        std::fprintf(file, "note %lu\n", (unsigned long)(note ? std::strlen(note) : 0));
        if (note)
            std::fwrite(note, 1, std::strlen(note), file);
    }
    const bool ok = std::fclose(file) == 0;
    return ok ? SUCCESS_SUCCESS : MAPI_E_FAILURE;
}
