// LaunchProcess on Wine: CreateProcessA and the shell start a recording child
// program; on a secure screensaver our own "ExecDLL.dll" answers from the
// system folder, and a DLL of that name anywhere else is never loaded.

#include <gtest/gtest.h>

#include "foundation/Registry.h"
#include "foundation/SystemHelpers.h"

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char DESKTOP_KEY[] = "Control Panel\\Desktop";
const char SECURE_VALUE[] = "ScreenSaverIsSecure";

std::string TempPath(const std::string &name) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    return std::string(temp) + "veloran-launch-" + std::to_string(GetCurrentProcessId()) + "-" + name;
}

std::string SystemFolderPath(const std::string &name) {
    char folder[MAX_PATH];
    GetSystemDirectoryA(folder, MAX_PATH);
    return std::string(folder) + "\\" + name;
}

std::string FolderOf(const std::string &path) { return path.substr(0, path.find_last_of("\\/") + 1); }

std::vector<std::string> ReadLines(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream file(path, std::ios::binary);
    std::string line;
    while (std::getline(file, line))
        lines.push_back(line);
    return lines;
}

class Launch : public ::testing::Test {
protected:
    void SetUp() override {
        m_childRecord = TempPath("child.txt");
        m_dllRecord = TempPath("dll.txt");
        DeleteFileA(m_childRecord.c_str());
        DeleteFileA(m_dllRecord.c_str());
        SetEnvironmentVariableA("VELORAN_LAUNCH_RECORD", m_childRecord.c_str());
        SetEnvironmentVariableA("VELORAN_EXECDLL_RECORD", m_dllRecord.c_str());
        SetEnvironmentVariableA("VELORAN_EXECDLL_RESULT", nullptr);
        m_hadSecureValue = SUCCEEDED(ReadRegistryString(HKEY_CURRENT_USER, DESKTOP_KEY, SECURE_VALUE,
                                                        m_secureValue, true));
    }

    void TearDown() override {
        if (m_hadSecureValue)
            WriteRegistryString(HKEY_CURRENT_USER, DESKTOP_KEY, SECURE_VALUE, m_secureValue, true);
        else
            DeleteRegistryValue(HKEY_CURRENT_USER, DESKTOP_KEY, SECURE_VALUE, true);
        for (const std::string &path : m_placedFiles)
            EXPECT_TRUE(DeleteFileA(path.c_str())) << path;
        DeleteFileA(m_childRecord.c_str());
        DeleteFileA(m_dllRecord.c_str());
    }

    void SetSecure(const char *value) {
        ASSERT_TRUE(SUCCEEDED(WriteRegistryString(HKEY_CURRENT_USER, DESKTOP_KEY, SECURE_VALUE, value, true)));
    }

    void PlaceDll(const std::string &path) {
        ASSERT_TRUE(CopyFileA(VELORAN_EXEC_DLL_PATH, path.c_str(), FALSE)) << path;
        m_placedFiles.push_back(path);
    }

    // The child's record once it has written it (up to 20 s on a busy machine).
    std::vector<std::string> WaitForChild() {
        for (int i = 0; i < 400; ++i) {
            std::vector<std::string> lines = ReadLines(m_childRecord);
            if (!lines.empty())
                return lines;
            Sleep(50);
        }
        return {};
    }

    std::string m_childRecord;
    std::string m_dllRecord;
    bool m_hadSecureValue = false;
    std::string m_secureValue;
    std::vector<std::string> m_placedFiles;
};

const std::string CHILD = VELORAN_LAUNCH_CHILD_PATH;

} // namespace

TEST_F(Launch, CreateProcessGivesTheParametersAsTheWholeCommandLine) {
    DeleteRegistryValue(HKEY_CURRENT_USER, DESKTOP_KEY, SECURE_VALUE, true);
    EXPECT_TRUE(LaunchProcess(CHILD.c_str(), "child one \"two three\"", false));
    EXPECT_EQ(WaitForChild(), std::vector<std::string>({"child one \"two three\""}));
    EXPECT_TRUE(ReadLines(m_dllRecord).empty());
}

