// The screensaver module's start-up objects, read from the trace of its test
// build: built before WinMain in their order, destroyed at exit in the reverse
// order, with the engine's single instances deleted in their own step.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

typedef std::vector<std::string> Lines;

// Runs the test build with `switches` and returns its trace, one event a line.
bool RunTraceProgram(const std::string &switches, Lines &trace, DWORD &exitCode) {
    char temp[MAX_PATH];
    if (!GetTempPathA(MAX_PATH, temp))
        return false;
    const std::string tracePath =
        std::string(temp) + "veloran-startup-" + std::to_string(GetCurrentProcessId()) + ".txt";
    DeleteFileA(tracePath.c_str());
    SetEnvironmentVariableA("VELORAN_STARTUP_TRACE", tracePath.c_str());

    std::string commandLine = std::string("\"") + VELORAN_TRACE_PROGRAM + "\" " + switches;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    const BOOL started = CreateProcessA(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, &startup, &process);
    SetEnvironmentVariableA("VELORAN_STARTUP_TRACE", nullptr);
    if (!started)
        return false;
    const bool ended = WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (!ended)
        return false;

    std::ifstream file(tracePath, std::ios::binary);
    std::string line;
    trace.clear();
    while (std::getline(file, line))
        trace.push_back(line);
    file.close();
    DeleteFileA(tracePath.c_str());
    return true;
}

// The step markers of the trace, in the order they came.
Lines Marks(const Lines &trace) {
    Lines marks;
    for (const std::string &line : trace)
        if (!line.empty() && (line[0] == '+' || line[0] == '-' || line == "WinMain"))
            marks.push_back(line);
    return marks;
}

long PositionOf(const Lines &trace, const std::string &line) {
    auto found = std::find(trace.begin(), trace.end(), line);
    return found == trace.end() ? -1 : long(found - trace.begin());
}

// Positions of the lines that start with "delete " and contain `name`.
std::vector<long> DeletionsOf(const Lines &trace, const std::string &name) {
    std::vector<long> positions;
    for (size_t i = 0; i < trace.size(); ++i)
        if (trace[i].compare(0, 7, "delete ") == 0 && trace[i].find(name) != std::string::npos)
            positions.push_back(long(i));
    return positions;
}

class StartupTrace : public ::testing::Test {
protected:
    void SetUp() override {
        DWORD exitCode = 1;
        // "/t" is the mode that does nothing: WinMain returns at once.
        ASSERT_TRUE(RunTraceProgram("/t", m_trace, exitCode));
        ASSERT_EQ(exitCode, 0u);
        ASSERT_FALSE(m_trace.empty()) << "the test build wrote no trace";
    }

    Lines m_trace;
};

} // namespace

TEST_F(StartupTrace, StepsAreBuiltInOrderBeforeWinMainAndGoInReverseAtExit) {
    const Lines expected = {
        "+log", "+main storage", "+engine singletons", "+scene schema", "+engine objects",
        "+square-root table", "+language table", "WinMain", "-language table", "-square-root table",
        "-engine objects", "-scene schema", "-engine singletons", "-main storage", "-log",
    };
    EXPECT_EQ(Marks(m_trace), expected);
}

TEST_F(StartupTrace, WinMainFindsTheTablesAndSchemaReadyAndNoSingleInstanceYet) {
    for (const char *check : {"sqrt-table", "language-en", "scene-schema", "no-main-storage", "no-singletons"})
        EXPECT_NE(PositionOf(m_trace, std::string("check ") + check + " yes"), -1)
            << check << " did not hold at WinMain";
}

TEST_F(StartupTrace, SingleInstancesCreatedLaterAreDeletedInTheirStepWhileTheLogLives) {
    const long schemaGone = PositionOf(m_trace, "-scene schema");
    const long storageGone = PositionOf(m_trace, "-main storage");
    ASSERT_NE(schemaGone, -1);
    ASSERT_NE(storageGone, -1);
    for (const char *name : {"RenderStateManager", "CDebugInfo", "CBufferManager"}) {
        const std::vector<long> deletions = DeletionsOf(m_trace, name);
        EXPECT_FALSE(deletions.empty()) << name << " was never deleted";
        for (long position : deletions) {
            EXPECT_GT(position, schemaGone) << name;
            EXPECT_LT(position, storageGone) << name;
        }
    }
    // Two buffer managers, vertices and indices, one deletion each.
    EXPECT_EQ(DeletionsOf(m_trace, "CBufferManager").size(), 2u);

    // The effect manager belongs to the later step of the engine's objects.
    const std::vector<long> effects = DeletionsOf(m_trace, "EffectManager");
    ASSERT_EQ(effects.size(), 1u);
    EXPECT_GT(effects[0], PositionOf(m_trace, "-square-root table"));
    EXPECT_LT(effects[0], schemaGone);
}
