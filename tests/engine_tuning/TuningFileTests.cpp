/*
 * Feeds the tuning loaders, the saver and the line reader with exact bytes and compares the
 * resulting tree, the return value and the log text. Most tests get a fresh folder from a fixture,
 * write their inputs there in binary and load them by path, from an embedded resource, or through
 * a disk storage mounted in the main storage. That storage is a local object, so it is unmounted
 * before it goes out of scope. A log capture has to exist before the call whose messages it
 * checks. The failing steps of a save are produced by a substitute for the file operations, which
 * records each step and passes the others on to the system. The memory tests compare the process's
 * peak before and after one call, so the baseline is taken right before it.
 */
#include <gtest/gtest.h>

#include "PeakMemory.h"
#include "TuningTestSupport.h"

#include "engine/src/Utils/TuningFileReplace.h"
#include "engine/src/Utils/TuningLines.h"

#include "foundation/LogLineBudget.h"
#include "foundation/Storage.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

const uint16_t RESOURCE_THIRD_LINE_FAILS = 1;
const uint16_t RESOURCE_CRLF = 2;
const uint16_t RESOURCE_LONG_LINE = 3;
const uint16_t RESOURCE_BYTE_ORDER_MARK = 4;
const uint16_t RESOURCE_COMMENTED = 5;
const uint16_t RESOURCE_PATH_AT_BOUND = 6;
const uint16_t RESOURCE_PATH_PAST_BOUND = 7;
// No resource answers to this number: LoadFromResource returns false for it. Passed to Load as the
// fallback, it leaves the file as the one possible source of the tree.
const uint16_t RESOURCE_MISSING = 99;

// Start of the message for a line that cannot be parsed ("parameter description error in line").
// The tests append the line number and the quoted line, hence the space at the end. Logs are
// compared byte for byte, so the wording and the encoding both count.
const std::string BAD_LINE = "ошибка описания параметра в строке ";

