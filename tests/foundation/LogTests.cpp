#include <gtest/gtest.h>

#include "foundation/Log.h"
#include "foundation/LogLineBudget.h"

#include <algorithm>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kPrefix = "12:34:56:0789 - ";

// Replaces every time stamp with "<T>" so texts can be compared exactly.
std::string MaskStamps(const std::string &text) {
    static const std::regex stamp("[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{4} - ");
    return std::regex_replace(text, stamp, "<T>");
}

struct StampCase {
    const char *text;
    bool atLineStart;
    const char *expected;
    bool endsWithLineFeed;
};

void PrintTo(const StampCase &c, std::ostream *os) { *os << '"' << c.text << '"'; }

class TimeStamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(TimeStamp, PrefixesEveryLine) {
    const StampCase &c = GetParam();
    std::string out;
    bool flag = TimeStampText(c.text, "<T>", c.atLineStart, out);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(flag, c.endsWithLineFeed);
}

INSTANTIATE_TEST_SUITE_P(Cases, TimeStamp, ::testing::Values(
    StampCase{"", true, "<T>", false},
    StampCase{"", false, "", false},
    StampCase{"one\n", true, "<T>one\n", true},
    StampCase{"one\ntwo\n", true, "<T>one\n<T>two\n", true},
    StampCase{"a\nb\nc", true, "<T>a\n<T>b\n<T>c", false},
    StampCase{"tail\n", false, "tail\n", true},
    StampCase{"\n", true, "<T>\n", true},
    StampCase{"\n\nx", false, "\n<T>\n<T>x", false}));

TEST(LogPrintf, PrefixesOnlyAtLineStarts) {
    CLogFile log;
    LogPrintf(log, "first ");
    LogPrintf(log, "second\n");
    LogPrintf(log, "third\n");
    EXPECT_EQ(MaskStamps(log.GetText()), "<T>first second\n<T>third\n");
}

TEST(LogPrintf, EmptyTextAtLineStartIsPrefixAlone) {
    CLogFile log;
    LogPrintf(log, "%s", "");
    LogPrintf(log, "continued\n");
    EXPECT_EQ(MaskStamps(log.GetText()), "<T>continued\n");
    EXPECT_TRUE(log.IsAtLineStart());
}

TEST(LogPrintf, PrefixHasSixteenCharactersOfLocalTime) {
    CLogFile log;
    LogPrintf(log, "x");
    std::string text = log.GetText();
    ASSERT_EQ(text.size(), 17u);
    EXPECT_TRUE(std::regex_match(text.substr(0, 16), std::regex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]:0[0-9]{3} - ")));
}

TEST(LogPrintf, LongTextIsCut) {
    CLogFile exact, longer;
    std::string whole(LOG_MAX_TEXT, 'a');
    LogPrintf(exact, "%s", whole.c_str());
    EXPECT_EQ(exact.GetText().size(), 16u + LOG_MAX_TEXT);
    std::string over(LOG_BUFFER_SIZE, 'b');
    LogPrintf(longer, "%s", over.c_str());
    EXPECT_EQ(longer.GetText().size(), 16u + LOG_MAX_TEXT);
#ifdef VELORAN_PLAYER
    EXPECT_EQ(LOG_MAX_TEXT, 2045);
#else
    EXPECT_EQ(LOG_MAX_TEXT, 14997);
#endif
}

TEST(LogPrintf, ThreadsDoNotMixLines) {
    CLogFile log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 200; ++i)
                LogPrintf(log, "thread %d line %d\n", t, i);
        });
    for (auto &th : threads)
        th.join();
    std::string masked = MaskStamps(log.GetText());
    std::regex line("<T>thread [0-3] line [0-9]+\n");
    auto begin = std::sregex_iterator(masked.begin(), masked.end(), line);
    size_t covered = 0;
    int count = 0;
    for (auto it = begin; it != std::sregex_iterator(); ++it, ++count)
        covered += it->length();
    EXPECT_EQ(count, 800);
    EXPECT_EQ(covered, masked.size());
}

TEST(FormatString, LimitIs4090Characters) {
    std::string exact(FORMAT_STRING_MAX, 'x');
    EXPECT_EQ(FormatString("%s", exact.c_str()), exact);
    std::string over(FORMAT_STRING_MAX + 1, 'x');
    EXPECT_EQ(FormatString("%s", over.c_str()), "");
    EXPECT_EQ(FormatString("%d-%s", 42, "x"), "42-x");
}

