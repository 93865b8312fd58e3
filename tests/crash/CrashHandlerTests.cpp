// The crash block, the log prefix, the once-a-day rule and the report's command line.

#include "player/CrashHandler.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Splits with getline, which gives no extra empty line after a final newline but keeps empty lines
// in the middle. The line counts checked below therefore match the number of newlines in a block
// that ends with one.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The state only points into the caller's vector, so the vector must live until the block has been
// formatted. An empty stack gives a null pointer with a count of zero, which is why a state built
// from {} can be kept in a variable.
CrashState SampleState(const std::vector<uint32_t> &stack) {
    CrashState state = {};
    state.address = 0x401a2b;
    state.stack = stack.empty() ? nullptr : stack.data();
    state.stackWords = stack.size();
    state.eax = 0x1;
    state.ebx = 0xabc;
    state.ecx = 0xffffffff;
    state.edx = 0;
    state.edi = 0x10;
    state.esi = 0x20;
    state.ebp = 0x12ff80;
    state.eip = 0x401a2b;
    state.esp = 0x12ff00;
    state.segCs = 0x23;
    state.segDs = 0x2b;
    state.flags = 0x10246;
    return state;
}

// The buffer is shared by all calls, so the text is copied out before the next call can overwrite
// it. The copy uses the returned length, not the terminator, so a wrong length shows up in the
// comparisons.
std::string Block(const CrashState &state, bool atLineStart = true) {
    static char buffer[16384];
    const size_t length = FormatCrashBlock(buffer, sizeof(buffer), state, "12:34:56:0789 - ", atLineStart);
    return std::string(buffer, length);
}

// Expected shape for a given stack size: ten words a line and at most 400 words. For 399 words
// that is 39 full lines and a fortieth with 9 values.
struct StackCase {
    size_t words;
    size_t expectedLines;      // stack lines in the block
    size_t lastLineWords;      // values on the last stack line
};

// Found by GoogleTest through the parameter's namespace, so a failing case is named by its word
// count instead of a dump of its bytes.
void PrintTo(const StackCase &c, std::ostream *os) { *os << c.words << " words"; }

class CrashBlockStack : public testing::TestWithParam<StackCase> {};

TEST_P(CrashBlockStack, ShowsTheWordsUpToTheTopOfTheStackInLinesOfTen) {
    const StackCase c = GetParam();
    std::vector<uint32_t> stack(c.words);
    // Every word gets its own value, so a word skipped, repeated or out of order changes the
    // expected text.
    for (size_t i = 0; i < stack.size(); ++i)
        stack[i] = uint32_t(0xA0000000u + i);
    const std::vector<std::string> lines = Lines(Block(SampleState(stack)));

    const std::string prefix = "12:34:56:0789 - ";
    // Two lines come before the stack (address and heading) and five after it: a line with the
    // prefix alone, the register heading and three lines of registers. With 11 words this makes 2
    // + 2 + 5 = 9.
    ASSERT_EQ(2 + c.expectedLines + 5, lines.size());
    EXPECT_EQ(prefix + "Exception Address: <0x401a2b>", lines[0]);
    EXPECT_EQ(prefix + "Stack:", lines[1]);
    // Runs on across the lines instead of restarting, so the second line is expected to open with
    // word 10, 0xa000000a.
    size_t word = 0;
    for (size_t line = 0; line < c.expectedLines; ++line) {
        std::string expected = prefix;
        const size_t count = line + 1 == c.expectedLines ? c.lastLineWords : 10;
        for (size_t i = 0; i < count; ++i, ++word) {
            char value[16];
            std::snprintf(value, sizeof(value), "0x%08x ", unsigned(0xA0000000u + word));
            expected += value;
        }
        EXPECT_EQ(expected, lines[2 + line]) << "stack line " << line;
    }
    const size_t at = 2 + c.expectedLines;
    EXPECT_EQ(prefix, lines[at]);
    EXPECT_EQ(prefix + "Registers: ", lines[at + 1]);
    EXPECT_EQ(prefix + "EAX: 0x1\tEBX: 0xabc\tECX: 0xffffffff\tEDX: 0x0", lines[at + 2]);
    EXPECT_EQ(prefix + "EDI: 0x10\tESI: 0x20\tEBP: 0x12ff80\tEIP: 0x401a2b\tESP: 0x12ff00", lines[at + 3]);
    EXPECT_EQ(prefix + "SegCS: 0x23\tSegDS: 0x2b\tFlags: 0x10246", lines[at + 4]);
}

// The sizes sit on the edges: no stack, a part line, exactly one line, one word over, one below
// the limit, the limit, and far beyond it. The 5000-word case must look like the 400-word one,
// showing the first 400 words.
INSTANTIATE_TEST_SUITE_P(Words, CrashBlockStack,
                         testing::Values(StackCase{0, 0, 0}, StackCase{3, 1, 3}, StackCase{10, 1, 10},
                                         StackCase{11, 2, 1}, StackCase{399, 40, 9}, StackCase{400, 40, 10},
                                         StackCase{5000, 40, 10}));

TEST(CrashBlock, SmallWordsKeepEightDigitsAndRegistersNone) {
    const std::vector<uint32_t> stack = {0, 0xf, 0x12345678};
    const std::vector<std::string> lines = Lines(Block(SampleState(stack)));
    ASSERT_GE(lines.size(), 3u);
    // Each stack word is followed by a space, the last one too, so the line ends in a space.
    EXPECT_EQ("12:34:56:0789 - 0x00000000 0x0000000f 0x12345678 ", lines[2]);
}

