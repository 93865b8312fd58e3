#include "saver/CommandLine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace {

struct commandLineCase_t {
    const char *commandLine;
    ScreensaverMode mode;
    int parentWindow;
};

std::ostream &operator<<(std::ostream &out, const commandLineCase_t &c) {
    return out << "[" << c.commandLine << "]";
}

class CommandLineTest : public ::testing::TestWithParam<commandLineCase_t> {};

TEST_P(CommandLineTest, ChoosesModeAndParentWindow) {
    const commandLineCase_t &c = GetParam();
    const commandLine_t parsed = ParseCommandLine(c.commandLine);
    EXPECT_EQ(static_cast<int>(c.mode), static_cast<int>(parsed.mode));
    EXPECT_EQ(c.parentWindow, parsed.parentWindow);
}

const commandLineCase_t commandLineCases[] = {
    // No switch: the settings without owner.
    { "x.scr", ScreensaverMode::Settings, 0 },
    { "\"C:\\Savers\\x.scr\"", ScreensaverMode::Settings, 0 },
    { "x.scr 1234", ScreensaverMode::Settings, 0 },
    { "", ScreensaverMode::Settings, 0 },
    // Settings, owned by the number after the letter.
    { "x.scr /c", ScreensaverMode::Settings, 0 },
    { "x.scr /c:1234", ScreensaverMode::Settings, 1234 },
    { "x.scr /C 1234", ScreensaverMode::Settings, 1234 },
    { "x.scr -c1234", ScreensaverMode::Settings, 1234 },
    { "x.scr -C:123", ScreensaverMode::Settings, 123 },
    { "x.scr /c12abc", ScreensaverMode::Settings, 12 },
    { "x.scr /c abc 12", ScreensaverMode::Settings, 12 },
    // Preview; without a number the parent is 0.
    { "x.scr /p 456", ScreensaverMode::Preview, 456 },
    { "x.scr /P 4567", ScreensaverMode::Preview, 4567 },
    { "x.scr /p", ScreensaverMode::Preview, 0 },
    // Password change: the number is read.
    { "x.scr /a 555", ScreensaverMode::ChangePassword, 555 },
    { "x.scr -A:7", ScreensaverMode::ChangePassword, 7 },
    // Nothing: the number is not read.
    { "x.scr /t", ScreensaverMode::Nothing, 0 },
    { "x.scr /t 99", ScreensaverMode::Nothing, 0 },
    { "x.scr -T99", ScreensaverMode::Nothing, 0 },
    // Any other letter, and a switch character at the end, run the player.
    { "x.scr /s", ScreensaverMode::RunPlayer, 0 },
    { "x.scr /S", ScreensaverMode::RunPlayer, 0 },
    { "x.scr -s", ScreensaverMode::RunPlayer, 0 },
    { "x.scr /x 42", ScreensaverMode::RunPlayer, 0 },
    { "x.scr /", ScreensaverMode::RunPlayer, 0 },
    { "x.scr -", ScreensaverMode::RunPlayer, 0 },
    // A quoted program name is skipped whole, switch characters inside included.
    { "\"C:\\My-Savers\\x.scr\" /p 12", ScreensaverMode::Preview, 12 },
    { "\"C:\\a/b\\x.scr\" /c 3", ScreensaverMode::Settings, 3 },
    { "\"C:\\My-Savers\\x.scr\"/p 12", ScreensaverMode::Preview, 12 },
    // An unterminated quote takes the whole text as the program name.
    { "\"C:\\My-Savers\\x.scr /p 12", ScreensaverMode::Settings, 0 },
    // An unquoted name ends at its first blank: the "-" of My-Savers is found
    // first and its "S" runs the player.
    { "C:\\Program Files\\My-Savers\\x.scr /c", ScreensaverMode::RunPlayer, 0 },
    // The first switch character counts, later ones are ignored.
    { "x.scr /c 5 /p 6", ScreensaverMode::Settings, 5 },
    // Window handles printed as unsigned 32-bit numbers read back as the same handle.
    { "x.scr /p 4294967295", ScreensaverMode::Preview, -1 },
    { "x.scr /p 2147483648", ScreensaverMode::Preview, INT32_MIN },
};

INSTANTIATE_TEST_SUITE_P(Switches, CommandLineTest, ::testing::ValuesIn(commandLineCases));

TEST(CommandLine, NullTextOpensTheSettings) {
    const commandLine_t parsed = ParseCommandLine(nullptr);
    EXPECT_EQ(static_cast<int>(ScreensaverMode::Settings), static_cast<int>(parsed.mode));
    EXPECT_EQ(0, parsed.parentWindow);
}

} // namespace