// Binary mode keeps CR LF pairs as they are on disk. A file that cannot be opened gives an empty
// string, the same as an empty file, so tests that care about the difference ask Exists as well.
std::string ReadBytes(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Binary mode matters here: in text mode each "\n" would reach the disk as CR LF, and the tests of
// line ends and of byte counts would read something else than they wrote.
void WriteBytes(const std::string &path, const std::string &bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
}

// True for a folder as well as for a file.
bool Exists(const std::string &path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string TestData(const char *name) { return std::string(VELORAN_TUNING_TEST_DATA) + "/" + name; }

// A folder of its own under the temporary folder, emptied and removed afterwards.
class TuningFiles : public ::testing::Test {
protected:
    // A fatal failure in here makes the framework skip the test's body.
    void SetUp() override {
        char temp[MAX_PATH];
        ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
        // The fixture object is built anew for each test, so the counter is static to go on from
        // one test to the next. Together with the process id it keeps names apart, also between
        // test processes running at once: the third folder of process 812 ends in
        // "veloran-tuning-812-3\".
        static int counter = 0;
        m_folder = std::string(temp) + "veloran-tuning-" + std::to_string(GetCurrentProcessId()) + "-" +
                   std::to_string(++counter) + "\\";
        // Fails when the folder is already there, so a test does not start among files left by an
        // earlier run.
        ASSERT_TRUE(CreateDirectoryA(m_folder.c_str(), nullptr));
    }

    // Deletes files only: the "." and ".." entries simply fail to delete, and so would a folder
    // made by a test. A test that creates one has to remove it itself, or the removal at the end
    // fails.
    void TearDown() override {
        WIN32_FIND_DATAA found;
        HANDLE find = FindFirstFileA((m_folder + "*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                std::string path = m_folder + found.cFileName;
                // DeleteFileA refuses a file with the read-only attribute, so the attributes are
                // reset first.
                SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileA(path.c_str());
            } while (FindNextFileA(find, &found));
            FindClose(find);
        }
        SetFileAttributesA(m_folder.c_str(), FILE_ATTRIBUTE_NORMAL);
        // Succeeds only on an empty folder, so a file that could not be deleted, for example
        // because a handle on it is still open, shows up as a failure of the test that left it.
        EXPECT_TRUE(RemoveDirectoryA(m_folder.c_str())) << m_folder;
    }

    // Replaces a file of the same name. Loads by path use the returned full path; loads through
    // the storage use the bare name and call this only for its effect.
    std::string File(const std::string &name, const std::string &bytes) {
        std::string path = m_folder + name;
        WriteBytes(path, bytes);
        return path;
    }

    // Ends in a backslash, so a file name is appended to it directly.
    std::string m_folder;
};

} // namespace

// In mode 0 the marked line stores nothing, in mode 1 it is read as if the mark were absent, and
// in mode 2 it is stored but hidden. It is a good line in each mode, so the loads return true. The
// other loads in these tests use mode 2.
TEST_F(TuningFiles, WhatTheHashMarkDoesInEachMode) {
    std::string path = File("commented.txt", "#a.b 1\n");
    struct Case {
        int mode;
        const char *tree;
    } cases[] = {{0, ""}, {1, "a.b: 1\n"}, {2, "a.b: 1 hidden\n"}};
    for (const Case &c : cases) {
        // New controls for each mode, because a load adds to the tree that is already there and
        // the result of one mode would show up in the next.
        TuningControl fromFile, fromResource;
        EXPECT_TRUE(fromFile.LoadFromFile(path, c.mode));
        EXPECT_EQ(TuningTest::DescribeTree(fromFile.GetRoot()), c.tree) << c.mode;
        EXPECT_TRUE(fromResource.LoadFromResource(RESOURCE_COMMENTED, c.mode));
        EXPECT_EQ(TuningTest::DescribeTree(fromResource.GetRoot()), c.tree) << c.mode;
    }
}

TEST_F(TuningFiles, ABadLineStopsTheLoadersButLoadFromFile) {
    const std::string kept = "a.x: 1\na.y: 2\n";
    // The resource's lines reach the parser without their line feed, so the quote closes right
    // after the text. Load and LoadFromFile read file pieces that keep it, which is why their
    // expected logs have "\n" before the closing quote.
    const std::string stopLog = BAD_LINE + "3 '@bad'\n";
    std::string path = File("three.txt", ReadBytes(TestData("third-line-fails.txt")));

    TuningControl load;
    TuningTest::LogCapture loadLog;
    EXPECT_FALSE(load.Load(path, RESOURCE_MISSING, 2));
    EXPECT_EQ(TuningTest::DescribeTree(load.GetRoot()), kept);
    EXPECT_EQ(loadLog.Text(), BAD_LINE + "3 '@bad\n'\nTuningControl::Load: the lines after line 3 are not read\n");

    TuningControl resource;
    TuningTest::LogCapture resourceLog;
    EXPECT_FALSE(resource.LoadFromResource(RESOURCE_THIRD_LINE_FAILS, 2));
    EXPECT_EQ(TuningTest::DescribeTree(resource.GetRoot()), kept);
    EXPECT_EQ(resourceLog.Text(), stopLog + "TuningControl::LoadFromResource: the lines after line 3 are not read\n");

    // With the file missing, Load falls back to the resource and stops at the same third line.
    TuningControl fromResourceByLoad;
    EXPECT_FALSE(fromResourceByLoad.Load(m_folder + "missing.txt", RESOURCE_THIRD_LINE_FAILS, 2));
    EXPECT_EQ(TuningTest::DescribeTree(fromResourceByLoad.GetRoot()), kept);

    TuningControl file;
    TuningTest::LogCapture fileLog;
    EXPECT_FALSE(file.LoadFromFile(path, 2));
    // The value from the fourth line is present: LoadFromFile reads on past the bad line, yet
    // still returns false, and it logs no line about lines left unread.
    EXPECT_EQ(TuningTest::DescribeTree(file.GetRoot()), kept + "a.z: 4\n");
    EXPECT_EQ(fileLog.Text(), BAD_LINE + "3 '@bad\n'\n");
}

TEST_F(TuningFiles, ALongLineInEachLoader) {
    std::string path = File("long.txt", ReadBytes(TestData("long-line.txt")));

    // A file is read in pieces of at most 1023 bytes: the second piece of the
    // 1500-byte comment is a line of its own and fails.
    TuningControl file;
    TuningTest::LogCapture fileLog;
    EXPECT_FALSE(file.LoadFromFile(path, 2));
    EXPECT_EQ(TuningTest::DescribeTree(file.GetRoot()), "a.x: 1\na.y: 2\n");
    // The comment's 1500 bytes include its line feed: 1023 go into the first piece, which is still
    // a comment, and 476 dashes and the line feed are left for the second. The number is 3
    // although this is text from the file's second line, because each piece counts as a line.
    EXPECT_EQ(fileLog.Text(), BAD_LINE + "3 '" + std::string(476, '-') + "\n'\n");

    // The resource read as a stream stops at the long line.
    TuningControl stream;
    // The result is true and a.y is missing: a line too long for the stream ends the reading as
    // the end of the text would, not as a bad line does.
    EXPECT_TRUE(stream.Load(m_folder + "missing.txt", RESOURCE_LONG_LINE, 2));
    EXPECT_EQ(TuningTest::DescribeTree(stream.GetRoot()), "a.x: 1\n");

    // Read directly, the same resource has no such limit: the long comment is one line and a.y
    // after it is stored.
    TuningControl resource;
    EXPECT_TRUE(resource.LoadFromResource(RESOURCE_LONG_LINE, 2));
    EXPECT_EQ(TuningTest::DescribeTree(resource.GetRoot()), "a.x: 1\na.y: 2\n");
}

TEST_F(TuningFiles, CarriageReturnLineEnds) {
    TuningControl resource;
    TuningTest::LogCapture log;
    EXPECT_TRUE(resource.LoadFromResource(RESOURCE_CRLF, 2));
    EXPECT_EQ(TuningTest::DescribeTree(resource.GetRoot()), "a.x: 1\na.y: 2\n");
    // The cursor's path is checked as well as the tree, since a carriage return kept on the line
    // could end up in the last component, giving "y\r" instead of "y".
    EXPECT_EQ(resource.GetStructLoader().GetCursorPath(), Tuning::PathComponents({"a", "y"}));

    TuningControl file;
    EXPECT_TRUE(file.LoadFromFile(File("crlf.txt", ReadBytes(TestData("crlf.txt"))), 2));
    EXPECT_EQ(TuningTest::DescribeTree(file.GetRoot()), "a.x: 1\na.y: 2\n");
    // The capture has been open since before the resource was loaded, so this one check covers
    // both loads.
    EXPECT_EQ(log.Text(), "");
}

TEST_F(TuningFiles, AFileOfTheMainStorage) {
    File("storage-crlf.txt", "a.x 1\r\n\r\n# a.y 2\r\n");
    File("storage-bad.txt", "a.x 1\r\n\r\na.y\r\na.z 3\r\n");
    Storage::CDiskStorage folder;
    folder.SetBasePath(m_folder.c_str());
    // The main storage is handed the address of a local object, so the Unmount at the end of the
    // test has to run before that object is destroyed.
    Storage::GetMainStorage()->Mount(&folder, false);

    TuningControl tuning;
    TuningTest::LogCapture log;
    EXPECT_TRUE(tuning.LoadFromStorage("storage-crlf.txt", 2));
    // A space between the hash mark and the name makes no difference: the parameter is stored
    // hidden.
    EXPECT_EQ(TuningTest::DescribeTree(tuning.GetRoot()), "a.x: 1\na.y: 2 hidden\n");
    EXPECT_EQ(log.Text(), "");

    // The line number counts a CR LF pair as one line end.
    TuningControl bad;
    EXPECT_FALSE(bad.LoadFromStorage("storage-bad.txt", 2));
    EXPECT_EQ(TuningTest::DescribeTree(bad.GetRoot()), "a.x: 1\n");
    EXPECT_EQ(log.Text(), BAD_LINE + "3 'a.y'\nTuningControl::LoadFromStorage: the lines after line 3 are not read\n");

    TuningControl missing;
    TuningTest::LogCapture missingLog;
    // A missing storage file is logged but does not count as a failure, unlike in LoadFromFile,
    // which returns false for a missing file.
    EXPECT_TRUE(missing.LoadFromStorage("no-such-file.txt", 2));
    EXPECT_EQ(missingLog.Text(), "Error: Failed to open strings file name \"no-such-file.txt\".\n");
    Storage::GetMainStorage()->Unmount(&folder);
}

// Every loader against a line whose path is as deep as the tree holds, and
// one level deeper: the first is stored, the second is a bad line, after
// which the loaders that stop at a bad line stop and LoadFromFile goes on.
TEST_F(TuningFiles, APathDeeperThanTheTreeHoldsIsABadLineInEveryLoader) {
    File("at.txt", ReadBytes(TestData("path-at-bound.txt")));
    File("past.txt", ReadBytes(TestData("path-past-bound.txt")));
    Storage::CDiskStorage folder;
    folder.SetBasePath(m_folder.c_str());
    Storage::GetMainStorage()->Mount(&folder, false);

    struct Loader {
        // Also the name that the loader's own log lines carry after "TuningControl::", so it is
        // part of the expected text.
        const char *name;
        std::function<bool(TuningControl &, bool past)> load;
        bool stops;          // at the first bad line
        // File pieces keep their line feed, so the logged line has one before the closing quote;
        // lines of a resource or of the storage have lost theirs.
        const char *lineEnd; // what the logged line keeps of its line end
    };
    const std::string missing = m_folder + "missing.txt";
    // The two entries called Load differ in their source: the first finds its file in the folder
    // and gets 99, the number without a resource, as the fallback; the second names a missing
    // file, so that Load turns to the resource.
    const Loader loaders[] = {
        {"Load", [&](TuningControl &t, bool past) { return t.Load(m_folder + (past ? "past.txt" : "at.txt"), 99, 2); },
         true, "\n"},
        {"Load", [&](TuningControl &t, bool past) {
             return t.Load(missing, past ? RESOURCE_PATH_PAST_BOUND : RESOURCE_PATH_AT_BOUND, 2);
         }, true, ""},
        {"LoadFromFile", [&](TuningControl &t, bool past) {
             return t.LoadFromFile(m_folder + (past ? "past.txt" : "at.txt"), 2);
         }, false, "\n"},
        {"LoadFromResource", [](TuningControl &t, bool past) {
             return t.LoadFromResource(past ? RESOURCE_PATH_PAST_BOUND : RESOURCE_PATH_AT_BOUND, 2);
         }, true, ""},
        {"LoadFromStorage", [](TuningControl &t, bool past) {
             return t.LoadFromStorage(past ? "past.txt" : "at.txt", 2);
         }, true, ""},
    };
    for (bool past : {false, true}) {
        const size_t depth = Tuning::MAX_PATH_DEPTH + (past ? 1 : 0);
        const std::string deepLine = TuningTest::DeepPath(depth) + " 3";
        // Ties the stored test data to the current MAX_PATH_DEPTH. When the constant changes, this
        // check fails first and shows that the data files have to be made again for the new depth.
        ASSERT_EQ(ReadBytes(TestData(past ? "path-past-bound.txt" : "path-at-bound.txt")),
                  "a.x 1\n" + deepLine + "\na.y 2\n");
        for (const Loader &loader : loaders) {
            SCOPED_TRACE(std::string(loader.name) + (past ? ", one level past the bound" : ", at the bound"));
            TuningControl tuning;
            TuningTest::LogCapture log;
            EXPECT_EQ(loader.load(tuning, past), !past);
            if (!past) {
                // The description does not follow the order of the file: a.y is on the last line
                // but is listed before the deep path of the second line.
                EXPECT_EQ(TuningTest::DescribeTree(tuning.GetRoot()),
                          "a.x: 1\na.y: 2\n" + TuningTest::DeepPath(depth) + ": 3\n");
                EXPECT_EQ(TuningTest::DeepestLeaf(tuning.GetRoot()), depth);
                EXPECT_EQ(log.Text(), "");
                continue;
            }
            // The deep line is the second of three in the file. A loader that stops there leaves
            // only a.x; LoadFromFile goes on and also stores a.y from the third line.
            std::string expectedLog = BAD_LINE + "2 '" + deepLine + loader.lineEnd + "'\n";
            if (loader.stops) {
                EXPECT_EQ(TuningTest::DescribeTree(tuning.GetRoot()), "a.x: 1\n");
                expectedLog += "TuningControl::" + std::string(loader.name) + ": the lines after line 2 are not read\n";
            } else {
                EXPECT_EQ(TuningTest::DescribeTree(tuning.GetRoot()), "a.x: 1\na.y: 2\n");
            }
            EXPECT_EQ(log.Text(), expectedLog);
        }
    }
    Storage::GetMainStorage()->Unmount(&folder);
}

// The paths of a cursor line and an expanded-node line are bound the same way.
TEST_F(TuningFiles, CursorAndExpandedNodeLinesPastTheBoundAreBadLines) {
    const std::string deep = TuningTest::DeepPath(Tuning::MAX_PATH_DEPTH + 1);
    TuningControl tuning;
    TuningTest::LogCapture log;
    EXPECT_FALSE(tuning.LoadFromFile(File("lines.txt", "(" + deep + ")\n%" + deep + "\n(a.b)\n"), 2));
    // The two lines that fail leave no trace in the cursor; the good third line sets it to a.b.
    EXPECT_EQ(tuning.GetStructLoader().GetCursorPath(), Tuning::PathComponents({"a", "b"}));
    EXPECT_EQ(log.Text(), BAD_LINE + "1 '(" + deep + ")\n'\n" + BAD_LINE + "2 '%" + deep + "\n'\n");
    const std::string atBound = TuningTest::DeepPath(Tuning::MAX_PATH_DEPTH);
    // One level less and both kinds of line are accepted, which places the bound exactly between
    // the two depths. The control is the same as before, so the cursor moves from a.b to the deep
    // path.
    EXPECT_TRUE(tuning.LoadFromFile(File("at.txt", "(" + atBound + ")\n%" + atBound + "\n"), 2));
    EXPECT_EQ(tuning.GetStructLoader().GetCursorPath(), Tuning::SplitPath(atBound));
}

// A path as deep as the tree holds, of long names, read through the storage
// (whose lines have no length limit) with a cursor line on it: the load tail
// that puts the editor's cursor there, and a save, each hold the path's text
// a few times, never once per level.
TEST_F(TuningFiles, ALongDeepPathIsHeldAFewTimesNotOncePerLevel) {
    const std::string name(64u << 10, 'n');
    const std::string path = TuningTest::DeepPath(Tuning::MAX_PATH_DEPTH, name);
    // Room for sixteen copies of the full path. Holding the whole text once for each level would
    // instead take MAX_PATH_DEPTH times its size.
    const SIZE_T bound = 16 * path.size();
    File("cursor.txt", path + " 1\n(" + path + ")\n");
    File("plain.txt", path + " 1\n");
    Storage::CDiskStorage folder;
    folder.SetBasePath(m_folder.c_str());
    Storage::GetMainStorage()->Mount(&folder, false);

    TuningControl cursor;
    // The peak does not fall when memory is freed, so the difference afterwards is only what the
    // load needs beyond the highest use so far. Anything large done between the two readings would
    // be counted as the load's.
    SIZE_T before = PeakWorkingSet();
    ASSERT_GT(before, 0u) << "the process's memory cannot be read";
    EXPECT_TRUE(cursor.LoadFromStorage("cursor.txt", 2));
    const SIZE_T loading = PeakWorkingSet() - before;
    EXPECT_EQ(cursor.GetCursor().path, path);
    EXPECT_LT(loading, bound) << "the load's peak grew by " << (loading >> 20) << " MB for a path of "
                              << (path.size() >> 20) << " MB";

    // A second control whose file has no cursor line, so the save is measured on a tree that holds
    // the parameter alone.
    TuningControl plain;
    EXPECT_TRUE(plain.LoadFromStorage("plain.txt", 2));
    Storage::GetMainStorage()->Unmount(&folder);
    // Read again after the second load, so that the load's own peak is not counted as the save's.
    before = PeakWorkingSet();
    EXPECT_TRUE(plain.Save(m_folder + "saved.txt"));
    const SIZE_T saving = PeakWorkingSet() - before;
    const std::string saved = ReadBytes(m_folder + "saved.txt");
    // The hash mark is there because no code asked for this parameter. Numbers are written with
    // ten decimals, and the line ends in CR LF.
    const std::string line = "#" + path + " 1.0000000000\r\n";
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, each as long as the
    // path. The message shows 40 bytes from either end, and the minimum keeps the start of the
    // last part from wrapping when fewer were saved.
    EXPECT_TRUE(saved == line) << saved.size() << " bytes saved, starting " << saved.substr(0, 40) << ", ending "
                               << saved.substr(saved.size() - std::min<size_t>(saved.size(), 40));
    std::printf("a path of %u MB: the load's peak grew by %u MB, the save's by %u MB\n", unsigned(path.size() >> 20),
                unsigned(loading >> 20), unsigned(saving >> 20));
    EXPECT_LT(saving, bound) << "the save's peak grew by " << (saving >> 20) << " MB for a path of "
                             << (path.size() >> 20) << " MB";
}

namespace {

// A loader of a file in the test's folder, by its name there.
struct FileLoader {
    const char *name;
    // A plain function pointer suffices because the lambdas in the table capture nothing; what
    // they need comes in as arguments.
    bool (*load)(TuningControl &tuning, const std::string &folder, const std::string &file);
};

// Not derived from TuningFiles, so the test makes, mounts and removes a folder of its own.
class TuningLineFeeds : public ::testing::TestWithParam<FileLoader> {};

const FileLoader kFileLoaders[] = {
    {"Load", [](TuningControl &t, const std::string &folder, const std::string &file) {
         return t.Load(folder + file, RESOURCE_MISSING, 2);
     }},
    {"LoadFromFile", [](TuningControl &t, const std::string &folder, const std::string &file) {
         return t.LoadFromFile(folder + file, 2);
     }},
    {"LoadFromStorage", [](TuningControl &t, const std::string &, const std::string &file) {
         // The folder is not needed here: the test has mounted it in the main storage, where the
         // file goes by its bare name.
         return t.LoadFromStorage(file, 2);
     }},
};

} // namespace

// A file of nothing but line feeds is read in pieces: what the loader holds
// does not grow with the file. Each loader runs in a process of its own, so
// the peak it leaves is its own.
TEST_P(TuningLineFeeds, AreReadInPiecesWithinAMemoryBound) {
    const size_t fileBytes = 8u << 20;
    // The file holds 8,388,608 empty lines. Keeping even 8 bytes for each would take 64 MB, twice
    // this bound, so a loader that first collects its lines does not pass.
    const SIZE_T bound = 32u << 20;
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    const std::string folder =
        std::string(temp) + "veloran-tuning-feeds-" + std::to_string(GetCurrentProcessId()) + "\\";
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    const std::string path = folder + "feeds.txt";
    {
        // The inner block closes the stream before the load begins, so the last buffered bytes are
        // in the file by then.
        std::ofstream file(path, std::ios::binary);
        const std::string block(64u << 10, '\n');
        for (size_t written = 0; written < fileBytes; written += block.size())
            file << block;
        ASSERT_TRUE(file.good());
    }
    Storage::CDiskStorage storage;
    storage.SetBasePath(folder.c_str());
    Storage::GetMainStorage()->Mount(&storage, false);

    TuningControl tuning;
    TuningTest::LogCapture log;
    const SIZE_T before = PeakWorkingSet();
    ASSERT_GT(before, 0u) << "the process's memory cannot be read";
    bool ok = false;
    // An exception, such as a failed allocation, is turned into a test failure here, so the
    // unmounting and the deletion below still run; ok then stays false.
    EXPECT_NO_THROW(ok = GetParam().load(tuning, folder, "feeds.txt"));
    const SIZE_T grown = PeakWorkingSet() - before;
    Storage::GetMainStorage()->Unmount(&storage);
    DeleteFileA(path.c_str());
    RemoveDirectoryA(folder.c_str());

    std::printf("%s: %u MB of line feeds, peak working set grew by %u KB\n", GetParam().name,
                unsigned(fileBytes >> 20), unsigned(grown >> 10));
    // Empty lines are good lines: the load succeeds, logs nothing and leaves the tree empty.
    EXPECT_TRUE(ok);
    EXPECT_EQ(log.Text(), "");
    EXPECT_TRUE(tuning.GetRoot().GetLeaves().empty() && tuning.GetRoot().GetBranches().empty());
    EXPECT_LT(grown, bound) << "the peak grew by " << (grown >> 20) << " MB reading " << (fileBytes >> 20)
                            << " MB of line feeds";
}

// The loader's name becomes the last part of the test's name, as in ".../LoadFromStorage", so a
// single loader can be picked by a filter. The names in the table must therefore be distinct and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EachLoader, TuningLineFeeds, ::testing::ValuesIn(kFileLoaders),
                         [](const ::testing::TestParamInfo<FileLoader> &info) { return std::string(info.param.name); });