TEST_F(Launch, TheShellStartsTheProgramWithItsParameters) {
    DeleteRegistryValue(HKEY_CURRENT_USER, DESKTOP_KEY, SECURE_VALUE, true);
    EXPECT_TRUE(LaunchProcess(CHILD.c_str(), "alpha beta", true));
    const std::vector<std::string> lines = WaitForChild();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("alpha beta"), std::string::npos) << lines[0];
}

// (The shell reports a missing program in a message box of its own, so only
// CreateProcessA's failure is tried here.)
TEST_F(Launch, AProgramThatDoesNotExistFails) {
    DeleteRegistryValue(HKEY_CURRENT_USER, DESKTOP_KEY, SECURE_VALUE, true);
    const std::string missing = TempPath("missing.exe");
    EXPECT_FALSE(LaunchProcess(missing.c_str(), "x", false));
    EXPECT_FALSE(LaunchProcess("", "", false));
}

TEST_F(Launch, ASecureScreensaverStartsThroughTheSystemFoldersDll) {
    PlaceDll(SystemFolderPath("ExecDLL.dll"));
    SetSecure("1");
    EXPECT_TRUE(LaunchProcess(CHILD.c_str(), "p1 p2", true));
    EXPECT_EQ(ReadLines(m_dllRecord), std::vector<std::string>({CHILD + "|p1 p2|1"}));
    EXPECT_TRUE(LaunchProcess(CHILD.c_str(), "", false));
    EXPECT_EQ(ReadLines(m_dllRecord).size(), 2u);
    EXPECT_EQ(ReadLines(m_dllRecord).back(), CHILD + "||0");
    // The DLL answered; nothing else started the program.
    Sleep(500);
    EXPECT_TRUE(ReadLines(m_childRecord).empty());
}

TEST_F(Launch, ADllThatFailsOrAnInsecureScreensaverFallsBackToCreateProcess) {
    PlaceDll(SystemFolderPath("ExecDLL.dll"));
    SetSecure("1");
    SetEnvironmentVariableA("VELORAN_EXECDLL_RESULT", "0");
    EXPECT_TRUE(LaunchProcess(CHILD.c_str(), "fallback", false));
    EXPECT_EQ(ReadLines(m_dllRecord).size(), 1u);
    EXPECT_EQ(WaitForChild(), std::vector<std::string>({"fallback"}));

    // Only exactly "1" counts as secure.
    DeleteFileA(m_childRecord.c_str());
    for (const char *value : {"0", "", "1 ", "yes"}) {
        SetSecure(value);
        EXPECT_TRUE(LaunchProcess(CHILD.c_str(), "plain", false)) << value;
        EXPECT_EQ(WaitForChild(), std::vector<std::string>({"plain"})) << value;
        DeleteFileA(m_childRecord.c_str());
    }
    EXPECT_EQ(ReadLines(m_dllRecord).size(), 1u);
}

TEST_F(Launch, ADllOfThatNameOutsideTheSystemFolderIsNeverLoaded) {
    char program[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, program, MAX_PATH), 0u);
    char current[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryA(MAX_PATH, current), 0u);
    PlaceDll(FolderOf(program) + "ExecDLL.dll");
    const std::string currentCopy = std::string(current) + "\\ExecDLL.dll";
    if (GetFileAttributesA(currentCopy.c_str()) == INVALID_FILE_ATTRIBUTES)
        PlaceDll(currentCopy);
    ASSERT_EQ(GetFileAttributesA(SystemFolderPath("ExecDLL.dll").c_str()), INVALID_FILE_ATTRIBUTES);
    SetSecure("1");

    EXPECT_TRUE(LaunchProcess(CHILD.c_str(), "planted", false));
    EXPECT_EQ(WaitForChild(), std::vector<std::string>({"planted"}));
    EXPECT_TRUE(ReadLines(m_dllRecord).empty());
}
