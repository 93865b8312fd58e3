#include "saver/SystemLibrary.h"

#include "SaverTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SystemLibrary, PathsPointIntoTheSystemFolder) {
    char folder[MAX_PATH] = {};
    ASSERT_NE(0u, GetSystemDirectoryA(folder, MAX_PATH));
    for (const char *name : { "MPR.DLL", "DDRAW.DLL" }) {
        EXPECT_EQ(std::string(folder) + "\\" + name, GetSystemLibraryPath(name));
    }
}

TEST(SystemLibrary, LoadsOnlyWhatTheSystemFolderHolds) {
    const HMODULE mpr = LoadSystemLibrary("MPR.DLL");
    ASSERT_NE(nullptr, mpr);
    EXPECT_NE(nullptr, reinterpret_cast<void *>(GetProcAddress(mpr, "PwdChangePasswordA")));
    FreeLibrary(mpr);

    // A library that exists only in the current folder is not found.
    CTempFolder current;
    char module[MAX_PATH] = {};
    GetModuleFileNameA(GetModuleHandleA("version.dll") ? GetModuleHandleA("version.dll") : LoadLibraryA("version.dll"), module, MAX_PATH);
    ASSERT_TRUE(CopyFileTo(module, current.File("VELORANPLANTED.DLL")));
    char previous[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryA(current.GetPath().c_str()));
    const HMODULE planted = LoadSystemLibrary("VELORANPLANTED.DLL");
    const HMODULE bySearch = LoadLibraryA("VELORANPLANTED.DLL");   // the search path does find it
    SetCurrentDirectoryA(previous);
    EXPECT_EQ(nullptr, planted);
    EXPECT_NE(nullptr, bySearch);
    if (bySearch != nullptr) {
        FreeLibrary(bySearch);
    }
}

} // namespace
