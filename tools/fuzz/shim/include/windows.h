// Stand-in for <windows.h> in the native fuzz build: the few types and the one
// call that the foundation's settings tree and text-lines files use. Parsers
// written for fuzzing keep <windows.h> out instead of growing this file.
#pragma once

#include <string>
#include <sys/stat.h>

typedef unsigned char BYTE;
typedef unsigned long DWORD;
typedef long LONG;
typedef long HRESULT;
typedef DWORD REGSAM;
typedef struct HKEY__ *HKEY;

#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

// Paths take either slash, as on Windows.
inline DWORD GetFileAttributesA(const char *path)
{
    std::string native(path);
    for (char &c : native)
        if (c == '\\')
            c = '/';
    struct stat info;
    if (stat(native.c_str(), &info) != 0)
        return INVALID_FILE_ATTRIBUTES;
    return S_ISDIR(info.st_mode) ? 0x10 : 0x80;
}