namespace {

// The loaders that read one file of the test's folder (the folder mounted in
// the main storage for LoadFromStorage), each with its operation's name and
// the name its log lines show.
struct NamedLoad {
    const char *name;
    std::function<bool(TuningControl &)> load;
    std::string shown;
};

// The lambdas keep copies of the strings, so the list remains usable after the arguments are gone.
// The caller has to mount the folder before it runs the LoadFromStorage entry.
std::vector<NamedLoad> EachFileLoad(const std::string &path, const std::string &storageName) {
    return {
        {"Load", [path](TuningControl &t) { return t.Load(path, RESOURCE_MISSING, 2); }, path},
        {"LoadFromFile", [path](TuningControl &t) { return t.LoadFromFile(path, 2); }, path},
        {"LoadFromStorage", [storageName](TuningControl &t) { return t.LoadFromStorage(storageName, 2); },
         storageName},
    };
}

} // namespace

// One load of a parameter file writes at most LOG_LINES_PER_FILE lines of
// messages, then one line with the count of the lines left out. A line of
// 510 values for a parameter that takes one draws 509 complaints (a 4 MB file
// of such lines wrote 313 MB of log): every loader reads three of them, keeps
// each line's last value and writes the bounded log. LoadFromFile goes on
// after a bad line: 1,500 of them are logged as far as the bound allows,
// each with its line feed (two lines a message).
TEST_F(TuningFiles, ALoadWritesABoundedNumberOfLines) {
    // Logged once for each value beyond the first: "a parameter that is not a vector has more than
    // one value".
    const std::string surplus = "Ошибка файла настроек: невекторный параметр содержит более одного значения.\n";
    std::string values;
    for (const char *name : {"a", "b", "c"}) {
        values += name + std::string(" 1");
        // One value before the loop, 508 in it and the 7 after it make 510. The last differs from
        // the rest so that the tree shows which value was kept.
        for (int i = 1; i < 509; ++i)
            values += ";1";
        values += ";7\n";
    }
    const std::string file = File("values.txt", values);
    const std::vector<NamedLoad> loaders = EachFileLoad(file, "values.txt");
    Storage::CDiskStorage folder;
    folder.SetBasePath(m_folder.c_str());
    Storage::GetMainStorage()->Mount(&folder, false);
    for (const auto &loader : loaders) {
        SCOPED_TRACE(loader.name);
        TuningControl tuning;
        TuningTest::LogCapture log;
        EXPECT_TRUE(loader.load(tuning));
        std::string expected;
        for (size_t i = 0; i < LOG_LINES_PER_FILE; ++i)
            expected += surplus;
        // Three lines draw 3 * 509 = 1527 complaints. What exceeds the bound appears only as this
        // count, followed by the file under the name the loader was given: the full path, or the
        // bare name for the storage.
        expected += std::to_string(3 * 509 - LOG_LINES_PER_FILE) + " more lines of messages about parameter file " +
                    loader.shown + " were left out\n";
        // A plain comparison, because EXPECT_EQ would print both long logs on a failure; the last
        // 200 bytes are enough to see the count line.
        EXPECT_TRUE(log.Text() == expected) << log.Text().size() << " bytes of log, ending "
                                            << log.Text().substr(log.Text().size() - std::min<size_t>(200, log.Text().size()));
        EXPECT_EQ(TuningTest::DescribeTree(tuning.GetRoot()), "a: 7\nb: 7\nc: 7\n");
    }
    Storage::GetMainStorage()->Unmount(&folder);

    std::string bad;
    for (int i = 0; i < 1500; ++i)
        bad += "@\n";
    const std::string badFile = File("bad.txt", bad);
    TuningControl tuning;
    TuningTest::LogCapture log;
    EXPECT_FALSE(tuning.LoadFromFile(badFile, 2));
    std::string expected;
    // A message quotes "@" with its line feed and so takes two lines of the log, which lets half
    // as many messages as lines through. The expected text is made of whole messages only, so it
    // supposes an even bound. Of the 3000 lines, the rest is counted as left out.
    for (size_t line = 1; line <= LOG_LINES_PER_FILE / 2; ++line)
        expected += BAD_LINE + std::to_string(line) + " '@\n'\n";
    expected += std::to_string(2 * 1500 - LOG_LINES_PER_FILE) + " more lines of messages about parameter file " +
                badFile + " were left out\n";
    EXPECT_TRUE(log.Text() == expected) << log.Text().size() << " bytes of log, ending "
                                        << log.Text().substr(log.Text().size() - std::min<size_t>(200, log.Text().size()));
}

