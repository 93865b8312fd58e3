// What one evaluation of a meta effect may write into the log: a thousand
// lines and a quarter of a MiB, each text cut at 4 KB, whatever its chunks
// fail with or print.
#include <gtest/gtest.h>

#include "EffectTestSupport.h"
#include "Engine/LuaMetaText.h"
#include "foundation/LogLineBudget.h"

namespace {

const char kNote[] = " more bytes of this text were left out";

class EffectLogBoundTest : public testing::Test {
protected:
    EffectLogBoundTest() {
        SetCurrentMetaEffectName("Loud.xml");
        m_lua.SetVariableTableName("Variable");
        m_lua.RegisterFunction(PrintToLog, "PrintToLog");
        m_lua.RegisterFunction(LuaPrint, "print");
    }

    // Evaluates `source` once; the log lines it wrote, without stamps.
    std::vector<std::string> Evaluate(const std::string &source) {
        LogWatch watch;
        CLuaMetaText text;
        text.SetLuaState(&m_lua);
        text.SetText(source.data(), source.size());
        text.Parse();
        text.Update(LuaVariableMap());
        return watch.Lines();
    }

    static size_t Bytes(const std::vector<std::string> &lines) {
        size_t bytes = 0;
        for (const std::string &line : lines)
            bytes += line.size() + 1;
        return bytes;
    }

    LuaState m_lua;
};

std::string Repeated(const std::string &chunk, int count) {
    std::string source;
    for (int i = 0; i < count; ++i)
        source += chunk;
    return source;
}

// 340 chunks failing with 15,000-byte error texts, a file of 12 KB, wrote 5 MB
// of log from one evaluation: each message is cut now, and the evaluation
// stops writing at its bytes.
TEST_F(EffectLogBoundTest, LongErrorTextsAreCutAndBoundedInBytes) {
    const std::string source = Repeated("<lua>error(('x'):rep(15000))</lua>", 340);
    ASSERT_LT(source.size(), 12000u);
    const std::vector<std::string> lines = Evaluate(source);
    ASSERT_FALSE(lines.empty());
    for (const std::string &line : lines)
        ASSERT_LE(line.size(), LOG_TEXT_BYTES + 64) << line.substr(0, 200);
    const std::string &closing = lines.back();
    EXPECT_LE(Bytes(lines) - closing.size() - 1, LOG_BYTES_PER_FILE);
    EXPECT_NE(closing.find(" more lines of messages about meta effect Loud.xml were left out"), std::string::npos)
        << closing;
    // The first failure shows whole: its heading, its code, its message cut
    // with the count of what was left out.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Error CLuaMetaText::Update in block:");
    EXPECT_EQ(lines[1], "error(('x'):rep(15000))");
    EXPECT_EQ(lines[2].compare(0, 15, "Error message: "), 0);
    EXPECT_NE(lines[2].find(kNote), std::string::npos) << lines[2].substr(0, 100);
}

// A long failing chunk's code is cut like any other text.
TEST_F(EffectLogBoundTest, AFailingChunksCodeIsCut) {
    const std::string code = "error('stop') --" + std::string(10000, 'c');
    const std::vector<std::string> lines = Evaluate("<lua>" + code + "</lua>");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], code.substr(0, LOG_TEXT_BYTES) + " ... " + std::to_string(code.size() + 1 - LOG_TEXT_BYTES) +
                            kNote);
}

// What a chunk prints into the log takes at most half the evaluation's bytes,
// so the lines of its failure still have room.
TEST_F(EffectLogBoundTest, AChunksOwnLinesTakeHalfTheBytes) {
    const std::vector<std::string> lines =
        Evaluate("<lua>for i = 1, 100 do PrintToLog(('p'):rep(5000)) end error('stop')</lua>");
    ASSERT_GE(lines.size(), 4u);
    EXPECT_LE(Bytes(lines), LOG_BYTES_PER_FILE / 2 + 1000);
    EXPECT_NE(lines[lines.size() - 4].find(" more lines of messages about chunk 0 of meta effect Loud.xml"),
              std::string::npos)
        << lines[lines.size() - 4];
    EXPECT_EQ(lines[lines.size() - 3], "Error CLuaMetaText::Update in block:");
    EXPECT_NE(lines.back().find("stop"), std::string::npos) << lines.back();
}

} // namespace
