#include <gtest/gtest.h>

#include "foundation/Log.h"
#include "foundation/Storage.h"
#include "foundation/SystemHelpers.h"

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Files in a scratch folder that is mounted into the main storage.
class StringsFile : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH];
        ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
        m_folder = std::string(temp) + "veloran-strings-" + std::to_string(GetCurrentProcessId()) + "\\";
        ASSERT_TRUE(CreateDirectoryA(m_folder.c_str(), nullptr));
        m_storage.SetBasePath(m_folder.c_str());
        Storage::GetMainStorage()->Mount(&m_storage, true);
    }
    void TearDown() override {
        Storage::GetMainStorage()->Unmount(&m_storage);
        for (const std::string &name : m_files)
            DeleteFileA((m_folder + name).c_str());
        EXPECT_TRUE(RemoveDirectoryA(m_folder.c_str()));
    }
    void Write(const std::string &name, const std::string &bytes) {
        std::ofstream(m_folder + name, std::ios::binary) << bytes;
        m_files.push_back(name);
    }
    std::string LogSince(size_t start) const { return GlobalLog.GetTextSince(start); }

    std::string m_folder;
    Storage::CDiskStorage m_storage;
    std::vector<std::string> m_files;
};

typedef std::vector<std::string> Lines;

} // namespace

TEST_F(StringsFile, EveryCarriageReturnAndLineFeedEndsAPiece) {
    struct Case {
        const char *bytes;
        Lines lines;
        std::vector<int> numbers;
    } cases[] = {
        {"A\r\nB", {"A", "", "B"}, {1, 1, 2}},
        {"A\rB\n\n", {"A", "B", "", ""}, {1, 2, 3, 4}},
        {"one", {"one"}, {1}},
        {"\r\n", {"", "", ""}, {1, 1, 2}},
    };
    for (const Case &c : cases) {
        Write("lines.txt", c.bytes);
        Lines lines = {"old"};
        std::vector<int> numbers;
        LoadStringsFile("lines.txt", lines, &numbers);
        EXPECT_EQ(lines, c.lines) << c.bytes;
        EXPECT_EQ(numbers, c.numbers) << c.bytes;
    }
}

TEST_F(StringsFile, AMissingOrEmptyFileIsLoggedAndChangesNothing) {
    Write("empty.txt", "");
    for (const char *name : {"missing.txt", "empty.txt"}) {
        Lines lines = {"kept"};
        size_t start = GlobalLog.GetWrittenSize();
        LoadStringsFile(name, lines);
        EXPECT_EQ(lines, Lines({"kept"}));
        EXPECT_NE(LogSince(start).find("Error: Failed to open strings file name \"" + std::string(name) + "\".\n"),
                  std::string::npos);
    }
    EXPECT_EQ(Storage::GetMainStorage()->GetOpenFileCount(), 0u);
}

TEST(CpuSpeed, MeasuresAClockInTheRangeOfRealProcessors) {
    // Cycles of the time-stamp counter over wall time: a busy machine that
    // takes the thread away during the wait does not change the rate.
    const int64_t mhz = GetCpuSpeedMHz();
    EXPECT_GT(mhz, 200);
    EXPECT_LT(mhz, 20000);
    const int32_t measured = CpuSpeed().GetMHz();
    EXPECT_GT(measured, 200);
    EXPECT_LT(measured, 20000);
}

TEST_F(StringsFile, FileLengthTellsAMissingFileFromAnEmptyOne) {
    Write("empty.bin", "");
    Write("sized.bin", std::string(1234, 'x'));
    struct Case {
        std::string name;
        int32_t length;
        bool opened;
    } cases[] = {{"missing.bin", 0, false}, {"empty.bin", 0, true}, {"sized.bin", 1234, true}};
    for (const Case &c : cases) {
        const std::string path = m_folder + c.name;
        bool opened = !c.opened;
        EXPECT_EQ(GetFileLength(path.c_str(), &opened), c.length) << c.name;
        EXPECT_EQ(opened, c.opened) << c.name;
        EXPECT_EQ(GetFileLength(path.c_str()), c.length) << c.name;
    }
}

TEST(WrapAngle, BringsEveryAngleIntoOneTurn) {
    const float turn = 6.2831855f;
    const struct {
        float angle;
        float wrapped;
    } cases[] = {{-0.5f, turn - 0.5f}, {7.0f, 7.0f - turn}, {0.0f, 0.0f},     {turn, 0.0f},
                 {-turn, 0.0f},        {1.0f, 1.0f},        {-7.0f, 2 * turn - 7.0f}};
    for (const auto &c : cases) {
        const float wrapped = WrapAngle(c.angle);
        EXPECT_NEAR(wrapped, c.wrapped, 1e-5f) << c.angle;
        EXPECT_GE(wrapped, 0.0f) << c.angle;
        EXPECT_LT(wrapped, turn) << c.angle;
    }
    EXPECT_NEAR(WrapAngle(-0.5f), 5.78f, 0.01f);
    EXPECT_NEAR(WrapAngle(7.0f), 0.72f, 0.01f);
}

// The locale and rights helpers against what other system calls say of the
// same user.
TEST(LocaleChecks, AgreeWithTheUsersTimeFormatAndCountry) {
    SYSTEMTIME afternoon = {};
    afternoon.wYear = 2024;
    afternoon.wMonth = 1;
    afternoon.wDay = 1;
    afternoon.wHour = 13;
    char time[64];
    ASSERT_GT(GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &afternoon, nullptr, time, sizeof time), 0);
    EXPECT_EQ(Uses24HourClock(), std::string(time).find("13") != std::string::npos) << time;

    char country[16];
    ASSERT_GT(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SISO3166CTRYNAME, country, sizeof country), 0);
    const bool unitedStatesOrBahamas = std::string(country) == "US" || std::string(country) == "BS";
    EXPECT_EQ(CheckUserGeoId(), !unitedStatesOrBahamas) << country;
}

TEST(AdministratorCheck, AgreesWithTheShell) {
    HMODULE shell = LoadLibraryA("shell32.dll");
    ASSERT_NE(shell, nullptr);
    typedef BOOL(WINAPI * IsUserAnAdmin_t)();
    const IsUserAnAdmin_t isAdmin =
        reinterpret_cast<IsUserAnAdmin_t>(reinterpret_cast<void *>(GetProcAddress(shell, "IsUserAnAdmin")));
    ASSERT_NE(isAdmin, nullptr);
    EXPECT_EQ(IsUserAdministrator(), isAdmin() != FALSE);
    FreeLibrary(shell);
}