TEST(LogFormat, RingReusesBufferOnEleventhCall) {
    char *first = LogFormat("%d", 1);
    std::vector<char *> seen{first};
    for (int i = 2; i <= 10; ++i)
        seen.push_back(LogFormat("%d", i));
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_NE(seen[i], first);
    EXPECT_STREQ(seen[9], "10");
    char *eleventh = LogFormat("%s", "again");
    EXPECT_EQ(eleventh, first);
    EXPECT_STREQ(first, "again");
}

TEST(LogFormat, CutsLongResults) {
    std::string over(LOG_BUFFER_SIZE + 10, 'z');
    EXPECT_EQ(std::strlen(LogFormat("%s", over.c_str())), size_t(LOG_MAX_TEXT));
}

TEST(LogFile, CloseWithoutOpenChangesNothing) {
    CLogFile log;
    EXPECT_TRUE(log.Close());
    EXPECT_FALSE(log.IsOpen());
    EXPECT_EQ(log.GetPath(), "");
}

TEST(LogFile, OpenFailureKeepsLoggingInMemory) {
    CLogFile log;
    EXPECT_FALSE(log.Open("Z:\\no\\such\\folder\\x.log", "w"));
    EXPECT_FALSE(log.IsOpen());
    LogPrintf(log, "still kept\n");
    EXPECT_NE(log.GetText().find("still kept"), std::string::npos);
}

TEST(LogFile, WritesThroughToFile) {
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    // Both builds of these tests run at the same time: one file per process.
    std::string path = std::string(dir) + "veloran_log_test_" + std::to_string(GetCurrentProcessId()) + ".log";
    {
        CLogFile log;
        log.Write("before open\n");
#ifdef VELORAN_PLAYER
        ASSERT_TRUE(log.Open(path.c_str()));
        EXPECT_EQ(log.GetPath(), path);
#else
        ASSERT_TRUE(log.Open(path.c_str(), "w"));
        char full[MAX_PATH];
        GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
        EXPECT_EQ(log.GetPath(), full);
#endif
        log.Write("after open\n");
        // Flushed on every write: readable before the log closes.
        FILE *f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[64] = {};
        size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
        std::fclose(f);
        // Text mode: the file holds CR LF line ends.
        EXPECT_EQ(std::string(buf, n), "after open\r\n");
        EXPECT_EQ(log.GetText(), "before open\nafter open\n");
    }
    DeleteFileA(path.c_str());
}

#ifndef VELORAN_PLAYER
const std::string kWarning = "WARNING! Maximum lines count was reached. Logging was suspended.\n";

TEST(LogFile, LineLimitSuspendsAndDefers) {
    EXPECT_EQ(kWarning.size(), 65u);
    CLogFile log;
    log.SetLineLimit(3);
    log.Write("1\n");
    log.Write("2\n");
    log.Write("3\n");
    EXPECT_EQ(log.GetText(), "1\n2\n3\n" + kWarning);
    for (int i = 4; i <= 15; ++i)
        log.Write((std::to_string(i) + "\n").c_str());
    EXPECT_EQ(log.GetText(), "1\n2\n3\n" + kWarning);
    EXPECT_EQ(log.GetDeferredCount(), 10u);

    log.SetLineLimit(5);
    EXPECT_EQ(log.GetDeferredCount(), 10u);
    log.SetLineLimit(-1);
    EXPECT_EQ(log.GetDeferredCount(), 0u);
    EXPECT_EQ(log.GetText(), "1\n2\n3\n" + kWarning + "6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n");
    log.Write("16\n");
    EXPECT_EQ(log.GetText().substr(log.GetText().size() - 3), "16\n");
}

TEST(ExternLog, ForwardNeverUsesTextAsFormat) {
    CLogFile target;
    CExternLog extern_(&target);
    extern_.Forward(1, 2, 3, "100%s %d%n\n");
    EXPECT_EQ(MaskStamps(target.GetText()), "<T>100%s %d%n\n");
}
#endif

} // namespace