TEST_F(TuningFiles, MissingSources) {
    TuningControl tuning;
    TuningTest::LogCapture log;
    EXPECT_TRUE(tuning.Load(m_folder + "missing.txt", RESOURCE_MISSING, 2));
    EXPECT_FALSE(tuning.LoadFromResource(RESOURCE_MISSING, 2));
    // Checked before LoadFromFile runs: the first two loads say nothing about a missing source.
    // Load even returns true when both its file and its fallback resource are missing, while
    // LoadFromResource returns false.
    EXPECT_EQ(log.Text(), "");
    EXPECT_FALSE(tuning.LoadFromFile(m_folder + "missing.txt", 2));
    EXPECT_EQ(log.Text(), "ERROR: File '" + m_folder + "missing.txt' not found\n");
    // The root is expanded although no parameter was loaded.
    EXPECT_TRUE(tuning.GetRoot().IsExpanded());
}

// A mark left in place would become part of the first name, and the tree would then hold some
// other path instead of a.x. The same bytes go through the file loaders and the storage, and a
// resource with such a mark is loaded too.
TEST_F(TuningFiles, AByteOrderMarkBeforeTheFirstLineIsRead) {
    std::string path = File("bom.txt", ReadBytes(TestData("byte-order-mark.txt")));
    File("bom-storage.txt", ReadBytes(TestData("byte-order-mark.txt")));
    Storage::CDiskStorage folder;
    folder.SetBasePath(m_folder.c_str());
    Storage::GetMainStorage()->Mount(&folder, false);
    TuningControl load, file, resource, storage;
    EXPECT_TRUE(load.Load(path, RESOURCE_MISSING, 2));
    EXPECT_TRUE(file.LoadFromFile(path, 2));
    EXPECT_TRUE(resource.LoadFromResource(RESOURCE_BYTE_ORDER_MARK, 2));
    EXPECT_TRUE(storage.LoadFromStorage("bom-storage.txt", 2));
    Storage::GetMainStorage()->Unmount(&folder);
    for (TuningControl *tuning : {&load, &file, &resource, &storage})
        EXPECT_EQ(TuningTest::DescribeTree(tuning->GetRoot()), "a.x: 1\na.y: 2\n");
}

TEST_F(TuningFiles, BindingsDoNotRunOnLoad) {
    TuningControl tuning;
    // Starts at a value that no parameter here has, so that the 0 seen next proves the binding was
    // called.
    float seen = -1.0f;
    tuning.BindParameter("a.x", [&seen](float number) { seen = number; });
    // Binding calls the function at once with the parameter's current number, 0 as long as nothing
    // has set a.x.
    EXPECT_EQ(seen, 0.0f);
    EXPECT_TRUE(tuning.LoadFromFile(File("values.txt", "a.x 5\n"), 2));
    EXPECT_EQ(seen, 0.0f);
    // The load has already stored the 5, but the bound function learns of it only through this
    // call.
    tuning.UpdateBindings("a.x");
    EXPECT_EQ(seen, 5.0f);
}

TEST_F(TuningFiles, LoadsAddToTheTreeAndTheLaterOneWins) {
    TuningControl tuning;
    EXPECT_TRUE(tuning.LoadFromFile(File("first.txt", "a.x 1\na.y 2\n"), 2));
    EXPECT_TRUE(tuning.LoadFromFile(File("second.txt", "a.y 3\na.z 4\n"), 2));
    // Only a.y is in both files, and its 2 gives way to the 3 of the second; a.x remains although
    // the second file does not mention it.
    EXPECT_EQ(TuningTest::DescribeTree(tuning.GetRoot()), "a.x: 1\na.y: 3\na.z: 4\n");
}