TEST(CrashBlock, StartsANewLineWhenTheLogIsInMidLine) {
    const std::string block = Block(SampleState({}), false);
    EXPECT_EQ(0u, block.find("\n12:34:56:0789 - Exception Address: <0x401a2b>\n")) << block;
    EXPECT_EQ(0u, Block(SampleState({}), true).find("12:34:56:0789 - Exception Address")) << block;
}

// The value needs twelve hex digits, more than 32 bits can hold, so a field or format limited to
// 32 bits would lose the leading 7ff6.
TEST(CrashBlock, WideRegistersShowEveryDigit) {
    CrashState state = SampleState({});
    state.eip = 0x00007ff612345678ull;
    state.address = 0x00007ff612345678ull;
    const std::string block = Block(state);
    EXPECT_NE(std::string::npos, block.find("Exception Address: <0x7ff612345678>")) << block;
    EXPECT_NE(std::string::npos, block.find("EIP: 0x7ff612345678\t")) << block;
}

TEST(CrashBlock, IsCutAtTheBufferAndStaysTerminated) {
    std::vector<uint32_t> stack(400, 0x11111111);
    char small[100];
    // Filled with a non-zero byte so that the terminator found at the end must have been written
    // by the call.
    std::memset(small, 'x', sizeof(small));
    const size_t length = FormatCrashBlock(small, sizeof(small), SampleState(stack), "p - ", true);
    // The result is the number of characters stored, 99 of the 100 bytes, not the length the full
    // block would have had.
    EXPECT_EQ(sizeof(small) - 1, length);
    EXPECT_EQ('\0', small[sizeof(small) - 1]);
    // The two header lines take 45 characters with their newlines. The comparison covers 44, all
    // but the last newline.
    EXPECT_EQ(0, std::strncmp(small, "p - Exception Address: <0x401a2b>\np - Stack:\n", 44));
}

// Milliseconds reach 999 at most, so the four-digit field starts with a zero: 42 becomes 0042.
TEST(LogPrefix, TwoDigitsForTheTimeAndFourForTheMilliseconds) {
    struct Case {
        WORD hour, minute, second, ms;
        const char *expected;
    } cases[] = {{0, 0, 0, 0, "00:00:00:0000 - "}, {9, 5, 7, 42, "09:05:07:0042 - "},
                 {23, 59, 59, 999, "23:59:59:0999 - "}};
    for (const Case &c : cases) {
        SYSTEMTIME time = {};
        time.wHour = c.hour;
        time.wMinute = c.minute;
        time.wSecond = c.second;
        time.wMilliseconds = c.ms;
        char prefix[32];
        FormatLogPrefix(prefix, sizeof(prefix), time);
        EXPECT_STREQ(c.expected, prefix);
    }
}

// A stored day that merely begins with today's date, or is the beginning of it, does not count as
// the same day.
TEST(ReportDay, SameDayOnlyWhenTodayIsKnownAndEqualByteForByte) {
    struct Case {
        const char *stored;
        const char *today;
        bool same;
    } cases[] = {
        {"161226", "161226", true},
        {"151226", "161226", false},
        {"", "161226", false},       // never reported: a report is due
        {"1612260", "161226", false},
        {"16122", "161226", false},
        {"", "", false},             // the date cannot be formatted: report anyway
        {"161226", "", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.same, IsSameReportDay(c.stored, c.today)) << "stored '" << c.stored << "' today '" << c.today
                                                               << "'";
}

// Day, month and two-digit year, in that order: 5 March 2026 gives 050326.
TEST(ReportDay, TodaysDateHasTheSixDigitPicture) {
    const std::string today = GetErrorReportDate();
    SYSTEMTIME now;
    GetLocalTime(&now);
    char expected[16];
    std::snprintf(expected, sizeof(expected), "%02u%02u%02u", unsigned(now.wDay), unsigned(now.wMonth),
                  unsigned(now.wYear % 100));
    EXPECT_EQ(expected, today);
}

// The path contains spaces, so without the quotes it would be split into several arguments.
TEST(ShowExceptionCommand, QuotesThePathAndAddsTheSwitch) {
    char buffer[64];
    ASSERT_TRUE(BuildShowExceptionCommand("C:\\Program Files\\V\\Veloran Screensaver.exe", buffer, sizeof(buffer)));
    EXPECT_STREQ("\"C:\\Program Files\\V\\Veloran Screensaver.exe\" /SHOWEXCEPTION", buffer);
}

TEST(ShowExceptionCommand, RefusesACommandThatDoesNotFit) {
    // The quoted path takes 12 characters and the switch with its space 15, so 28 bytes are needed
    // with the terminator.
    char buffer[20];
    EXPECT_FALSE(BuildShowExceptionCommand("C:\\a\\b.exe", buffer, sizeof(buffer)));
    // The sizeof of the literal counts the terminator, so this buffer of 26 bytes is the smallest
    // that fits. One byte less would have to be refused.
    char exact[sizeof("\"C:\\b.exe\" /SHOWEXCEPTION")];
    EXPECT_TRUE(BuildShowExceptionCommand("C:\\b.exe", exact, sizeof(exact)));
    EXPECT_STREQ("\"C:\\b.exe\" /SHOWEXCEPTION", exact);
}

} // namespace
