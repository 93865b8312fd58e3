// What one load of a parameter file may write into the log: each bad line is
// echoed cut at 4 KB, and the load writes at most a quarter of a MiB in all,
// then one line that counts the rest.
#include <gtest/gtest.h>

#include "TuningTestSupport.h"

#include "foundation/LogLineBudget.h"
#include "foundation/Storage.h"

#include <windows.h>

#include <fstream>
#include <functional>

namespace {

const char kBadLine[] = "ошибка описания параметра в строке ";
const char kNote[] = " more bytes of this text were left out";

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

class TuningLogBound : public ::testing::Test {
protected:
    void SetUp() override {
        char temp[MAX_PATH];
        ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
        m_folder = std::string(temp) + "veloran-tuning-log-" + std::to_string(GetCurrentProcessId()) + "\\";
        ASSERT_TRUE(CreateDirectoryA(m_folder.c_str(), nullptr));
        m_storage.SetBasePath(m_folder.c_str());
        Storage::GetMainStorage()->Mount(&m_storage, false);
    }

    void TearDown() override {
        Storage::GetMainStorage()->Unmount(&m_storage);
        DeleteFileA(Path().c_str());
        EXPECT_TRUE(RemoveDirectoryA(m_folder.c_str())) << m_folder;
    }

    std::string Path() const { return m_folder + "Noisy.txt"; }

    void Write(const std::string &bytes) {
        std::ofstream file(Path(), std::ios::binary);
        file << bytes;
    }

    std::string m_folder;
    Storage::CDiskStorage m_storage;
};

std::string BadLines(int count, size_t length) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "@" + std::string(length - 1, 'x') + "\n";
    return text;
}

struct Loader {
    const char *name;
    std::function<bool(TuningControl &, const std::string &path)> load;
};

const Loader kLoaders[] = {
    {"Load", [](TuningControl &t, const std::string &path) { return t.Load(path, 99, 2); }},
    {"LoadFromFile", [](TuningControl &t, const std::string &path) { return t.LoadFromFile(path, 2); }},
    {"LoadFromStorage", [](TuningControl &t, const std::string &) { return t.LoadFromStorage("Noisy.txt", 2); }},
};

// 300 bad lines of 1,000 bytes, fewer than the load's lines: their echoes
// (about 1,070 bytes each) pass the load's bytes, which end it with the count
// of the rest. The loaders that stop at a bad line echo one.
TEST_F(TuningLogBound, BadLinesStopAtTheLoadsBytes) {
    Write(BadLines(300, 1000));
    for (const Loader &loader : kLoaders) {
        SCOPED_TRACE(loader.name);
        TuningControl tuning;
        TuningTest::LogCapture log;
        EXPECT_FALSE(loader.load(tuning, Path()));
        const std::vector<std::string> lines = Lines(log.Text());
        ASSERT_FALSE(lines.empty());
        size_t bytes = 0;
        for (const std::string &line : lines)
            bytes += line.size() + 1;
        EXPECT_LE(bytes - lines.back().size() - 1, LOG_BYTES_PER_FILE);
        EXPECT_EQ(lines[0].compare(0, sizeof(kBadLine) - 1, kBadLine), 0) << lines[0].substr(0, 100);
        if (std::string(loader.name) == "LoadFromFile") {
            // 244 echoes of two lines each (the line read keeps its line
            // feed) fit; the other 56 are counted.
            EXPECT_EQ(lines.size(), 2 * 244 + 1u);
            EXPECT_EQ(lines.back(), "112 more lines of messages about parameter file " + Path() + " were left out");
        }
    }
}

// A bad line is echoed whole by the loaders that read whole lines: 15,000
// bytes of it, as much as a log line held, for every bad line.
TEST_F(TuningLogBound, ALongBadLineIsEchoedCut) {
    Write(BadLines(1, 15000));
    TuningControl tuning;
    TuningTest::LogCapture log;
    EXPECT_FALSE(tuning.LoadFromStorage("Noisy.txt", 2));
    const std::vector<std::string> lines = Lines(log.Text());
    ASSERT_EQ(lines.size(), 2u) << log.Text().substr(0, 200);
    const std::string head = std::string(kBadLine) + "1 '@";
    EXPECT_EQ(lines[0], head + std::string(LOG_TEXT_BYTES - head.size(), 'x') + " ... " +
                            std::to_string(head.size() - 1 + 15000 + 2 - LOG_TEXT_BYTES) + kNote);
    EXPECT_EQ(lines[1], "TuningControl::LoadFromStorage: the lines after line 1 are not read");
}

} // namespace