TEST_F(TuningFiles, TheLoadTailExpandsToTheCursorPath) {
    TuningControl tuning;
    // The space after the closing parenthesis of the cursor line is accepted.
    EXPECT_TRUE(tuning.LoadFromFile(File("cursor.txt", "A.B.x 1\nA.B.y 2\nC.z 3\n(A.B.y) \n"), 2));
    EXPECT_TRUE(tuning.GetRoot().IsExpanded());
    EXPECT_TRUE(tuning.GetRoot().FindBranch("A")->IsExpanded());
    EXPECT_TRUE(tuning.GetRoot().FindBranchByPath({"A", "B"})->IsExpanded());
    // Only the branches on the way to the cursor, A and A.B, are opened; C lies off that path and
    // stays closed.
    EXPECT_FALSE(tuning.GetRoot().FindBranch("C")->IsExpanded());
    EXPECT_EQ(tuning.GetCursor().path, "A.B.y");
    EXPECT_EQ(tuning.GetCursorLine(), 4);
    EXPECT_TRUE(tuning.GetRoot().FindLeafByPath({"A", "B", "y"})->HasCursor());

    // A file without a cursor line keeps the path of the earlier load.
    EXPECT_TRUE(tuning.LoadFromFile(File("more.txt", "A.B.w 1\n"), 2));
    EXPECT_EQ(tuning.GetStructLoader().GetCursorPath(), Tuning::PathComponents({"A", "B", "y"}));
    EXPECT_EQ(tuning.GetCursor().path, "A.B.y");
}

// ---------------------------------------------------------------------------
// Saving

namespace {

// The parameters that the golden tree asked for.
const char *const kAskedFor[] = {"Scene.Light.Range", "Top", "Scene.Exposure", "Scene.Light.Name", "Editor.Scale"};

// A tree with one of every kind of line.
void BuildGoldenTree(TuningControl &tuning) {
    Tuning::CStructLoader &loader = tuning.GetStructLoader();
    // Among them are ranges open at either end, an array, named values, bool and int types,
    // negative numbers and a parameter hidden by its hash mark.
    const char *lines[] = {
        "Scene.Light.Range 25 0.1 <0, > (2) {Far = 100} {Near = 1}",
        "Editor.Flags[] 1; 0 (bool)",
        "Top 3 100 (int)",
        "Scene.Exposure -1.5 0.01 <-4, 4>",
        "#Scene.Hidden 7",
        "Scene.Light.Name 2 {Sun = 2}",
        "Editor.Scale 0.125 <, 8> (-3)",
    };
    for (const char *line : lines)
        ASSERT_TRUE(loader.ParseLine(line, 2)) << line;
    // The returned pointers are dropped: the call matters for marking the parameter as asked for,
    // which is what keeps the hash mark off its line.
    for (const char *path : kAskedFor)
        tuning.GetFloatPointer(path);
    tuning.GetFloats("Editor.Flags");
    tuning.GetFloat("Scene.Unasked", 0.0f);
    // Gives the parameter its value of 4 directly, so the tree also holds one that came from code
    // and not from a parsed line. It is left out of kAskedFor on purpose of the later check that
    // it comes back hidden.
    tuning.GetRoot().FindLeafByPath({"Scene", "Unasked"})->SetDescriptionAndValues(Tuning::CLeafDescription(), {4});
    tuning.GetRoot().FindBranch("Scene")->SetExpanded(true);
    tuning.GetRoot().FindBranchByPath({"Scene", "Light"})->SetExpanded(true);
    tuning.GetRoot().FindLeafByPath({"Editor", "Flags"})->SetExpanded(true);
    // Hidden again after GetFloats asked for it. The reread tree is never asked for this parameter
    // and so has it hidden too, which the comparison of the two trees relies on.
    tuning.GetRoot().FindLeafByPath({"Editor", "Flags"})->Hide();
    tuning.GetRoot().SetExpanded(true);
    // Also puts the cursor on Scene.Light.Name, the path the reread file has to give back.
    tuning.ExpandToPath({"Scene", "Light", "Name"}, -1);
}

// Adds the open or closed state of three branches and one leaf to the description, as in
// "+Scene+Light-Editor +Flags". The nodes are used as soon as they are found, so this works only
// on a tree that has them: the golden one or a copy read from its file.
std::string TreeState(TuningControl &tuning) {
    std::string state = TuningTest::DescribeTree(tuning.GetRoot());
    for (const Tuning::PathComponents &path :
         {Tuning::PathComponents{"Scene"}, Tuning::PathComponents{"Scene", "Light"}, Tuning::PathComponents{"Editor"}})
        state += (tuning.GetRoot().FindBranchByPath(path)->IsExpanded() ? "+" : "-") + path.back();
    state += tuning.GetRoot().FindLeafByPath({"Editor", "Flags"})->IsExpanded() ? " +Flags" : " -Flags";
    return state;
}

} // namespace

TEST_F(TuningFiles, SaveWritesTheGoldenFileAndItReadsBack) {
    TuningControl tuning;
    BuildGoldenTree(tuning);
    std::string path = m_folder + "golden.txt";
    TuningTest::LogCapture log;
    ASSERT_TRUE(tuning.Save(path));
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(ReadBytes(path), ReadBytes(TestData("golden.txt")));
    // The temporary file became the saved file by a rename, so nothing of that name remains.
    EXPECT_FALSE(Exists(path + ".tmp"));

    TuningControl reread;
    EXPECT_TRUE(reread.LoadFromFile(path, 2));
    EXPECT_EQ(log.Text(), "");
    EXPECT_EQ(reread.GetCursor().path, "Scene.Light.Name");
    // What no code asked for comes back hidden; once code asks for the same
    // parameters, the two trees are equal and write the same text.
    tuning.GetFloatPointer("Scene.Unasked");
    reread.GetFloatPointer("Scene.Unasked");
    for (const char *asked : kAskedFor)
        reread.GetFloatPointer(asked);
    EXPECT_EQ(TreeState(reread), TreeState(tuning));
    EXPECT_EQ(reread.WriteToText(), tuning.WriteToText());
}

// A space in a name and an empty component between two dots cannot be parsed again, and neither
// can infinity or NaN. Such parameters are left out with one message each, while the save still
// returns true and writes the good ones before and after them.
TEST_F(TuningFiles, NamesAndNumbersThatCannotBeReadBackAreNotWritten) {
    TuningControl tuning;
    tuning.GetFloat("Good.one", 1.0f);
    tuning.GetFloat("Bad name.x", 1.0f);
    tuning.GetFloat("Empty..x", 1.0f);
    *tuning.GetFloat("Infinite", 0.0f) = INFINITY;
    *tuning.GetFloat("NotANumber", 0.0f) = NAN;
    tuning.GetFloat("Steps", 1.0f);
    // The value 1 is fine here. Raising the exponent this far takes the step past the largest
    // float, about 3.4e38, so it is the step that is not finite.
    tuning.GetRoot().FindLeaf("Steps")->ChangeStepExponent(39);
    tuning.GetFloat("Good.two", 2.0f);
    std::string path = m_folder + "partial.txt";
    TuningTest::LogCapture log;
    ASSERT_TRUE(tuning.Save(path));
    EXPECT_EQ(log.Text(),
              "TuningControl::Save: parameter \"Bad name.x\" is not written: its name cannot be read back\n"
              "TuningControl::Save: parameter \"Empty..x\" is not written: its name cannot be read back\n"
              "TuningControl::Save: parameter \"Infinite\" is not written: a number in it is not finite\n"
              "TuningControl::Save: parameter \"NotANumber\" is not written: a number in it is not finite\n"
              "TuningControl::Save: parameter \"Steps\" is not written: a number in it is not finite\n");
    TuningControl reread;
    EXPECT_TRUE(reread.LoadFromFile(path, 2));
    EXPECT_EQ(TuningTest::DescribeTree(reread.GetRoot()), "Good.one: 1\nGood.two: 2\n");
}

TEST_F(TuningFiles, FiveBackupsRotate) {
    std::string path = m_folder + "params.txt";
    TuningControl tuning;
    // The pointer stays valid over the saves, and each save writes whatever number it points to at
    // that moment.
    float *number = tuning.GetFloat("n", 0.0f);
    auto content = [](int n) { return "n " + std::to_string(n) + ".0000000000\r\n"; };
    for (int save = 1; save <= 7; ++save) {
        *number = float(save);
        ASSERT_TRUE(tuning.Save(path)) << save;
        EXPECT_EQ(ReadBytes(path), content(save));
        // After save number s, backup b holds save s - b. After the seventh, the file has 7, .bak1
        // has 6 and .bak5 has 2, while the first save is gone. Early on, the higher backups do not
        // exist yet: after save 2 there is only .bak1.
        for (int backup = 1; backup <= 5; ++backup) {
            std::string name = path + ".bak" + std::to_string(backup);
            if (save - backup >= 1)
                EXPECT_EQ(ReadBytes(name), content(save - backup)) << save << " " << backup;
            else
                EXPECT_FALSE(Exists(name)) << save << " " << backup;
        }
        EXPECT_FALSE(Exists(path + ".bak6"));
    }
}