// The log keeps the last MiB of what was written, from a whole line on, while
// the file gets everything.
TEST(LogFile, KeepsTheLastMebibyteOfText) {
    CLogFile log;
    const std::string line(99, 'x');
    std::string expectedTail;
    for (int i = 0; i < 40000; ++i) {
        const std::string text = std::to_string(i) + line + "\n";
        log.Write(text.c_str());
    }
    const std::string kept = log.GetText();
    EXPECT_LE(kept.size(), LOG_KEPT_TEXT);
    EXPECT_GT(kept.size(), LOG_KEPT_TEXT - 200);
    // Starts at a line start and ends with the last line written.
    EXPECT_EQ(kept.find_first_not_of("0123456789"), kept.find('x'));
    EXPECT_EQ(kept.substr(kept.size() - 105), "39999" + line + "\n");
    // A text shorter than the bound is kept whole.
    CLogFile small;
    small.Write("a\n");
    small.Write("b\n");
    EXPECT_EQ(small.GetText(), "a\nb\n");
}

struct BudgetCase {
    const char *name;
    size_t maxLines;
    std::vector<std::string> texts;
    std::string expected; // stamps masked
};

class LogLineBudgetTable : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(LogLineBudgetTable, WritesUpToTheBoundThenOneLine) {
    const BudgetCase &c = GetParam();
    CLogFile log;
    const size_t before = GlobalLog.GetWrittenSize();
    {
        CLogLineBudget budget("test file", c.maxLines);
        for (const std::string &text : c.texts)
            LogPrintf(log, "%s", text.c_str());
    }
    EXPECT_EQ(MaskStamps(log.GetText()), c.expected);
    // The closing line goes to the program-wide log.
    const std::string after = GlobalLog.GetTextSince(before);
    size_t leftOut = 0;
    {
        size_t written = 0;
        for (const std::string &text : c.texts) {
            size_t lines = size_t(std::count(text.begin(), text.end(), '\n'));
            lines = lines ? lines : 1;
            if (leftOut == 0 && written + lines <= c.maxLines)
                written += lines;
            else
                leftOut += lines;
        }
    }
    if (leftOut)
        EXPECT_EQ(MaskStamps(after), "<T>" + std::to_string(leftOut) +
                                         " more lines of messages about test file were left out\n");
    else
        EXPECT_EQ(after, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, LogLineBudgetTable, ::testing::Values(
    BudgetCase{"UnderTheBound", 3, {"a\n", "b\n"}, "<T>a\n<T>b\n"},
    BudgetCase{"AtTheBound", 2, {"a\n", "b\n"}, "<T>a\n<T>b\n"},
    BudgetCase{"PastTheBound", 2, {"a\n", "b\n", "c\n", "d\n"}, "<T>a\n<T>b\n"},
    // A text without a line feed is still a line.
    BudgetCase{"PiecesCountAsLines", 2, {"a", "b", "c\n"}, "<T>ab"},
    // A text of many lines counts each, and once one is left out so is every
    // later one, even a short one that would fit.
    BudgetCase{"ManyLinesInOneText", 3, {"a\n", "b\nc\nd\n", "e\n"}, "<T>a\n"},
    BudgetCase{"EmptyTexts", 2, {"", "", "", ""}, "<T>"}),
    [](const ::testing::TestParamInfo<BudgetCase> &info) { return info.param.name; });

TEST(LogLineBudget, NestedBudgetsShareTheOuterBound) {
    CLogFile log;
    const size_t before = GlobalLog.GetWrittenSize();
    {
        CLogLineBudget scene("scene.vsc", 5);
        LogPrintf(log, "1\n");
        for (int effect = 0; effect < 3; ++effect) {
            CLogLineBudget inner("effect " + std::to_string(effect), 2);
            for (int i = 0; i < 4; ++i)
                LogPrintf(log, "e%d.%d\n", effect, i);
        }
        LogPrintf(log, "last\n");
        EXPECT_EQ(scene.GetWritten(), 5u);
    }
    // Effect 0 writes two lines and its closing line (4 of the scene's 5),
    // effect 1 one line, then the scene is full: effect 1's 3 left out, effect
    // 2's 4 and the scene's last line are counted in the scene's closing line.
    EXPECT_EQ(MaskStamps(log.GetText()), "<T>1\n<T>e0.0\n<T>e0.1\n<T>e1.0\n");
    const std::string after = MaskStamps(GlobalLog.GetTextSince(before));
    EXPECT_EQ(after, "<T>2 more lines of messages about effect 0 were left out\n"
                     "<T>8 more lines of messages about scene.vsc were left out\n");
}

TEST(LogLineBudget, OtherThreadsAndLaterWritesAreNotCounted) {
    CLogFile log;
    {
        CLogLineBudget budget("one", 1);
        LogPrintf(log, "a\n");
        std::thread other([&] { LogPrintf(log, "from another thread\n"); });
        other.join();
        LogPrintf(log, "b\n");
        EXPECT_EQ(budget.GetLeftOut(), 1u);
    }
    LogPrintf(log, "after\n");
    EXPECT_EQ(MaskStamps(log.GetText()), "<T>a\n<T>from another thread\n<T>after\n");
}

// A reader that remembers how much was written reads what came after, however
// much the log has let go of in between.
TEST(LogFile, TextSinceAMarkSurvivesTheCut) {
    CLogFile log;
    log.Write("first\n");
    const size_t mark = log.GetWrittenSize();
    EXPECT_EQ(mark, 6u);
    log.Write("second\n");
    EXPECT_EQ(log.GetTextSince(mark), "second\n");
    EXPECT_EQ(log.GetTextSince(0), "first\nsecond\n");
    const std::string block(1000, 'y');
    for (int i = 0; i < 3000; ++i)
        log.Write(block.c_str());
    const size_t late = log.GetWrittenSize();
    log.Write("last\n");
    EXPECT_EQ(log.GetTextSince(late), "last\n");
    EXPECT_EQ(log.GetWrittenSize(), 6u + 7u + 3000000u + 5u);
    // A mark from before what is kept gives all that is kept.
    EXPECT_EQ(log.GetTextSince(mark).size(), LOG_KEPT_TEXT);
    EXPECT_EQ(log.GetTextSince(log.GetWrittenSize()), "");
}

namespace {

// The closing line a budget named `what` writes for `leftOut` lines, stamped.
std::string ClosingLine(size_t leftOut, const std::string &what) {
    return "<T>" + std::to_string(leftOut) + " more lines of messages about " + what + " were left out\n";
}

struct ByteBudgetCase {
    const char *name;
    size_t maxLines;
    size_t maxBytes;
    std::vector<std::string> texts;
    std::string expected;  // stamps masked
    size_t leftOut;        // lines
};

void PrintTo(const ByteBudgetCase &c, std::ostream *os) { *os << c.name; }

class LogByteBudgetTable : public ::testing::TestWithParam<ByteBudgetCase> {};

TEST_P(LogByteBudgetTable, WritesUpToEitherBoundThenOneLine) {
    const ByteBudgetCase &c = GetParam();
    CLogFile log;
    const size_t before = GlobalLog.GetWrittenSize();
    size_t bytes = 0;
    {
        CLogLineBudget budget("test file", c.maxLines, c.maxBytes);
        for (const std::string &text : c.texts)
            LogPrintf(log, "%s", text.c_str());
        bytes = budget.GetWrittenBytes();
        EXPECT_EQ(budget.GetLeftOut(), c.leftOut);
    }
    EXPECT_EQ(MaskStamps(log.GetText()), c.expected);
    EXPECT_LE(bytes, c.maxBytes);
    EXPECT_EQ(MaskStamps(GlobalLog.GetTextSince(before)), c.leftOut ? ClosingLine(c.leftOut, "test file") : "");
}

const std::string kLong(10000, 'x');
const std::string kLonger(20000, 'y');

INSTANTIATE_TEST_SUITE_P(Cases, LogByteBudgetTable, ::testing::Values(
    ByteBudgetCase{"AtTheByteBound", 100, 10, {"abcd\n", "efgh\n"}, "<T>abcd\n<T>efgh\n", 0},
    // The bytes run out before the lines; a later short text that would fit
    // is left out too.
    ByteBudgetCase{"PastTheByteBound", 100, 9, {"abcd\n", "efgh\n", "i\n"}, "<T>abcd\n", 2},
    ByteBudgetCase{"LinesBeforeBytes", 1, 1000, {"a\n", "b\n"}, "<T>a\n", 1}),
    [](const ::testing::TestParamInfo<ByteBudgetCase> &info) { return info.param.name; });

// The player formats at most 2,045 characters, so only the module's log has
// texts long enough to cut.
#ifndef VELORAN_PLAYER
INSTANTIATE_TEST_SUITE_P(LongTexts, LogByteBudgetTable, ::testing::Values(
    // A long text is cut to its first LOG_TEXT_BYTES and a note of the rest,
    // counted from the whole text even where formatting cut it first.
    ByteBudgetCase{"LongTextIsCut", 100, 100000, {kLong + "\n", "after\n"},
                   "<T>" + kLong.substr(0, LOG_TEXT_BYTES) + " ... 5905 more bytes of this text were left out\n"
                   "<T>after\n", 0},
    ByteBudgetCase{"LongerThanTheFormatBuffer", 100, 100000, {kLonger},
                   "<T>" + kLonger.substr(0, LOG_TEXT_BYTES) + " ... 15904 more bytes of this text were left out\n",
                   0},
    ByteBudgetCase{"TextOfExactlyTheCut", 100, 100000, {kLong.substr(0, LOG_TEXT_BYTES)},
                   "<T>" + kLong.substr(0, LOG_TEXT_BYTES), 0},
    // The cut text is what counts against the bytes: 4,096 and a note.
    ByteBudgetCase{"CutTextsCountTheirKeptBytes", 100, 2 * LOG_TEXT_BYTES + 100, {kLong, kLong, kLong},
                   "<T>" + kLong.substr(0, LOG_TEXT_BYTES) + " ... 5904 more bytes of this text were left out\n"
                   "<T>" + kLong.substr(0, LOG_TEXT_BYTES) + " ... 5904 more bytes of this text were left out\n",
                   1}),
    [](const ::testing::TestParamInfo<ByteBudgetCase> &info) { return info.param.name; });

TEST(LogLineBudget, TextsWithoutABudgetAreNotCut) {
    CLogFile log;
    LogPrintf(log, "%s\n", kLong.c_str());
    EXPECT_EQ(MaskStamps(log.GetText()), "<T>" + kLong + "\n");
}
#endif

TEST(LogLineBudget, DefaultBoundsAreAThousandLinesAndAQuarterMebibyteInProportion) {
    CLogFile log;
    const std::string line(999, 'z');
    {
        CLogLineBudget budget("big lines");
        for (int i = 0; i < 1000; ++i)
            LogPrintf(log, "%s\n", line.c_str());
        EXPECT_EQ(budget.GetWrittenBytes(), 262000u);
        EXPECT_EQ(budget.GetLeftOut(), 738u);
    }
    CLogFile small;
    {
        CLogLineBudget budget("small lines");
        for (int i = 0; i < 1500; ++i)
            LogPrintf(small, "s\n");
        EXPECT_EQ(budget.GetWritten(), LOG_LINES_PER_FILE);
    }
    // Half the lines, half the bytes.
    CLogFile half;
    {
        CLogLineBudget budget("half", LOG_LINES_PER_FILE / 2);
        for (int i = 0; i < 1000; ++i)
            LogPrintf(half, "%s\n", line.c_str());
        EXPECT_EQ(budget.GetWrittenBytes(), 131000u);
    }
}

TEST(LogLineBudget, NestedBudgetsShareTheOuterByteBound) {
    CLogFile log;
    const size_t before = GlobalLog.GetWrittenSize();
    {
        CLogLineBudget outer("outer", 100, 20);
        LogPrintf(log, "0123456789\n");  // 11 bytes
        {
            CLogLineBudget inner("inner", 100, 100);
            LogPrintf(log, "abcdefgh\n");  // 9: the outer is full to the byte
            LogPrintf(log, "x\n");
            EXPECT_EQ(inner.GetLeftOut(), 1u);
        }
        EXPECT_EQ(outer.GetWrittenBytes(), 20u);
    }
    EXPECT_EQ(MaskStamps(log.GetText()), "<T>0123456789\n<T>abcdefgh\n");
    // The inner's closing line found no room in the outer: the outer counts it.
    EXPECT_EQ(MaskStamps(GlobalLog.GetTextSince(before)), ClosingLine(1, "outer"));
}

TEST(LogLineBudget, ALongNameIsCutInTheClosingLine) {
    CLogFile log;
    const size_t before = GlobalLog.GetWrittenSize();
    const std::string name(100000, 'n');
    {
        CLogLineBudget budget(name, 0);
        LogPrintf(log, "a\n");
    }
    EXPECT_EQ(MaskStamps(GlobalLog.GetTextSince(before)),
              ClosingLine(1, name.substr(0, LOG_BUDGET_NAME_BYTES) + "..."));
}

// LogWrite writes a text as it is, and the budgets admit it as any other.
TEST(LogWrite, IsAdmittedByTheBudgetsWithoutStamps) {
    CLogFile log;
    const size_t before = GlobalLog.GetWrittenSize();
    {
        CLogLineBudget budget("raw", 3, LOG_BYTES_PER_FILE);
        LogPrintf(log, "stamped\n");
        LogWrite(log, "as it is\n");
        LogWrite(log, kLong.c_str());
        LogWrite(log, "left out\n");
        EXPECT_EQ(budget.GetLeftOut(), 1u);
    }
    EXPECT_EQ(MaskStamps(log.GetText()), "<T>stamped\nas it is\n" + kLong.substr(0, LOG_TEXT_BYTES) +
                                             " ... 5904 more bytes of this text were left out\n");
    EXPECT_EQ(MaskStamps(GlobalLog.GetTextSince(before)), ClosingLine(1, "raw"));
}

TEST(LogWrite, KeepsTheLineStartRight) {
    CLogFile log;
    LogWrite(log, "open ");
    LogPrintf(log, "continued\n");
    LogWrite(log, "whole\n");
    LogPrintf(log, "next\n");
    EXPECT_EQ(MaskStamps(log.GetText()), "open continued\nwhole\n<T>next\n");
}

// An account bounds what all the runs of a piece of work write together; its
// closing line comes once, when it ends.
TEST(LogLineAccount, BoundsEveryRunTogether) {
    CLogFile log;
    const size_t before = GlobalLog.GetWrittenSize();
    {
        CLogLineAccount frames("frames", 3);
        for (int frame = 0; frame < 100; ++frame) {
            CLogLineBudget run(frames);
            LogPrintf(log, "frame %d\n", frame);
            {
                CLogLineBudget evaluation("evaluation " + std::to_string(frame), 1);
                LogPrintf(log, "evaluation %d\n", frame);
                LogPrintf(log, "more\n");
            }
        }
        EXPECT_EQ(frames.GetWritten(), 3u);
        EXPECT_EQ(MaskStamps(GlobalLog.GetTextSince(before)), ClosingLine(1, "evaluation 0"));
    }
    // Frame 0 writes its line, its evaluation's and that one's closing line,
    // the account's third; of each later frame its line and its evaluation's
    // two are counted.
    EXPECT_EQ(MaskStamps(log.GetText()), "<T>frame 0\n<T>evaluation 0\n");
    EXPECT_EQ(MaskStamps(GlobalLog.GetTextSince(before)),
              ClosingLine(1, "evaluation 0") + ClosingLine(99 * 3, "frames"));
}

// Work of an account that runs inside other work of it counts each text once.
TEST(LogLineAccount, OpenedAgainInsideItselfCountsOnce) {
    CLogFile log;
    CLogLineAccount account("work", 2);
    {
        CLogLineBudget outer(account);
        CLogLineBudget inner(account);
        LogPrintf(log, "1\n");
        LogPrintf(log, "2\n");
    }
    EXPECT_EQ(account.GetWritten(), 2u);
    EXPECT_EQ(account.GetLeftOut(), 0u);
    EXPECT_EQ(MaskStamps(log.GetText()), "<T>1\n<T>2\n");
}

// Every road into a log takes its lock: texts of many threads, written at once
// through every one of them while others read, stay whole lines.
TEST(LogFile, ThreadsWritingThroughEveryPathLeaveWholeLines) {
    CLogFile log;
    CExternLog forwarder(&log);
    const std::string body(40, '.');
    const int perThread = 1800;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                const std::string line = "w" + std::to_string(t) + " " + std::to_string(i) + body + "\n";
                switch (t % 4) {
                case 0: LogPrintf(log, "%s", line.c_str()); break;
                case 1: LogWrite(log, line.c_str()); break;
                case 2: log.Write(line.c_str()); break;
                case 3: forwarder.Forward(0, 0, 0, line.c_str()); break;
                }
            }
        });
    std::thread reader([&] {
        for (int i = 0; i < 2000; ++i) {
            const size_t size = log.GetWrittenSize();
            log.GetTextSince(size / 2);
        }
    });
    for (std::thread &thread : threads)
        thread.join();
    reader.join();

    const std::string text = log.GetText();
    const std::regex line("(" + std::string("[0-9]{2}:[0-9]{2}:[0-9]{2}:[0-9]{4} - ") + ")?w[0-7] [0-9]+\\.{40}");
    size_t lines = 0;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        const std::string one = text.substr(start, end - start);
        ASSERT_TRUE(std::regex_match(one, line)) << "line " << lines << ": " << one.substr(0, 300);
        ++lines;
        start = end + 1;
    }
    EXPECT_EQ(start, text.size());
    EXPECT_EQ(lines, size_t(8 * perThread));
    EXPECT_EQ(log.GetWrittenSize(), text.size());
}

} // namespace
