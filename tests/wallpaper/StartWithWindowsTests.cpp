// The start-with-Windows value: its text, its comparison and its storage.

#include "ScratchRegistryKey.h"
#include "player/StartWithWindows.h"

#include <gtest/gtest.h>

namespace {

const char kPlayer[] = "C:\\Program Files\\Veloran Screensaver\\Veloran Screensaver.exe";

TEST(StartWithWindows, RunCommandQuotesThePathAndAsksForTheWallpaper) {
    EXPECT_EQ("\"C:\\Program Files\\Veloran Screensaver\\Veloran Screensaver.exe\" /w", BuildRunCommand(kPlayer));
    EXPECT_EQ("\"\" /w", BuildRunCommand(""));
}

TEST(StartWithWindows, OwnProgramPathIsThisProgram) {
    const std::string path = OwnProgramPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(".exe", path.substr(path.size() - 4));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path.c_str()));
}

struct CompareCase {
    const char *name;
    const char *stored;
    bool same;
};

class RunCommandComparison : public testing::TestWithParam<CompareCase> {};

TEST_P(RunCommandComparison, IgnoresOnlyLetterCase) {
    EXPECT_EQ(GetParam().same, IsRunCommandOf(GetParam().stored, BuildRunCommand(kPlayer))) << GetParam().stored;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunCommandComparison,
    testing::Values(
        CompareCase{"Equal", "\"C:\\Program Files\\Veloran Screensaver\\Veloran Screensaver.exe\" /w", true},
        CompareCase{"OtherCase", "\"c:\\PROGRAM FILES\\veloran screensaver\\Veloran Screensaver.EXE\" /W", true},
        CompareCase{"OtherFolder", "\"D:\\Veloran\\Veloran Screensaver.exe\" /w", false},
        CompareCase{"TrailingBlank", "\"C:\\Program Files\\Veloran Screensaver\\Veloran Screensaver.exe\" /w ", false},
        CompareCase{"NoQuotes", "C:\\Program Files\\Veloran Screensaver\\Veloran Screensaver.exe /w", false},
        CompareCase{"Empty", "", false}),
    [](const testing::TestParamInfo<CompareCase> &info) { return std::string(info.param.name); });

class RunValue : public testing::Test {
protected:
    ScratchRegistryKey m_scratch;
    const std::string m_expected = BuildRunCommand(kPlayer);
};

TEST_F(RunValue, OnStoresTheCommandLineAndOffTheEmptyText) {
    ASSERT_TRUE(WriteRunAtStartupValue(m_scratch.Root(), m_scratch.Path(), m_expected, true));
    DWORD type = 0;
    std::string bytes;
    ASSERT_TRUE(m_scratch.QueryRaw("", RUN_VALUE_NAME, type, bytes));
    EXPECT_EQ(DWORD(REG_SZ), type);
    std::string text;
    ASSERT_TRUE(m_scratch.QueryText("", RUN_VALUE_NAME, text));
    EXPECT_EQ(m_expected, text);
    EXPECT_TRUE(ReadRunAtStartupValue(m_scratch.Root(), m_scratch.Path(), m_expected));

    ASSERT_TRUE(WriteRunAtStartupValue(m_scratch.Root(), m_scratch.Path(), m_expected, false));
    // Switched off, the value stays, holding nothing.
    ASSERT_TRUE(m_scratch.QueryRaw("", RUN_VALUE_NAME, type, bytes));
    EXPECT_EQ(DWORD(REG_SZ), type);
    ASSERT_TRUE(m_scratch.QueryText("", RUN_VALUE_NAME, text));
    EXPECT_EQ("", text);
    EXPECT_FALSE(ReadRunAtStartupValue(m_scratch.Root(), m_scratch.Path(), m_expected));
}

TEST_F(RunValue, ReadingNeedsThisPlayersCommandLine) {
    EXPECT_FALSE(ReadRunAtStartupValue(m_scratch.Root(), m_scratch.Path(), m_expected)) << "no key, no value";
    m_scratch.SetRaw("", RUN_VALUE_NAME, REG_SZ, "\"D:\\Other\\Veloran Screensaver.exe\" /w" + std::string(1, '\0'));
    EXPECT_FALSE(ReadRunAtStartupValue(m_scratch.Root(), m_scratch.Path(), m_expected));
    std::string upper = m_expected;
    for (char &c : upper)
        c = char(toupper(static_cast<unsigned char>(c)));
    m_scratch.SetRaw("", RUN_VALUE_NAME, REG_SZ, upper + std::string(1, '\0'));
    EXPECT_TRUE(ReadRunAtStartupValue(m_scratch.Root(), m_scratch.Path(), m_expected));
}

} // namespace
