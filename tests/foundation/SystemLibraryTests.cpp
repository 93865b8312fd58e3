#include <gtest/gtest.h>

#include "foundation/SystemLibrary.h"

#include <windows.h>

#include <string>

namespace {

std::string SystemFolder() {
    char folder[MAX_PATH] = {};
    GetSystemDirectoryA(folder, MAX_PATH);
    return folder;
}

std::string ModulePath(HMODULE module) {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(module, path, MAX_PATH);
    return path;
}

TEST(SystemLibrary, PathsPointIntoTheSystemFolder) {
    const std::string folder = SystemFolder();
    ASSERT_FALSE(folder.empty());
    for (const char *name : {"MPR.DLL", "DDRAW.DLL", "dwmapi.dll"})
        EXPECT_EQ(folder + "\\" + name, GetSystemLibraryPath(name));
    EXPECT_EQ("", GetSystemLibraryPath(nullptr));
    EXPECT_EQ("", GetSystemLibraryPath(""));
}

TEST(SystemLibrary, LoadsTheSystemFoldersFile) {
    const HMODULE mpr = LoadSystemLibrary("MPR.DLL");
    ASSERT_NE(nullptr, mpr);
    EXPECT_NE(nullptr, reinterpret_cast<void *>(GetProcAddress(mpr, "PwdChangePasswordA")));
    EXPECT_EQ(0, lstrcmpiA(GetSystemLibraryPath("MPR.DLL").c_str(), ModulePath(mpr).c_str()));
    FreeLibrary(mpr);

    const CSystemLibrary scoped("MPR.DLL");
    EXPECT_NE(nullptr, scoped.Get());
    EXPECT_NE(nullptr, reinterpret_cast<void *>(scoped.Find("PwdChangePasswordA")));
}

TEST(SystemLibrary, NoNameLoadsNothing) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(nullptr, LoadSystemLibrary(nullptr));
    EXPECT_EQ(DWORD(ERROR_PATH_NOT_FOUND), GetLastError());
    EXPECT_EQ(nullptr, LoadSystemLibrary(""));
    const CSystemLibrary none(nullptr);
    EXPECT_EQ(nullptr, none.Get());
    EXPECT_EQ(nullptr, reinterpret_cast<void *>(none.Find("DllMain")));
}

// A library that exists only in the current folder is not found, although the
// search path would find it there.
TEST(SystemLibrary, APlantedCopyOutsideTheSystemFolderIsNeverLoaded) {
    char temp[MAX_PATH] = {};
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    const std::string folder = std::string(temp) + "veloran-planted-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const std::string planted = folder + "\\VELORANPLANTED.DLL";
    HMODULE version = GetModuleHandleA("version.dll");
    if (!version)
        version = LoadLibraryA("version.dll");
    ASSERT_TRUE(CopyFileA(ModulePath(version).c_str(), planted.c_str(), FALSE));

    char previous[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryA(folder.c_str()));
    const HMODULE loaded = LoadSystemLibrary("VELORANPLANTED.DLL");
    const CSystemLibrary scoped("VELORANPLANTED.DLL");
    const HMODULE bySearch = LoadLibraryA("VELORANPLANTED.DLL");
    SetCurrentDirectoryA(previous);

    EXPECT_EQ(nullptr, loaded);
    EXPECT_EQ(nullptr, scoped.Get());
    EXPECT_NE(nullptr, bySearch) << "the search path does find it";
    if (bySearch)
        FreeLibrary(bySearch);
    DeleteFileA(planted.c_str());
    RemoveDirectoryA(folder.c_str());
}

} // namespace
