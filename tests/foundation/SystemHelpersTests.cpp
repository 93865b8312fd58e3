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
    std::string LogSince(size_t start) const { return GlobalLog.GetText().substr(start); }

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
        size_t start = GlobalLog.GetText().size();
        LoadStringsFile(name, lines);
        EXPECT_EQ(lines, Lines({"kept"}));
        EXPECT_NE(LogSince(start).find("Error: Failed to open strings file name \"" + std::string(name) + "\".\n"),
                  std::string::npos);
    }
    EXPECT_EQ(Storage::GetMainStorage()->GetOpenFileCount(), 0u);
}
