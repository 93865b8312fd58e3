#include "saver/PlayerLauncher.h"

#include "foundation/SettingsValues.h"

#include "SaverTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string NAME = "Veloran Screensaver.exe";

TEST(PlayerLauncher, CandidatesFollowTheInstallationPlacesInOrder) {
    playerPlaces_t places;
    places.moduleFolder = "C:\\Windows\\System32\\";
    places.appPath = "D:\\Apps\\Veloran";
    places.installLocation = "E:\\Install";
    places.combinedInstallLocation = "F:\\Combined";
    places.programFiles = "C:\\Program Files";
    const std::vector<std::string> expected = {
        "C:\\Windows\\System32\\Veloran Screensaver.exe",
        "D:\\Apps\\Veloran\\Veloran Screensaver.exe",
        "E:\\Install\\Veloran Screensaver.exe",
        "F:\\Combined\\Veloran Screensaver.exe",
        "C:\\Program Files\\Veloran Screensaver\\Veloran Screensaver.exe",
    };
    EXPECT_EQ(expected, BuildProgramCandidates(places, NAME));
}

TEST(PlayerLauncher, EmptyPlacesAreSkippedAndTheCurrentFolderIsNeverACandidate) {
    char current[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, current);
    playerPlaces_t places;
    places.moduleFolder = "C:\\Saver\\";
    places.installLocation = "E:\\Install";
    const std::vector<std::string> candidates = BuildProgramCandidates(places, NAME);
    const std::vector<std::string> expected = { "C:\\Saver\\Veloran Screensaver.exe",
                                                "E:\\Install\\Veloran Screensaver.exe" };
    EXPECT_EQ(expected, candidates);
    for (const std::string &candidate : candidates) {
        EXPECT_NE(std::string(current) + "\\" + NAME, candidate);
    }
}

TEST(PlayerLauncher, WithoutTheModuleFolderTheBareNameIsNeverACandidate) {
    // The module's path could not be read: a bare name would be resolved against
    // the current folder, so that candidate is left out, not made relative.
    playerPlaces_t places;
    places.appPath = "D:\\Apps\\Veloran";
    EXPECT_EQ(std::vector<std::string>{ "D:\\Apps\\Veloran\\Veloran Screensaver.exe" },
              BuildProgramCandidates(places, NAME));
    EXPECT_TRUE(BuildProgramCandidates(playerPlaces_t(), NAME).empty());
}

TEST(PlayerLauncher, TheLoadersStatusSaysWhyThePlayerCouldNotStart) {
    const struct {
        unsigned long exitCode;
        bool d3dxLoads;
        PlayerStart start;
    } cases[] = {
        { 0, false, PlayerStart::Ran },
        { 0x80004005, false, PlayerStart::Ran },            // another instance kept its mutex
        { 0x8876086A, false, PlayerStart::Ran },            // no device: the player said so itself
        { 1, false, PlayerStart::Ran },                     // after a crash
        { 0xC0000135, false, PlayerStart::DirectXMissing },
        { 0xC0000135, true, PlayerStart::LoaderFailed },    // another library is missing
        { 0xC0000139, false, PlayerStart::LoaderFailed },
        { 0xC0000138, true, PlayerStart::LoaderFailed },
        { 0xC000007B, false, PlayerStart::LoaderFailed },
        { 0xC0000142, true, PlayerStart::LoaderFailed },
        { 0xC0000005, false, PlayerStart::Ran },            // a crash the system ended
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.start, ClassifyPlayerExit(c.exitCode, c.d3dxLoads)) << std::hex << c.exitCode;
    }
}

TEST(PlayerLauncher, FolderTextsKeepTheirBackslashes) {
    playerPlaces_t places;
    places.moduleFolder = "C:\\Saver\\";
    places.appPath = "D:\\Apps\\";   // written with a trailing backslash: it doubles and still names the file
    const std::vector<std::string> candidates = BuildProgramCandidates(places, NAME);
    ASSERT_EQ(2u, candidates.size());
    EXPECT_EQ("D:\\Apps\\\\Veloran Screensaver.exe", candidates[1]);
}

TEST(PlayerLauncher, FolderOfPathKeepsTheLastBackslash) {
    const char *const cases[][2] = {
        { "C:\\a\\b\\player.exe", "C:\\a\\b\\" }, { "C:\\player.exe", "C:\\" }, { "player.exe", "" },
        { "", "" },                                 { "C:\\a\\", "C:\\a\\" },   { "a/b/c", "" },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c[1], GetFolderOfPath(c[0])) << c[0];
    }
}

TEST(PlayerLauncher, PlayerFolderPrefersAppPathThenInstallLocation) {
    EXPECT_EQ("D:\\App", ChoosePlayerFolder("D:\\App", "E:\\Install", "C:\\x\\player.exe"));
    EXPECT_EQ("E:\\Install", ChoosePlayerFolder("", "E:\\Install", "C:\\x\\player.exe"));
    EXPECT_EQ("C:\\x\\", ChoosePlayerFolder("", "", "C:\\x\\player.exe"));
}

TEST(PlayerLauncher, FindsThePlayerInTheRegisteredPlaces) {
    CCleanRegistry registry;
    CTempFolder appPath;
    CTempFolder install;
    CTempFolder combined;
    EXPECT_EQ("", FindProgramFile("no such player.exe"));

    WriteFile(combined.File(NAME), "x");
    WriteString(HKEY_LOCAL_MACHINE, COMBINED_UNINSTALL_ENTRY_KEY, "InstallLocation", combined.GetPath());
    EXPECT_EQ(combined.File(NAME), FindProgramFile(NAME));

    WriteFile(install.File(NAME), "x");
    WriteString(HKEY_LOCAL_MACHINE, UNINSTALL_ENTRY_KEY, "InstallLocation", install.GetPath());
    EXPECT_EQ(install.File(NAME), FindProgramFile(NAME));

    WriteFile(appPath.File(NAME), "x");
    WriteString(HKEY_LOCAL_MACHINE, PRODUCT_KEY, "AppPath", appPath.GetPath());
    EXPECT_EQ(appPath.File(NAME), FindProgramFile(NAME));
}

TEST(PlayerLauncher, APlayerOnlyInTheCurrentFolderIsNotFound) {
    CCleanRegistry registry;
    CTempFolder current;
    WriteFile(current.File(NAME), "x");
    char previous[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryA(current.GetPath().c_str()));
    const std::string found = FindProgramFile(NAME);
    SetCurrentDirectoryA(previous);
    EXPECT_EQ("", found);
}

TEST(PlayerLauncher, PlacesComeFromTheRegistryViews) {
    CCleanRegistry registry;
    WriteString(HKEY_LOCAL_MACHINE, PRODUCT_KEY, "AppPath", "X:\\app");
    WriteString(HKEY_LOCAL_MACHINE, UNINSTALL_ENTRY_KEY, "InstallLocation", "X:\\install");
    const playerPlaces_t places = GetPlayerPlaces();
    EXPECT_EQ("X:\\app", places.appPath);
    EXPECT_EQ("X:\\install", places.installLocation);
    EXPECT_EQ("", places.combinedInstallLocation);
    EXPECT_FALSE(places.programFiles.empty());
    char module[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, module, MAX_PATH);
    EXPECT_EQ(GetFolderOfPath(module), places.moduleFolder);
}

} // namespace