TEST_F(TuningFiles, ASaveThatCannotCreateItsTemporaryFileChangesNothing) {
    std::string path = File("params.txt", "n 1\n");
    File("params.txt.bak1", "n 0\n");
    // A folder in the way of the temporary file.
    std::string tmp = path + ".tmp";
    ASSERT_TRUE(CreateDirectoryA(tmp.c_str(), nullptr));
    TuningControl tuning;
    tuning.GetFloat("n", 5.0f);
    TuningTest::LogCapture log;
    EXPECT_FALSE(tuning.Save(path));
    // Removed here because TearDown deletes only files and could not empty the test's folder
    // otherwise.
    RemoveDirectoryA(tmp.c_str());
    EXPECT_EQ(log.Text(), "TuningControl::Save: cannot create \"" + tmp + "\"\n");
    EXPECT_EQ(ReadBytes(path), "n 1\n");
    // The temporary file is made before anything is rotated, so a failure at that point leaves the
    // backups as they were and creates no new one.
    EXPECT_EQ(ReadBytes(path + ".bak1"), "n 0\n");
    EXPECT_FALSE(Exists(path + ".bak2"));
}

TEST_F(TuningFiles, ASaveIntoAReadOnlyFolderFails) {
    // The process file system is read-only even for the administrator.
    const std::string folder = "Z:\\proc\\";
    // Under Wine, drive Z: is by default the root of the Unix file system, which makes this path
    // /proc/self. Where there is no such drive the test is skipped.
    if (!Exists(folder + "self"))
        GTEST_SKIP() << "no read-only folder here";
    TuningControl tuning;
    tuning.GetFloat("n", 5.0f);
    TuningTest::LogCapture log;
    EXPECT_FALSE(tuning.Save(folder + "veloran-params.txt"));
    EXPECT_EQ(log.Text(), "TuningControl::Save: cannot create \"" + folder + "veloran-params.txt.tmp\"\n");
    EXPECT_FALSE(Exists(folder + "veloran-params.txt"));
}

TEST_F(TuningFiles, ASaveIntoAFolderThatDoesNotExistFails) {
    TuningControl tuning;
    tuning.GetFloat("n", 5.0f);
    // Save does not create the missing folder.
    EXPECT_FALSE(tuning.Save(m_folder + "no-folder\\params.txt"));
}

TEST_F(TuningFiles, ARenameThatFailsLeavesTheFileInPlace) {
    std::string path = File("params.txt", "n 1\n");
    // Open without delete sharing: the file cannot be renamed meanwhile.
    HANDLE held = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    TuningControl tuning;
    tuning.GetFloat("n", 5.0f);
    TuningTest::LogCapture log;
    // The result is kept and checked later, so that the handle is closed first whatever the
    // outcome.
    bool saved = tuning.Save(path);
    CloseHandle(held);
    EXPECT_FALSE(saved);
    EXPECT_NE(log.Text().find("TuningControl::Save: cannot rename"), std::string::npos) << log.Text();
    EXPECT_EQ(ReadBytes(path), "n 1\n");
    // The new text was already in the temporary file when the rename failed; the save deletes it
    // before it returns.
    EXPECT_FALSE(Exists(path + ".tmp"));
    // With the handle closed the same save goes through, and the earlier text moves to the first
    // backup.
    EXPECT_TRUE(tuning.Save(path));
    EXPECT_EQ(ReadBytes(path + ".bak1"), "n 1\n");
}

TEST(TuningLines, CuttingTheSources) {
    using Tuning::CutAtLineFeeds;
    using Tuning::CutFilePieces;
    using Tuning::CutStreamLines;
    typedef std::vector<std::string> Lines;
    // File pieces keep their line end, and text after the last line feed is a piece of its own.
    EXPECT_EQ(CutFilePieces("a\r\n\nb"), Lines({"a\r\n", "\n", "b"}));
    // 2048 bytes make 1023 + 1023 + 2: the last x is separated from its line and carries the line
    // feed alone.
    EXPECT_EQ(CutFilePieces(std::string(2047, 'x') + "\n"),
              Lines({std::string(1023, 'x'), std::string(1023, 'x'), "x\n"}));
    EXPECT_EQ(CutFilePieces(""), Lines());
    // Here the line feed separates lines: a text that ends in one has an empty line after it, and
    // an empty text is one empty line. The other two cuts give nothing after a final line feed.
    EXPECT_EQ(CutAtLineFeeds("a\r\n\r\nb\n"), Lines({"a\r", "\r", "b", ""}));
    EXPECT_EQ(CutAtLineFeeds(""), Lines({""}));
    EXPECT_EQ(CutStreamLines("a\r\n\nb\n"), Lines({"a\r", "", "b"}));
    EXPECT_EQ(CutStreamLines("a\n" + std::string(1022, 'x') + "\nb"),
              Lines({"a", std::string(1022, 'x'), "b"}));
    // A line of 1022 bytes still fits; one byte more and neither that line nor the ones after it
    // are given.
    EXPECT_EQ(CutStreamLines("a\n" + std::string(1023, 'x') + "\nb"), Lines({"a"}));
    std::string text = "x";
    Tuning::StripByteOrderMark(text);
    EXPECT_EQ(text, "x");
    text = "\xEF\xBB\xBF\xEF\xBB\xBFx";
    // Only one mark is removed, so the second of two in a row stays in the text.
    Tuning::StripByteOrderMark(text);
    EXPECT_EQ(text, "\xEF\xBB\xBFx");
}

namespace {

// Every line of a source with its number, "line|number" each.
std::vector<std::string> NumberedLines(const Tuning::ByteSource &source, Tuning::LineCut cut) {
    Tuning::CLineReader reader(source, cut);
    std::vector<std::string> lines;
    std::string line;
    int number = 0;
    while (reader.Next(line, number))
        lines.push_back(line + "|" + std::to_string(number));
    return lines;
}

} // namespace

// The reader holds one buffer: lines, line ends and the CR LF pair that
// counts as one line end may fall across its refills.
TEST(TuningLines, ReadingOneByteAtATimeCutsTheSame) {
    typedef std::vector<std::string> Lines;
    const std::string storage = "a\r\n\r\nb\rc\n";
    // This cut ends a line at a CR and at an LF. A CR LF pair therefore gives an extra empty line
    // between its two bytes, but the number goes up only once: "a" and the empty line after it are
    // both 1. The single CR after "b" counts in full, so "c" is 4.
    EXPECT_EQ(NumberedLines(Tuning::MemorySource(storage.data(), storage.size()), Tuning::CUT_LINE_ENDS),
              Lines({"a|1", "|1", "|2", "|2", "b|3", "c|4", "|5"}));
    // Besides pairs and single line ends in several orders, these include lines just below, at and
    // well above the 1023-byte limit, so that the limit too is met in the middle of a refill.
    const std::string texts[] = {storage, "a\rb\r", "\r\n\n\r", std::string(2047, 'x') + "\n",
                                 "a\n" + std::string(1023, 'x') + "\nb", "a\n" + std::string(1022, 'x') + "\nb"};
    for (const std::string &text : texts) {
        for (Tuning::LineCut cut : {Tuning::CUT_FILE_PIECES, Tuning::CUT_STREAM_LINES, Tuning::CUT_LINE_FEEDS,
                                    Tuning::CUT_LINE_ENDS}) {
            size_t offset = 0;
            // Ignores the room it is offered and hands out one byte a call, returning 0 at the
            // end. The offset is the source's only state, so it starts from 0 for each cut.
            Tuning::ByteSource oneByte = [&text, &offset](char *buffer, size_t) -> size_t {
                if (offset == text.size())
                    return 0;
                buffer[0] = text[offset++];
                return 1;
            };
            EXPECT_EQ(NumberedLines(oneByte, cut), NumberedLines(Tuning::MemorySource(text.data(), text.size()), cut))
                << "cut " << int(cut) << " of " << text.substr(0, 16);
        }
    }
}

// ---------------------------------------------------------------------------
// The file sequence of a save, with operations that fail on request.

namespace {

// Steps are named with the folder removed, as in "rename P.tmp P", and one listed in m_failing is
// reported as failed without touching the disk, except for an open. The others go to the system's
// operations, so the real files show what a save leaves behind.
class FailingFiles : public Tuning::IFileOperations {
public:
    explicit FailingFiles(const std::string &folder) : m_folder(folder) {}

    FILE *OpenForWriting(const std::string &path) override {
        if (Fails("open " + Name(path))) {
            // A stream that refuses every write.
            WriteBytes(path, "");
            return std::fopen(path.c_str(), "r");
        }
        return Tuning::GetSystemFileOperations().OpenForWriting(path);
    }
    Tuning::FileResult Delete(const std::string &path) override {
        if (Fails("delete " + Name(path)))
            return Tuning::FILE_FAILED;
        return Tuning::GetSystemFileOperations().Delete(path);
    }
    Tuning::FileResult Rename(const std::string &from, const std::string &to) override {
        if (Fails("rename " + Name(from) + " " + Name(to)))
            return Tuning::FILE_FAILED;
        return Tuning::GetSystemFileOperations().Rename(from, to);
    }

    // Steps that fail, such as "rename P.tmp P".
    std::vector<std::string> m_failing;
    // Every step asked for, each followed by "; ".
    std::string m_steps;

private:
    // Takes for granted that the path begins with the folder.
    std::string Name(const std::string &path) const { return path.substr(m_folder.size()); }
    bool Fails(const std::string &step) {
        // Recorded before the lookup, so a step that fails is in the list as well.
        m_steps += step + "; ";
        return std::find(m_failing.begin(), m_failing.end(), step) != m_failing.end();
    }
    std::string m_folder;
};

} // namespace

TEST_F(TuningFiles, EveryFailingStepOfASaveKeepsThePreviousFile) {
    struct Case {
        std::vector<std::string> failing;
        // Written with short names; the loop further down puts the folder in front of each.
        const char *log;
        const char *params;   // what P holds afterwards, null when it is gone
        // True only when the new text could not be put in place and the old one could not be put
        // back either; the temporary file then holds the only copy of the new text.
        bool tmpStays;
    } cases[] = {
        {{"open P.tmp"}, "writing \"P.tmp\" failed", "old", false},
        {{"delete P.bak5"}, "cannot delete \"P.bak5\"; \"P\" stays as it was", "old", false},
        {{"rename P.bak2 P.bak3"}, "cannot rename \"P.bak2\"; \"P\" stays as it was", "old", false},
        {{"rename P P.bak1"}, "cannot rename \"P\"; \"P\" stays as it was", "old", false},
        {{"rename P.tmp P"}, "cannot rename \"P.tmp\"; \"P\" stays as it was", "old", false},
        {{"rename P.tmp P", "rename P.bak1 P"},
         "cannot put \"P.tmp\" in place; the previous version is \"P.bak1\"", nullptr, true},
    };
    // The last two cases are one step apart. By the time P.tmp is renamed, P has already become
    // P.bak1, so when that rename fails the save renames P.bak1 back to P. When this fails too,
    // there is no P and the log names the backup that holds the previous version.
    for (const Case &c : cases) {
        std::string path = File("P", "old");
        File("P.bak1", "one");
        File("P.bak2", "two");
        FailingFiles files(m_folder);
        files.m_failing = c.failing;
        TuningTest::LogCapture log;
        bool saved = Tuning::SaveWithBackups(path, [](FILE *file) { std::fputs("new\n", file); }, files);
        EXPECT_FALSE(saved) << files.m_steps;
        std::string expected = "TuningControl::Save: " + std::string(c.log) + "\n";
        // Turns each "P into a quote, the folder and P. The search goes on two characters later,
        // past the quote just handled, so the same place is not replaced again.
        for (size_t at = expected.find("\"P"); at != std::string::npos; at = expected.find("\"P", at + 2))
            expected.replace(at, 2, "\"" + m_folder + "P");
        EXPECT_EQ(log.Text(), expected) << files.m_steps;
        if (c.params)
            EXPECT_EQ(ReadBytes(path), c.params) << files.m_steps;
        else
            EXPECT_FALSE(Exists(path)) << files.m_steps;
        EXPECT_EQ(Exists(path + ".tmp"), c.tmpStays) << files.m_steps;
        // Nothing is lost: every earlier version is still somewhere.
        std::string all;
        // A file that is missing adds only its "|". With the rename of P.bak2 failing the text is
        // "old||one|two||||". The files are deleted on the way so that the next case starts from
        // its own three.
        for (const char *name : {"P", "P.tmp", "P.bak1", "P.bak2", "P.bak3", "P.bak4", "P.bak5"}) {
            all += ReadBytes(m_folder + name) + "|";
            DeleteFileA((m_folder + name).c_str());
        }
        for (const char *version : {"old|", "one|", "two|"})
            EXPECT_NE(all.find(version), std::string::npos) << version << " " << files.m_steps;
    }
}

TEST_F(TuningFiles, TheFirstSaveHasNothingToRotate) {
    FailingFiles files(m_folder);
    std::string path = m_folder + "P";
    ASSERT_TRUE(Tuning::SaveWithBackups(path, [](FILE *file) { std::fputs("x\n", file); }, files));
    // The new text is written first, then the oldest backup is deleted and the others move up from
    // the highest down, so that each rename finds its target free. Steps for files that do not
    // exist are asked for all the same and do not fail the save.
    EXPECT_EQ(files.m_steps, "open P.tmp; delete P.bak5; rename P.bak4 P.bak5; rename P.bak3 P.bak4; "
                             "rename P.bak2 P.bak3; rename P.bak1 P.bak2; rename P P.bak1; rename P.tmp P; ");
    // The writer's "\n" arrives as CR LF, because the system operations open the file in text
    // mode.
    EXPECT_EQ(ReadBytes(path), "x\r\n");
}

// A reader with a byte limit gives the lines that end within it; the line the
// limit cuts, and every line after it, is not given, whatever the cut and
// however the source hands out its bytes.
TEST(TuningLines, AByteLimitEndsTheReadingBeforeTheLineItCuts) {
    typedef std::vector<std::string> Lines;
    const std::string text = "ab\ncd\nef";
    // The text has 8 bytes, so a limit of 8 gives it whole and 7 cuts "ef". At 6 the limit falls
    // right after the second line feed: both lines are given, but the reading still counts as past
    // the limit because more bytes follow. At 1 and 0 not even the first line ends in time.
    const struct {
        size_t limit;
        bool past;
        Lines pieces;  // the file pieces given; the other cuts give them without their line feeds
    } cases[] = {
        {8, false, {"ab\n", "cd\n", "ef"}},
        {7, true, {"ab\n", "cd\n"}},
        {6, true, {"ab\n", "cd\n"}},
        {4, true, {"ab\n"}},
        {1, true, {}},
        {0, true, {}},
    };
    for (const auto &c : cases) {
        for (Tuning::LineCut cut : {Tuning::CUT_FILE_PIECES, Tuning::CUT_STREAM_LINES, Tuning::CUT_LINE_FEEDS,
                                    Tuning::CUT_LINE_ENDS}) {
            for (bool oneByte : {false, true}) {
                SCOPED_TRACE("limit " + std::to_string(c.limit) + ", cut " + std::to_string(int(cut)) +
                             (oneByte ? ", one byte a read" : ""));
                size_t offset = 0;
                Tuning::ByteSource source = [&text, &offset, oneByte](char *buffer, size_t count) -> size_t {
                    // At the end of the text nothing is left and the 0 returned says so. The
                    // offset doubles as the count of bytes the reader has taken.
                    const size_t n = std::min(oneByte ? size_t(1) : count, text.size() - offset);
                    std::memcpy(buffer, text.data() + offset, n);
                    offset += n;
                    return n;
                };
                Tuning::CLineReader reader(source, cut);
                // Set before the first call of Next, so that it covers the first refill too.
                reader.SetByteLimit(c.limit);
                Lines lines;
                std::string line;
                int number = 0;
                while (reader.Next(line, number))
                    lines.push_back(line);
                Lines expected;
                for (const std::string &piece : c.pieces)
                    expected.push_back(cut == Tuning::CUT_FILE_PIECES || piece.back() != '\n'
                                           ? piece
                                           : piece.substr(0, piece.size() - 1));
                EXPECT_EQ(lines, expected);
                EXPECT_EQ(reader.IsPastByteLimit(), c.past);
                // One byte past the limit is enough to tell a source that ends exactly there from
                // one that goes on, and the reader takes no more than that.
                EXPECT_LE(offset, c.limit + 1) << "the reader took more of the source than its limit and one byte";
            }
        }
    }
}

namespace {

// Lines of one value each under a path of `components` names of their own.
std::string LinesOfOwnPaths(size_t lines, size_t components) {
    std::string text;
    for (size_t i = 0; i < lines; ++i) {
        for (size_t c = 0; c < components; ++c)
            text += (c ? ".n" : "n") + std::to_string(i) + "_" + std::to_string(c);
        text += " 1\n";
    }
    return text;
}

// Adds the leaves of the branch itself to those of its child branches, by recursion.
size_t CountLeaves(const Tuning::CBranch &branch) {
    size_t leaves = branch.GetLeaves().size();
    for (const auto &child : branch.GetBranches())
        leaves += CountLeaves(child.second);
    return leaves;
}

} // namespace

// One load stores at most MAX_PARAMETER_FILE_ENTRIES path components and
// values: the line that would pass them is not stored, and no line after it is
// read, with one line; every loader, a second load adding its own share.
TEST_F(TuningFiles, ALoadStoresABoundedNumberOfPathsAndValues) {
    // Each line has one component and one value and so takes two entries; half the bound is the
    // number of lines that fit. The text has three more, and the first of them is the one the log
    // names.
    const size_t linesWithin = Tuning::MAX_PARAMETER_FILE_ENTRIES / 2;
    const std::string text = LinesOfOwnPaths(linesWithin + 3, 1);
    const std::string file = File("many.txt", text);
    Storage::CDiskStorage folder;
    folder.SetBasePath(m_folder.c_str());
    Storage::GetMainStorage()->Mount(&folder, false);
    const std::vector<NamedLoad> loaders = EachFileLoad(file, "many.txt");
    for (const auto &loader : loaders) {
        SCOPED_TRACE(loader.name);
        TuningControl tuning;
        TuningTest::LogCapture log;
        EXPECT_FALSE(loader.load(tuning));
        EXPECT_EQ(log.Text(), "TuningControl::" + std::string(loader.name) + ": line " +
                                  std::to_string(linesWithin + 1) +
                                  " and the lines after it are not read: parameter file " + loader.shown +
                                  " stores at most " + std::to_string(Tuning::MAX_PARAMETER_FILE_ENTRIES) +
                                  " path components and values\n");
        EXPECT_EQ(CountLeaves(tuning.GetRoot()), linesWithin);
        // Names count from 0, so the last stored line has the number linesWithin - 1, and
        // linesWithin itself is the first that was refused.
        const std::string last = "n" + std::to_string(linesWithin - 1) + "_0";
        EXPECT_TRUE(tuning.GetRoot().FindLeaf(last)) << last;
        EXPECT_FALSE(tuning.GetRoot().FindLeaf("n" + std::to_string(linesWithin) + "_0"));
    }
    Storage::GetMainStorage()->Unmount(&folder);

    // The bound is each load's: a second file adds its own.
    TuningControl tuning;
    TuningTest::LogCapture log;
    EXPECT_TRUE(tuning.LoadFromFile(File("first.txt", LinesOfOwnPaths(3, 1)), 2));
    // The three names of the first file occur in this one as well. If the first load used up part
    // of the share, fewer lines would fit; if repeated paths cost nothing, the three extra lines
    // would fit and the load would succeed. Stopping at linesWithin leaves shows that neither is
    // so.
    EXPECT_FALSE(tuning.LoadFromFile(file, 2));
    EXPECT_EQ(CountLeaves(tuning.GetRoot()), linesWithin);
}

// A line of more values than a load stores is not stored, and the values read
// past the bound are not held while the line is read.
TEST_F(TuningFiles, ALineOfMoreValuesThanALoadStoresIsNotStored) {
    // The brackets make it an array, so the many values are not surplus ones; only the bound on
    // entries stands against the line.
    std::string line = "a[] 1";
    for (size_t i = 0; i < Tuning::MAX_PARAMETER_FILE_ENTRIES + 10; ++i)
        line += ";2";
    const std::string file = File("values.txt", "b 1\n" + line + "\nc 1\n");
    Storage::CDiskStorage folder;
    folder.SetBasePath(m_folder.c_str());
    Storage::GetMainStorage()->Mount(&folder, false);
    TuningControl tuning;
    TuningTest::LogCapture log;
    // Read through the storage because its lines have no length limit; the file loaders would cut
    // this one into pieces of 1023 bytes.
    EXPECT_FALSE(tuning.LoadFromStorage("values.txt", 2));
    Storage::GetMainStorage()->Unmount(&folder);
    // The line before the long one is kept, and c after it is not read.
    EXPECT_EQ(TuningTest::DescribeTree(tuning.GetRoot()), "b: 1\n");
    EXPECT_NE(log.Text().find("line 2 and the lines after it are not read"), std::string::npos) << log.Text();
}

// A file longer than MAX_PARAMETER_FILE_BYTES is read up to its last whole
// line within them, with one line; a file of exactly that many bytes is read
// whole.
TEST_F(TuningFiles, AFileLongerThanALoadReadsStopsWithinItsBytes) {
    const size_t bytes = Tuning::MAX_PARAMETER_FILE_BYTES;
    // A line that starts with a semicolon stores nothing, so this filler uses up bytes but no
    // entries.
    std::string text(bytes, ';');
    // Comment lines of 1,000 bytes, then "z 1" ending exactly at the bound.
    for (size_t end = 999; end < bytes; end += 1000)
        text[end] = '\n';
    text.replace(bytes - 4, 4, "z 1\n");
    // Ends the filler right before "z 1", wherever the last multiple of 1000 fell, so that z
    // begins a line.
    text[bytes - 5] = '\n';
    // In the third case the bound falls after "z 1 ", which on its own would be a good line. The
    // empty tree shows that the cut line is dropped and not stored with the part that was read.
    const struct {
        const char *name;
        std::string text;
        bool read;
        std::string tree;
    } cases[] = {
        {"at the bound", text, true, "z: 1\n"},
        {"one byte past it", text + "y", false, "z: 1\n"},
        {"a line across it", text.substr(0, bytes - 4) + "z 1 2\n", false, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = File("long.txt", c.text);
        TuningControl tuning;
        TuningTest::LogCapture log;
        EXPECT_EQ(tuning.LoadFromFile(file, 2), c.read);
        EXPECT_EQ(TuningTest::DescribeTree(tuning.GetRoot()), c.tree);
        const bool logged = log.Text().find("is longer than " + std::to_string(bytes) + " bytes") != std::string::npos;
        EXPECT_EQ(logged, !c.read) << log.Text();
    }
}

// The largest share a load stores, in the lines that cost the tree the most
// (each of MAX_PATH_DEPTH components, every one a branch of its own), stays
// within a memory bound; the peak is this process's own.
TEST_F(TuningFiles, TheLargestLoadAdmittedStaysWithinAMemoryBound) {
    const size_t depth = Tuning::MAX_PATH_DEPTH;
    // A line has depth - 1 components and one value, so it takes depth entries, and this many
    // lines come as close to the bound as whole lines can.
    const size_t lines = Tuning::MAX_PARAMETER_FILE_ENTRIES / depth;
    const std::string file = File("deep.txt", LinesOfOwnPaths(lines, depth - 1));
    const SIZE_T bound = 256u << 20;
    TuningControl tuning;
    TuningTest::LogCapture log;
    const SIZE_T before = PeakWorkingSet();
    ASSERT_GT(before, 0u) << "the process's memory cannot be read";
    EXPECT_TRUE(tuning.LoadFromFile(file, 2));
    const SIZE_T grown = PeakWorkingSet() - before;
    EXPECT_EQ(log.Text(), "");
    // Confirms that each line was stored, so the peak measured is that of a full load and not of
    // one that stopped early.
    EXPECT_EQ(CountLeaves(tuning.GetRoot()), lines);
    std::printf("%u lines of %u components: the peak grew by %u MB\n", unsigned(lines), unsigned(depth - 1),
                unsigned(grown >> 20));
    EXPECT_LT(grown, bound) << "the peak grew by " << (grown >> 20) << " MB";
}
